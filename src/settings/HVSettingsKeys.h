// Shared string objects for the constant settings keys and values, so that a
// key written as a literal costs one look-up instead of a new string.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZMutableDictionary;
class ZString;

// The one shared string of a constant text (a literal with static storage).
ZSmartPtr<ZString> hvKey(const char* literal);
// True when text is a string equal to the literal.
bool hvIsText(const ZObject* text, const char* literal);
// The plain store of a dictionary-backed model: value under key, or the key
// removed for null; kZResultFail for a null key.
int32_t hvStoreValue(ZMutableDictionary* dictionary, ZObject* value, const ZString* key);
