// The desktop helper's clipboard operations on a real X display, with
// another X client (xclip) on the other side of the clipboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/GtkWindowTesting.h"
#include "support/TestJanitor.h"
#include "support/XClipboardClient.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Takes the length from the string, so bytes after a zero are kept.
ZSmartPtr<ZData> dataOf(const std::string& bytes) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
  return out;
}

// "(none)" keeps a missing type apart from one that is present but empty, and shows up readably in
// a failure message.
std::string bytesOf(const HVClipboard* clipboard, const char* type) {
  ZSmartPtr<ZData> data;
  clipboard->dataForType(data, type);
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : "(none)";
}

// The PNG signature followed by 500 filler bytes, not a picture that could be decoded. The filler
// wraps at 256 (i = 20 gives 260, stored as 4) and starts with a zero, so a transfer that stopped
// at a zero or treated the bytes as text would fail the comparison.
std::string png() {
  std::string out = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 500; ++i) out.push_back(static_cast<char>(i * 13));
  return out;
}

// Counts the helper's "HVLocalPasteboardModified" notifications.
class PasteboardWatcher : public ZObject {
  Z_DECLARE_CLASS(PasteboardWatcher, ZObject)

 public:
  void notified(ZNotification*) { ++count; }
  // Never reset; tests take a copy beforehand and compare against it.
  int count = 0;
};
inline const char PasteboardWatcher::kClassName[] = "PasteboardWatcher";

// Each test gets its own helper, with settings and folders inside a temporary home, plus a watcher
// for the change notifications. The other side of the clipboard is a separate client, so the data
// really crosses the X display instead of being handed back within the process.
class PlatformPasteboardTest : public ::testing::Test {
 protected:
  // A missing tool skips the test, whereas a display that fails to start is an error.
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::haveXclip()) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults, m_home.at("config").c_str());
    HVPlatformHelperMacOSX::Setup setup;
    const std::string home = m_home.path();
    // Stands in for the environment. The home path is captured by value because the function is
    // kept after SetUp returns. The result points into a thread-local string, so it is valid until
    // the next call on that thread; variables not named here read as unset.
    setup.directories = new ZSystemDirectoriesApple([home](const char* name) -> const char* {
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = home;
      else if (key == "XDG_STATE_HOME") value = home + "/state";
      else if (key == "XDG_DATA_HOME") value = home + "/data";
      else return nullptr;
      return value.c_str();
    });
    setup.settings = new ZAppSettingsApple(defaults);
    ZLogger::create(m_logger);
    setup.logger = m_logger;
    m_helper = new HVPlatformHelperMacOSX(setup);
    m_watcher = new PasteboardWatcher;
    ZNotificationCenter::defaultCenter(m_center);
    // The observer is registered before any test touches the clipboard, so a change made by the
    // test is counted.
    m_center->addObserver(newSelector(m_watcher.get(), &PasteboardWatcher::notified),
                          str("HVLocalPasteboardModified"), nullptr);
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped or failed, when the center may still be null.
    if (m_center) m_center->removeObserver(m_watcher, nullptr, nullptr);
  }

  // Another client offers the bytes; waits until the helper has told of
  // the change.
  std::unique_ptr<wztest::ClipboardOwner> offer(const char* target, const std::string& bytes) {
    // Taken before the other client starts; otherwise a change that arrived quickly would already
    // be in the number and the wait would never see it.
    const int before = m_watcher->count;
    auto owner = std::make_unique<wztest::ClipboardOwner>(m_home.path(), target, bytes);
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] {
          // Two conditions in turn: first the notification, then a trial read into a throwaway
          // model that finds at least one type. The offered type must therefore be one the helper
          // can map or read as text, or the wait runs out.
          if (m_watcher->count == before) return false;
          // The targets come a moment after the change itself.
          ZSmartPtr<HVClipboard> probe;
          HVClipboard::create(probe);
          ignoreResult(m_helper->readPasteboardIntoClipboard(probe),
                       "the test checks the outcome, not this call");
          return probe->types()->count() > 0;
        },
        20));
    // An X client hands over its data when asked, so callers keep the owner in a variable until
    // they have finished reading.
    return owner;
  }

  // Declared first and so destroyed last: the folder outlives the helper and the logger below.
  wztest::TempFolder m_home{"wz-pasteboard-helper-"};
  ZSmartPtr<ZLogger> m_logger;
  ZSmartPtr<HVPlatformHelperMacOSX> m_helper;
  ZSmartPtr<PasteboardWatcher> m_watcher;
  ZSmartPtr<ZNotificationCenter> m_center;
};

