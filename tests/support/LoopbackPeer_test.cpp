/*
 * Checks the port search and the retry of startOnFreePort without a real server: "true" plays one
 * that quits at once, and "sleep" one that stays alive while this process holds the listening
 * socket. The launch callbacks record their calls, so the tests can count attempts and compare
 * ports.
 */
#include "support/LoopbackPeer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestJanitor.h"

namespace {

// Takes its own copy of the arguments because argv needs writable strings, which must live until
// the spawn call returns.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return wztest::spawnWatched(&pid, argv[0], nullptr, argv.data()) == 0 ? pid : -1;
}


TEST(LoopbackPeerTest, ServerThatEndsBeforeListeningIsStartedAgainOnAnotherPort) {
  std::string sleeper = wztest::findProgram("sleep");
  std::string quitter = wztest::findProgram("true");
  ASSERT_FALSE(sleeper.empty());
  ASSERT_FALSE(quitter.empty());
  std::vector<uint16_t> tried;
  int listener = -1;
  pid_t pid = -1;
  // The first server ends at once (as one whose port was taken); the
  // second stands for a server that listens (this process does it).
  uint16_t port = wztest::startOnFreePort(
      [&](uint16_t candidate) {
        tried.push_back(candidate);
        if (tried.size() == 1) return spawn({quitter});
        // The socket listens before the sleeper starts, so the first probe can already connect and
        // the sleeper only has to be alive.
        listener = wztest::listenOnLoopback(candidate);
        return spawn({sleeper, "30"});
      },
      &pid);
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_NE(listener, -1);
  EXPECT_EQ(port, tried[1]);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the server runs on";
  // Nothing here calls accept; the listen backlog alone lets the connection succeed.
  EXPECT_TRUE(wztest::acceptsOnLoopback(port));
  wztest::stopWatched(pid);
  close(listener);
  EXPECT_FALSE(wztest::acceptsOnLoopback(port));
}

TEST(LoopbackPeerTest, NoAttemptListensMeansNoPort) {
  std::string quitter = wztest::findProgram("true");
  ASSERT_FALSE(quitter.empty());
  int launches = 0;
  // Preset to a value no failure returns, so the check for -1 below proves that startOnFreePort
  // wrote it.
  pid_t pid = 99;
  wztest::LoopbackListen how;
  how.attempts = 3;
  EXPECT_EQ(wztest::startOnFreePort(
                [&](uint16_t) {
                  ++launches;
                  return spawn({quitter});
                },
                &pid, how),
            0);
  EXPECT_EQ(launches, 3);
  EXPECT_EQ(pid, -1);
}

TEST(LoopbackPeerTest, FreePortsAreFreeInBothFamiliesAndTransports) {
  for (bool ipv6 : {false, true}) {
    for (auto transport : {wztest::Transport::kTCP, wztest::Transport::kUDP}) {
      uint16_t port = wztest::freeLoopbackPort(ipv6, transport);
      EXPECT_NE(port, 0) << ipv6;
      // Only TCP can be probed by connecting; for UDP the test settles for a port other than 0.
      if (transport == wztest::Transport::kTCP) {
        EXPECT_FALSE(wztest::acceptsOnLoopback(port, ipv6));
      }
    }
  }
  EXPECT_TRUE(wztest::findProgram("no-such-program-wz").empty());
}

}  // namespace
