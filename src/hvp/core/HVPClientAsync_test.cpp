// The control client against the fake agent (written apart): the whole
// dialogue from the hello to open channels, refusals, and hostile agents.
#include "hvp/core/HVPClientAsync.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPResultCodes.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"
#include "support/Wait.h"
#include "support/HVPTestSession.h"
#include "support/hvp/FakeHVPAgent.h"

namespace {

using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;
using wztest::hvp::Hostile;
using wztest::hvp::describe;
using Session = wztest::HVPTestSession;

using wztest::text;

// A channel client that only notes the agent's answer.
class Channel : public HVPClientModule {
 public:
  // The agent's answer lands in opened, which starts at 1 so that a wait for 0 cannot pass before
  // channelOpenResult() has run. It is atomic because the test thread polls it while the callback
  // may be storing to it.
  const char* className() const override { return "TestChannel"; }
  void channelOpenResult(HVPTransportDest*, int64_t, int64_t result) override { opened = result; }
  void channelClosed(int64_t) override {}
  std::atomic<int64_t> opened{1};

 protected:
  ZResult handleMessage(const uint8_t*, uint64_t, uint64_t) override { return kZResultOK; }
};

// Runs one full login per case, 2 protocol minors by 3 credential types by 3 session lists, which
// makes 18. Every case gets its own agent and session, so nothing carries over from one dialogue
// to the next.
TEST(HVPClientAsyncTest, RunsTheDialogueAndOpensChannels) {
  struct Case {
    int minor;
    uint8_t authType;
    std::vector<std::string> sessions;
  };
  std::vector<Case> cases;
  for (int minor : {2, 4})
    for (uint8_t type : {wztest::hvp::kAuthUserPassword, wztest::hvp::kAuthAccessCode,
                         wztest::hvp::kAuthSessionToken})
      for (auto sessions : {std::vector<std::string>{}, std::vector<std::string>{"s1"},
                            std::vector<std::string>{"s1", "s2"}})
        cases.push_back({minor, type, sessions});
  for (const Case& c : cases) {
    SCOPED_TRACE("1." + std::to_string(c.minor) + " type " + std::to_string(c.authType) +
                 " sessions " + std::to_string(c.sessions.size()));
    AgentOptions options;
    options.minor = c.minor;
    options.sessions = c.sessions;
    // The two group sizes are the ends of the range the login accepts, 64 and 128 bytes, so both
    // limits pass through a whole dialogue.
    options.groupLength = c.minor == 2 ? 64 : 128;
    options.keepAliveAfterHello = true;
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    ZSmartPtr<Session> session(new Session);
    session->authType = c.authType;
    // The choice matters only where two sessions are offered. With the single session "s1" the log
    // check below still expects "s1" to be selected, although "s2" is set here.
    session->choose = "s2";
    // An access code travels as the password beside an empty user; a token has its own field. The
    // user and password type keeps the session's defaults.
    if (c.authType == wztest::hvp::kAuthAccessCode) {
      session->user = "";
      session->password = options.accessCode;
    } else if (c.authType == wztest::hvp::kAuthSessionToken) {
      session->token = options.token;
    }
    ASSERT_EQ(session->start(agent.port()), kZResultOK);
    // Despite its name the wait also returns once the client is running, so the next assertion has
    // to tell success from failure.
    ASSERT_TRUE(session->waitForEnd(10)) << describe(agent);
    ASSERT_TRUE(session->running) << session->failure << "\n" << describe(agent);
    EXPECT_EQ(session->client->state(), HVPClientAsync::kRunning);
    EXPECT_EQ(session->offeredCount, 3);
    // A list is reported only when there is something to choose: 0 entries for no session or one,
    // 2 for two.
    EXPECT_EQ(session->listed, c.sessions.size() > 1 ? 2 : 0);
    ZSmartPtr<ZData> token;
    session->client->sessionToken(token);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->length(), 64u);

    std::vector<ZSmartPtr<Channel>> channels;
    for (const char* name : {"video", "input", "clipboard"}) {
      channels.emplace_back(new Channel);
      int64_t number = 0;
      // A good result here means only that the request was made and a number assigned; the agent's
      // verdict comes later through channelOpenResult(). All three requests go out before the
      // first wait, so several may be pending together.
      ASSERT_EQ(channels.back()->openChannel(session->source, session->dest, text(name), &number),
                kZResultOK);
      // Numbers count up from 1 in the order of opening. The vector already holds the new channel,
      // so its size is the number expected: 1 for video, 3 for clipboard.
      EXPECT_EQ(number, int64_t(channels.size()));
    }
    for (auto& channel : channels)
      EXPECT_TRUE(wztest::waitUntil([&] { return channel->opened == 0; }, 10)) << describe(agent);
    EXPECT_EQ(session->failure, 0);
    EXPECT_TRUE(agent.logged("< 61 keep-alive reply")) << describe(agent);
    // An equality, not a plain truth check: the line must appear for minor 4 and must be absent
    // for minor 2.
    EXPECT_EQ(agent.logged("= 1.3 framing"), c.minor == 4);
    if (!c.sessions.empty())
      EXPECT_TRUE(agent.logged(c.sessions.size() > 1 ? "< 44 session select \"s2\""
                                                      : "< 44 session select \"s1\""))
          << describe(agent);
    EXPECT_FALSE(agent.logged("! ")) << describe(agent);
    session->end();
  }
}