TEST_F(PlatformPasteboardTest, ModelWrittenToTheDesktopIsReadByAnotherClient) {
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  ZSmartPtr<ZString> text = str("remote text ü");
  clipboard->setText(text);
  clipboard->setPNG(dataOf(png()));
  clipboard->setHTML(dataOf("<b>remote</b>"));
  // The count is taken before the write so that the check at the end can demand exactly one more.
  const int before = m_watcher->count;
  ASSERT_EQ(m_helper->writeClipboardToPasteboard(clipboard), kZResultOK);
  // The program's own write is a change like any other, told once; the
  // controller tells it apart.
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return m_watcher->count > before; }, 20));
  // The helper offers the text under its MIME type, while the other client asks for the older X
  // name, so the check also covers the pasteboard answering to both.
  EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "remote text ü");
  EXPECT_EQ(wztest::readClipboard("image/png"), png());
  EXPECT_EQ(wztest::readClipboard("text/html"), "<b>remote</b>");
  // The wait above accepts any increase; this demands exactly one although three types were
  // written. Writing the types one at a time would break it.
  EXPECT_EQ(m_watcher->count, before + 1);

  // Text kept as UTF-16 in the model reaches the desktop as UTF-8.
  ZSmartPtr<HVClipboard> wide;
  HVClipboard::create(wide);
  // A little-endian byte-order mark and four letters of two bytes each: 2 + 4 * 2 = 10. The length
  // is given because the string would otherwise end at the first zero.
  const std::string utf16("\xFF\xFEw\0i\0d\0e\0", 10);
  EXPECT_EQ(wide->setDataForType(HVClipboard::kUTF16ExternalText, dataOf(utf16)), kZResultOK);
  ASSERT_EQ(m_helper->writeClipboardToPasteboard(wide), kZResultOK);
  // The exact match also proves that the byte-order mark did not travel along as a character.
  EXPECT_EQ(wztest::readClipboard("UTF8_STRING"), "wide");
}

TEST_F(PlatformPasteboardTest, AnotherClientsClipboardIsReadIntoTheModel) {
  auto image = offer("image/png", png());
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  ASSERT_EQ(m_helper->readPasteboardIntoClipboard(clipboard), kZResultOK);
  EXPECT_EQ(bytesOf(clipboard, HVClipboard::kPNG), png());
  // Guards the text fallback: an image alone must not produce a text entry. The bytes are printed
  // on failure to show what was taken for text.
  EXPECT_FALSE(clipboard->hasText()) << bytesOf(clipboard, HVClipboard::kUTF8Text);

  // Reads into the same model on purpose: the PNG from the first read has to be gone afterwards,
  // which shows that a full read replaces the content.
  auto text = offer("UTF8_STRING", "copied elsewhere");
  ASSERT_EQ(m_helper->readPasteboardIntoClipboard(clipboard), kZResultOK);
  EXPECT_EQ(bytesOf(clipboard, HVClipboard::kUTF8Text), "copied elsewhere");
  EXPECT_FALSE(clipboard->hasPNG());
}

