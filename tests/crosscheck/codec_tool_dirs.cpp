// codec_tool mode over the directory enumerator and the change watcher (see
// dirs_crosscheck.py).
//
//   codec_tool dirs ROOT   a program in, one operation a line; each answers
//                          one line. Paths are hex bytes below ROOT ("-" for
//                          none), "R" for ROOT itself, "E" for an empty path,
//                          "N" for a null one. "root HEX" starts the next
//                          program below another root, with no watchers.
//
// Enumeration: enum P answers the result code, then "name:type:size" per
// entry in the enumerator's order.
// Watchers: watch K P (made, idle); setpath K P; start K; stop K; drop K;
// selfstop K (its callback stops it);
// pump MS runs the main run loop for MS milliseconds and answers, for every
// watcher, "K=calls/path" with the calls since the last pump; fds answers
// how many kernel watch descriptors the process holds.
// Changes, made here with plain system calls so that they fall between two
// pumps: create P; write P; append P; trunc P; read P; mkdir P; rmdir P;
// unlink P; rename A B; symlink P TARGETHEX; hardlink A B; mkfifo P;
// chmod P OCTAL; utime P; many P COUNT (files P0..); rmmany P COUNT.
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZDirectoryEnumerator.h"
#include "foundation/ZFSChangeNotificatorApple.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "ToolBytes.h"

namespace {

std::string hex(const std::string& bytes) {
  return bytes.empty() ? "-" : crosscheck::hexText(bytes);
}

std::string bytesOf(const ZString* s) {
  if (!s) return "<null>";
  const char* b = s->fileSystemRepresentation();
  return b ? std::string(b) : std::string("<unrepresentable>");
}

// Counts the calls of one watcher and keeps the path they carried.
class DirsRecorder : public ZObject {
  Z_DECLARE_CLASS(DirsRecorder, ZObject)
 public:
  void changed(ZFSChangeNotificator* notificator, ZString* path) {
    ++calls;
    lastPath = bytesOf(path);
    if (notificator != expected) lastPath = "<other notificator>";
    if (stopOnCall) notificator->stop();
  }
  int calls = 0;
  std::string lastPath;
  ZFSChangeNotificator* expected = nullptr;
  bool stopOnCall = false;
};
Z_CLASS_NAME_DEF(DirsRecorder);

struct Watch {
  ZSmartPtr<ZFSChangeNotificatorApple> watcher;
  ZSmartPtr<DirsRecorder> recorder;
};

std::string num(long long v) { return std::to_string(v); }

std::string sys(int rc) { return rc == 0 ? "ok" : "errno" + num(errno); }

std::string writeBytes(const std::string& path, int flags) {
  // Never blocks on a FIFO without a peer.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
  if (fd < 0) return sys(-1);
  bool written = (flags & O_WRONLY) == 0 || ::write(fd, "x", 1) == 1;
  ::close(fd);
  return written ? "ok" : "short";
}

// The kernel watch descriptors this process holds: one per running watch.
int inotifyDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target) == "anon_inode:inotify")
      ++count;
  }
  closedir(fds);
  return count;
}

}  // namespace

