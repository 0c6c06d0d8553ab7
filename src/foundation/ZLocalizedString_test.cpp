#include "foundation/ZLocalizedString.h"

#include <gtest/gtest.h>

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/foundation/NSBundleStrings.h"

namespace {

std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

TEST(ZLocalizedStringTest, UntranslatedTextComesBackUnchanged) {
  ZSmartPtr<ZString> s;
  localizedString(s, nullptr, "[Common] nothing");
  EXPECT_FALSE(s);
  localizedString(s, "Screenshot", "[Desktop] Screenshot - default filename");
  EXPECT_EQ(text(s), "Screenshot");
  localizedString(s, "Screen locked by %N", "[Mac] Lock - text; %N - user name");
  EXPECT_EQ(text(s), "Screen locked by %N");
  localizedString(s, "", "");
  EXPECT_EQ(text(s), "");

  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "Cancel");
  localizedStringForString(s, key);
  EXPECT_EQ(text(s), "Cancel");
  localizedStringForString(s, nullptr);
  EXPECT_FALSE(s);
}

// Writes a gettext catalogue (.mo) holding the given entries.
void writeCatalogue(const std::string& path, const std::map<std::string, std::string>& entries) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint32_t originals = 28, translations = originals + 8 * n;
  uint32_t data = translations + 8 * n;
  std::string header(28, '\0'), tables, strings;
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

TEST(ZLocalizedStringTest, LooksUpTheEnglishTextInTheCatalogue) {
  char dir[] = "/tmp/zlocalizedXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string messages = std::string(dir) + "/C.UTF-8";
  mkdir(messages.c_str(), 0700);
  messages += "/LC_MESSAGES";
  mkdir(messages.c_str(), 0700);
  std::string mo = messages + "/" + nsbundle::kTextDomain + ".mo";
  writeCatalogue(mo, {{"", "Content-Type: text/plain; charset=UTF-8\n"},
                      {"Cancel", "Annuler"},
                      {"Share the display with %@ and see all actions.",
                       "Partager l\xE2\x80\x99" "\xC3\xA9" "cran avec %@."}});

  ZSmartPtr<ZString> s;
  localizedString(s, "Cancel", "");  // binds the default catalogue folder first
  const char* oldLanguage = getenv("LANGUAGE");
  std::string savedLanguage = oldLanguage ? oldLanguage : "";
  unsetenv("LANGUAGE");
  std::string oldLocale = setlocale(LC_MESSAGES, nullptr);
  ASSERT_NE(setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
  bindtextdomain(nsbundle::kTextDomain, dir);

  localizedString(s, "Cancel", "");
  EXPECT_EQ(text(s), "Annuler");
  localizedString(s, "Cancel", "[Mac] Init Dialog - button");
  EXPECT_EQ(text(s), "Annuler");
  localizedString(s, "Share the display with %@ and see all actions.", "[GS] text; %@ - name");
  EXPECT_EQ(text(s), "Partager l\xE2\x80\x99\xC3\xA9" "cran avec %@.");
  localizedString(s, "Not in the catalogue", "");
  EXPECT_EQ(text(s), "Not in the catalogue");

  setlocale(LC_MESSAGES, oldLocale.c_str());
  if (oldLanguage) setenv("LANGUAGE", savedLanguage.c_str(), 1);
  unlink(mo.c_str());
  rmdir(messages.c_str());
  rmdir((std::string(dir) + "/C.UTF-8").c_str());
  rmdir(dir);
}

}  // namespace
