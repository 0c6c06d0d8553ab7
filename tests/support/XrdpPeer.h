// xrdp as a test peer: the real RDP server, started on a free port of
// 127.0.0.1 with a private copy of its configuration (its own certificate
// and key, log file, no forking, the security layer asked for) and stopped
// with the object. Its process group is handed to the test janitor.
//
// Threading: one thread uses a peer at a time. Test and benchmark code only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/TestJanitor.h"

namespace wztest {

class XrdpPeer {
 public:
  struct Options {
    // PEM files of the certificate and its RSA key.
    std::string certificateFile;
    std::string keyFile;
    // "tls", "rdp" or "negotiate".
    std::string securityLayer = "tls";
    // Another loopback address (127.0.0.2) for tests that must not look
    // local to the client, such as proxy tests.
    std::string listenAddress = "127.0.0.1";
  };

  XrdpPeer() = default;
  ~XrdpPeer();
  XrdpPeer(const XrdpPeer&) = delete;
  XrdpPeer& operator=(const XrdpPeer&) = delete;

  // True when xrdp and its configuration are installed.
  static bool available();

  // Starts the server and waits (20 s at most) until its log says it
  // listens; false with the reason in log() otherwise.
  bool start(const Options& options);
  void stop();

  uint16_t port() const { return m_port; }
  // The server's log file so far.
  std::string log() const;

 private:
  TempFolder m_folder{"wz-xrdp-"};
  pid_t m_pid = -1;
  uint16_t m_port = 0;
};

}  // namespace wztest