TEST(HVPClientAsyncTest, WrongCredentialsGetTheRefusalAndNothingMoreIsSent) {
  for (int minor : {2, 4}) {
    SCOPED_TRACE(minor);
    AgentOptions options;
    options.minor = minor;
    // The agent's code has to reach the session unchanged as refusal, while failure stays 0: a
    // refused login is reported apart from a broken dialogue.
    options.refusalCode = 7;
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    ZSmartPtr<Session> session(new Session);
    session->password = "wrong horse";
    ASSERT_EQ(session->start(agent.port()), kZResultOK);
    ASSERT_TRUE(session->waitForEnd(10)) << describe(agent);
    EXPECT_EQ(session->refusal, 7);
    EXPECT_EQ(session->failure, 0);
    EXPECT_EQ(session->client->state(), HVPClientAsync::kFailed);
    // Nothing more goes to the agent after its refusal.
    ignoreResult(session->client->selectSession(nullptr), "the test checks the outcome, not this call");
    session->end();
    // The log is copied only after the agent has finished with the connection. A copy taken
    // earlier could miss a late message from the client, and the check below would pass wrongly.
    ASSERT_TRUE(agent.waitForFinishedConnections(1));
    const auto lines = agent.log();
    // A position of 0 from rfind means the line starts with the text. Lines with "> " were sent by
    // the agent and lines with "< " were received, so from the refusal on no received line may
    // follow.
    auto refused = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("> 16 ", 0) == 0; });
    ASSERT_NE(refused, lines.end()) << describe(agent);
    for (auto it = refused; it != lines.end(); ++it) EXPECT_NE(it->rfind("< ", 0), 0u) << *it;
  }
}

TEST(HVPClientAsyncTest, AFailedSessionSelectionEndsTheDialogue) {
  AgentOptions options;
  options.sessions = {"s1", "s2"};
  FakeHVPAgent agent(options);
  ASSERT_TRUE(agent.start());
  ZSmartPtr<Session> session(new Session);
  // This name is not in the agent's list, so the selection itself goes out and it is the agent
  // that turns it down.
  session->choose = "gone";
  ASSERT_EQ(session->start(agent.port()), kZResultOK);
  ASSERT_TRUE(session->waitForEnd(10)) << describe(agent);
  EXPECT_FALSE(session->running);
  // Polled, because the error may be noted slightly after the wait above returns.
  EXPECT_TRUE(wztest::waitUntil([&] { return session->clientError == -1; }, 5))  // the agent's code
      << session->clientError;
  EXPECT_FALSE(agent.logged("< 10 start transport")) << describe(agent);
}

