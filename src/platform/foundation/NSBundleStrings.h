// What the UI text lookup asks of the main bundle: the localisation of an
// English text, from the gettext catalogue "wendrow-client" (message id =
// the English text) found under <executable>/../share/locale. The current
// language follows the C library's rules (LANGUAGE, LC_MESSAGES).
//
// Threading: any thread.
#pragma once

namespace nsbundle {

inline constexpr char kTextDomain[] = "wendrow-client";

// The translation of key, or key itself when there is none. The result is
// owned by the C library's catalogue (or is key) and is never freed.
const char* localizedStringForKey(const char* key);

}  // namespace nsbundle
