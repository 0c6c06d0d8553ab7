// What the download-queue tests share: a delegate that records every call
// (with the bytes an item held when it ended) and a look at the private
// folders the items make. Test code only; main thread.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "http/ZDownloadQueue.h"
#include "http/ZHTTPResponse.h"
#include "net/ZProxySettings.h"

namespace dltest {

inline bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

inline std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's private temporary folder, in which items make theirs.
inline std::string temporaryRoot() {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  if (directories) directories->temporaryFolder(folder);
  return folder ? folder->stdString() : std::string();
}

// The names of the items' folders there now.
inline std::set<std::string> downloadFolders() {
  std::set<std::string> out;
  if (DIR* dir = opendir(temporaryRoot().c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name).rfind("download-", 0) == 0) out.insert(entry->d_name);
    closedir(dir);
  }
  return out;
}

// Test-wide direct connections: no proxy settings another test installed.
class NoProxy {
 public:
  NoProxy() {
    ZProxySettings::current(m_saved);
    ZProxySettings::setCurrent(nullptr);
  }
  ~NoProxy() { ZProxySettings::setCurrent(m_saved); }

 private:
  ZSmartPtr<ZProxySettings> m_saved;
};

struct End {
  ZSmartPtr<ZDownloadQueueItem> item;
  int32_t code = 0;  // 0 for didFinish
  std::string bytes;  // the memory data or the file's content at the end
  std::string path;   // the file's path at the end
  int32_t status = 0;
  int32_t expectedLength = -2;
};

class Recorder : public ZObject, public MDownloadQueueDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Recorder, ZObject, MDownloadQueueDelegate)

 public:
  void didReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) override {
    ++pieces[item];
    if (item->destinationPath()) paths[item] = item->destinationPath()->stdString();
    if (onData) onData(queue, item);
  }
  void didFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) override { end(queue, item, 0); }
  void didFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) override {
    end(queue, item, code);
  }

  const End* endOf(const ZDownloadQueueItem* item) const {
    for (const End& e : ends)
      if (e.item.get() == item) return &e;
    return nullptr;
  }
  int endsOf(const ZDownloadQueueItem* item) const {
    int n = 0;
    for (const End& e : ends) n += e.item.get() == item;
    return n;
  }

  std::vector<End> ends;
  std::map<const ZDownloadQueueItem*, int> pieces;
  // The file path each file item had while its body arrived.
  std::map<const ZDownloadQueueItem*, std::string> paths;
  std::function<void(ZDownloadQueue*, ZDownloadQueueItem*)> onData;
  std::function<void(ZDownloadQueue*, ZDownloadQueueItem*)> onEnd;

 private:
  void end(ZDownloadQueue* queue, ZDownloadQueueItem* item, int32_t code) {
    End e;
    e.item = item;
    e.code = code;
    if (item->destinationPath()) {
      e.path = item->destinationPath()->stdString();
      e.bytes = readFile(e.path);
    } else if (item->data()) {
      e.bytes.assign(reinterpret_cast<const char*>(item->data()->bytes()), item->data()->length());
    }
    e.status = item->response() ? item->response()->statusCode() : 0;
    e.expectedLength = item->expectedLength();
    ends.push_back(e);
    if (onEnd) onEnd(queue, item);
  }
};

inline const char Recorder::kClassName[] = "Recorder";

}  // namespace dltest
