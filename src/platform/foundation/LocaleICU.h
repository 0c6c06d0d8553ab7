// What the locale services ask of the platform's locale support: the user's
// preferred languages and the current locale, which ICU serves (its default
// locale follows LC_ALL, LC_MESSAGES and LANG).
//
// Threading: every function may run on any thread; they read the environment
// and never change it.
#pragma once

#include <string>
#include <vector>

namespace nsfoundation {

// The user's preferred languages as BCP 47 tags ("de-DE"), most preferred
// first, read from the environment the way gettext reads it. Empty when the
// user chose none (no variable set, or the "C"/"POSIX" locale).
std::vector<std::string> preferredLanguages();

// The same from given variable values (null or empty = unset): the
// colon-separated LANGUAGE list when it names any, else the messages locale
// (LC_ALL, else LC_MESSAGES, else LANG); nothing when that locale is "C" or
// "POSIX", which also silences LANGUAGE.
std::vector<std::string> preferredLanguagesFrom(const char* language, const char* lcAll,
                                                const char* lcMessages, const char* lang);

// The ICU locale that writes dates, chosen the way the C library chooses
// LC_TIME (LC_ALL, else LC_TIME, else LANG): "de_DE" for "de_DE.UTF-8",
// "en_US_POSIX" for "C" or "POSIX". Empty where that is ICU's own default,
// which follows the messages locale (LC_ALL, else LC_MESSAGES, else LANG).
std::string timeLocaleFrom(const char* lcAll, const char* lcTime, const char* lcMessages,
                           const char* lang);
std::string timeLocale();

// ICU's identifier of the current locale ("en_US_POSIX" under the C locale).
std::string currentLocaleIdentifier();

}  // namespace nsfoundation
