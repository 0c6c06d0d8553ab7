// The updater against a real server: lighttpd on 127.0.0.1 with a TLS port
// (a certificate from a test authority that the system trust takes for the
// test) and a plain port, serving a feed, a signed archive and release
// notes written by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/FileTestSupport.h"
#include "foundation/ZString.h"
#include "http/HTTPTesting_test.h"
#include "http/LighttpdTesting_test.h"
#include "http/UpdaterTesting_test.h"
#include "http/ZUpdater.h"
#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace {

using httptest::str;
using httptest::text;

const std::vector<updatetest::Entry> kBundle = {
    {"Wendrow Client.app", AE_IFDIR, ""},
    {"Wendrow Client.app/bin", AE_IFDIR, ""},
    {"Wendrow Client.app/bin/wendrow-client", AE_IFREG, "#!/bin/sh\necho 42\n"},
};

class ZUpdaterPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.installed()) GTEST_SKIP() << "lighttpd is not installed";
    ASSERT_TRUE(m_server.ready()) << "lighttpd did not start";
    m_anchors = std::make_unique<ssltest::SystemAnchors>(
        std::vector<X509*>{m_server.authority().root.get()});
    m_pinned = std::make_unique<updatetest::PinnedKey>();
    m_archive = updatetest::makeArchive(kBundle);
    m_server.write("update.tar", m_archive);
    m_server.write("notes.html", "<p>Faster.</p>");
    m_ui = new updatetest::RecordingUI;
    m_updater = new ZUpdater;
    m_updater->setUIController(m_ui);
    m_updater->setApplicationInfo(str("com.halvane.WendrowClient"), str("2.0.0"), 41);
    m_updater->setApplicationBundleName(str("Wendrow Client.app"));
    m_updater->setInstallFolder(str(m_install.path()));
  }
  void TearDown() override {
    if (m_updater) m_updater->cancelAllOperations();
  }

  void writeFeed(const std::string& signature) {
    std::string trimmed = signature;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    m_server.write("appcast.xml",
                   "<?xml version=\"1.0\"?><rss><channel><item><title>2.1.0</title>"
                   "<sparkle:releaseNotesLink>" + m_server.url("notes.html") +
                       "</sparkle:releaseNotesLink><enclosure url=\"" + m_server.url("update.tar") +
                       "\" length=\"" + std::to_string(m_archive.size()) +
                       "\" sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" "
                       "sparkle:edSignature=\"" + trimmed + "\"/></item></channel></rss>");
  }

  // An interactive check, then the download when something is offered.
  void checkAndDownload(bool tls = true) {
    m_updater->setAppcastURL(str(m_server.url("appcast.xml", tls)));
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return m_updater->state() != ZUpdater::kFetchingAppcast; }, 30));
    if (m_updater->state() != ZUpdater::kOffered) return;
    m_updater->downloadUpdate();
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return m_updater->state() != ZUpdater::kDownloading; }, 30));
  }

  updatetest::Lighttpd m_server;
  std::unique_ptr<ssltest::SystemAnchors> m_anchors;
  std::unique_ptr<updatetest::PinnedKey> m_pinned;
  filetest::TemporaryFolder m_install;
  std::string m_archive;
  ZSmartPtr<updatetest::RecordingUI> m_ui;
  ZSmartPtr<ZUpdater> m_updater;
};

TEST_F(ZUpdaterPeerTest, SignedUpdateFromTheServerIsVerified) {
  writeFeed(m_pinned->sign(m_archive));
  checkAndDownload();
  ASSERT_EQ(m_updater->state(), ZUpdater::kReadyToApply) << m_ui->calls.back();
  EXPECT_TRUE(m_ui->saw("offer 2.1.0 (42) over 2.0.0 (41)"));
  EXPECT_TRUE(m_ui->saw("ready"));
  EXPECT_EQ(filetest::readText(text(m_updater->verifiedPath()) + "/bin/wendrow-client"),
            "#!/bin/sh\necho 42\n");
  EXPECT_TRUE(m_ui->saw("notes <p>Faster.</p>"));
}

TEST_F(ZUpdaterPeerTest, UnsignedOrPlainUpdatesAreRefused) {
  updatetest::KeyPair other;
  writeFeed(other.sign(m_archive));
  checkAndDownload();
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_TRUE(m_ui->saw("error 2006")) << m_ui->calls.back();
  EXPECT_FALSE(m_updater->downloadPath());

  writeFeed(m_pinned->sign(m_archive));
  m_ui->calls.clear();
  checkAndDownload(false);
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_TRUE(m_ui->saw("error 2000")) << m_ui->calls.back();
}

}  // namespace
