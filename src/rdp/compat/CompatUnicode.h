// UTF-8 and UTF-16 conversions in the Windows shape that every RDP part
// uses: protocol strings travel in UTF-16, settings keep UTF-8. The code
// page and flag arguments are accepted and not taken (the narrow side is
// always UTF-8; callers pass 65001).
//
// Conversions are strict: the first ill-formed or truncated sequence (in
// UTF-8 overlong forms, encoded surrogates, values above U+10FFFF, lead
// bytes C0, C1, F5 to FF; in UTF-16 an unpaired surrogate) stops the
// conversion, and the result counts what was produced up to there. When
// the output is full the conversion stops before the character that does
// not fit whole. A source length of -1 means up to and including the
// terminating zero; 0 means nothing.
//
// Threading: any thread.
#pragma once

#include <cstdint>

constexpr uint32_t CP_UTF8 = 65001;

// destinationSize 0: the units needed, nothing written. Otherwise the units
// written. 0 for a null source or a negative size other than -1.
int utf8ToUtf16Units(uint32_t codePage, uint32_t flags, const char* source, int sourceLength,
                     char16_t* destination, int destinationSize);
// The same from UTF-16 to UTF-8 bytes; the last two arguments are not
// taken.
int utf16ToUtf8Bytes(uint32_t codePage, uint32_t flags, const char16_t* source, int sourceLength,
                     char* destination, int destinationSize, const char* defaultChar,
                     bool* usedDefaultChar);

// Converts into *destination: the caller's buffer when destinationSize is
// not 0 and *destination is set, else a new one of the needed size
// (free()). Answers the count when the conversion filled exactly that many
// units, else 0; a buffer made here is then freed and *destination null.
int utf8ToUtf16(uint32_t codePage, uint32_t flags, const char* source, int sourceLength,
                char16_t** destination, int destinationSize);
// The same to UTF-8; a buffer made here has a byte more, zero, so the text
// is always terminated.
int utf16ToUtf8(uint32_t codePage, uint32_t flags, const char16_t* source, int sourceLength,
                char** destination, int destinationSize);
