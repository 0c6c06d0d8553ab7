// TigerVNC's Xvnc (or TightVNC's Xtightvnc) as a test peer: started on
// 127.0.0.1 on a free RFB port and a free X display, with a known picture on
// its screen when a test puts one there, and screenshots of the screen taken
// by xwd. The server and every X client it starts lead process groups handed
// to the test janitor.
//
// Threading: one thread uses a peer at a time. Test and benchmark code only.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestJanitor.h"

namespace wztest {

// A picture as 8-bit red, green, blue, alpha bytes, rows packed.
struct XvncPicture {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> rgba;
  // Bits of red, green and blue the screen holds; fewer than 8 were
  // widened by repeating them.
  int bits[3] = {8, 8, 8};
  uint8_t* pixel(int64_t x, int64_t y) { return &rgba[static_cast<size_t>((y * width + x) * 4)]; }
  const uint8_t* pixel(int64_t x, int64_t y) const {
    return &rgba[static_cast<size_t>((y * width + x) * 4)];
  }
};

// A display number whose lock file and socket do not exist, or -1.
int freeXDisplay();
// An xwd dump of 32 bits per pixel as a picture: false when it is not one.
bool decodeXwd(const std::string& bytes, XvncPicture& out);
// A binary PPM file of 8-bit components (as grim and QEMU's screendump
// write them), opaque; false when the file is no such picture.
bool readPPM(const std::string& file, XvncPicture& out);

class XvncPeer {
 public:
  struct Options {
    int64_t width = 320;
    int64_t height = 200;
    int depth = 24;
    std::string securityTypes = "None";
    // With VncAuth: the password, written with vncpasswd -f.
    std::string password;
    std::vector<std::string> extraArguments;
    // TightVNC's Xtightvnc in place of Xvnc: it speaks Zlib and CoRRE,
    // which Xvnc answers with Raw. It knows no security option (a password
    // means VncAuth, none means None) and no -noreset: its screen is
    // cleared when its last X client leaves.
    bool tightvnc = false;
  };

  XvncPeer() = default;
  ~XvncPeer();
  XvncPeer(const XvncPeer&) = delete;
  XvncPeer& operator=(const XvncPeer&) = delete;

  // True when Xvnc (or Xtightvnc) and the X tools the peer uses are
  // installed.
  static bool available(bool tightvnc = false);

  // Starts the server and waits (20 s at most) until it listens; false with
  // the reason in log() otherwise.
  bool start(const Options& options);
  bool start() { return start(Options{}); }
  // Ends the server and its clients with the signal (SIGKILL: as a crash
  // would, with no goodbye to its clients).
  void stop(int signal = SIGTERM);
  // Starts the stopped server again on the same port and display, as a
  // server that comes back does: with the options of start(), or new ones.
  bool restart();
  bool restart(const Options& options);

  uint16_t port() const { return m_port; }
  // ":N".
  std::string display() const { return ":" + std::to_string(m_display); }
  // What the server has written so far.
  std::string log() const;

  // Runs an X client on the display to its end: its exit status, or -1.
  int runClient(std::vector<std::string> arguments);
  // Starts an X client on the display that runs until stop(), writing what
  // it prints to outputFile; false when it did not start.
  bool startClient(std::vector<std::string> arguments, const std::string& outputFile);
  // Shows the picture at (0, 0) in a borderless window (xwud) and waits
  // until a screenshot shows it: false when it did not appear in time.
  bool showPicture(const XvncPicture& picture);
  // The whole screen as xwd sees it.
  bool screenshot(XvncPicture& out);

 private:
  // One try of start(): m_server stays > 0 when the server runs but did
  // not answer in time, and is -1 when it did not start or died.
  // With samePlace, on the port and display of the last start.
  bool launch(const Options& options, bool samePlace = false);
  bool spawn(std::vector<std::string> arguments, const std::string& outputFile, pid_t* pid);
  // Removes the lock file and socket a killed server left on its display.
  void removeLeftovers();

  TempFolder m_folder{"wz-xvnc-"};
  Options m_options;
  pid_t m_server = -1;
  // A server killed by stop(SIGKILL), whose leftovers are still to go.
  pid_t m_killed = -1;
  std::vector<pid_t> m_clients;
  uint16_t m_port = 0;
  int m_display = 0;
};

}  // namespace wztest
