/*
 * Finds the name of the system's time zone by trying sources in turn: the TZ value, the link at
 * etc/localtime, the first line of etc/timezone, and finally "UTC". The helpers answer an empty
 * string when they find nothing, and that is what moves the search on. Files are looked up below a
 * given root, which lets the same rules run on a scratch folder.
 */
#include "platform/foundation/TimeZoneSystem.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace nsfoundation {

namespace {

constexpr std::string_view kZoneFolder = "zoneinfo/";

// The part of a path after its last zoneinfo folder, or empty.
std::string zoneNameFromPath(std::string_view path) {
  // The last folder counts: "/usr/share/zoneinfo/posix/Europe/Rome" becomes "Europe/Rome".
  size_t at = path.rfind(kZoneFolder);
  if (at == std::string_view::npos) return {};
  std::string_view name = path.substr(at + kZoneFolder.size());
  for (std::string_view variant : {"posix/", "right/"})
    if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
  return std::string(name);
}

std::string linkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  // A target that fills the buffer may have been cut short and is refused. A regular file makes
  // readlink() fail and ends here as well.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::string firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  size_t end = line.find_last_not_of(" \t\r");
  size_t start = line.find_first_not_of(" \t");
  if (end == std::string::npos) return {};
  return line.substr(start, end - start + 1);
}

}  // namespace

std::string systemTimeZoneName() { return systemTimeZoneNameFrom(getenv("TZ"), "/"); }

std::string systemTimeZoneNameFrom(const char* tz, const std::string& root) {
  std::string base = root.empty() || root.back() != '/' ? root + "/" : root;
  if (tz) {
    std::string_view value = tz;
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (value.empty()) return "UTC";
    std::string fromPath = zoneNameFromPath(value);
    if (!fromPath.empty()) return fromPath;
    // Plain names and POSIX rules such as "CET-1CEST" are returned as they stand, without a check
    // that the zone exists.
    if (value.front() != '/') return std::string(value);
    // A file such as ":/etc/localtime": named by where it links to.
    fromPath = zoneNameFromPath(linkTarget(base + std::string(value.substr(1))));
    if (!fromPath.empty()) return fromPath;
  }
  // Reached when TZ is unset or holds an absolute path that named no zone.
  std::string name = zoneNameFromPath(linkTarget(base + "etc/localtime"));
  if (name.empty()) name = firstLine(base + "etc/timezone");
  return name.empty() ? "UTC" : name;
}

}  // namespace nsfoundation
