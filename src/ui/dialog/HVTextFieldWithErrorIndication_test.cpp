/*
 * Checks the error frame by counting red pixels in pictures of a real window, and the sign's
 * layout by measuring the gap between the field's end and the view's. Shown puts a widget in a
 * window and waits until it has a width; gapAtTheEnd and redPixels then measure it. Styles and
 * layout take effect on a later frame, so the tests poll or wait a little before they compare. The
 * last test repeats the sign case with a plain GtkEntry, which must stay without a frame.
 */
#include "ui/dialog/HVTextFieldWithErrorIndication.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVTextFieldWithErrorIndicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// A plain yellow sign of the width, 16 high.
GdkTexture* sign(int width) {
  // Four bytes a pixel: red, green, blue, alpha.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * 16 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 0xf0;
    pixels[i + 1] = 0xc0;
    pixels[i + 2] = 0x10;
    pixels[i + 3] = 0xff;
  }
  // g_bytes_new copies the pixels, so the vector may go when the function returns; the caller owns
  // the texture.
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture =
      gdk_memory_texture_new(width, 16, GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(width) * 4);
  g_bytes_unref(bytes);
  return texture;
}

// A window 300 wide holding the widget.
struct Shown {
  explicit Shown(GtkWidget* child) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 300, -1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(box, 10);
    gtk_widget_set_margin_end(box, 10);
    gtk_widget_set_margin_top(box, 10);
    gtk_widget_set_margin_bottom(box, 10);
    gtk_box_append(GTK_BOX(box), child);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_present(GTK_WINDOW(window));
    // Being mapped is not enough: the child has no width until the first layout, and the tests
    // compute with it.
    spinUntil([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_width(child) > 0; });
  }
  ~Shown() {
    // Destroys the window while the field's object still holds its entry: in the tests that use a
    // field object, it is declared before Shown and so goes later.
    gtk_window_destroy(GTK_WINDOW(window));
    spin();
  }
  GtkWidget* window;
};

// How far the field's right edge stays from the view's right edge.
int gapAtTheEnd(GtkWidget* view, GtkWidget* field) {
  // A few frames, for the layout to be done.
  spinUntil([] { return false; }, 0.2);
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(field, view, &bounds)) return -1;
  // Measured in the view's coordinates: a view 280 wide whose field ends at 256 gives 24. The -1
  // above can't be mistaken for an expected gap.
  return gtk_widget_get_width(view) - static_cast<int>(bounds.origin.x + bounds.size.width);
}

// Red pixels along the field's frame in a picture of the window.
size_t redPixels(GtkWidget* window) {
  spin();
  GdkTexture* picture = snapshotOf(window);
  if (!picture) return 0;
  const int width = gdk_texture_get_width(picture), height = gdk_texture_get_height(picture);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(picture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(picture);
  // The frame's #ff3b30 passes: 0xff is above 0xc0, and 0x3b and 0x30 are below 0x90. The yellow
  // sign does not count, since its green of 0xc0 is too high, and neither does white.
  size_t red = 0;
  // Cairo's ARGB32 in memory: blue, green, red, alpha.
  for (size_t i = 0; i < pixels.size(); i += 4)
    red += pixels[i + 2] > 0xc0 && pixels[i + 1] < 0x90 && pixels[i] < 0x90;
  return red;
}

TEST_F(HVTextFieldWithErrorIndicationTest, TheFrameFollowsTheIndication) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "secure" : "plain");
    ZSmartPtr<HVTextFieldWithErrorIndication> field(
        secure ? new HVSecureTextFieldWithErrorIndication : new HVTextFieldWithErrorIndication);
    EXPECT_FALSE(field->isErrorIndicatingShown());
    GtkWidget* entry = static_cast<GtkWidget*>(field->widget());
    gtk_editable_set_text(GTK_EDITABLE(entry), "value");
    Shown shown(entry);
    EXPECT_EQ(redPixels(shown.window), 0u);
    field->setIsErrorIndicatingShown(true);
    // Setting the same value again must change nothing; a single call with false later still has
    // to clear the frame.
    field->setIsErrorIndicatingShown(true);
    // Around the whole field: at least its width twice over, once the style
    // has been taken at the next frame.
    const size_t around = static_cast<size_t>(2 * gtk_widget_get_width(entry));
    EXPECT_TRUE(spinUntil([&] { return redPixels(shown.window) > around; }, 3))
        << redPixels(shown.window);
    if (!secure) EXPECT_FALSE(savePicture(shown.window, "text-field-error-frame").empty());
    field->setIsErrorIndicatingShown(false);
    EXPECT_TRUE(spinUntil([&] { return redPixels(shown.window) == 0; }, 3));
    // Switching the frame must leave the text of a secure field hidden.
    EXPECT_EQ(gtk_entry_get_visibility(GTK_ENTRY(entry)), !secure);
  }
}

