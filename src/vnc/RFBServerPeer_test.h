// The rows of the suite all VNC servers we test against share: a row per
// server says how to start it and what it can do. Each server's peer test
// file adds its row beside the tests only that server has;
// RFBServerPeer_test.cpp runs the scenarios that are the same for every
// server. A new server (xrdp, the HVP agent) joins with a row.
//
// Threading: the test's thread only. Rows are added during static
// initialisation, before GoogleTest reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ZLog.h"
#include "support/XvncPeer.h"
#include "vnc/RFBConnectionTesting_test.h"

namespace rfbtest {

// How a server goes away mid-session.
enum class Leaving {
  kKilled,  // SIGKILL: the connection just breaks
  kEnds,    // asked to end (SIGTERM, QMP's quit): it closes what it has
};

// How a scenario wants the server started.
struct PeerStart {
  bool tls = false;    // behind the TLS it offers
  bool lossy = false;  // its encoders may lose detail where they like
};

// One server started for one scenario; stopped when destroyed.
class PeerServer {
 public:
  virtual ~PeerServer() = default;
  // Starts it on a free loopback port and waits until it listens and shows
  // its first picture. False with the reason in log().
  virtual bool start(const PeerStart& how) = 0;
  virtual uint16_t port() const = 0;
  virtual std::string log() const = 0;
  // What a session's record needs for a server started with tls.
  virtual void prepare(RFBSettings* record, bool tls) {
    (void)record;
    (void)tls;
  }
  // One step of keeping the server busy drawing (its screen changes).
  virtual bool busyStep(RFBConnection* connection, int step) {
    (void)connection;
    (void)step;
    return true;
  }
  virtual void leave(Leaving how) = 0;
  // After leave(): starts the server again on the same port, as a
  // restarted server would have it. False with the reason in log().
  virtual bool restart() { return false; }
  // Makes the server change its screen's size, one step of resizeSteps, and
  // answers its screenshot in the new size.
  virtual bool resizeStep(RFBConnection* connection, int step, wztest::XvncPicture& shot) {
    (void)connection;
    (void)step;
    (void)shot;
    return false;
  }
  // With a session running: starts noting the keys that reach the
  // server's desktop. False with the reason in log().
  virtual bool watchKeys(RFBConnection* connection) {
    (void)connection;
    return false;
  }
  // Waits until the desktop noted the index-th chord typed since watchKeys
  // (from 0) and answers it by its modifiers and X key name ("a",
  // "Shift+Z", "Ctrl+c", "Return"); false when it did not come in time.
  virtual bool keyNoted(size_t index, std::string& name) {
    (void)index;
    (void)name;
    return false;
  }
  // Once busyStep has stopped, waits until the screen rests on what the
  // last step drew and answers the server's own screenshot of it.
  virtual bool restingPicture(wztest::XvncPicture& shot) {
    (void)shot;
    return false;
  }
  // Puts a picture with flat areas, edges, gradients and noise on the
  // screen (or waits for the one it draws) and answers the server's own
  // screenshot of it.
  virtual bool showKnownPicture(wztest::XvncPicture& shot) {
    (void)shot;
    return false;
  }
  // The session shows the screenshot as closely as the server's encoders
  // promise (exactly, but for lossy ones); log saw the session's lines.
  virtual void expectShows(RFBConnection* connection, const ZLogCapture& log,
                           const wztest::XvncPicture& shot, int32_t bpp) {
    (void)log;
    EXPECT_EQ(pictureDiffers(connection, shot, bpp), "");
  }
};

// A server and what it can do.
struct PeerServerRow {
  std::string name;  // letters and digits: part of the test's name
  // Why the server cannot run here (a program missing); empty when it can.
  std::function<std::string()> missing;
  std::function<std::unique_ptr<PeerServer>()> make;
  bool kills = true;  // leave(kKilled) kills it
  bool ends = false;  // leave(kEnds) asks it to end
  bool busy = false;  // busyStep changes the screen
  bool tls = false;   // start({.tls = true}) works
  bool lossy = false;  // start({.lossy = true}) differs
  bool knownPicture = false;  // showKnownPicture works
  bool restarts = false;      // restart() works
  // The session's settings may change between busy steps, and
  // restingPicture works.
  bool liveSettings = false;
  // The resizeStep steps that bring the screen back to its first size; 0
  // when the server does not resize here.
  int resizeSteps = 0;
  // Why watchKeys cannot run here (a program missing), empty when it can;
  // none when the server notes no keys.
  std::function<std::string()> keysMissing;
  // The longest text the server passes between two clients' clipboards; 0
  // when it keeps no clipboard for them.
  size_t longestClipboardText = 0;
  bool clipboardBeyondLatin1 = false;  // not only plain Latin-1 cut text
  // Why the server sits out a scenario it cannot run here, by the
  // scenario's name; a scenario it sits out without one says so itself.
  std::map<std::string, std::string> cannot;

  std::string why(const std::string& scenario, const std::string& otherwise) const {
    const auto it = cannot.find(scenario);
    return name + ": " + (it != cannot.end() ? it->second : otherwise);
  }
};

// GoogleTest names the row by its server.
inline void PrintTo(const PeerServerRow& row, std::ostream* out) { *out << row.name; }

inline std::vector<PeerServerRow>& peerServerRows() {
  static std::vector<PeerServerRow> rows;
  return rows;
}

// A namespace-scope AddPeerServerRow in a server's test file adds its row.
struct AddPeerServerRow {
  explicit AddPeerServerRow(PeerServerRow row) { peerServerRows().push_back(std::move(row)); }
};

}  // namespace rfbtest
