/*
 * Turns locale environment variables into language tags for choosing texts and into an ICU locale
 * for writing dates. The functions ending in From hold the rules and depend only on their
 * arguments; the plain ones feed them from getenv(). An empty variable counts as unset in both
 * choices. Both cut off the codeset and modifier, but the C locale yields no language at all,
 * while dates get "en_US_POSIX".
 */
#include "platform/foundation/LocaleICU.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace nsfoundation {

namespace {

bool isSet(const char* value) { return value && *value; }

// "pt_BR.UTF-8@euro" -> "pt-BR"; "C", "POSIX" and their codeset forms -> "".
std::string languageTag(std::string_view posix) {
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix == "C" || posix == "POSIX") return {};
  std::string tag(posix);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::vector<std::string> preferredLanguagesFrom(const char* language, const char* lcAll,
                                                const char* lcMessages, const char* lang) {
  // The first variable that is set decides, even when it is "C": LC_ALL=C with LC_MESSAGES=it_IT
  // gives no tags.
  const char* messages = isSet(lcAll) ? lcAll : isSet(lcMessages) ? lcMessages : lang;
  std::vector<std::string> tags;
  if (!isSet(messages)) return tags;
  const std::string messagesTag = languageTag(messages);
  if (messagesTag.empty()) return tags;

  auto add = [&tags](std::string tag) {
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
      tags.push_back(std::move(tag));
  };
  if (isSet(language)) {
    std::string_view list(language);
    // Without a further colon, end is the list's size and start moves one past it, which ends the
    // loop. Empty pieces are dropped by add(), so "fr:de_AT::fr" gives "fr" and "de-AT".
    for (size_t start = 0; start <= list.size();) {
      const size_t end = std::min(list.find(':', start), list.size());
      add(languageTag(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  if (tags.empty()) tags.push_back(messagesTag);
  return tags;
}

std::vector<std::string> preferredLanguages() {
  return preferredLanguagesFrom(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string timeLocaleFrom(const char* lcAll, const char* lcTime, const char* lcMessages,
                           const char* lang) {
  // Where both choices end at the same variable, ICU's default already is it.
  if (isSet(lcAll) || (!isSet(lcTime) && !isSet(lcMessages))) return {};
  // LC_ALL is known to be unset here. If LC_TIME is unset too, LC_MESSAGES is set and ICU would
  // follow it, so LANG has to be named explicitly.
  const char* time = isSet(lcTime) ? lcTime : lang;
  if (!isSet(time)) return "en_US_POSIX";
  std::string_view posix(time);
  posix = posix.substr(0, posix.find_first_of(".@"));
  if (posix.empty() || posix == "C" || posix == "POSIX") return "en_US_POSIX";
  return std::string(posix);
}

std::string timeLocale() {
  return timeLocaleFrom(std::getenv("LC_ALL"), std::getenv("LC_TIME"),
                        std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::string currentLocaleIdentifier() { return uloc_getDefault(); }

}  // namespace nsfoundation