ZResult dirsProgram(const std::string& firstRoot, const std::string& in, std::string& out) {
  std::string root = firstRoot;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return kZResultFail;
  auto raw = [&](const std::string& token) -> std::string {
    if (token == "R") return root;
    if (token == "E") return "";
    return root + "/" + crosscheck::bytesFromHex(token, "-");
  };
  auto pathOf = [&](const std::string& token) -> ZSmartPtr<ZString> {
    if (token == "N") return nullptr;
    std::string bytes = raw(token);
    ZSmartPtr<ZString> s;
    ZString::stringWithFileSystemRepresentation(s, bytes.data(), bytes.size());
    return s;
  };
  std::map<std::string, Watch> watches;
  std::istringstream lines(in);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream w(line);
    std::string op, a, b;
    w >> op >> a;
    w >> b;
    std::string answer;
    const std::string p = raw(a);
    if (op == "root") {
      // The next program, in a tree of its own, with no watchers.
      root = crosscheck::bytesFromHex(a, "-");
      watches.clear();
      answer = "root";
    } else if (op == "enum") {
      ZSmartPtr<ZDirectoryEnumerator> e;
      ZResult r = files->enumeratorAtPath(pathOf(a), e);
      answer = num(r);
      ZSmartPtr<ZObject> name;
      while (r.succeeded() && e->nextObject(name)) {
        ZSmartPtr<ZString> type;
        e->fileType(type);
        answer += " " + hex(bytesOf(zCast<ZString>(name.get()))) + ":" +
                  (type ? type->stdString() : "none") + ":" + num(e->fileSize());
      }
    } else if (op == "watch") {
      Watch& watch = watches[a];
      if (watch.watcher) watch.watcher->stop();
      ZFSChangeNotificatorApple::create(watch.watcher);
      watch.recorder = new DirsRecorder;
      watch.recorder->expected = watch.watcher.get();
      watch.watcher->setPath(pathOf(b));
      watch.watcher->changeCallbacks.add(newSelector(watch.recorder.get(), &DirsRecorder::changed));
      answer = "ok";
    } else if (op == "setpath" && watches.count(a)) {
      watches[a].watcher->setPath(pathOf(b));
      answer = "ok";
    } else if (op == "selfstop" && watches.count(a)) {
      watches[a].recorder->stopOnCall = true;
      answer = "ok";
    } else if (op == "start" && watches.count(a)) {
      answer = num(watches[a].watcher->start());
    } else if (op == "stop" && watches.count(a)) {
      watches[a].watcher->stop();
      answer = "ok";
    } else if (op == "drop" && watches.count(a)) {
      watches.erase(a);
      answer = "ok";
    } else if (op == "fds") {
      answer = num(inotifyDescriptors());
    } else if (op == "pump") {
      ZMainThreadLoop::runUntil([] { return false; }, std::stoi(a) / 1000.0);
      // The kernel queues a change before its call returns, so whatever is
      // due is ready by now; a loaded machine only delays it.
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      for (auto& [key, watch] : watches) {
        answer += (answer.empty() ? "" : " ") + key + "=" + num(watch.recorder->calls) + "/" +
                  hex(watch.recorder->calls ? watch.recorder->lastPath : "");
        watch.recorder->calls = 0;
      }
      if (answer.empty()) answer = "none";
    } else if (op == "create") {
      answer = writeBytes(p, O_RDONLY | O_CREAT | O_EXCL);
    } else if (op == "write") {
      answer = writeBytes(p, O_WRONLY);
    } else if (op == "append") {
      answer = writeBytes(p, O_WRONLY | O_APPEND);
    } else if (op == "trunc") {
      int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK);
      answer = sys(fd < 0 ? -1 : ::close(fd));
    } else if (op == "read") {
      answer = writeBytes(p, O_RDONLY);
    } else if (op == "mkdir") {
      answer = sys(::mkdir(p.c_str(), 0755));
    } else if (op == "rmdir") {
      answer = sys(::rmdir(p.c_str()));
    } else if (op == "unlink") {
      answer = sys(::unlink(p.c_str()));
    } else if (op == "rename") {
      answer = sys(::rename(p.c_str(), raw(b).c_str()));
    } else if (op == "symlink") {
      answer = sys(::symlink(crosscheck::bytesFromHex(b, "-").c_str(), p.c_str()));
    } else if (op == "hardlink") {
      answer = sys(::link(p.c_str(), raw(b).c_str()));
    } else if (op == "mkfifo") {
      answer = sys(::mkfifo(p.c_str(), 0644));
    } else if (op == "chmod") {
      answer = sys(::chmod(p.c_str(), static_cast<mode_t>(std::stoi(b, nullptr, 8))));
    } else if (op == "utime") {
      answer = sys(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0));
    } else if (op == "many" || op == "rmmany") {
      int count = std::stoi(b);
      answer = "ok";
      for (int i = 0; i < count; ++i) {
        std::string item = p + std::to_string(i);
        std::string r = op == "many" ? writeBytes(item, O_RDONLY | O_CREAT | O_EXCL)
                                     : sys(::unlink(item.c_str()));
        if (r != "ok") answer = r;
      }
    } else {
      answer = "?";
    }
    out += answer + "\n";
  }
  return kZResultOK;
}
