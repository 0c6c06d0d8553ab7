// A private X server (Xvfb, 1920x1080x24, -noreset) on a free display, for
// tests of real windows, with screenshots taken by xwd. The server and the
// X clients it runs lead process groups handed to the test janitor.
//
// Threading: one thread uses a server at a time. Test code only.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/TestJanitor.h"
#include "support/XvncPeer.h"

namespace wztest {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // True when Xvfb and xwd are installed.
  static bool available();
  // Starts the server and waits (20 s at most) until it takes connections;
  // false with the reason in log() otherwise.
  bool start();
  void stop();

  // ":N".
  std::string display() const { return ":" + std::to_string(m_display); }
  std::string log() const;
  // The window with that X id ("root" for the whole screen) as xwd sees it.
  bool screenshot(XvncPicture& out, const std::string& window = "root");

 private:
  bool launch();

  TempFolder m_folder{"wz-xvfb-"};
  pid_t m_server = -1;
  int m_display = -1;
};

}  // namespace wztest
