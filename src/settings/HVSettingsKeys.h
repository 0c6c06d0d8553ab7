// Shared string objects for the constant settings keys and values, so that a
// key written as a literal costs one look-up instead of a new string.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class ZString;

// The one shared string of a constant text (a literal with static storage).
ZSmartPtr<ZString> hvKey(const char* literal);
// True when text is a string equal to the literal.
bool hvIsText(const ZObject* text, const char* literal);
