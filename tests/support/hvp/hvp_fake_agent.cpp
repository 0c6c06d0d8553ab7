// The fake HVP agent as a program, for runs by hand:
//   hvp-fake-agent [--version 1.4.0] [--auth 0,5,9] [--user NAME]
//                  [--password TEXT] [--access-code TEXT] [--sessions ID,ID]
//                  [--group 64..128] [--hostile NAME] [--echo on]
//                  [--ack-interval MICROSECONDS]
// It prints the port it listens on (127.0.0.1), then every message in both
// directions, and runs until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/hvp/FakeHVPAgent.h"

using wztest::hvp::AgentOptions;
using wztest::hvp::FakeHVPAgent;
using wztest::hvp::Hostile;

namespace {

// Empty items are dropped, so "0,,5," gives "0" and "5", and an empty text gives an empty list.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Returns 2 for main to pass on, which tells a bad command line from the 1 of an agent that cannot
// listen.
int usage() {
  std::fprintf(stderr,
               "usage: hvp-fake-agent [--version M.m.p] [--auth T,T] [--user NAME] "
               "[--password TEXT] [--access-code TEXT] [--sessions ID,ID] [--group 64..128] "
               "[--hostile NAME] [--echo on] [--ack-interval MICROSECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The usage text does not list these words, and a Hostile value without an entry here cannot be
  // chosen from the command line.
  const std::map<std::string, Hostile> hostile{
      {"short-challenge", Hostile::kShortChallenge},
      {"over-cap-length", Hostile::kOverCapLength},
      {"long-varint", Hostile::kLongVarint},
      {"b-is-one", Hostile::kBIsOne},
      {"b-is-p-minus-1", Hostile::kBIsPMinus1},
      {"length-129", Hostile::kLength129},
      {"even-prime", Hostile::kEvenPrime},
      {"refused-encryption", Hostile::kRefusedEncryption},
      {"unknown-type", Hostile::kUnknownType},
      {"close-mid-frame", Hostile::kCloseMidFrame},
      {"crypt-length-out-of-step", Hostile::kCryptLengthOutOfStep}};
  AgentOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Every option takes a value, so a name in last place ends in the usage text; the check also
    // keeps argv[++i] inside the arguments.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (name == "--version") {
      // All three numbers are needed: "1.4" converts two and is refused.
      if (std::sscanf(value.c_str(), "%d.%d.%d", &options.major, &options.minor,
                      &options.patch) != 3)
        return usage();
    } else if (name == "--auth") {
      options.authTypes.clear();
      for (const std::string& t : split(value)) options.authTypes.push_back(uint8_t(std::atoi(t.c_str())));
    } else if (name == "--user") {
      options.user = value;
    } else if (name == "--password") {
      options.password = value;
    } else if (name == "--access-code") {
      options.accessCode = value;
    } else if (name == "--sessions") {
      options.sessions = split(value);
    } else if (name == "--group") {
      options.groupLength = size_t(std::atoi(value.c_str()));
      // Also catches what atoi makes of bad text: a word gives 0, and a negative number becomes a
      // huge size_t.
      if (options.groupLength < 64 || options.groupLength > 128) return usage();
    } else if (name == "--echo") {
      options.echo = value == "on";
    } else if (name == "--ack-interval") {
      options.ackInterval = std::atoll(value.c_str());
    } else if (name == "--hostile") {
      auto it = hostile.find(value);
      if (it == hostile.end()) return usage();
      options.hostile = it->second;
    } else {
      return usage();
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the agent exists because a new thread inherits its creator's mask. A thread
  // with these signals unblocked could take Ctrl-C by its default action, ending the process
  // before sigwait returns.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  FakeHVPAgent agent(options);
  agent.setEcho(true);
  if (!agent.start()) {
    std::fprintf(stderr, "hvp-fake-agent: cannot listen\n");
    return 1;
  }
  std::printf("%u\n", unsigned(agent.port()));
  // Piped output is buffered, so without the flush a script waiting for the port might not see it.
  std::fflush(stdout);
  int received = 0;
  // Waits for SIGINT or SIGTERM without a handler, so stop() runs as ordinary code.
  sigwait(&signals, &received);
  agent.stop();
  return 0;
}
