// The registry file (HKLM.reg in the settings folder) as any bytes: it is
// read as the registry, and the keys and values the engine asks for are
// looked up and copied into buffers of exactly the size each query gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "rdp/compat/CompatRegistry.h"

#include "FuzzSupport.h"

namespace {

std::string gFolder;
std::string gFile;

// rmdir takes only empty directories, so the file goes first, then the inner folder, then the
// outer one.
void removeFolder() {
  unlink(gFile.c_str());
  rmdir((gFolder + "/wendrow-client").c_str());
  rmdir(gFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  // mkdtemp fills in the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char folder[] = "/tmp/wz-regfuzz-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  // Set before any registry call, so that the settings folder is looked up under the temporary
  // one.
  setenv("XDG_CONFIG_HOME", folder, 1);
  gFolder = folder;
  mkdir((gFolder + "/wendrow-client").c_str(), 0700);
  gFile = gFolder + "/wendrow-client/HKLM.reg";
  atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; an empty
  // input leaves an empty file.
  for (size_t at = 0; at < size;) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  close(fd);
  // Drops what an earlier input loaded, so that the lookups below see the file just written.
  regUnloadForTesting();
  const char* keys[] = {"Software\\RDPCompat\\NTLM", "System\\CurrentControlSet\\Control\\LSA",
                        "Software\\RDPEngine\\RemoteFX"};
  const char* names[] = {"NTLMv2", "UseMIC", "WorkstationName", "SuppressExtendedProtection",
                         "MinThreadCount", "a", ""};
  for (const char* path : keys) {
    HKEY key = nullptr;
    if (regOpenKey(HKEY_LOCAL_MACHINE, path, 0, 0, &key) != ERROR_SUCCESS) continue;
    for (const char* name : names) {
      uint32_t type = 0, length = 0;
      if (regQueryValue(key, name, nullptr, &type, nullptr, &length) != ERROR_SUCCESS) continue;
      // A 4-byte value is read into 4 and then 5 bytes: an exact fit, then one to spare.
      for (uint32_t room : {length, length + 1}) {
        std::vector<uint8_t> buffer(room);
        // The query overwrites this count, so each round starts from its own copy.
        uint32_t inOut = room;
        int32_t result = regQueryValue(key, name, nullptr, &type, buffer.data(), &inOut);
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) std::abort();
      }
    }
    regCloseKey(key);
  }
  return 0;
}
