// The printer list and raw print jobs against a private CUPS scheduler that
// the test starts on 127.0.0.1: its own configuration, spool and state
// folders, and a backend of its own that writes each job's bytes to a file.

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSystemPrinterEnumerator.h"
#include "foundation/services/ZSystemPrinterInfo.h"
#include "foundation/services/ZSystemPrinterJob.h"
#include "foundation/services/ZSystemPrinterJobMac.h"
#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;

const char kCupsd[] = "/usr/sbin/cupsd";
const char kLpadmin[] = "/usr/sbin/lpadmin";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Runs the program with output to the log file; its exit code, or -1.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  wztest::ProgramFiles files;
  files.output = files.errors = log.string();
  return wztest::runProgram(argv, files);
}

// A private cupsd on a free port of 127.0.0.1, with everything it writes
// beneath one temporary folder. Running as root (as CI does) its filters run
// as lp like the system scheduler's; the sink backend has mode 0700, which
// CUPS runs with the scheduler's own identity, so it can write the job files
// into this folder.
class PrivateCups {
 public:
  bool start(std::string& error) {
    if (m_folder.path().empty()) {
      error = "mkdtemp failed";
      return false;
    }
    m_dir = m_folder.path();
    for (const char* sub : {"root", "bin", "bin/backend", "spool", "cache", "state", "tmp", "log",
                            "out", "home", "home/.cups"})
      fs::create_directory(m_dir / sub);
    for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
      std::error_code ignored;
      fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, m_dir / "bin" / sub, ignored);
    }
    std::string out = (m_dir / "out").string();
    writeText(m_dir / "bin/backend/wzsink",
              "#!/bin/sh\n"
              "if [ $# -eq 0 ]; then echo 'direct wzsink \"Unknown\" \"Test sink\"'; exit 0; fi\n"
              "out='" + out + "'\n"
              "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$out/job-$1.part\" || exit 1\n"
              "printf '%s' \"$3\" > \"$out/job-$1.title\"\n"
              "mv \"$out/job-$1.part\" \"$out/job-$1\"\n",
              0700);

    std::string user = "lp", groupName = "lp", systemGroup = "root";
    if (getuid() != 0 || !getpwnam("lp") || !getgrnam("lp")) {
      const passwd* pw = getpwuid(getuid());
      const struct group* gr = getgrgid(getgid());
      user = pw ? pw->pw_name : std::to_string(getuid());
      groupName = gr ? gr->gr_name : std::to_string(getgid());
      systemGroup = groupName;
    }
    std::string d = m_dir.string();
    writeText(m_dir / "root/cups-files.conf",
              "User " + user + "\nGroup " + groupName + "\nSystemGroup " + systemGroup +
                  "\nServerRoot " + d + "/root\nServerBin " + d + "/bin\nRequestRoot " + d +
                  "/spool\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nTempDir " + d +
                  "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                  "/log/access_log\nPageLog " + d +
                  "/log/page_log\nPrintcap " + d + "/state/printcap\nDataDir /usr/share/cups\n"
                  "DocumentRoot /usr/share/cups/doc-root\n",
              0644);

    // The client library reads lpoptions and client.conf from these; they
    // are put back when the scheduler goes.
    m_environment.set("HOME", (m_dir / "home").c_str());
    m_environment.set("CUPS_SERVERROOT", (m_dir / "root").c_str());
    for (const char* name : {"CUPS_SERVER", "LPDEST", "PRINTER"}) m_environment.set(name, nullptr);

    wztest::LoopbackListen how;
    how.seconds = 30;
    how.attempts = 3;
    m_port = wztest::startOnFreePort([this](uint16_t port) { return launch(port); }, &m_pid, how);
    if (m_port == 0) {
      error = "cupsd did not start; its log:\n" + log();
      return false;
    }
    m_server = "127.0.0.1:" + std::to_string(m_port);
    cupsSetServer(m_server.c_str());
    return true;
  }

  ~PrivateCups() {
    wztest::stopWatched(m_pid);
    cupsSetServer(nullptr);
  }

  // Runs lpadmin against this scheduler; true on success.
  bool lpadmin(std::vector<std::string> args) {
    args.insert(args.begin(), {kLpadmin, "-h", m_server});
    return run(args, m_dir / "log/tools") == 0;
  }

  std::string log() const {
    return readText(m_dir / "log/error_log") + readText(m_dir / "log/tools") +
           readText(m_dir / "log/cupsd.out");
  }

  const fs::path& dir() const { return m_dir; }
  fs::path jobFile(int32_t id) const { return m_dir / "out" / ("job-" + std::to_string(id)); }

 private:
  // Starts cupsd listening on the port; its pid, or -1.
  pid_t launch(uint16_t port) {
    writeText(m_dir / "root/cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port) +
                  "\nLogLevel info\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                  "</Policy>\n",
              0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "log/cupsd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string conf = (m_dir / "root/cupsd.conf").string();
    std::string files = (m_dir / "root/cups-files.conf").string();
    const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    pid_t pid = -1;
    int spawned = wztest::spawnWatched(&pid, kCupsd, &actions, const_cast<char**>(argv));
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  wztest::TempFolder m_folder{"wz-cups-"};
  wztest::ScopedEnvironment m_environment;
  fs::path m_dir;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
  std::string m_server;
};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

class ZSystemPrinterPeerTest : public ::testing::Test {
 protected:
  // One scheduler for the whole suite: the client library reads HOME and
  // its configuration folder only once per process.
  static void SetUpTestSuite() {
    if (access(kCupsd, X_OK) != 0 || access(kLpadmin, X_OK) != 0) {
      s_skip = "cupsd or lpadmin is not installed (Debian package cups); skipping";
      return;
    }
    s_cups = new PrivateCups;
    std::string error;
    if (!s_cups->start(error)) {
      s_failure = error;
      return;
    }
    // Two raw queues, the second the default, and a saved instance of the
    // first in the user's lpoptions.
    bool ok = s_cups->lpadmin({"-p", "wz-alpha", "-E", "-v", "wzsink:/", "-m", "raw"}) &&
              s_cups->lpadmin({"-p", "wz-beta", "-E", "-v", "wzsink:/", "-m", "raw"}) &&
              s_cups->lpadmin({"-d", "wz-beta"});
    if (!ok) s_failure = "lpadmin failed:\n" + s_cups->log();
    writeText(s_cups->dir() / "home/.cups/lpoptions", "Dest wz-alpha/draft copies=2\n", 0600);
  }

  static void TearDownTestSuite() {
    delete s_cups;
    s_cups = nullptr;
  }

  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(s_failure.empty()) << s_failure;
  }

  static PrivateCups* s_cups;
  static std::string s_skip;
  static std::string s_failure;
};