TEST_F(PlatformPasteboardTest, TypesAreReadOneByOneAndAddToTheModel) {
  auto owner = offer("text/html", "<p>one</p>");
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  // Content placed beforehand that the desktop does not offer, so its survival shows that reading
  // by type adds to the model.
  EXPECT_EQ(clipboard->setDataForType(HVClipboard::kRTF, dataOf("{\\rtf kept}")), kZResultOK);
  struct Case {
    const char* type;
    ZResult result;
  } cases[] = {
      {HVClipboard::kHTML, kZResultOK},
      {HVClipboard::kPNG, kZResultFail},
      {"com.example.unknown", kZResultFail},
      {HVClipboard::kFiles, kZResultFail},
  };
  // The failures have different causes: PNG is in the table but not offered, the made-up type has
  // no MIME type at all, and the file list is first turned into the file URL type, which is not
  // offered either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(m_helper->readPasteboardTypeIntoClipboard(str(c.type), clipboard), c.result);
  }
  EXPECT_EQ(bytesOf(clipboard, HVClipboard::kHTML), "<p>one</p>");
  // Still there after one successful and three failed reads.
  EXPECT_EQ(bytesOf(clipboard, HVClipboard::kRTF), "{\\rtf kept}");
}

TEST_F(PlatformPasteboardTest, CopiedFilesBecomeAProposalOfThoseThatExist) {
  const std::string folder = m_home.at("shared");
  mkdir(folder.c_str(), 0700);
  // The space has to be percent-encoded in the URI and decoded again, so the comparison further
  // down covers both directions.
  const std::string file = m_home.path() + "/notes file.txt";
  std::ofstream(file) << "notes";
  // Never created, so it stands for a file deleted after it was copied.
  const std::string gone = m_home.path() + "/gone.txt";
  char* folderURI = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  char* fileURI = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  char* goneURI = g_filename_to_uri(gone.c_str(), nullptr, nullptr);
  // The URIs are copied into the string here, which is why they can be freed right after.
  const std::string list = std::string(folderURI) + "\r\n" + fileURI + "\r\n" + goneURI + "\r\n";
  g_free(folderURI);
  g_free(fileURI);
  g_free(goneURI);
  auto owner = offer("text/uri-list", list);

  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  ASSERT_EQ(m_helper->readPasteboardFilesIntoClipboard(clipboard), kZResultOK);
  ZMutableArray* proposal = clipboard->proposalPaths();
  ASSERT_TRUE(proposal);
  // Three paths were offered; the missing one is dropped when the helper looks at the disk.
  ASSERT_EQ(proposal->count(), 2u);
  // The order of the list is kept: the folder comes first, as a dictionary, and the file second,
  // as a plain string.
  auto* entry = zCast<ZDictionary>(proposal->objectAtIndexUnretained(0));
  ASSERT_TRUE(entry);
  ZSmartPtr<ZString> path;
  entry->stringForKey(path, str("path"));
  EXPECT_EQ(std::string(path->UTF8String()), folder);
  ZSmartPtr<ZNumber> isDir;
  entry->numberForKey(isDir, str("is_dir"));
  EXPECT_TRUE(isDir && isDir->boolValue());
  auto* plain = zCast<ZString>(proposal->objectAtIndexUnretained(1));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->UTF8String()), file);
  EXPECT_TRUE(clipboard->hasType(HVClipboard::kFileContractProposal));

  // Asked for by type, the file list gives every local path.
  ZSmartPtr<HVClipboard> byType;
  HVClipboard::create(byType);
  ASSERT_EQ(m_helper->readPasteboardTypeIntoClipboard(str(HVClipboard::kFiles), byType),
            kZResultOK);
  // Reading by type decodes the list without looking at the disk, so the missing file is counted
  // here, unlike in the proposal.
  ASSERT_EQ(byType->filePaths()->count(), 3u);
  EXPECT_EQ(std::string(zCast<ZString>(byType->filePaths()->objectAtIndexUnretained(1))
                            ->UTF8String()),
            file);
}

}  // namespace