TEST_F(HVTextFieldWithErrorIndicationTest, TheFieldKeepsItsWidthWithOrWithoutTheSign) {
  // The gap is the image's width plus the 8 between field and sign: 0 + 8 and 16 + 8.
  struct Case {
    const char* name;
    int imageWidth;  // 0: no image
    int gap;
  } cases[] = {
      {"no image", 0, 8},
      {"16-point sign", 16, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVTextFieldWithErrorSign> view(new HVTextFieldWithErrorSign);
    EXPECT_EQ(view->tag(), -1);
    ZSmartPtr<HVTextFieldWithErrorIndication> field(new HVTextFieldWithErrorIndication);
    view->setTextField(field->widget());
    if (c.imageWidth) {
      GdkTexture* image = sign(c.imageWidth);
      view->setErrorSignImage(image);
      // The view holds the image by a reference of its own.
      g_object_unref(image);
    }
    GtkWidget* box = static_cast<GtkWidget*>(view->widget());
    GtkWidget* entry = static_cast<GtkWidget*>(field->widget());
    Shown shown(box);
    EXPECT_EQ(gapAtTheEnd(box, entry), c.gap);
    view->setIsErrorSignShown(true);
    EXPECT_EQ(gapAtTheEnd(box, entry), c.gap);
    // The field's frame follows the sign, image or not.
    EXPECT_TRUE(field->isErrorIndicatingShown());
    // With an image the last child is the sign; without one the entry stays last, though the sign
    // counts as shown.
    EXPECT_EQ(gtk_widget_get_parent(gtk_widget_get_last_child(box)) == box &&
                  gtk_widget_get_last_child(box) != entry,
              c.imageWidth != 0);
    if (c.imageWidth) EXPECT_FALSE(savePicture(shown.window, "text-field-error-sign").empty());
    view->setIsErrorSignShown(false);
    EXPECT_FALSE(field->isErrorIndicatingShown());
    EXPECT_EQ(gtk_widget_get_last_child(box), entry);
  }
}

TEST_F(HVTextFieldWithErrorIndicationTest, AnOrdinaryFieldShowsOnlyTheSign) {
  ZSmartPtr<HVTextFieldWithErrorSign> view(new HVTextFieldWithErrorSign);
  GtkWidget* entry = gtk_entry_new();
  view->setTextField(entry);
  GdkTexture* image = sign(16);
  view->setErrorSignImage(image);
  g_object_unref(image);
  Shown shown(static_cast<GtkWidget*>(view->widget()));
  view->setIsErrorSignShown(true);
  EXPECT_EQ(HVTextFieldWithErrorIndication::fieldOf(entry), nullptr);
  EXPECT_FALSE(gtk_widget_has_css_class(entry, "hv-error-frame"));
  // Gives a frame time to appear, so that the count of 0 means something.
  spinUntil([] { return false; }, 0.2);
  EXPECT_EQ(redPixels(shown.window), 0u);
  EXPECT_NE(gtk_widget_get_last_child(static_cast<GtkWidget*>(view->widget())), entry);
}

}  // namespace
