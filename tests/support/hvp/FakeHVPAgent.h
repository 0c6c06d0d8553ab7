// A fake HVP agent for tests: it listens on 127.0.0.1 on a free port and
// plays the agent's side of the control dialogue (hello in either framing,
// authentication types, the Diffie-Hellman challenge and the check of the
// credentials, the switch to encrypted frames, server information, an
// optional session list, the switch to transport frames and channel-open
// confirmations). It is written apart from the client: its varints, crypt
// frames, login arithmetic and property list are its own, and it links no
// product code, so that a misreading on either side shows as a failure.
//
// Every step is checked and every message in both directions is logged
// with its decoded fields (log()). Hostile modes script one fault each.
//
// Threading: start(), stop() and the accessors from any thread; the agent
// serves one connection at a time on a thread of its own. Owns its
// listening socket and thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wztest::hvp {

enum class Hostile {
  kNone,
  kShortChallenge,       // the challenge body ends inside the prime
  kOverCapLength,        // a message announcing 2 MiB, then nothing more
  kLongVarint,           // a length varint of eleven bytes
  kBIsOne,               // the public value B = 1
  kBIsPMinus1,           // B = p - 1
  kLength129,            // L = 129
  kEvenPrime,            // an even modulus
  kRefusedEncryption,    // the encryption reply's result is -1
  kUnknownType,          // type 77 in place of the authentication types
  kCloseMidFrame,        // half of the authentication types, then the end
  kCryptLengthOutOfStep, // the first encrypted frame announces 40000 bytes
};

// Authentication type numbers this agent gives meaning to.
constexpr uint8_t kAuthUserPassword = 0;
constexpr uint8_t kAuthAccessCode = 5;
constexpr uint8_t kAuthSessionToken = 9;

struct AgentOptions {
  int major = 1, minor = 4, patch = 0;
  std::vector<uint8_t> authTypes{kAuthUserPassword, kAuthAccessCode, kAuthSessionToken};
  std::string user = "alice";
  std::string password = "correct horse";
  std::string accessCode = "482-913";
  // The token a login with kAuthSessionToken must present; the one a
  // successful login hands out is a fresh one.
  std::vector<uint8_t> token = std::vector<uint8_t>(64, 0x5A);
  std::vector<std::string> sessions;  // empty: no session select offered
  size_t groupLength = 128;           // bytes of the prime
  int32_t refusalCode = 3;
  // A keep-alive right after the hello, which the client must answer.
  bool keepAliveAfterHello = false;
  // Transport side. echo: data of channels 1 and up goes back on its
  // channel, each payload cut at random points into several frames.
  // ackInterval: asks for acks every so many microseconds (0: never) and
  // checks each falls on a boundary of the data frames it sent.
  // transportOnly: no dialogue; plain transport frames from the start.
  bool echo = false;
  int64_t ackInterval = 0;
  bool transportOnly = false;
  // Messages the agent sends on a message channel as soon as it confirms
  // its opening, by the channel's name ("VIDEO" ...): each in the channel
  // framing and logged with its fields ("> VIDEO 16 NewCursorImage ..."),
  // the run cut into frames at random points. Sent as given, so a script
  // may hold a message the client must refuse.
  std::map<std::string, std::vector<std::vector<uint8_t>>> sends;
  uint32_t seed = 1;
  Hostile hostile = Hostile::kNone;
};

class FakeHVPAgent {
 public:
  explicit FakeHVPAgent(AgentOptions options = {});
  ~FakeHVPAgent();
  FakeHVPAgent(const FakeHVPAgent&) = delete;
  FakeHVPAgent& operator=(const FakeHVPAgent&) = delete;

  // Listens on a free loopback port; false when it cannot.
  bool start();
  uint16_t port() const { return m_port; }
  // Ends the connection being served and the thread.
  void stop();

  // "> " for what the agent sent, "< " for what it received, "! " for a
  // step it refused, "= " for its own events.
  std::vector<std::string> log() const;
  bool logged(const std::string& fragment) const;
  // Waits until a log line contains the fragment.
  bool waitForLog(const std::string& fragment, double seconds = 10) const;
  // The number of connections that have ended.
  int finishedConnections() const;
  bool waitForFinishedConnections(int count, double seconds = 10) const;
  // The key both sides derived in the last login (16 bytes), for models
  // that check the encrypted bytes.
  std::vector<uint8_t> lastKey() const;
  // Payload bytes of channel data received on channels 1 and up, and the
  // acks checked.
  uint64_t channelBytes() const;
  int acksChecked() const;

  // Writes the lines to standard error as they come (the program).
  void setEcho(bool echo) { m_echo = echo; }

 private:
  struct Connection;
  void run();
  void serve(int fd);
  void note(const std::string& line);

  AgentOptions m_options;
  int m_listener = -1;
  uint16_t m_port = 0;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  bool m_echo = false;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_log;
  int m_finished = 0;
  int m_current = -1;
  bool m_stopping = false;
  std::vector<uint8_t> m_lastKey;
  uint64_t m_channelBytes = 0;
  int m_acks = 0;
};

// The agent's log, a line each, for failure messages.
std::string describe(const FakeHVPAgent& agent);

}  // namespace wztest::hvp
