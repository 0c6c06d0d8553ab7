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

// A URL's text fit for a log line or a window: its user-info reads
// "<REDACTED>" (user and password), as do secret query and fragment
// parameters. A text that does not parse as a URL keeps only its scheme
// ("vnc:<REDACTED>"), or reads "<REDACTED>" without one. Null for null.
void hvRedactedURLText(ZSmartPtr<ZString>& out, const ZString* text);
