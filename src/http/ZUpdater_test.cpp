// The updater end to end against an HTTPS server in this process (the
// scripted server with a certificate from a test authority that the
// system trust takes for the test): feeds, archives and a signing key
// made here. A newer build is offered, downloaded, verified and applied
// into a test install folder; every bad feed or archive is refused with
// its error code and leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileTestSupport.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/HTTPServerTesting_test.h"
#include "http/HTTPTesting_test.h"
#include "http/UpdaterTesting_test.h"
#include "http/ZUpdateInstaller.h"
#include "http/ZUpdater.h"
#include "http/ZUpdaterUIController.h"
#include "net/SSLTestPKI_test.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/Wait.h"

namespace {

using httptest::str;
using httptest::text;
using updatetest::Entry;
using updatetest::KeyPair;
using updatetest::RecordingUI;

// Receives the verified bundle's path.
class ApplyRecorder : public ZObject {
 public:
  void apply(ZString* path) { paths.push_back(text(path)); }
  std::vector<std::string> paths;
};

const std::vector<Entry> kBundle = {
    {"Wendrow Client.app", AE_IFDIR, ""},
    {"Wendrow Client.app/bin", AE_IFDIR, ""},
    {"Wendrow Client.app/bin/wendrow-client", AE_IFREG, "#!/bin/sh\necho 42\n"},
    {"Wendrow Client.app/current", AE_IFLNK, "bin"},
};

int chownEntry(const char* path, const struct stat*, int, FTW*) {
  const passwd* nobody = getpwnam("nobody");
  return nobody ? lchown(path, nobody->pw_uid, nobody->pw_gid) : -1;
}

struct Refused;

class ZUpdaterTest : public ::testing::Test {
 protected:
  ZUpdaterTest()
      : m_leaf(m_ca.issue(ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"}))),
        m_server([this](const std::string& request, int, int) { return answer(request); },
                 m_ca.chainPEM(m_leaf.get()), ssltest::pemOf(ssltest::serverKey())),
        m_anchors({m_ca.root.get()}) {}

  void SetUp() override {
    m_temporary = updatetest::temporaryFolder();
    m_before = updatetest::listing(m_temporary);

    m_archive = updatetest::makeArchive(kBundle);
    m_files["/update.tar"] = m_archive;
    m_files["/notes.html"] = "<p>Faster.</p>";
    m_files["/appcast.xml"] = feed(enclosure(42, m_archive, m_pinned.sign(m_archive)));

    m_ui = new RecordingUI;
    m_updater = new ZUpdater;
    m_updater->setUIController(m_ui);
    m_updater->setApplicationInfo(str("com.halvane.WendrowClient"), str("2.0.0"), 41);
    m_updater->setApplicationBundleName(str("Wendrow Client.app"));
    m_updater->setSystemInfo(str("Linux_6.1.0"));
    m_updater->setManualUpdateURLs(str("https://example.com/download"), nullptr);
    m_updater->setInstallFolder(str(m_install.path()));
    m_updater->setAppcastURL(url("/appcast.xml"));
    m_updater->onApplyUpdate.add(newSelector(m_applied.get(), &ApplyRecorder::apply));
    m_ui->calls.clear();
  }

  void TearDown() override {
    m_updater->cancelAllOperations();
    m_updater = nullptr;
    // Nothing of the updater's outlives it in the private temporary folder.
    EXPECT_EQ(updatetest::listing(m_temporary), m_before);
  }

  ZSmartPtr<ZString> url(const std::string& path, const char* scheme = "https") const {
    return str(std::string(scheme) + "://127.0.0.1:" + std::to_string(m_server.port()) + path);
  }

  std::string enclosure(int build, const std::string& archive, const std::string& signature,
                        const std::string& path = "/update.tar") const {
    std::string trimmed = signature;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return "url=\"" + text(url(path)) + "\" length=\"" + std::to_string(archive.size()) +
           "\" sparkle:version=\"" + std::to_string(build) +
           "\" sparkle:shortVersionString=\"2.1.0\" sparkle:edSignature=\"" + trimmed + "\"";
  }

  std::string feed(const std::string& enclosureAttributes, bool notes = true) const {
    return "<?xml version=\"1.0\"?><rss><channel><item><title>2.1.0</title>" +
           (notes ? "<sparkle:releaseNotesLink>" + text(url("/notes.html")) +
                        "</sparkle:releaseNotesLink>"
                  : std::string()) +
           "<enclosure " + enclosureAttributes + "/></item></channel></rss>";
  }

  httptest::Answer answer(const std::string& request) {
    const size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    path = path.substr(0, path.find('?'));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_files.find(path);
    if (found == m_files.end()) return {httptest::response("404 Not Found", "", "")};
    return {httptest::response("200 OK", "", found->second)};
  }

  void expectRefused(const std::vector<Refused>& cases);

  void setFile(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[path] = bytes;
  }

  // Checks (interactively unless silent) and waits until the updater is
  // idle again or has an offer.
  void check(bool silent = false) {
    m_updater->checkForUpdates(silent);
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return m_updater->state() == ZUpdater::kIdle || m_updater->state() == ZUpdater::kOffered; },
        20));
  }

