/*
 * Answers registry-style lookups from a text file that is parsed once into a list of keys, each
 * holding its values in file order. A regOpenKey that finds nothing loaded reads and parses the
 * file under gLock and keeps the result in gKeys; parse hands section lines to startKey and value
 * lines to addValue. A key handle is a plain pointer into that list, so the list must not grow or
 * move while handles are in use. regQueryValue relies on this: it takes no lock and works on the
 * handle directly.
 */
#include "rdp/compat/CompatRegistry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/services/ZUserDefaults.h"
#include "rdp/compat/CompatString.h"

struct RegistryValue {
  std::string name;
  uint32_t type = REG_NONE;
  std::string text;
  uint32_t number = 0;
};

// One section of the file. Sections outside HKEY_LOCAL_MACHINE are kept too, with hasPath false,
// so that the values below them attach there and not to the key before.
struct RegistryKey {
  std::string fullName;
  bool hasPath = false;
  std::string path;
  std::vector<RegistryValue> values;
};

namespace {

const char kTag[] = "registry";
// A tuning file of a few keys; anything far larger is no registry of ours.
constexpr off_t kMaxFileSize = 1 << 20;

std::mutex gLock;
// Null until a load succeeds, which is how regOpenKey knows to try the file again. Guarded by
// gLock; its elements are what an HKEY points at.
std::unique_ptr<std::vector<RegistryKey>> gKeys;

const char* typeName(uint32_t type) {
  static const char* const names[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY",
                                      "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK",
                                      "REG_MULTI_SZ", "REG_RESOURCE_LIST",
                                      "REG_FULL_RESOURCE_DESCRIPTOR",
                                      "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
  // REG_QWORD is the last index of the table, so this bound must move with any name added behind
  // it.
  return type <= REG_QWORD ? names[type] : "REG_NONE";
}

// True only when the whole file was read. On failure out may hold just a part of it and must not
// be used.
bool readFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  // A file of exactly 1048576 bytes still passes; a directory or a device does not.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
  if (!ok) zLog(kTag, nullptr, 1, "%s is no registry file of at most %ld bytes", path.c_str(),
                static_cast<long>(kMaxFileSize));
  out.clear();
  char chunk[4096];
  while (ok) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again because the file can grow after fstat. A negative n is caught
    // first, so the casts never see one.
    if (n < 0 || out.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// For [HKEY_LOCAL_MACHINE\System] the path becomes "System". Without a closing bracket the rest of
// the line is taken as the name.
void startKey(std::vector<RegistryKey>& keys, std::string_view line) {
  RegistryKey key;
  size_t close = line.rfind(']');
  key.fullName = std::string(line.substr(1, close == std::string_view::npos || close < 1
                                                 ? std::string_view::npos
                                                 : close - 1));
  std::string_view rest(key.fullName);
  // The part behind the component HKEY_LOCAL_MACHINE is the path.
  for (size_t at = 0; at <= rest.size();) {
    size_t slash = rest.find('\\', at);
    std::string_view component = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (component == "HKEY_LOCAL_MACHINE") {
      key.hasPath = true;
      if (slash != std::string_view::npos) key.path = std::string(rest.substr(slash + 1));
      break;
    }
    // The last component did not match either: the key stays without a path, and regOpenKey passes
    // over it.
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  keys.push_back(std::move(key));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text after an opening quote up to the next quote (or the line's end).
std::string quoted(std::string_view text) {
  size_t end = text.find('"');
  return std::string(text.substr(0, end));
}

// In "UseMIC"=dword:1f the quote and equals sign are found at 7, so the name is the six characters
// from 1 and the data starts at 9. The search starts at 1 to step over the opening quote.
void addValue(RegistryKey& key, std::string_view line) {
  RegistryValue value;
  size_t end = line.find("\"=", 1);
  if (end == std::string_view::npos) {
    zLog(kTag, nullptr, 1, "value line without a name ends in \"=\"");
    return;
  }
  value.name = std::string(line.substr(1, end - 1));
  std::string_view data = line.substr(end + 2);
  struct Prefix {
    const char* text;
    uint32_t type;
  };
  static const Prefix prefixes[] = {{"\"", REG_SZ},           {"dword:", REG_DWORD},
                                    {"str:\"", REG_SZ},       {"str(2):\"", REG_EXPAND_SZ},
                                    {"str(7):\"", REG_MULTI_SZ}, {"hex:", REG_BINARY},
                                    {"hex(2):\"", REG_EXPAND_SZ}, {"hex(7):\"", REG_MULTI_SZ},
                                    {"hex(b):\"", REG_QWORD}};
  uint32_t type = REG_NONE;
  size_t skip = 0;
  // No prefix in the table is the beginning of another, so their order does not matter. Data that
  // matches none keeps REG_NONE and is logged under that name.
  for (const Prefix& p : prefixes)
    if (startsWith(data, p.text)) {
      type = p.type;
      skip = std::strlen(p.text);
      break;
    }
  data = data.substr(skip);
  if (type == REG_SZ) {
    value.type = REG_SZ;
    value.text = quoted(data);
  } else if (type == REG_DWORD) {
    std::string digits(data.substr(0, data.find_first_not_of("0123456789abcdefABCDEF")));
    // Eight hex digits are the most that 32 bits hold, so strtoul's result fits: "1f" gives 31,
    // "123456789" is refused. A refused value is still stored, as REG_NONE, which regQueryValue
    // skips.
    if (digits.empty() || digits.size() > 8) {
      zLog(kTag, nullptr, 1, "malformed dword for %s", value.name.c_str());
    } else {
      value.type = REG_DWORD;
      value.number = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    }
  } else {
    zLog(kTag, nullptr, 1, "unimplemented format: %s", typeName(type));
    value.type = type;
  }
  key.values.push_back(std::move(value));
}

std::unique_ptr<std::vector<RegistryKey>> parse(const std::string& text) {
  auto keys = std::make_unique<std::vector<RegistryKey>>();
  std::string_view all(text);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    // A last line without a newline ends at the end of the text; at then lies past it and stops
    // the loop.
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // A value line before the first section has no key to belong to and is dropped.
    if (line[0] == '[')
      startKey(*keys, line);
    else if (line[0] == '"' && !keys->empty())
      addValue(keys->back(), line);
  }
  return keys;
}

}  // namespace

int32_t regOpenKey(HKEY, const char* path, uint32_t, uint32_t, HKEY* out) {
  if (out) *out = nullptr;
  if (!path || !out) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(gLock);
  // A failed load leaves gKeys null. The lock is held across the read, so threads that open at the
  // same time load the file once.
  if (!gKeys) {
    std::string folder = ZUserDefaults::defaultFolder();
    std::string text;
    if (folder.empty() || !readFile(folder + "/HKLM.reg", text)) return -1;
    gKeys = parse(text);
  }
  // The first section with a matching path wins; a later one of the same path is not merged into
  // it.
  for (RegistryKey& key : *gKeys)
    if (key.hasPath && strcmpNoCase(key.path.c_str(), path) == 0) {
      *out = &key;
      return ERROR_SUCCESS;
    }
  return ERROR_FILE_NOT_FOUND;
}

int32_t regQueryValue(HKEY key, const char* name, uint32_t*, uint32_t* type, uint8_t* data,
                      uint32_t* size) {
  // HKEY_LOCAL_MACHINE is a marker value and not a real address, so it must be refused before key
  // is dereferenced.
  if (!key || key == HKEY_LOCAL_MACHINE || !name || (data && !size)) return ERROR_INVALID_PARAMETER;
  for (const RegistryValue& value : key->values) {
    if (value.name != name || (value.type != REG_SZ && value.type != REG_DWORD)) continue;
    if (type) *type = value.type;
    size_t length = value.type == REG_SZ ? value.text.size() : sizeof(uint32_t);
    // The copy of a text includes its terminator but the reported length does not: "WKS1" needs 5
    // bytes and reports 4.
    size_t needed = value.type == REG_SZ ? length + 1 : length;
    if (data && *size < needed) {
      *size = static_cast<uint32_t>(length);
      return ERROR_MORE_DATA;
    }
    if (data) {
      if (value.type == REG_SZ)
        std::memcpy(data, value.text.c_str(), needed);
      else
        std::memcpy(data, &value.number, sizeof value.number);
    }
    if (size) *size = static_cast<uint32_t>(length);
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Keys belong to gKeys, so there is nothing to release and a handle stays usable after this call.
int32_t regCloseKey(HKEY) { return ERROR_SUCCESS; }

void regUnloadForTesting() {
  std::lock_guard<std::mutex> guard(gLock);
  gKeys.reset();
}
