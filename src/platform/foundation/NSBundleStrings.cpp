/*
 * Answers UI texts from a gettext catalogue located relative to the running executable, binding
 * the catalogue once before the first lookup.
 */
#include "platform/foundation/NSBundleStrings.h"

#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace nsbundle {
namespace {

std::string catalogueDirectory() {
  char path[PATH_MAX];
  // readlink() adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/usr/share/locale";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  // "/opt/app/bin/client" gives "/opt/app/bin/../share/locale".
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
         "/../share/locale";
}

}  // namespace

const char* localizedStringForKey(const char* key) {
  static std::once_flag bound;
  std::call_once(bound, [] {
    bindtextdomain(kTextDomain, catalogueDirectory().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
  });
  // The empty text would answer the catalogue's header.
  if (!*key) return key;
  return dgettext(kTextDomain, key);
}

}  // namespace nsbundle
