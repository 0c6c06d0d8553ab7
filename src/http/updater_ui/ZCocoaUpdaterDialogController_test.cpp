// The updater's windows under a private X server: what each state of the
// status window shows, the offer window's versions and release notes, and
// pictures of them for a person to look at.
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/ZUpdater.h"
#include "support/GtkWindowTesting.h"
#include "http/updater_ui/ZCocoaUpdaterInfoWindowController.h"
#include "http/updater_ui/ZCocoaUpdaterSimpleInfoWindowController.h"
#include "http/updater_ui/ZCocoaUpdaterStatusWindowController.h"

namespace {

using gtkwindowtest::labelOf;

// The windows' native handles as GTK's widgets.
GtkWidget* widget(void* native) { return static_cast<GtkWidget*>(native); }
// Takes the untyped handle that nativeWindow() returns, so the tests can look widgets up by name
// without casting.
GtkWidget* find(void* root, const std::string& name) {
  return gtkwindowtest::find(widget(root), name);
}
// The untyped parameter accepts both a window handle and a widget returned by find().
bool shown(void* native) { return gtkwindowtest::onScreen(widget(native)); }

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

TEST(ZCocoaUpdaterDialogControllerTest, ByteSizesInKilobytesMegabytesAndGigabytes) {
  // The sizes sit on both sides of each unit boundary. 1073741823 is one byte short of a gigabyte
  // and rounds to "1024.0 MB", which pins down that the unit is picked before rounding; 1536 /
  // 1024 checks a plain fraction, "1.5 KB".
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0 KB"},          {1536, "1.5 KB"},          {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},    {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"},
      {5905580032, "5.50 GB"},
  };
  for (const auto& c : cases) {
    ZSmartPtr<ZString> text;
    ZCocoaUpdaterDialogController::formatByteSize(text, c.bytes);
    EXPECT_STREQ(text->UTF8String(), c.text) << c.bytes;
  }
}

// Joins a real updater and a real dialog and collects the URLs they open in m_opened, so no
// browser starts and a test can compare the list.
class ZCocoaUpdaterWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before anything is created. TearDown still runs after a skip, which is why it checks
    // m_updater for null.
    if (!gtkwindowtest::startDisplay()) GTEST_SKIP() << "no X server (Xvfb) or xdotool for the windows";
    m_dialog = new ZCocoaUpdaterDialogController;
    m_updater = new ZUpdater;
    // The link goes both ways: the updater reports to this dialog, and the dialog's buttons act on
    // this updater and not on the shared one.
    m_updater->setUIController(m_dialog);
    m_dialog->setUpdater(m_updater);
    m_dialog->setURLOpener([this](const std::string& url) { m_opened.push_back(url); });
  }
  void TearDown() override {
    // Takes the dialog off the updater while both still exist, before the members are destroyed.
    if (m_updater) m_updater->setUIController(nullptr);
  }

  ZSmartPtr<ZCocoaUpdaterDialogController> m_dialog;
  ZSmartPtr<ZUpdater> m_updater;
  std::vector<std::string> m_opened;
};

