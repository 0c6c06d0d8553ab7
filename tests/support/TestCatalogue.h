// A gettext catalogue for one test: writes a .mo file with the given
// translations into a fresh folder, binds the text domain to it and selects
// a language that reads it (LC_MESSAGES "C.UTF-8", LANGUAGE unset). The
// destructor puts back the domain's folder, the locale and LANGUAGE, and
// removes the folder.
//
// Threading: the test's thread; the locale is process-wide, so no other
// thread may look up texts meanwhile. Test code only.
#pragma once

#include <libintl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace wztest {

// Writes a catalogue (.mo) holding the entries; "" maps to the header.
inline void writeCatalogue(const std::string& path,
                           const std::map<std::string, std::string>& entries) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint32_t originals = 28, translations = originals + 8 * n;
  const uint32_t data = translations + 8 * n;
  std::string header(28, '\0'), strings;
  auto put = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
  put(header, 0, 0x950412de);
  put(header, 8, n);
  put(header, 12, originals);
  put(header, 16, translations);
  std::string origTable(8 * n, '\0'), transTable(8 * n, '\0');
  uint32_t i = 0;
  for (const auto& [id, str] : entries) {  // std::map keeps the ids sorted
    put(origTable, 8 * i, static_cast<uint32_t>(id.size()));
    put(origTable, 8 * i + 4, data + static_cast<uint32_t>(strings.size()));
    strings += id + '\0';
    ++i;
  }
  i = 0;
  for (const auto& [id, str] : entries) {
    put(transTable, 8 * i, static_cast<uint32_t>(str.size()));
    put(transTable, 8 * i + 4, data + static_cast<uint32_t>(strings.size()));
    strings += str + '\0';
    ++i;
  }
  std::ofstream(path, std::ios::binary) << header << origTable << transTable << strings;
}

class ScopedCatalogue {
 public:
  // The domain must have been bound once already (one look-up does it), so
  // that its folder can be put back.
  ScopedCatalogue(const char* domain, std::map<std::string, std::string> entries)
      : m_domain(domain) {
    char dir[] = "/tmp/wz-catalogue-XXXXXX";
    if (!mkdtemp(dir)) return;
    m_dir = dir;
    std::string messages = m_dir + "/C.UTF-8/LC_MESSAGES";
    std::filesystem::create_directories(messages);
    entries.emplace("", "Content-Type: text/plain; charset=UTF-8\n");
    writeCatalogue(messages + "/" + domain + ".mo", entries);

    const char* bound = bindtextdomain(domain, nullptr);
    m_oldBinding = bound ? bound : "";
    const char* language = getenv("LANGUAGE");
    m_hadLanguage = language != nullptr;
    if (language) m_oldLanguage = language;
    unsetenv("LANGUAGE");
    const char* locale = setlocale(LC_MESSAGES, nullptr);
    m_oldLocale = locale ? locale : "C";
    m_active = setlocale(LC_MESSAGES, "C.UTF-8") != nullptr;
    bindtextdomain(domain, m_dir.c_str());
  }
  ~ScopedCatalogue() {
    if (m_dir.empty()) return;
    if (!m_oldBinding.empty()) bindtextdomain(m_domain.c_str(), m_oldBinding.c_str());
    setlocale(LC_MESSAGES, m_oldLocale.c_str());
    if (m_hadLanguage) setenv("LANGUAGE", m_oldLanguage.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }
  ScopedCatalogue(const ScopedCatalogue&) = delete;
  ScopedCatalogue& operator=(const ScopedCatalogue&) = delete;

  // False when the folder or the language could not be set up.
  bool active() const { return m_active; }

 private:
  std::string m_domain;
  std::string m_dir;
  std::string m_oldBinding;
  std::string m_oldLocale;
  std::string m_oldLanguage;
  bool m_hadLanguage = false;
  bool m_active = false;
};

}  // namespace wztest
