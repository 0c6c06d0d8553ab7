// UI text lookup: every text the user sees is written in English in the code
// and looked up by that text alone in the application's localisation; an
// untranslated text comes back unchanged. The comment is a note for the
// translators and plays no part at run time. Callers format the result
// afterwards, so a translation keeps the placeholders in their order.
//
// Threading: any thread; no state of its own.
#pragma once

#include "foundation/ZString.h"

// The looked-up text as a new string; null for a null key.
void localizedString(ZSmartPtr<ZString>& out, const char* key, const char* comment);
void localizedStringForString(ZSmartPtr<ZString>& out, const ZString* key);