  void download() {
    m_updater->downloadUpdate();
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return m_updater->state() != ZUpdater::kDownloading; }, 20));
  }

  ssltest::Authority m_ca;
  ssltest::X509Ptr m_leaf;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_files;
  httptest::ScriptedHTTPServer m_server;
  ssltest::SystemAnchors m_anchors;
  updatetest::PinnedKey m_pinned;
  filetest::TemporaryFolder m_install;
  std::string m_temporary;
  std::set<std::string> m_before;
  std::string m_archive;
  ZSmartPtr<RecordingUI> m_ui;
  ZSmartPtr<ZUpdater> m_updater;
  ZSmartPtr<ApplyRecorder> m_applied = new ApplyRecorder;
  // Where zip-slip and link entries aim.
  const std::string m_outside = "wz-updater-outside-" + std::to_string(getpid());
};

TEST_F(ZUpdaterTest, NewerBuildIsOfferedDownloadedVerifiedAndApplied) {
  check();
  ASSERT_EQ(m_updater->state(), ZUpdater::kOffered);
  EXPECT_TRUE(m_ui->saw("checking"));
  EXPECT_TRUE(m_ui->saw("offer 2.1.0 (42) over 2.0.0 (41)"));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return m_ui->saw("notes <p>Faster.</p>"); }, 20));
  const std::string query = m_server.requests().front();
  for (const char* parameter : {"a=com.halvane.WendrowClient%3A2.0.0%3A41", "si=Linux_6.1.0",
                                "bt=64", "uid=", "ts="})
    EXPECT_NE(query.find(parameter), std::string::npos) << parameter << " in " << query;
  EXPECT_EQ(query.rfind("GET /appcast.xml?", 0), 0u) << query;

  // A second interactive check only raises the window.
  m_ui->calls.clear();
  m_updater->checkForUpdates(false);
  EXPECT_EQ(m_ui->calls, std::vector<std::string>{"front"});

  download();
  ASSERT_EQ(m_updater->state(), ZUpdater::kReadyToApply) << m_ui->calls.back();
  EXPECT_TRUE(m_ui->saw("ready"));
  EXPECT_EQ(m_ui->lastProgress, std::make_pair(uint64_t{m_archive.size()}, int64_t(m_archive.size())));
  // The archive went into a private folder under a fixed name, never under
  // a name from the URL.
  const std::string archive = text(m_updater->downloadPath());
  const std::string folder = archive.substr(0, archive.rfind('/'));
  EXPECT_EQ(folder.rfind(m_temporary + "/download-", 0), 0u) << archive;
  EXPECT_EQ(filetest::modeOf(folder), static_cast<mode_t>(S_IFDIR | 0700));
  EXPECT_EQ(filetest::modeOf(archive), static_cast<mode_t>(S_IFREG | 0600));
  EXPECT_EQ(filetest::readText(archive), m_archive);
  const std::string verified = text(m_updater->verifiedPath());
  EXPECT_EQ(filetest::readText(verified + "/current/wendrow-client"), "#!/bin/sh\necho 42\n");

  // The application's apply step: the bundle goes into the install folder
  // as an ordinary user (for root the installer refuses).
  m_updater->applyUpdate();
  ASSERT_EQ(m_applied->paths, std::vector<std::string>{verified});
  EXPECT_FALSE(m_updater->downloadPath());
  EXPECT_EQ(access(verified.c_str(), F_OK), -1);
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
}