PrivateCups* ZSystemPrinterPeerTest::s_cups = nullptr;
std::string ZSystemPrinterPeerTest::s_skip;
std::string ZSystemPrinterPeerTest::s_failure;

TEST_F(ZSystemPrinterPeerTest, ListsEachQueueOnceWithTheDefaultMarked) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 ZSystemPrinterEnumerator::kClassName, 0);
  ZSmartPtr<ZSystemPrinterEnumerator> enumerator = object.cast<ZSystemPrinterEnumerator>();
  ASSERT_TRUE(enumerator);

  ZSmartPtr<ZMutableArray> printers;
  enumerator->printers(printers);
  ASSERT_TRUE(printers);
  std::vector<std::pair<std::string, bool>> seen;
  for (uint64_t i = 0; i < printers->count(); ++i) {
    auto* info = zCast<ZSystemPrinterInfo>(printers->objectAtIndexUnretained(i));
    ASSERT_NE(info, nullptr);
    seen.emplace_back(info->name()->stdString(), info->isDefault());
  }
  std::vector<std::pair<std::string, bool>> expected = {{"wz-alpha", false}, {"wz-beta", true}};
  EXPECT_EQ(seen, expected) << "the saved instance wz-alpha/draft is not listed";
}

TEST_F(ZSystemPrinterPeerTest, RawJobArrivesByteForByte) {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  data += "\r\n\x1b%-12345X@PJL\r\n";
  uint32_t x = 2463534242u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x));
  }

  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  ASSERT_TRUE(job);
  ZLogCapture log;
  ASSERT_EQ(job->open(str("Wendrow test page"), str("wz-alpha")), 0) << s_cups->log();
  auto* cupsJob = zCast<ZSystemPrinterJobMac>(job.get());
  ASSERT_NE(cupsJob, nullptr);
  int32_t id = cupsJob->jobId();
  EXPECT_GT(id, 0);

  // Uneven pieces, an empty one among them.
  size_t offset = 0;
  for (size_t piece : {size_t{1}, size_t{0}, size_t{4095}, size_t{65536}, data.size()}) {
    piece = std::min(piece, data.size() - offset);
    EXPECT_EQ(job->write(data.data() + offset, static_cast<int32_t>(piece)), HTTP_STATUS_CONTINUE);
    offset += piece;
  }
  ASSERT_EQ(offset, data.size());
  job->close();
  EXPECT_EQ(cupsJob->jobId(), 0);
  EXPECT_TRUE(log.contains("writing data of 4095 size"));
  EXPECT_TRUE(log.contains("closing"));

  fs::path file = s_cups->jobFile(id);
  ASSERT_TRUE(wztest::waitUntil([&] { return fs::exists(file); }, 30))
      << "no job file; scheduler log:\n" << s_cups->log();
  std::string received = readText(file);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the bytes differ";
  EXPECT_EQ(readText(file.string() + ".title"), "Wendrow test page");
}

