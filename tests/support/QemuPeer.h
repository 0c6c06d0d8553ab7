// QEMU's built-in VNC server as a test peer: a machine with no disk but a
// boot sector of the tests, its VNC server on the loopback address, and
// its QMP monitor for passwords, keys and screendumps (the picture a
// client's framebuffer must equal).
//
// Threading: one thread uses a peer at a time. Test and benchmark code only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"
#include "support/XvncPeer.h"

namespace wztest {

// How a QemuPeer sets up QEMU's VNC server.
struct QemuOptions {
  bool password = false;   // password=on: no login until a password is set
  bool lossy = false;      // lossy=on: Tight may use its gradient filter
  std::string x509Folder;  // ca-cert.pem, server-cert.pem, server-key.pem
  bool verifyPeer = false;  // with x509Folder: asks for a client certificate
  bool anonymousTLS = false;
  std::string extraVnc;  // more ",name=value" options of -vnc
  uint16_t port = 0;     // this port (5900 and above), or the first free one
  // The guest's first mode (the others follow it unchanged).
  uint16_t firstWidth = 240;
  uint16_t firstHeight = 160;
};

// The machine, a VNC server on the loopback address and a QMP monitor on a
// Unix socket in a folder of the test. One thread uses a peer at a time.
// The guest is a boot sector made for these tests (see
// tests/support/QemuTestGuest.S): a picture of four bands (flat, a
// checkerboard, a gradient, noise) in a 240x160 mode at first, and the next
// mode (320x200, 200x120, 2304x96, back) for each key.
class QemuPeer {
 public:
  using Options = QemuOptions;

  QemuPeer() = default;
  ~QemuPeer() { stop(); }
  QemuPeer(const QemuPeer&) = delete;
  QemuPeer& operator=(const QemuPeer&) = delete;

  static std::string program() { return findProgram("qemu-system-x86_64"); }

  // Starts the machine and waits until its VNC server listens and the
  // first picture is on the screen; false with the reason in log().
  bool start() { return start(Options{}); }
  bool start(const Options& options);

  void stop();

  uint16_t port() const { return m_port; }

  std::string log() const { return readTextFile(m_folder.at("qemu.log")); }

  // Sends a QMP command and returns its reply (events skipped), or empty.
  std::string command(const std::string& json);

  // The VNC password (QEMU counts its first eight characters).
  bool setPassword(const std::string& password);

  // A key pressed and released on the machine's keyboard, by QEMU's name.
  bool pressKey(const std::string& qcode);

  // QEMU's own picture of the screen.
  bool screendump(XvncPicture& out);

  // Waits until the screen has the size and the guest finished drawing.
  bool waitForScreen(int64_t width, int64_t height, XvncPicture& out);

 private:
  std::string readReply();

  TempFolder m_folder{"wz-qemu-"};
  pid_t m_pid = -1;
  int m_qmp = -1;
  uint16_t m_port = 0;
  std::string m_buffer;
};

}  // namespace wztest
