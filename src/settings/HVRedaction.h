// Copies of settings dictionaries fit for a log line or a description: the
// value of every secret key (a password, passphrase, token, ticket ... by its
// name, or one of the given keys) reads "<REDACTED>", also inside nested
// dictionaries and arrays. Levels nested deeper than any settings record
// needs are left out empty.
//
// Threading: any thread.
#pragma once

#include <span>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZString;

void hvRedactedCopy(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
                    const ZArray* secretKeys);
// "<className> <address>: " and the redacted dictionary: the description of
// a dictionary-backed settings model.
void hvRedactedDescription(ZSmartPtr<ZString>& out, const char* className, const void* object,
                           const ZDictionary* dictionary,
                           std::span<const char* const> secretKeys);
