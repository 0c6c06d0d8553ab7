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
#include "support/PrivateCups.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;


// A file that cannot be opened gives an empty string, the same as an empty file, so the tests wait
// for a job's file to exist before they read it.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& path, const std::string& text, mode_t mode) {
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before its mode changes.
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Setting up the suite only notes its outcome in s_skip or s_failure. SetUp then turns that into a
// skip or a failure of each test, so no test body runs without a working scheduler.
class ZSystemPrinterPeerTest : public ::testing::Test {
 protected:
  // One scheduler for the whole suite: the client library reads HOME and
  // its configuration folder only once per process.
  static void SetUpTestSuite() {
    if (!wztest::PrivateCups::available()) {
      s_skip = "cupsd or lpadmin is not installed (Debian package cups); skipping";
      return;
    }
    s_cups = new wztest::PrivateCups;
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
    // The commands are chained, so the first that fails stops the rest and the scheduler's log
    // ends near the cause.
    if (!ok) s_failure = "lpadmin failed:\n" + s_cups->log();
    // A name with a slash denotes an instance: the same queue with saved options. CUPS lists it as
    // a destination of its own, which gives the listing test something to leave out.
    writeText(s_cups->dir() / "home/.cups/lpoptions", "Dest wz-alpha/draft copies=2\n", 0600);
  }

  static void TearDownTestSuite() {
    // After a skip the pointer is still null, and deleting null does nothing.
    delete s_cups;
    s_cups = nullptr;
  }

  void SetUp() override {
    // The skip is checked first; without an installed scheduler nothing was started that could
    // have failed.
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(s_failure.empty()) << s_failure;
  }

  static wztest::PrivateCups* s_cups;
  static std::string s_skip;
  static std::string s_failure;
};

wztest::PrivateCups* ZSystemPrinterPeerTest::s_cups = nullptr;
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
  // The vectors are compared in order, so the default queue must stay in its place behind wz-alpha
  // and not move to the front.
  std::vector<std::pair<std::string, bool>> expected = {{"wz-alpha", false}, {"wz-beta", true}};
  EXPECT_EQ(seen, expected) << "the saved instance wz-alpha/draft is not listed";
}

TEST_F(ZSystemPrinterPeerTest, RawJobArrivesByteForByte) {
  // The data holds each byte value once, then 17 bytes of line ends and a printer escape sequence,
  // then 200000 pseudo-random bytes: 200273 in all. A conversion of text or line ends on the way
  // would show.
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  data += "\r\n\x1b%-12345X@PJL\r\n";
  // A fixed start value makes each run send the same bytes. It must not be 0, since shifting and
  // xoring 0 gives only 0.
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
  // The abstract job has no jobId(), so the concrete class is needed to find the job's file.
  auto* cupsJob = zCast<ZSystemPrinterJobMac>(job.get());
  ASSERT_NE(cupsJob, nullptr);
  // The id is copied while the job is open, because close sets it back to 0.
  int32_t id = cupsJob->jobId();
  EXPECT_GT(id, 0);

  // Uneven pieces, an empty one among them.
  size_t offset = 0;
  for (size_t piece : {size_t{1}, size_t{0}, size_t{4095}, size_t{65536}, data.size()}) {
    // The last piece asks for the full size and is cut to what remains: after 1, 0, 4095 and 65536
    // bytes, 200273 - 69632 = 130641 are left.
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
  // close ends the upload, but the scheduler runs the backend in its own time, so the file may
  // appear later.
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
  // The flag gathers over all lines, so the warning may stand anywhere in the log, but only at the
  // start of its line.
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
  // The first job has had no close call, so this open must finish its document; otherwise the file
  // with "one" would not appear below.
  ASSERT_EQ(job->open(str("second"), str("wz-beta")), 0);
  int32_t second = cupsJob->jobId();
  EXPECT_NE(first, second);
  EXPECT_EQ(job->write("two", 3), HTTP_STATUS_CONTINUE);
  // This drops the last reference, so cupsJob dangles from here on; the loop below uses only the
  // copied ids.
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
  // Read before close, which resets it; the lambda below keeps its own copy.
  int32_t id = cupsJob->jobId();
  job->close();
  EXPECT_TRUE(log.contains("cupsFinishDocument: No file in print request."));

  // Otherwise the job waits in the queue for a document that never comes.
  auto waiting = [id] {
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users, and the active ones are those not yet completed,
    // cancelled or aborted.
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "wz-alpha", 0, CUPS_WHICHJOBS_ACTIVE);
    bool found = false;
    for (int i = 0; i < count; ++i) found |= jobs[i].id == id;
    cupsFreeJobs(count, jobs);
    return found;
  };
  // The job is polled for because it need not have left the queue the moment close returns.
  EXPECT_TRUE(wztest::waitUntil([&] { return !waiting(); }, 5)) << "job " << id << " still queued";
}

TEST_F(ZSystemPrinterPeerTest, TitleArrivesAsMuchAsTheSchedulerTakes) {
  // Each of the 200 characters takes two bytes in UTF-8, 400 in all, so a cut at 255 bytes can
  // fall inside one. After a leading "a", 127 characters fill 255 bytes exactly; without it the
  // limit would split the 128th, so the title ends at 254.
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
  // Each case prints a page of its own, since the title is fixed when the job is opened.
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
    // The backend's title file shows what the scheduler passed on, so the cut and the replaced
    // characters are checked at the far end and not in the client.
    EXPECT_EQ(readText(file.string() + ".title"), c.shown);
  }
}

}  // namespace
