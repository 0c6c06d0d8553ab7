// The update verifier's extraction against a hostile archive: the input is
// the archive's bytes (ZIP or tar, gzip or not), unpacked beneath a fresh
// private folder that is removed after every run. Whatever the entries
// say, nothing may land outside that folder.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "http/ZCSVerifierLinux.h"

#include "FuzzSupport.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

}  // namespace

// Lines are still formatted, but not printed: the run would drown in them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char pattern[] = "/tmp/wz-update-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) return 0;
  const int folder = open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ZCSVerifierLinux::extract(data, size, folder);
    close(folder);
  }
  nftw(pattern, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