TEST_F(ZUpdaterTest, NothingIsWrittenThroughANameFromTheURL) {
  // A link where the archive would land if its name came from the URL.
  filetest::TemporaryFolder elsewhere;
  const std::string victim = elsewhere.at("victim");
  ASSERT_TRUE(filetest::writeText(victim, "keep\n"));
  const std::string planted = m_temporary + "/update.tar";
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  check();
  ASSERT_EQ(m_updater->state(), ZUpdater::kOffered);
  download();
  EXPECT_EQ(m_updater->state(), ZUpdater::kReadyToApply);
  EXPECT_EQ(filetest::readText(victim), "keep\n");
  EXPECT_NE(text(m_updater->downloadPath()), planted);
  unlink(planted.c_str());
}

TEST_F(ZUpdaterTest, VerifiedBundleIsInstalledByTheApplyStep) {
  filetest::TemporaryFolder home;
  home.openUp();
  const std::string apps = home.at("apps");
  const std::string installed = apps + "/Wendrow Client.app";
  ASSERT_EQ(mkdir(apps.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(installed.c_str(), 0755), 0);
  ASSERT_TRUE(filetest::writeText(installed + "/old", "41\n"));
  m_updater->setInstallFolder(str(installed));
  // Running as root, the bundle is handed to "nobody", who owns the
  // install folder and applies it; otherwise it is applied here.
  bool installedOK = false;
  class Applier : public ZObject {
   public:
    Applier(std::string apps, std::string installed, bool* ok)
        : m_apps(std::move(apps)), m_installed(std::move(installed)), m_ok(ok) {}
    void apply(ZString* path) {
      std::string bundle = text(path);
      if (geteuid() == 0) {
        const std::string copy = m_apps + "/verified";
        std::filesystem::copy(bundle, copy,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
        chmod(copy.c_str(), 0700);
        nftw(m_apps.c_str(), chownEntry, 16, FTW_PHYS);
        bundle = copy;
      }
      const std::string installed = m_installed;
      *m_ok = filetest::runInChild(
                  [&] {
                    ZSmartPtr<ZUpdateInstaller> installer = new ZUpdateInstaller(str(installed));
                    return installer->install(str(bundle)) ? 0 : 1;
                  },
                  geteuid() == 0) == 0;
    }

   private:
    std::string m_apps, m_installed;
    bool* m_ok;
  };
  ZSmartPtr<Applier> applier = new Applier(apps, installed, &installedOK);
  m_updater->onApplyUpdate.add(newSelector(applier.get(), &Applier::apply));
  check();
  ASSERT_EQ(m_updater->state(), ZUpdater::kOffered);
  download();
  ASSERT_EQ(m_updater->state(), ZUpdater::kReadyToApply);
  m_updater->applyUpdate();
  EXPECT_TRUE(installedOK);
  EXPECT_EQ(filetest::readText(installed + "/bin/wendrow-client"), "#!/bin/sh\necho 42\n");
  EXPECT_EQ(filetest::readText(installed + "/current/wendrow-client"), "#!/bin/sh\necho 42\n");
  EXPECT_EQ(access((installed + "/old").c_str(), F_OK), -1);
}

TEST_F(ZUpdaterTest, SameBuildIsUpToDate) {
  setFile("/appcast.xml", feed(enclosure(41, m_archive, m_pinned.sign(m_archive))));
  check();
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_EQ(m_ui->calls, (std::vector<std::string>{"checking", "up to date 2.1.0 (41)"}));
  // A silent check shows nothing.
  m_ui->calls.clear();
  check(true);
  EXPECT_TRUE(m_ui->calls.empty());
  EXPECT_EQ(m_server.requests().size(), 2u);
}

TEST_F(ZUpdaterTest, ReleaseNotesOnlyOverHTTPSAndIncompleteItemsShowEvenWhenSilent) {
  const std::string signature = m_pinned.sign(m_archive);
  struct Case {
    const char* name;
    std::string feed;
    bool silent;
    const char* shown;
  };
  const std::string plainNotes =
      "<?xml version=\"1.0\"?><rss><channel><item><sparkle:releaseNotesLink>" +
      text(url("/notes.html", "http")) + "</sparkle:releaseNotesLink><enclosure " +
      enclosure(42, m_archive, signature) + "/></item></channel></rss>";
  std::string zeroLength = feed(enclosure(42, m_archive, signature));
  zeroLength.replace(zeroLength.find("length=\""), 8 + std::to_string(m_archive.size()).size() + 1,
                     "length=\"0\"");
  const std::vector<Case> cases = {
      {"no notes link", feed(enclosure(42, m_archive, signature), false), false,
       "notes No release notes available."},
      {"notes over plain HTTP", plainNotes, false, "notes Release notes download failed."},
      {"zero length, silent", zeroLength, true, "error 2003 manual"},
  };
  for (const Case& c : cases) {
    setFile("/appcast.xml", c.feed);
    m_ui->calls.clear();
    check(c.silent);
    EXPECT_TRUE(m_ui->saw(c.shown)) << c.name << ": " << (m_ui->calls.empty() ? "" : m_ui->calls.back());
    m_updater->cancelAllOperations();
  }
}

TEST_F(ZUpdaterTest, SilentCheckDoesNotOfferTheSkippedBuild) {
  check();
  ASSERT_EQ(m_updater->state(), ZUpdater::kOffered);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return m_ui->saw("notes <p>Faster.</p>"); }, 20));
  m_updater->skipVersion();
  EXPECT_EQ(m_ui->skipped, 42);
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  m_ui->calls.clear();
  check(true);
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_TRUE(m_ui->calls.empty());
  // Asked for, it is offered again.
  check();
  EXPECT_EQ(m_updater->state(), ZUpdater::kOffered);
}