// The cases run in order on one dialog and build on each other: "progress" and "unknown-total" set
// no title and expect the "Downloading update..." that the "downloading" case left behind. Moving
// or removing a case can therefore break the ones after it.
TEST_F(ZCocoaUpdaterWindowsTest, TheStatusWindowShowsWhatEachStateAllows) {
  struct Case {
    const char* name;
    std::function<void(ZCocoaUpdaterDialogController*)> show;
    std::string title;
    std::string left;   // "" when hidden
    std::string right;
    bool progress;
    std::string size;  // "" when hidden
  } cases[] = {
      {"checking", [](auto* d) { d->showChecking(); },
       "Retrieving information about latest update...", "", "Cancel", true, ""},
      {"downloading", [](auto* d) { d->showDownloading(); }, "Downloading update...", "", "Cancel",
       true, "Starting..."},
      {"progress", [](auto* d) { d->showProgress(524288, 1048576); }, "Downloading update...", "",
       "Cancel", true, "512.0 KB of 1.0 MB"},
      {"unknown-total", [](auto* d) { d->showProgress(2097152, -1); }, "Downloading update...", "",
       "Cancel", true, "2.0 MB"},
      {"ready", [](auto* d) { d->showReadyToUpdate(false); }, "Ready to update", "Cancel", "Update",
       false, ""},
      {"ready-automatic", [](auto* d) { d->showReadyToUpdate(true); }, "Ready to update", "",
       "Update", false, ""},
      {"error-manual", [](auto* d) { d->showError(2006, true); }, "Error: 2006", "Close",
       "Update manually", false, ""},
      {"error", [](auto* d) { d->showError(2004, false); }, "Error: 2004", "", "Close", false, ""},
      {"up-to-date", [](auto* d) { d->showUpToDate(str("2.0.0 (41)")); },
       "The latest available version of Wendrow Client is 2.0.0 (41).", "", "Close", false, ""},
  };
  for (const Case& c : cases) {
    c.show(m_dialog);
    ZCocoaUpdaterStatusWindowController* status = m_dialog->statusWindow();
    ASSERT_TRUE(status) << c.name;
    void* window = status->nativeWindow();
    // Presenting a window only asks for it; the main loop has to turn before GTK has it on screen,
    // so the test waits before it looks at any widget.
    ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(window); })) << c.name;
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window)), std::string("Wendrow Client Update"));
    EXPECT_EQ(labelOf(find(window, "title")), c.title) << c.name;
    // Visibility is tested before the label, because a hidden button may still carry text from an
    // earlier state. A hidden one counts as "", which is how the table writes it.
    EXPECT_EQ(shown(find(window, "left")) ? labelOf(find(window, "left")) : "", c.left) << c.name;
    EXPECT_EQ(shown(find(window, "right")) ? labelOf(find(window, "right")) : "", c.right) << c.name;
    EXPECT_EQ(shown(find(window, "progress")), c.progress) << c.name;
    EXPECT_EQ(shown(find(window, "size")) ? labelOf(find(window, "size")) : "", c.size) << c.name;
    if (std::string(c.name) == "progress") {
      // 524288 of 1048576 bytes is 50 percent, and the bar takes a fraction, hence 0.5. The value
      // has an exact binary form, so no rounding gets in the way.
      EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(find(window, "progress"))), 0.5);
    }
    // Three layouts are enough for the pictures: a bar with a size, two buttons, and a bar alone.
    // An empty path means that no picture was written, which fails the test.
    if (std::string(c.name) == "progress" || std::string(c.name) == "error-manual" ||
        std::string(c.name) == "checking")
      EXPECT_FALSE(gtkwindowtest::savePicture(widget(window), std::string("updater-status-") + c.name).empty());
  }
}

// The buttons of an error act on the updater: the manual page opens, and
// the close button cancels like "Close".
TEST_F(ZCocoaUpdaterWindowsTest, ErrorButtonsOpenTheManualPageOrClose) {
  // The page has to be known to the updater before the click, since the button asks the updater
  // for it and the dialog only opens what it is given.
  m_updater->setManualUpdateURLs(str("https://example.org/download"), nullptr);
  m_dialog->showError(2006, true);
  void* window = m_dialog->statusWindow()->nativeWindow();
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(window); }));
  // Capture starts after the error is shown and lasts to the end of the test, so it covers both
  // the click and the later close.
  ZLogCapture log;
  ASSERT_TRUE(gtkwindowtest::clickWidget(find(window, "right")));
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return !m_opened.empty(); }));
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.org/download"});
  EXPECT_FALSE(shown(window));
  EXPECT_TRUE(log.contains("action: manual update."));

  m_dialog->showUpToDate(str("2.0.0 (41)"));
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(window); }));
  // Asks the window to close as its title bar button would. The "action: cancel." line then shows
  // that this took the cancel path and did not merely hide the window.
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return !shown(window); }));
  EXPECT_TRUE(log.contains("action: cancel."));
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
}

