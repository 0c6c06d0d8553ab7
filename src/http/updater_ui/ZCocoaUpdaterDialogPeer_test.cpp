// The updater's windows against a real feed: lighttpd on 127.0.0.1 serves
// the appcast, a signed archive and release notes over HTTPS, and a person
// would click through the windows: an offered newer build installed, a
// refused bad signature, "Skip this version" and "Remind me later".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "http/HTTPTesting_test.h"
#include "http/LighttpdTesting_test.h"
#include "http/UpdaterTesting_test.h"
#include "http/ZUpdater.h"
#include "support/GtkWindowTesting.h"
#include "http/updater_ui/ZCocoaUpdaterDialogController.h"
#include "http/updater_ui/ZCocoaUpdaterInfoWindowController.h"
#include "http/updater_ui/ZCocoaUpdaterStatusWindowController.h"

namespace {

using httptest::str;
using httptest::text;
using gtkwindowtest::labelOf;
using gtkwindowtest::spinUntil;

// The windows' native handles as GTK's widgets.
GtkWidget* widget(void* native) { return static_cast<GtkWidget*>(native); }
GtkWidget* find(void* root, const std::string& name) {
  return gtkwindowtest::find(widget(root), name);
}
bool shown(void* native) { return gtkwindowtest::onScreen(widget(native)); }
bool click(GtkWidget* button) { return gtkwindowtest::clickWidget(button); }

// The smallest bundle that will do, with folders listed ahead of what they contain. The top
// folder's name has to equal the one given to setApplicationBundleName in SetUp.
const std::vector<updatetest::Entry> kBundle = {
    {"Wendrow Client.app", AE_IFDIR, ""},
    {"Wendrow Client.app/bin", AE_IFDIR, ""},
    {"Wendrow Client.app/bin/wendrow-client", AE_IFREG, "#!/bin/sh\necho 42\n"},
};

// Takes the verified bundle the "Update" button hands on.
class ApplyRecorder : public ZObject {
 public:
  // Stores the path as plain text, so it can still be compared after the updater has finished with
  // the bundle.
  void apply(ZString* path) { applied.push_back(text(path)); }
  std::vector<std::string> applied;
};

// Sets up a complete installation of build 41 against a local HTTPS server. SetUp serves the
// archive and the notes but no feed, so a test has to call writeFeed with the signature it wants
// before it checks for updates.
class ZCocoaUpdaterDialogPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without the server skips the test, while a server that is installed but does not
    // start counts as a failure.
    if (!m_server.installed()) GTEST_SKIP() << "lighttpd is not installed";
    ASSERT_TRUE(m_server.ready()) << "lighttpd did not start";
    if (!gtkwindowtest::startDisplay()) GTEST_SKIP() << "no X server (Xvfb) or xdotool for the windows";
    // The server's certificate comes from its own authority, so that root is supplied as an anchor
    // for the HTTPS requests. Anchors and pinned key are members because they have to stay in
    // force until the last request of the test.
    m_anchors = std::make_unique<ssltest::SystemAnchors>(
        std::vector<X509*>{m_server.authority().root.get()});
    m_pinned = std::make_unique<updatetest::PinnedKey>();
    ZAppSettings::shared(m_settings);
    ASSERT_TRUE(m_settings);
    // The settings are shared by the whole process, so a build skipped by an earlier test would
    // otherwise carry over into this one. TearDown removes the key again for the same reason.
    m_settings->removeObjectForKey(str(ZCocoaUpdaterDialogController::kSkippedVersionKey));
    // The same bytes are served, measured for the feed's length and signed by the tests, so they
    // are kept in a member and not built afresh each time.
    m_archive = updatetest::makeArchive(kBundle);
    m_server.write("update.tar", m_archive);
    m_server.write("notes.html",
                   "<html><body><h3>Wendrow Client 2.1.0</h3><ul><li>Faster connections</li>"
                   "<li>Fewer <b>surprises</b></li></ul></body></html>");
    m_dialog = new ZCocoaUpdaterDialogController;
    m_dialog->setURLOpener([this](const std::string& url) { m_opened.push_back(url); });
    m_updater = new ZUpdater;
    m_updater->setUIController(m_dialog);
    m_dialog->setUpdater(m_updater);
    // Build 41 is one below the feed's 42, which is what makes the feed's entry an update.
    m_updater->setApplicationInfo(str("com.halvane.WendrowClient"), str("2.0.0"), 41);
    m_updater->setApplicationBundleName(str("Wendrow Client.app"));
    m_updater->setInstallFolder(str(m_install.path()));
    m_updater->setManualUpdateURLs(str("https://example.org/download"), nullptr);
    m_updater->setAppcastURL(str(m_server.url("appcast.xml")));
    // The recorder stands in for the installer, so "Update" ends in a recorded path and nothing on
    // the machine is replaced.
    m_updater->onApplyUpdate.add(newSelector(m_applied.get(), &ApplyRecorder::apply));
  }
  void TearDown() override {
    if (m_updater) {
      // Pending work is cancelled before the dialog is detached, so a request still running does
      // not carry on while the fixture is taken apart.
      m_updater->cancelAllOperations();
      m_updater->setUIController(nullptr);
    }
    if (m_settings) m_settings->removeObjectForKey(str(ZCocoaUpdaterDialogController::kSkippedVersionKey));
  }

  void writeFeed(const std::string& signature) {
    // The signature goes inside an XML attribute, so line ends left by the signing step are cut
    // off first.
    std::string trimmed = signature;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    // Build number and short version together give the "2.1.0 (42)" the windows show. The length
    // is taken from the archive itself, so a test that varies the signature changes nothing else.
    m_server.write("appcast.xml",
                   "<?xml version=\"1.0\"?><rss><channel><item><title>2.1.0</title>"
                   "<sparkle:releaseNotesLink>" + m_server.url("notes.html") +
                       "</sparkle:releaseNotesLink><enclosure url=\"" + m_server.url("update.tar") +
                       "\" length=\"" + std::to_string(m_archive.size()) +
                       "\" sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" "
                       "sparkle:edSignature=\"" + trimmed + "\"/></item></channel></rss>");
  }

  // An interactive check, as the menu command starts it, up to the offer
  // with its release notes.
  void* checkUntilOffered() {
    // Capture begins before the check, so the "checking." line is caught even if the offer
    // replaces the status window before the test gets to see it.
    ZLogCapture log;
    m_updater->checkForUpdates(false);
    // The first check shows itself once the package manager's answer is
    // in; the offer may already have taken the status window's place.
    EXPECT_TRUE(spinUntil([&] {
      return (m_dialog->statusWindow() && shown(m_dialog->statusWindow()->nativeWindow())) ||
             m_updater->state() == ZUpdater::kOffered;
    }, 30));
    EXPECT_TRUE(log.contains("checking."));
    EXPECT_TRUE(spinUntil([&] { return m_updater->state() == ZUpdater::kOffered; }, 30));
    ZCocoaUpdaterInfoWindowController* offer = m_dialog->offerWindow();
    // A null answer leaves it to the caller to stop the test, because the fatal ASSERT macros work
    // only in functions that return void.
    if (!offer) return nullptr;
    void* window = offer->nativeWindow();
    // The notes are fetched separately and may come after the window. "Faster" occurs in the
    // served notes but not in the "Loading..." placeholder, so finding it means they have arrived.
    EXPECT_TRUE(spinUntil([&] {
      return shown(window) && labelOf(find(window, "notes")).find("Faster") != std::string::npos;
    }, 30));
    return window;
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives the updater
  // that talks to it.
  updatetest::Lighttpd m_server;
  std::unique_ptr<ssltest::SystemAnchors> m_anchors;
  std::unique_ptr<updatetest::PinnedKey> m_pinned;
  filetest::TemporaryFolder m_install;
  std::string m_archive;
  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZCocoaUpdaterDialogController> m_dialog;
  ZSmartPtr<ZUpdater> m_updater;
  ZSmartPtr<ApplyRecorder> m_applied{new ApplyRecorder};
  std::vector<std::string> m_opened;
};