// A feed or archive the updater must refuse, and the error it shows.
struct Refused {
  const char* name;
  std::string feed;
  std::map<std::string, std::string> files;  // besides the feed
  int32_t code;
  const char* appcastScheme = "https";
};

// Each case is checked for interactively and, when offered, downloaded:
// it ends idle with its error shown, nothing applied and nothing left in
// the private temporary folder or outside it.
void ZUpdaterTest::expectRefused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    setFile("/appcast.xml", c.feed);
    for (const auto& [path, bytes] : c.files) setFile(path, bytes);
    m_updater->setAppcastURL(url("/appcast.xml", c.appcastScheme));
    m_ui->calls.clear();
    m_applied->paths.clear();
    check();
    if (m_updater->state() == ZUpdater::kOffered) download();
    EXPECT_EQ(m_updater->state(), ZUpdater::kIdle) << c.name;
    EXPECT_TRUE(m_ui->saw("error " + std::to_string(c.code) + " manual"))
        << c.name << ": " << (m_ui->calls.empty() ? "" : m_ui->calls.back());
    EXPECT_FALSE(m_updater->downloadPath()) << c.name;
    EXPECT_FALSE(m_updater->verifiedPath()) << c.name;
    m_updater->applyUpdate();
    EXPECT_TRUE(m_applied->paths.empty()) << c.name;
    EXPECT_EQ(updatetest::listing(m_temporary), m_before) << c.name;
    for (const std::string& escape : {m_temporary + "/../" + m_outside, "/tmp/" + m_outside})
      EXPECT_EQ(access(escape.c_str(), F_OK), -1) << c.name << ": " << escape;
  }
}