TEST_F(ZCocoaUpdaterWindowsTest, TheOfferShowsVersionsAndNotesAndOpensOnlyWebLinks) {
  m_dialog->showNewUpdate(str("2.1.0 (42)"), str("2.0.0 (41)"), true);
  ZCocoaUpdaterInfoWindowController* offer = m_dialog->offerWindow();
  ASSERT_TRUE(offer);
  void* window = offer->nativeWindow();
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(window); }));
  EXPECT_EQ(labelOf(find(window, "title")), "A new version of Wendrow Client is available.");
  EXPECT_EQ(labelOf(find(window, "hint")),
            "A new version of Wendrow Client is available: 2.1.0 (42). The current version is: "
            "2.0.0 (41). Do you want to download the new version now?");
  // The offer appears before its release notes, and this placeholder stands until setChangelog
  // supplies them.
  EXPECT_EQ(labelOf(find(window, "notes")), "Loading...");
  EXPECT_EQ(labelOf(find(window, "install")), "Update");
  EXPECT_EQ(labelOf(find(window, "cancel")), "Remind me later");
  EXPECT_EQ(labelOf(find(window, "skip")), "Skip this version");

  // The label ends up with plain text: the heading is followed by a blank line, each list item
  // becomes a bullet line, and the bold and link tags leave only their words.
  m_dialog->setChangelog(str("<h3>What's new</h3><ul><li>Faster <b>connections</b></li>"
                             "<li>See <a href=\"https://example.org/notes\">the notes</a></li></ul>"));
  EXPECT_EQ(labelOf(find(window, "notes")), "What's new\n\n\u2022 Faster connections\n\u2022 See the notes");
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(window), "updater-offer-notes").empty());

  // Calls the link handler directly, so the test need not hit the link inside the label. Of the
  // three addresses only the https one may reach the opener; the file and smb ones must leave
  // m_opened unchanged.
  offer->linkActivated("https://example.org/notes");
  offer->linkActivated("file:///etc/passwd");
  offer->linkActivated("smb://host/share");
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.org/notes"});

  // A new offer hides the status window; the download hides the offer.
  m_dialog->showDownloading();
  EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return !shown(window); }));
}

TEST_F(ZCocoaUpdaterWindowsTest, TheShortNoticeIsReplacedByTheNextOne) {
  m_dialog->showNewUpdateShort(str("2.1.0 (42)"), str("2.0.0 (41)"));
  // Holding the first controller keeps its memory in use after it is replaced. Otherwise the
  // second could be created at the same address, and the comparison of pointers below would prove
  // nothing.
  ZSmartPtr<ZCocoaUpdaterSimpleInfoWindowController> first = m_dialog->shortNoticeWindow();
  ASSERT_TRUE(first);
  void* window = first->nativeWindow();
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(window); }));
  EXPECT_EQ(labelOf(find(window, "version")),
            "A new version of Wendrow Client is available: 2.1.0 (42). The current version is: 2.0.0 (41).");
  EXPECT_EQ(labelOf(find(window, "download")), "Download");
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(window), "updater-short-notice").empty());
  m_dialog->showNewUpdateShort(str("2.2.0 (43)"), str("2.0.0 (41)"));
  EXPECT_NE(m_dialog->shortNoticeWindow(), first.get());
  // Set while the notice is already up, so the click has to fetch the page at that moment and not
  // when the notice was made.
  m_updater->setManualUpdateURLs(str("https://example.org/download"), nullptr);
  // The window is looked up again because the earlier handle belongs to the first notice.
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return shown(m_dialog->shortNoticeWindow()->nativeWindow()); }));
  ASSERT_TRUE(gtkwindowtest::clickWidget(find(m_dialog->shortNoticeWindow()->nativeWindow(), "download")));
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return !m_opened.empty(); }));
  EXPECT_EQ(m_opened, std::vector<std::string>{"https://example.org/download"});
}

}  // namespace

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