TEST_F(ZCocoaUpdaterDialogPeerTest, ANewerBuildIsOfferedDownloadedAndHandedOn) {
  writeFeed(m_pinned->sign(m_archive));
  void* offer = checkUntilOffered();
  ASSERT_TRUE(offer);
  // The check brought up the status window, and the offer must have hidden it again.
  EXPECT_FALSE(shown(m_dialog->statusWindow()->nativeWindow()));
  EXPECT_EQ(labelOf(find(offer, "hint")),
            "A new version of Wendrow Client is available: 2.1.0 (42). The current version is: "
            "2.0.0 (41). Do you want to download the new version now?");
  EXPECT_EQ(labelOf(find(offer, "notes")),
            "Wendrow Client 2.1.0\n\n\u2022 Faster connections\n\u2022 Fewer surprises");
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(offer), "updater-peer-offer").empty());

  // One click covers the download and the signature check; the updater reaches kReadyToApply only
  // when both have succeeded.
  ASSERT_TRUE(click(find(offer, "install")));
  ASSERT_TRUE(spinUntil([&] { return m_updater->state() == ZUpdater::kReadyToApply; }, 30))
      << m_updater->state();
  void* status = m_dialog->statusWindow()->nativeWindow();
  ASSERT_TRUE(spinUntil([&] { return shown(status); }));
  EXPECT_FALSE(shown(offer));
  EXPECT_EQ(labelOf(find(status, "title")), "Ready to update");
  EXPECT_EQ(labelOf(find(status, "left")), "Cancel");
  EXPECT_EQ(labelOf(find(status, "right")), "Update");
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(status), "updater-peer-ready").empty());

  // Read before the click, because applying returns the updater to kIdle and the path need not be
  // available after that.
  const std::string verified = text(m_updater->verifiedPath());
  ASSERT_TRUE(click(find(status, "right")));
  ASSERT_TRUE(spinUntil([&] { return !m_applied->applied.empty(); }));
  // Comparing the whole list also proves that the bundle was handed on exactly once.
  EXPECT_EQ(m_applied->applied, std::vector<std::string>{verified});
  EXPECT_FALSE(shown(status));
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
}