TEST_F(ZUpdaterTest, ArchivesThatFailTheirChecksAreRefused) {
  KeyPair other;
  std::string flipped = m_pinned.sign(m_archive);
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  const std::string truncated = m_archive.substr(0, m_archive.size() / 2 + 100);
  const std::string slip = updatetest::makeArchive({{"../../" + m_outside, AE_IFREG, "x"},
                                                    {"Wendrow Client.app/bin", AE_IFREG, "x"}});
  const std::string linkOut = updatetest::makeArchive(
      {{"Wendrow Client.app", AE_IFDIR, ""},
       {"Wendrow Client.app/out", AE_IFLNK, "../../../" + m_outside}});
  expectRefused({
      {"bad signature", feed(enclosure(42, m_archive, flipped)), {}, kZUpdaterErrorNotVerified},
      {"wrong key", feed(enclosure(42, m_archive, other.sign(m_archive))), {},
       kZUpdaterErrorNotVerified},
      {"truncated archive", feed(enclosure(42, truncated, m_pinned.sign(truncated), "/cut.tar")),
       {{"/cut.tar", truncated}}, kZUpdaterErrorNotVerified},
      {"zip-slip entry", feed(enclosure(42, slip, m_pinned.sign(slip), "/slip.tar")),
       {{"/slip.tar", slip}}, kZUpdaterErrorNotVerified},
      {"symlink entry", feed(enclosure(42, linkOut, m_pinned.sign(linkOut), "/link.tar")),
       {{"/link.tar", linkOut}}, kZUpdaterErrorNotVerified},
      {"length larger than the archive",
       feed(enclosure(42, m_archive + "padding", m_pinned.sign(m_archive))), {},
       kZUpdaterErrorArchiveDownload},
      {"length smaller than the archive",
       feed(enclosure(42, m_archive.substr(0, 1000), m_pinned.sign(m_archive))), {},
       kZUpdaterErrorArchiveDownload},
      {"archive missing", feed(enclosure(42, m_archive, m_pinned.sign(m_archive), "/gone.tar")),
       {}, kZUpdaterErrorArchiveDownload},
  });
}

TEST_F(ZUpdaterTest, FeedsThatDescribeNoUsableUpdateAreRefused) {
  const std::string good = enclosure(42, m_archive, m_pinned.sign(m_archive));
  const std::string where = "url=\"" + text(url("/update.tar")) + "\" length=\"10\" ";
  expectRefused({
      {"archive over plain HTTP",
       feed("url=\"" + text(url("/update.tar", "http")) + "\" length=\"" +
            std::to_string(m_archive.size()) +
            "\" sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" "
            "sparkle:edSignature=\"c2ln\""),
       {}, kZUpdaterErrorItemIncomplete},
      {"feed over plain HTTP", feed(good), {}, kZUpdaterErrorAppcastDownload, "http"},
      {"malformed feed", feed(good).substr(0, 90), {}, kZUpdaterErrorAppcastUnreadable},
      {"no item", "<rss><channel/></rss>", {}, kZUpdaterErrorAppcastNoItem},
      {"missing version", feed(where + "sparkle:edSignature=\"c2ln\""), {},
       kZUpdaterErrorItemIncomplete},
      {"version not a number",
       feed(where + "sparkle:version=\"42beta\" sparkle:shortVersionString=\"2.1.0\" "
                    "sparkle:edSignature=\"c2ln\""),
       {}, kZUpdaterErrorItemIncomplete},
      {"no signature", feed(where + "sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\""),
       {}, kZUpdaterErrorItemIncomplete},
  });
  // A silent check keeps an unreadable feed to itself.
  setFile("/appcast.xml", "not a feed");
  m_ui->calls.clear();
  check(true);
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_TRUE(m_ui->calls.empty());
}

