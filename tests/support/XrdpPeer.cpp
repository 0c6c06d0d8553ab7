#include "support/XrdpPeer.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace wztest {

namespace {

constexpr char kSystemConfiguration[] = "/etc/xrdp/xrdp.ini";

}  // namespace

XrdpPeer::~XrdpPeer() { stop(); }

bool XrdpPeer::available() {
  struct stat info;
  return !findProgram("xrdp").empty() && stat(kSystemConfiguration, &info) == 0;
}

bool XrdpPeer::start(const Options& options) {
  stop();
  const std::string xrdp = findProgram("xrdp");
  std::ifstream in(kSystemConfiguration);
  if (xrdp.empty() || !in || m_folder.path().empty()) return false;
  // A private copy: own certificate, log and security layer, no forking
  // (each connection in the one process the test stops), no syslog.
  std::string ini;
  std::string line;
  while (std::getline(in, line)) {
    auto starts = [&](const char* key) { return line.rfind(key, 0) == 0; };
    if (starts("certificate=")) {
      line = "certificate=" + options.certificateFile;
    } else if (starts("key_file=")) {
      line = "key_file=" + options.keyFile;
    } else if (starts("fork=")) {
      line = "fork=false";
    } else if (starts("security_layer=")) {
      line = "security_layer=" + options.securityLayer;
    } else if (starts("LogFile=")) {
      line = "LogFile=" + m_folder.at("xrdp.log");
    } else if (starts("EnableSyslog=")) {
      line = "EnableSyslog=false";
    }
    ini += line + "\n";
  }
  const std::string iniFile = m_folder.at("xrdp.ini");
  std::ofstream(iniFile) << ini;

  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint16_t candidate = freeLoopbackPort();
    if (candidate == 0) continue;
    pid_t pid = -1;
    if (!spawnLogged({xrdp, "--nodaemon", "--port", "tcp://" + options.listenAddress + ":" + std::to_string(candidate),
                      "--config", iniFile},
                     m_folder.at("output.txt"), 0600, &pid))
      return false;
    // Its console output sits in a buffer; the log file is written line by
    // line.
    const std::string listening = "listening to port " + std::to_string(candidate);
    if (waitUntil(
            [&] {
              const std::string logged = log();
              return logged.find(listening) != std::string::npos &&
                     logged.find("xrdp_listen_pp done") != std::string::npos;
            },
            20)) {
      m_pid = pid;
      m_port = candidate;
      return true;
    }
    // Most likely the port was taken in between; try another.
    stopWatched(pid);
  }
  return false;
}

void XrdpPeer::stop() {
  if (m_pid > 0) stopWatched(m_pid);
  m_pid = -1;
  m_port = 0;
}

std::string XrdpPeer::log() const { return readTextFile(m_folder.at("xrdp.log")); }

}  // namespace wztest
