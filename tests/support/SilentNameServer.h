// A name server that never answers, for tests of what waits on a name
// look-up. The test runs itself again (by its own name) inside private
// mount and network namespaces, which needs root and unshare(1). There the
// loopback device is up, UDP port 53 on it reads nothing, and the
// resolver's file, bound over /etc/resolv.conf, names it with a 30 s
// time-out and one attempt.
//
//   wztest::SilentNameServer silent;
//   if (!silent.inside()) return;  // the outer run, done with the inner one
//   ... look-ups now wait 30 s ...
//
// Where namespaces, the mount or the port cannot be had, the test is
// skipped.
//
// Threading: the test thread only. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/LoopbackPeer.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

namespace wztest {

class SilentNameServer {
 public:
  ~SilentNameServer() {
    if (m_server >= 0) close(m_server);
  }

  // In the inner run: true once the silent server is in place. In the
  // outer run: runs the current test inside the namespaces, expects it to
  // pass (or skips with it) and answers false.
  bool inside() {
    if (!std::getenv(kInner)) {
      runInside();
      return false;
    }
    if (setUp()) return true;
    std::printf("%s\n", kUnavailable);
    return false;
  }

 private:
  static constexpr const char* kInner = "WZ_SILENT_NAME_SERVER";
  static constexpr const char* kUnavailable = "[ no silent name server here ]";

  void runInside() {
    const std::string unshare = findProgram("unshare");
    if (geteuid() != 0 || unshare.empty()) GTEST_SKIP() << "needs root and unshare(1)";
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    ScopedEnvironment inner(kInner, "1");
    ProgramFiles files;
    files.output = files.errors = m_folder.at("inner.txt");
    const int status = runProgram({unshare, "-mn", self, filter}, files);
    const std::string output = readTextFile(files.output);
    if (status != 0 && output.find("Operation not permitted") != std::string::npos)
      GTEST_SKIP() << "no private namespaces here: " << output;
    if (output.find(kUnavailable) != std::string::npos)
      GTEST_SKIP() << "no silent name server here";
    EXPECT_EQ(status, 0) << output;
  }

  bool setUp() {
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return false;
    ifreq device{};
    std::strncpy(device.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(control, SIOCGIFFLAGS, &device) == 0;
    device.ifr_flags |= IFF_UP;
    up = up && ioctl(control, SIOCSIFFLAGS, &device) == 0;
    close(control);
    if (!up) return false;
    m_server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_server < 0 ||
        bind(m_server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    const std::string file = m_folder.at("resolv.conf");
    std::ofstream(file) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    return mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  }

  TempFolder m_folder;
  int m_server = -1;
};

}  // namespace wztest