TEST_F(ZCocoaUpdaterDialogPeerTest, AnArchiveWithABadSignatureIsRefused) {
  // The archive is intact and its length correct; only the key differs from the pinned one, so a
  // refusal can come from nothing but the signature.
  updatetest::KeyPair other;
  writeFeed(other.sign(m_archive));
  void* offer = checkUntilOffered();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(click(find(offer, "install")));
  // The check already created the status window, and the same one now turns from download to
  // error, so its handle can be taken before the error arrives.
  void* status = m_dialog->statusWindow()->nativeWindow();
  ASSERT_TRUE(spinUntil([&] { return labelOf(find(status, "title")) == "Error: 2006"; }, 30))
      << labelOf(find(status, "title"));
  EXPECT_TRUE(shown(status));
  EXPECT_EQ(labelOf(find(status, "left")), "Close");
  EXPECT_EQ(labelOf(find(status, "right")), "Update manually");
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_FALSE(m_updater->verifiedPath());
  EXPECT_TRUE(m_applied->applied.empty());
  EXPECT_FALSE(gtkwindowtest::savePicture(widget(status), "updater-peer-bad-signature").empty());

  // The left button is "Close" here. The empty m_opened shows that closing does not open the
  // manual page, which belongs to the other button.
  ASSERT_TRUE(click(find(status, "left")));
  EXPECT_TRUE(spinUntil([&] { return !shown(status); }));
  EXPECT_TRUE(m_opened.empty());
}

// "Skip this version" records the build: silent checks pass it over, an
// interactive one offers it again. "Remind me later" and the close button
// record nothing.
TEST_F(ZCocoaUpdaterDialogPeerTest, SkipThisVersionIsRememberedAndRemindMeLaterIsNot) {
  writeFeed(m_pinned->sign(m_archive));
  // The order matters: the first two cases expect 0, no build recorded, and the skip comes last so
  // that 42 is still stored for the silent check after the loop.
  struct Case {
    const char* name;
    std::function<void(void* offer)> dismiss;
    int skipped;
  } cases[] = {
      {"remind me later", [](void* offer) { click(find(offer, "cancel")); }, 0},
      {"close button", [](void* offer) { gtk_window_close(GTK_WINDOW(offer)); }, 0},
      {"skip this version", [](void* offer) { click(find(offer, "skip")); }, 42},
  };
  for (const Case& c : cases) {
    // Each round starts a new interactive check from kIdle, so the offer must come back after the
    // previous dismissal.
    void* offer = checkUntilOffered();
    ASSERT_TRUE(offer) << c.name;
    c.dismiss(offer);
    EXPECT_TRUE(spinUntil([&] { return !shown(offer); })) << c.name;
    EXPECT_EQ(m_updater->state(), ZUpdater::kIdle) << c.name;
    EXPECT_EQ(m_settings->intForKey(str(ZCocoaUpdaterDialogController::kSkippedVersionKey)), c.skipped)
        << c.name;
  }

  // A hidden offer alone could also mean that the check failed. The "skipped version." line shows
  // that build 42 was found and passed over on purpose.
  ZLogCapture log;
  m_updater->checkForUpdates(true);
  ASSERT_TRUE(spinUntil([&] { return m_updater->state() == ZUpdater::kIdle; }, 30));
  EXPECT_TRUE(log.contains("skipped version."));
  EXPECT_FALSE(shown(m_dialog->offerWindow()->nativeWindow()));

  EXPECT_TRUE(checkUntilOffered());
}

}  // namespace

// Fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
