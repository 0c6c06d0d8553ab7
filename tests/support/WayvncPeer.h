// wayvnc (on the neatvnc server library) serving a headless sway desktop
// as a test peer: a virtual keyboard and pointer on a Wayland seat, sway
// bindings that note the keys and buttons that reach the desktop, and
// grim's screenshot of the output as the picture a client's framebuffer
// must equal. sway refuses to run as root, so under root the desktop runs
// as the user nobody.
//
// Threading: one thread uses a peer at a time. Test and benchmark code only.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TestJanitor.h"
#include "support/XvncPeer.h"

namespace wztest {

// How a WayvncPeer sets up the desktop and the server.
struct WayvncOptions {
  int64_t width = 320;
  int64_t height = 200;
  // With a user name: VeNCrypt with TLS and a user name and password.
  std::string user;
  std::string password;
  std::string certificatePEM;
  std::string keyPEM;
  uint16_t port = 0;  // this port, or a free one
};

// A headless sway with wayvnc serving its one output on the loopback
// address, in a folder of the test that is the desktop's runtime folder.
// One thread uses a peer at a time.
class WayvncPeer {
 public:
  using Options = WayvncOptions;

  WayvncPeer() = default;
  ~WayvncPeer() { stop(); }
  WayvncPeer(const WayvncPeer&) = delete;
  WayvncPeer& operator=(const WayvncPeer&) = delete;

  static bool available();

  // Starts sway, then wayvnc, and waits until the server listens and the
  // output shows its first picture; false with the reason in log().
  bool start(const Options& options = {});

  // Starts wayvnc (again) on the port it had, or on a free one the first
  // time; false when it did not come to listen.
  bool startServer();

  // How wayvnc or the desktop under it ended ("" while both run). They stay
  // waitable, for stop().
  std::string serverEnded() const;

  // Ends wayvnc alone; the desktop stays.
  void stopServer(int signal = SIGKILL);

  // A wedged wayvnc ignores SIGTERM: it is killed.
  void stop();

  uint16_t port() const { return m_port; }

  std::string log() const;

  // What the bound keys and buttons noted so far, one name a line.
  std::string bindings() const { return read("bindings.log"); }

  // Waits until the bindings noted the names (and no more): false when
  // they noted others, or not all in time.
  bool waitForBindings(const std::string& expected) const;

  // Runs a tool of the desktop to its end: its exit status.
  int run(std::vector<std::string> arguments);

  bool swaymsg(const std::string& what) { return run({"swaymsg", what}) == 0; }

  // grim's picture of the output.
  bool screenshot(XvncPicture& out);

  // Waits until the output has the size and two screenshots agree.
  bool waitForScreen(int64_t width, int64_t height, XvncPicture& out);

  // Shows the picture as the output's background at (0, 0) and waits
  // until the screenshot shows it (the cursor's pixel aside): false when it
  // did not appear in time.
  bool showPicture(const XvncPicture& picture, XvncPicture& shot);

  // Where the cursor's pixel is on the screenshot; false when none is.
  static bool cursorAt(const XvncPicture& shot, int64_t& x, int64_t& y);

  static size_t differingPixels(const XvncPicture& a, const XvncPicture& b);

 private:
  static void appendLE(std::string& out, uint32_t v);

  // Hands the file or folder to the desktop's user when that is not us.
  static bool own(const std::string& path);

  bool write(const std::string& name, const std::string& text);

  std::string read(const std::string& name) const;

  void findSockets();

  // The program's command line with the desktop's environment, as the
  // desktop's user.
  std::vector<std::string> command(std::vector<std::string> arguments) const;

  bool spawn(std::vector<std::string> arguments, const std::string& logName, pid_t* pid);

  TempFolder m_folder{"wz-wayvnc-"};
  Options m_options;
  pid_t m_sway = -1;
  pid_t m_wayvnc = -1;
  uint16_t m_port = 0;
  std::string m_wayland;
  std::string m_swaySocket;
  int m_pictures = 0;
};

}  // namespace wztest