TEST(HVPClientAsyncTest, HostileAgentsEndInAFailureCodeWithinADeadline) {
  // Each row ties one misbehaviour to the protocol minor it is played on and the exact code the
  // session must report. The cut in mid-frame runs on both minors, as their framing differs.
  const struct {
    Hostile hostile;
    int minor;
    int32_t result;
  } cases[] = {
      {Hostile::kShortChallenge, 4, kZResultInsufficientData},
      {Hostile::kOverCapLength, 4, kZResultOverflow},
      {Hostile::kLongVarint, 4, kZResultOverflow},
      {Hostile::kBIsOne, 4, kHVPResultBrokenMessage},
      {Hostile::kBIsPMinus1, 2, kHVPResultBrokenMessage},
      {Hostile::kLength129, 4, kHVPResultBrokenMessage},
      {Hostile::kEvenPrime, 4, kHVPResultBrokenMessage},
      {Hostile::kRefusedEncryption, 4, -1},
      {Hostile::kUnknownType, 2, kHVPResultUnexpectedMessage},
      {Hostile::kCloseMidFrame, 4, kZResultEOF},
      {Hostile::kCloseMidFrame, 2, kZResultEOF},
      {Hostile::kCryptLengthOutOfStep, 4, kZResultOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.hostile));
    AgentOptions options;
    options.hostile = c.hostile;
    options.minor = c.minor;
    options.groupLength = 64;
    FakeHVPAgent agent(options);
    ASSERT_TRUE(agent.start());
    const auto started = std::chrono::steady_clock::now();
    ZSmartPtr<Session> session(new Session);
    ASSERT_EQ(session->start(agent.port()), kZResultOK);
    ASSERT_TRUE(session->waitForEnd(10)) << describe(agent);
    // Taken before the wait for the failure code, so the time covers connecting and the dialogue
    // but not that extra polling. The 4 second limit is tighter than the 10 seconds waitForEnd()
    // allows.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(session->running);
    // The client's own code wins over the reader's that its cancel causes.
    EXPECT_TRUE(wztest::waitUntil([&] { return session->failure == c.result; }, 5))
        << session->failure << "\n" << describe(agent);
    EXPECT_LT(seconds, 4.0);
    // A refused challenge is never answered.
    if (c.result == kHVPResultBrokenMessage) EXPECT_FALSE(agent.logged("< 17")) << describe(agent);
    session->end();
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WZ_HVP_UNDER_ASAN 1
#endif
#endif

// The hostile table again in a child process whose memory is capped, so
// memory reserved by a count from the agent ends the child instead of
// passing unnoticed. AddressSanitizer's shadow fills the address space, so
// under it the cap is the sanitizer's own: no allocation over 64 MiB and
// at most 1 GiB resident; without it, 2 GiB of address space.
TEST(HVPClientAsyncTest, HostileAgentsStayWithinCappedMemory) {
  // Keeps a child that reaches this test from forking a child of its own.
  if (std::getenv("WZ_HVP_CAPPED_CHILD")) GTEST_SKIP() << "the capped child runs the table only";
  const std::string filter =
      "--gtest_filter=HVPClientAsyncTest.HostileAgentsEndInAFailureCodeWithinADeadline";
  // ASAN_OPTIONS is left out of the copy because the sanitizer build adds its own entry below; two
  // entries of one name would leave it open which one counts.
  std::vector<std::string> environment{"WZ_HVP_CAPPED_CHILD=1"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
#ifdef WZ_HVP_UNDER_ASAN
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The caps follow the inherited options, since a later setting of the same flag replaces an
  // earlier one. With allocator_may_return_null=0 an oversized request ends the process instead of
  // returning null.
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                        "max_allocation_size_mb=64:hard_rss_limit_mb=1024:"
                        "allocator_may_return_null=0");
#endif
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a copy of a threaded process.
  // The report shows the table ran: a filter that matches nothing passes.
  const std::string report = ::testing::TempDir() + "hvp-capped-" + std::to_string(getpid()) + ".json";
  const std::string output = "--gtest_output=json:" + report;
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                          const_cast<char*>(output.c_str()), nullptr};
  // These pointers lead into the strings of environment, so that vector must not grow or change
  // from here until execve().
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#ifndef WZ_HVP_UNDER_ASAN
    // The limit survives execve(), so it holds for the fresh test binary. Soft and hard limit are
    // both 2 << 30 = 2147483648 bytes.
    const rlimit cap{rlim_t(2) << 30, rlim_t(2) << 30};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(126);
#endif
    // execve() returns only on failure. The codes 126 and 127 tell a failed limit from a failed
    // start, and _exit() skips the exit handlers and stream buffers copied from the parent.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // With WNOHANG waitpid() gives 0 while the child still runs, so the parent can give up after 120
  // seconds instead of hanging with it.
  const bool ended = wztest::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                       120);
  if (!ended) {
    // The second waitpid() blocks until the killed child is reaped. ended stays false, so the test
    // still fails.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream file(report);
  const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(report.c_str());
  EXPECT_NE(json.find("\"tests\": 1,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"failures\": 0,"), std::string::npos) << json;
}

}  // namespace
