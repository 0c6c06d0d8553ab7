// Shared string objects for the constant settings keys and values, so that a
// key written as a literal costs one look-up instead of a new string.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "foundation/ZObject.h"

class ZDictionary;
class ZNumber;
class ZSHA;
class ZMutableDictionary;
class ZString;

// The one shared string of a constant text (a literal with static storage).
ZSmartPtr<ZString> hvKey(const char* literal);
// True when text is a string equal to the literal.
bool hvIsText(const ZObject* text, const char* literal);
// A stored port number as the records answer it; -1 for a number beyond
// 32 bits, which a cut would turn into another port (2^32 + 443 into 443).
int32_t hvPortValue(const ZNumber* number);
// The plain store of a dictionary-backed model: value under key, or the key
// removed for null; kZResultFail for a null key.
int32_t hvStoreValue(ZMutableDictionary* dictionary, ZObject* value, const ZString* key);
// The text form of a new random GUID: the uid of a new record, credential
// or tunnel.
void hvNewUID(ZSmartPtr<ZString>& out);
// A mutable copy of the dictionary, or an empty one for null.
void hvMutableCopyOrEmpty(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary);
// Copies the entries of the keys that have a value; absent ones stay absent.
void hvCopyPresentEntries(ZMutableDictionary* to, const ZDictionary* from,
                          std::initializer_list<const char*> keys);

// One field of a content digest: its bytes when it is set, nothing when it is
// not. Fields run together: that is how these identifiers are defined, so
// any implementation gives the same ones.
void hvAddDigestField(ZSHA* digest, const void* bytes, uint64_t length, bool present);
// A text field as its whole UTF-8 encoding; null is absent.
void hvAddDigestText(ZSHA* digest, const ZString* text);
