// The receiving side of the Apple file transfer against a hostile server.
// The input is a series of server messages, each a 16-bit command, a 16-bit
// payload length and the payload; they go to one receiving session that
// writes into a fresh folder, which must hold nothing outside it afterwards.
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBNetworkDest.h"

#include "FuzzSupport.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void removeTree(const std::string& path) {
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char pattern[] = "/tmp/wz-aft-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) return 0;
  const std::string root = pattern;
  const std::string local = root + "/local";
  mkdir(local.c_str(), 0755);
  {
    ZSmartPtr<ZMutableData> sent;
    ZMutableData::data(sent);
    ZSmartPtr<ZDataOutputStream> wire(new ZDataOutputStream(sent));
    ZSmartPtr<RFBNetworkDest> writer(new RFBNetworkDest(wire.get()));
    ZSmartPtr<RFBAppleFileTransferManager> manager;
    RFBAppleFileTransferManager::create(manager, writer, nullptr);
    ZSmartPtr<ZMutableArray> paths;
    ZMutableArray::create(paths);
    paths->addObject(str("/remote/Item"));
    manager->retrieveFiles(paths, str(local));
    size_t at = 0;
    while (size - at >= 4) {
      uint16_t command = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
      size_t length = static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
      at += 4;
      if (length > size - at) length = size - at;
      manager->handleMessage(0, command, data + at, length);
      at += length;
    }
  }
  // The state notifications wait for the main thread.
  ZMainThreadLoop::runUntil([] { return false; }, 0);
  // Only the folder the session was given may have changed.
  DIR* dir = opendir(root.c_str());
  int entries = 0;
  while (dirent* e = dir ? readdir(dir) : nullptr) entries += e->d_name[0] != '.';
  if (dir) closedir(dir);
  if (entries != 1) std::abort();
  removeTree(root);
  return 0;
}
