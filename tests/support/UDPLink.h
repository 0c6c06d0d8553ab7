// An emulated network path for datagram tests and benchmarks, since the
// kernel here has no netem: a UDP relay on 127.0.0.1 between one client
// and a server port that delays, loses, duplicates and reorders datagrams,
// each direction with its own settings, from a seeded generator so a run
// can be repeated. The client sends to port(); the relay forwards to the
// server from a socket of its own and returns the answers to the client
// that spoke last.
//
// Delay: every datagram waits `delay` plus a uniform share of `jitter`,
// and still leaves in the order it came. Reorder: that share of the
// datagrams leaves that order and is held back a further uniform share of
// `jitter` (at least 1 ms), so later ones overtake it.
//
// Rule: a test may also pick datagrams itself. The rule sees each datagram
// as it reaches the link, before the direction's settings apply, with its
// index among those of its direction, and may change its bytes; one it
// refuses counts as dropped.
//
// Threading: the owner's thread builds and destroys it; forwarding, and so
// the rule, runs on a thread of its own; counters() may be called from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace wztest {

class UDPLink {
 public:
  struct Direction {
    double delay = 0;      // seconds
    double jitter = 0;     // seconds
    double loss = 0;       // share, 0..1
    double duplicate = 0;  // share, 0..1
    double reorder = 0;    // share, 0..1
  };
  // (toward the server, index of the datagram in its direction, bytes) ->
  // whether to forward it.
  using Rule = std::function<bool(bool toServer, uint64_t index, std::vector<uint8_t>& bytes)>;
  struct Settings {
    Direction toServer;
    Direction toClient;
    uint32_t seed = 1;
    Rule rule;
  };
  struct Counters {
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
  };

  // Same settings both ways.
  static Settings symmetric(const Direction& both, uint32_t seed = 1) {
    return Settings{both, both, seed, nullptr};
  }
  // No delay, loss or reordering: only the rule picks.
  static Settings withRule(Rule rule) { return Settings{{}, {}, 1, std::move(rule)}; }

  // The rules of a path applied to datagrams (or IP packets) as they come:
  // decides for each whether, when and how often it leaves, and hands out
  // those that are due. UDPLink and TUNLink forward through one. One
  // thread uses it; counters() may be called from any.
  class Emulator {
   public:
    explicit Emulator(const Settings& settings);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    // One arrived travelling toward the server (or back to the client).
    void accept(bool toServer, const uint8_t* bytes, size_t length);
    // Calls deliver(toServer, bytes, length) for every one due now, in
    // the order due.
    void deliverDue(const std::function<void(bool, const uint8_t*, size_t)>& deliver);
    // How long a poll may wait in milliseconds: 0 while one is due within
    // a millisecond (poll counts whole ones), at most 100.
    int pollTimeout() const;
    Counters counters() const;

   private:
    struct State;
    State* m_state;
  };

  UDPLink(uint16_t serverPort, const Settings& settings);
  ~UDPLink();
  UDPLink(const UDPLink&) = delete;
  UDPLink& operator=(const UDPLink&) = delete;

  bool ok() const { return m_port != 0; }
  // The port on 127.0.0.1 the client sends to.
  uint16_t port() const { return m_port; }
  Counters counters() const;

 private:
  void run();

  Emulator m_emulator;
  uint16_t m_serverPort;
  uint16_t m_port = 0;
  int m_clientSide = -1;  // bound to port(), talks to the client
  int m_serverSide = -1;  // talks to the server
  int m_stopEvent = -1;
  std::thread m_thread;
};

}  // namespace wztest
