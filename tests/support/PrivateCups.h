// A private CUPS scheduler for tests: cupsd on a free port of 127.0.0.1
// with its configuration, spool and state folders beneath one temporary
// folder, and a backend of its own ("wzsink:/") that writes each job's
// bytes to a file, with the job's title beside it. The CUPS client library
// of the test process is pointed at it while it runs.
//
// Threading: one thread uses a scheduler. Test code only; the program
// links libcups (through the printing services) itself.
#pragma once

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

namespace wztest {

namespace cupsdetail {

namespace fs = std::filesystem;

inline const char kCupsd[] = "/usr/sbin/cupsd";
inline const char kLpadmin[] = "/usr/sbin/lpadmin";

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

// Runs the program with output to the log file; its exit code, or -1.
inline int run(const std::vector<std::string>& argv, const fs::path& log) {
  ProgramFiles files;
  files.output = files.errors = log.string();
  return runProgram(argv, files);
}

}  // namespace cupsdetail

// A private cupsd on a free port of 127.0.0.1, with everything it writes
// beneath one temporary folder. Running as root (as CI does) its filters run
// as lp like the system scheduler's; the sink backend has mode 0700, which
// CUPS runs with the scheduler's own identity, so it can write the job files
// into this folder.
class PrivateCups {
 public:
  // True when cupsd and lpadmin are installed (Debian package cups).
  static bool available() {
    return access(cupsdetail::kCupsd, X_OK) == 0 && access(cupsdetail::kLpadmin, X_OK) == 0;
  }

  bool start(std::string& error) {
    if (m_folder.path().empty()) {
      error = "mkdtemp failed";
      return false;
    }
    m_dir = m_folder.path();
    for (const char* sub : {"root", "bin", "bin/backend", "spool", "cache", "state", "tmp", "log",
                            "out", "home", "home/.cups"})
      std::filesystem::create_directory(m_dir / sub);
    for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
      std::error_code ignored;
      std::filesystem::create_directory_symlink(std::filesystem::path("/usr/lib/cups") / sub,
                                                m_dir / "bin" / sub, ignored);
    }
    std::string out = (m_dir / "out").string();
    cupsdetail::writeText(
        m_dir / "bin/backend/wzsink",
        "#!/bin/sh\n"
        "if [ $# -eq 0 ]; then echo 'direct wzsink \"Unknown\" \"Test sink\"'; exit 0; fi\n"
        "out='" + out + "'\n"
        "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$out/job-$1.part\" || exit 1\n"
        "printf '%s' \"$3\" > \"$out/job-$1.title\"\n"
        "mv \"$out/job-$1.part\" \"$out/job-$1\"\n",
        0700);

    std::string user = "lp", groupName = "lp", systemGroup = "root";
    if (getuid() != 0 || !getpwnam("lp") || !getgrnam("lp")) {
      const passwd* pw = getpwuid(getuid());
      const struct group* gr = getgrgid(getgid());
      user = pw ? pw->pw_name : std::to_string(getuid());
      groupName = gr ? gr->gr_name : std::to_string(getgid());
      systemGroup = groupName;
    }
    std::string d = m_dir.string();
    cupsdetail::writeText(
        m_dir / "root/cups-files.conf",
        "User " + user + "\nGroup " + groupName + "\nSystemGroup " + systemGroup +
            "\nServerRoot " + d + "/root\nServerBin " + d + "/bin\nRequestRoot " + d +
            "/spool\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nTempDir " + d +
            "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
            "/log/access_log\nPageLog " + d +
            "/log/page_log\nPrintcap " + d + "/state/printcap\nDataDir /usr/share/cups\n"
            "DocumentRoot /usr/share/cups/doc-root\n",
        0644);

    // The client library reads lpoptions and client.conf from these; they
    // are put back when the scheduler goes.
    m_environment.set("HOME", (m_dir / "home").c_str());
    m_environment.set("CUPS_SERVERROOT", (m_dir / "root").c_str());
    for (const char* name : {"CUPS_SERVER", "LPDEST", "PRINTER"}) m_environment.set(name, nullptr);

    LoopbackListen how;
    how.seconds = 30;
    how.attempts = 3;
    m_port = startOnFreePort([this](uint16_t port) { return launch(port); }, &m_pid, how);
    if (m_port == 0) {
      error = "cupsd did not start; its log:\n" + log();
      return false;
    }
    m_server = "127.0.0.1:" + std::to_string(m_port);
    cupsSetServer(m_server.c_str());
    return true;
  }

  ~PrivateCups() {
    stopWatched(m_pid);
    cupsSetServer(nullptr);
  }

  // Runs lpadmin against this scheduler; true on success.
  bool lpadmin(std::vector<std::string> args) {
    args.insert(args.begin(), {cupsdetail::kLpadmin, "-h", m_server});
    return cupsdetail::run(args, m_dir / "log/tools") == 0;
  }

  std::string log() const {
    return cupsdetail::readText(m_dir / "log/error_log") +
           cupsdetail::readText(m_dir / "log/tools") +
           cupsdetail::readText(m_dir / "log/cupsd.out");
  }

  const std::filesystem::path& dir() const { return m_dir; }
  std::filesystem::path jobFile(int32_t id) const {
    return m_dir / "out" / ("job-" + std::to_string(id));
  }

 private:
  // Starts cupsd listening on the port; its pid, or -1.
  pid_t launch(uint16_t port) {
    cupsdetail::writeText(
        m_dir / "root/cupsd.conf",
        "Listen 127.0.0.1:" + std::to_string(port) +
            "\nLogLevel info\nBrowsing Off\nWebInterface No\nDefaultAuthType None\n"
            "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
            "</Policy>\n",
        0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_dir / "log/cupsd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string conf = (m_dir / "root/cupsd.conf").string();
    std::string files = (m_dir / "root/cups-files.conf").string();
    const char* argv[] = {cupsdetail::kCupsd, "-f", "-c", conf.c_str(),
                          "-s", files.c_str(), nullptr};
    pid_t pid = -1;
    int spawned = spawnWatched(&pid, cupsdetail::kCupsd, &actions, const_cast<char**>(argv));
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  TempFolder m_folder{"wz-cups-"};
  ScopedEnvironment m_environment;
  std::filesystem::path m_dir;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
  std::string m_server;
};


}  // namespace wztest
