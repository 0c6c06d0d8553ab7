// File icons from the desktop's icon theme, on a real display, looked at
// as pictures.
#include "platform/appkit/controls/ZFileIconExtractorGtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "platform/appkit/controls/ControlsTesting_test.h"
#include "support/TestJanitor.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  // Returned as an owning pointer: a temporary made inside a call's argument lives until that
  // whole call has ended.
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// The PNG's pixel size, written to path for a person to look at; 0 when it
// is no PNG.
int widthOf(const ZData* png, int* height, const std::string& path) {
  GBytes* bytes = g_bytes_new(png->bytes(), png->length());
  GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
  g_bytes_unref(bytes);
  // Returns before height is written, so callers set it to 0 beforehand.
  if (!texture) return 0;
  gdk_texture_save_to_png(texture, path.c_str());
  const int width = gdk_texture_get_width(texture);
  *height = gdk_texture_get_height(texture);
  g_object_unref(texture);
  return width;
}

// Gives each test a fresh folder with two text files, a file named as a picture and a subfolder,
// plus an extractor obtained through the registry instead of constructed directly.
class ZFileIconExtractorGtkTest : public controlstest::DisplayTest {
 public:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip or a fatal failure in the base's SetUp returns only from that function, so it has to
    // be checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(folder.at("notes.txt")) << "text";
    std::ofstream(folder.at("other.txt")) << "more text";
    // The content is no image, so the image-png name expected below has to come from the file's
    // name.
    std::ofstream(folder.at("picture.png")) << "not really";
    mkdir(folder.at("folder").c_str(), 0755);
    ZFileIconExtractor::create(extractor);
  }
  wztest::TempFolder folder{"wz-file-icons-"};
  ZSmartPtr<ZFileIconExtractor> extractor;
};

TEST_F(ZFileIconExtractorGtkTest, KindsOfFilesHaveTheirOwnIconNames) {
  struct Case {
    std::string path;
    const char* hint;
    const char* name;  // one of the names given
  };
  // The last two paths do not exist, so their kind can come only from a name: the hint's for
  // "missing", the path's own for song.mp3.
  const Case cases[] = {
      {folder.at("folder"), nullptr, "folder"},
      {folder.at("notes.txt"), nullptr, "text-plain"},
      {folder.at("picture.png"), nullptr, "image-png"},
      // A remote file: the hint's name tells its kind.
      {folder.at("missing"), "report.pdf", "application-pdf"},
      {"/nonexistent/song.mp3", nullptr, "audio-mpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZSmartPtr<ZArray> names;
    ZFileIconExtractor::iconNamesForPath(names, str(c.path), c.hint ? str(c.hint).get() : nullptr);
    ASSERT_TRUE(names);
    // Only membership is checked, as the list may hold further names for the same kind.
    EXPECT_TRUE(names->containsObject(str(c.name)));
  }
}

TEST_F(ZFileIconExtractorGtkTest, IconsArePngPicturesOfTheChosenSize) {
  ASSERT_TRUE(extractor) << "no implementation registered";
  // Confirms that the registry chose the GTK class and not some other implementation.
  EXPECT_TRUE(zCast<ZFileIconExtractorGtk>(extractor.get()));
  struct Case {
    double width, height;
    int expectedWidth, expectedHeight;
  };
  // A size with a zero side gives 32x32 as a whole: 20 by 0 does not keep its 20. The 64 by 16
  // case shows that the picture is stretched to both sides without keeping its proportions.
  const Case cases[] = {{0, 0, 32, 32}, {48, 48, 48, 48}, {64, 16, 64, 16}, {20, 0, 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    extractor->setIconSize(c.width, c.height);
    ZSmartPtr<ZData> png;
    extractor->iconDataForPath(png, str(folder.at("folder")));
    ASSERT_TRUE(png);
    int height = 0;
    const std::string picture =
        "/tmp/wz-file-icon-" + std::to_string(c.expectedWidth) + "x" +
        std::to_string(c.expectedHeight) + ".png";
    // This has to run before the height check, since widthOf is what fills height in.
    EXPECT_EQ(widthOf(png, &height, picture), c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
  }
  extractor->setIconSize(48, 48);
  ZSmartPtr<ZData> text;
  extractor->iconDataForPathWithHint(text, nullptr, str(folder.at("notes.txt")));
  ASSERT_TRUE(text);
  int height = 0;
  EXPECT_EQ(widthOf(text, &height, "/tmp/wz-file-icon-text.png"), 48);
}

// Indexes belong to pictures, not paths: a new picture takes the next number and a repeated one
// reports known as 1 with its earlier number. The extractor is new for each test, so counting
// starts at 0.
TEST_F(ZFileIconExtractorGtkTest, SamePictureKeepsItsIndex) {
  ASSERT_TRUE(extractor);
  extractor->setIconSize(32, 32);
  struct Step {
    std::string path;
    uint8_t known;
    int32_t index;
  };
  // The steps build on each other, so their order matters. other.txt reuses index 0 and uses up no
  // number, which is why picture.png then gets 2 and not 3.
  const Step steps[] = {
      {folder.at("notes.txt"), 0, 0},
      {folder.at("notes.txt"), 1, 0},
      {folder.at("folder"), 0, 1},
      {folder.at("other.txt"), 1, 0},  // another file of the same kind
      {folder.at("picture.png"), 0, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.path);
    // Neither 9 nor -1 is expected by a step, so an output left unwritten makes the checks fail.
    uint8_t known = 9;
    int32_t index = -1;
    ZSmartPtr<ZData> png;
    extractor->iconIndexForPath(png, str(s.path), &known, &index);
    ASSERT_TRUE(png);
    EXPECT_EQ(known, s.known);
    EXPECT_EQ(index, s.index);
  }
}

}  // namespace
