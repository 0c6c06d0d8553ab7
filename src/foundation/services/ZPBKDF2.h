// PBKDF2 (RFC 8018) with HMAC-SHA-256, through OpenSSL.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZResult.h"

// Derives keyLength bytes into key. Fails, leaving key unspecified, when a
// length does not fit OpenSSL's int or OpenSSL reports failure.
ZResult pbkdf2HmacSha256(const void* password, size_t passwordLength, const void* salt,
                         size_t saltLength, int32_t iterations, void* key, size_t keyLength);

// The same over data objects (null counts as empty): a new data object of
// keyLength bytes, or null on failure.
void pbkdf2HmacSha256(ZSmartPtr<ZMutableData>& out, const ZData* password, const ZData* salt,
                      int32_t iterations, size_t keyLength);