// Whether the package manager installed the program decides whether
// anything is checked: a folder under /usr owned by root, or one a dpkg
// list names, is offered nothing; a folder no list names is checked.
TEST_F(ZUpdaterTest, ProgramFromThePackageManagerIsOfferedNothing) {
  filetest::TemporaryFolder database;
  ASSERT_TRUE(filetest::writeText(database.at("other.list"), "/.\n/opt/other\n"));
  ASSERT_TRUE(filetest::writeText(database.at("wendrow-client.list"),
                                  "/.\n/opt\n" + m_install.path() + "\n"));
  filetest::TemporaryFolder unlisted;
  struct Case {
    const char* what;
    std::string folder;
    bool offered;
  } cases[] = {
      {"under /usr, root's", "/usr/bin", false},
      {"listed by dpkg", m_install.path(), false},
      {"listed nowhere", unlisted.path(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_updater->cancelAllOperations();
    m_updater->setInstallFolder(str(c.folder));
    m_updater->setPackageDatabase(database.path());
    m_ui->calls.clear();
    const size_t requests = m_server.requests().size();
    ZLogCapture log;
    check();
    EXPECT_EQ(log.contains("installed by the system's package manager, which brings its "
                           "updates: nothing to check."),
              !c.offered);
    if (c.offered) {
      EXPECT_EQ(m_updater->state(), ZUpdater::kOffered);
      EXPECT_TRUE(m_ui->saw("checking"));
      continue;
    }
    EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
    EXPECT_TRUE(m_ui->calls.empty());
    EXPECT_EQ(m_server.requests().size(), requests);
  }
}

// The lists are read off the main thread: a list that cannot be read
// until this test lets it (a pipe, opened for reading only once a writer
// comes) holds the reader, and the check must return all the same. The
// check goes on once the answer is in.
TEST_F(ZUpdaterTest, PackageListsAreNotReadOnTheMainThread) {
  filetest::TemporaryFolder database;
  ASSERT_TRUE(filetest::writeText(database.at("other.list"), "/.\n/opt/other\n"));
  const std::string gate = database.at("gate.list");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  m_updater->setPackageDatabase(database.path());
  std::atomic<bool> returned{false};
  std::atomic<bool> returnedWhileHeld{false};
  std::thread opener([&] {
    // Were the lists read on the main thread, it would wait in the check
    // for this opener: it lets go after a while so that the test fails
    // rather than hangs.
    returnedWhileHeld = wztest::waitUntil([&] { return returned.load(); }, 10);
    // Opens once the reader waits in its open (never blocking this thread).
    wztest::waitUntil([&] {
      const int fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }, 20);
  });
  m_updater->checkForUpdates(false);
  returned = true;
  opener.join();
  EXPECT_TRUE(returnedWhileHeld);
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return m_updater->state() == ZUpdater::kOffered; }, 20));
  EXPECT_TRUE(m_ui->saw("checking"));
}

}  // namespace

namespace {

TEST_F(ZUpdaterTest, AutomaticChecksRunOnTheirOwnAndYieldToTheUser) {
  m_updater->setFirstCheckDelay(0.3);
  m_updater->setCheckInterval(10);  // raised to the 30-second floor
  // The user checks before the first automatic check is due: that check
  // takes its place.
  ZLogCapture log;
  m_updater->setAutoCheck(true);
  check();
  ASSERT_EQ(m_updater->state(), ZUpdater::kOffered);
  m_updater->cancelAllOperations();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return log.contains("first check timer fired."); }, 20));
  EXPECT_TRUE(log.contains("scheduling next check in 30 seconds."));
  EXPECT_EQ(m_updater->state(), ZUpdater::kIdle);
  EXPECT_FALSE(log.contains("checking for updates, silent: 1."));

  // Switched on again with nobody asking, the first check runs silently.
  m_updater->setAutoCheck(false);
  EXPECT_TRUE(log.contains("stopping check timer."));
  m_updater->setAutoCheck(true);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return m_updater->state() == ZUpdater::kOffered; }, 20));
  EXPECT_TRUE(log.contains("checking for updates, silent: 1."));
  m_updater->setAutoCheck(false);
}

}  // namespace