TEST_F(ZSystemPrinterPeerTest, JobForAnUnknownQueueIsRefused) {
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  ASSERT_TRUE(job);
  ZLogCapture log;
  EXPECT_EQ(job->open(str("title"), str("wz-missing")), -1);
  bool warned = false;
  for (const std::string& line : log.lines()) warned |= line.rfind("cupsCreateJob: ", 0) == 0;
  EXPECT_TRUE(warned);
  job->close();
  EXPECT_FALSE(log.contains("closing")) << "the connection was closed by open already";
}

TEST_F(ZSystemPrinterPeerTest, OpeningAgainFinishesTheEarlierJob) {
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  auto* cupsJob = zCast<ZSystemPrinterJobMac>(job.get());
  ASSERT_NE(cupsJob, nullptr);
  ASSERT_EQ(job->open(str("first"), str("wz-beta")), 0);
  int32_t first = cupsJob->jobId();
  EXPECT_EQ(job->write("one", 3), HTTP_STATUS_CONTINUE);
  ASSERT_EQ(job->open(str("second"), str("wz-beta")), 0);
  int32_t second = cupsJob->jobId();
  EXPECT_NE(first, second);
  EXPECT_EQ(job->write("two", 3), HTTP_STATUS_CONTINUE);
  job.reset();  // destruction closes the job

  for (auto [id, text] : {std::pair{first, "one"}, std::pair{second, "two"}}) {
    fs::path file = s_cups->jobFile(id);
    ASSERT_TRUE(wztest::waitUntil([&] { return fs::exists(file); }, 30))
        << "job " << id << "; scheduler log:\n" << s_cups->log();
    EXPECT_EQ(readText(file), text);
  }
}

TEST_F(ZSystemPrinterPeerTest, DocumentTheSchedulerRefusesLeavesNoJobWaiting) {
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  auto* cupsJob = zCast<ZSystemPrinterJobMac>(job.get());
  ASSERT_NE(cupsJob, nullptr);
  ZLogCapture log;
  // The scheduler refuses a document without data.
  ASSERT_EQ(job->open(str("empty"), str("wz-alpha")), 0) << s_cups->log();
  int32_t id = cupsJob->jobId();
  job->close();
  EXPECT_TRUE(log.contains("cupsFinishDocument: No file in print request."));

  // Otherwise the job waits in the queue for a document that never comes.
  auto waiting = [id] {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "wz-alpha", 0, CUPS_WHICHJOBS_ACTIVE);
    bool found = false;
    for (int i = 0; i < count; ++i) found |= jobs[i].id == id;
    cupsFreeJobs(count, jobs);
    return found;
  };
  EXPECT_TRUE(wztest::waitUntil([&] { return !waiting(); }, 5)) << "job " << id << " still queued";
}

TEST_F(ZSystemPrinterPeerTest, TitleArrivesAsMuchAsTheSchedulerTakes) {
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xc3\xa4";
  struct Case {
    std::string title, shown;
  };
  // The scheduler shows "Untitled" for a title longer than 255 bytes or
  // with control characters.
  const Case cases[] = {
      {"tab\there", "tab here"},
      {"line\r\nbreak\x7f", "line  break "},
      {std::string(300, 'a'), std::string(255, 'a')},
      {"a" + umlauts, "a" + umlauts.substr(0, 254)},
      {umlauts, umlauts.substr(0, 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ZSmartPtr<ZSystemPrinterJob> job;
    ZSystemPrinterJob::create(job);
    auto* cupsJob = zCast<ZSystemPrinterJobMac>(job.get());
    ASSERT_NE(cupsJob, nullptr);
    ASSERT_EQ(job->open(str(c.title.c_str()), str("wz-alpha")), 0) << s_cups->log();
    int32_t id = cupsJob->jobId();
    EXPECT_EQ(job->write("page", 4), HTTP_STATUS_CONTINUE);
    job->close();
    fs::path file = s_cups->jobFile(id);
    ASSERT_TRUE(wztest::waitUntil([&] { return fs::exists(file); }, 30)) << s_cups->log();
    EXPECT_EQ(readText(file), "page");
    EXPECT_EQ(readText(file.string() + ".title"), c.shown);
  }
}

}  // namespace
