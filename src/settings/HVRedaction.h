// Copies of settings dictionaries fit for a log line or a description: the
// value of every secret key (a password, passphrase, token, ticket ... by its
// name, or one of the given keys) reads "<REDACTED>", also inside nested
// dictionaries.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableDictionary;

void hvRedactedCopy(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* dictionary,
                    const ZArray* secretKeys);
