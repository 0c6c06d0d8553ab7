// The application's settings file as any bytes (another process, an older
// version or a damaged disk wrote it): the defaults read it, take one value
// of their own and write it back, merged with the file as it is then. What
// was set must read back from the file afterwards; a file the defaults
// could not use must not have been written over in place.
//
// Input: byte 0 says whether the file is read as written (0) or changed by
// "another process" between the read and the write (then the rest splits
// at its middle into the two versions of the file).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZUserDefaults.h"

#include "FuzzSupport.h"

namespace {

std::string g_folder;

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

void clearFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder, error))
    std::filesystem::remove_all(entry.path(), error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  // Memory-backed, so that the writes' flushes cost nothing.
  std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/wz-defaults-XXXXXX"
                                                            : "/tmp/wz-defaults-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  g_folder = pattern;
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool changedBetween = data[0] & 1;
  ++data;
  --size;
  const size_t firstSize = changedBetween ? size / 2 : size;
  clearFolder();
  const std::string path = g_folder + "/fuzz.app.plist";
  writeFile(path, data, firstSize);

  ZSmartPtr<ZUserDefaults> defaults;
  ZUserDefaults::defaultsWithFolder(defaults, g_folder.c_str(), "fuzz.app");
  if (!defaults) std::abort();
  ZSmartPtr<ZDictionary> all;
  defaults->dictionaryRepresentation(all);
  ZSmartPtr<ZObject> value;
  defaults->objectForKey(value, wzfuzz::str("a"));
  if (changedBetween) writeFile(path, data + firstSize, size - firstSize);

  ZSmartPtr<ZNumber> mine;
  ZNumber::numberWithLongLong(mine, 424242);
  defaults->setObjectForKey(mine, wzfuzz::str("fuzz.mine"));
  const ZResult written = defaults->synchronize();

  ZSmartPtr<ZUserDefaults> again;
  ZUserDefaults::defaultsWithFolder(again, g_folder.c_str(), "fuzz.app");
  if (!again) std::abort();
  if (written.succeeded()) {
    ZSmartPtr<ZObject> back;
    again->objectForKey(back, wzfuzz::str("fuzz.mine"));
    ZSmartPtr<ZNumber> number = back.cast<ZNumber>();
    if (!number || number->longLongValue() != 424242) std::abort();
  }
  return 0;
}
