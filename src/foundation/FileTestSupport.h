// Helpers for the tests of the file services: a private temporary folder
// removed with everything in it (wztest::TempFolder with file-service
// strings), a child process that runs as the user "nobody" (the tests run
// as root, for whom permissions do not apply), and small file utilities.
//
// Threading: the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ZString.h"
#include "support/TestJanitor.h"

namespace filetest {

// A folder under /tmp, mode 0700 unless opened up, removed with its tree
// (by the test janitor too, should the test end early).
class TemporaryFolder : public wztest::TempFolder {
 public:
  TemporaryFolder() : wztest::TempFolder("wzfiles") { EXPECT_FALSE(path().empty()); }

  // The path of a name inside, as a string for the file services.
  ZSmartPtr<ZString> string(const std::string& name) const {
    ZSmartPtr<ZString> out;
    ZString::stringWithUTF8String(out, (name.empty() ? path() : at(name)).c_str());
    return out;
  }
  // Lets other users into the folder (not its contents).
  void openUp() const { chmod(path().c_str(), 0755); }
};

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

inline bool writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

inline std::string readText(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

inline mode_t modeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

inline mode_t currentUmask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Runs the body in a child process (as "nobody" when asked) and answers
// the body's result, or kNoChild when the child could not run. The body
// must not use gtest assertions: the child's results never reach the run.
constexpr int kNoChild = -100000;
inline int runInChild(const std::function<int()>& body, bool asNobody = false) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (asNobody) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return kNoChild;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return kNoChild;
  pid_t child = fork();
  if (child == 0) {
    ::close(channel[0]);
    if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
                     setresuid(uid, uid, uid) != 0))
      _exit(1);
    int result = body();
    _exit(::write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  ::close(channel[1]);
  int result = kNoChild;
  if (child > 0 && ::read(channel[0], &result, sizeof result) != sizeof result) result = kNoChild;
  ::close(channel[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return result;
}

// The tests run as root, for whom permissions do not apply.
inline int runAsNobody(const std::function<int()>& body) { return runInChild(body, true); }

}  // namespace filetest
