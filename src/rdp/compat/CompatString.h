// The small string and memory helpers of the RDP engine's compatibility
// layer: wide-string length and comparison, ASCII case folding, aligned
// storage for the codecs, the host's name in the Windows manner, and the
// hex dump of the engine's diagnostics.
//
// Threading: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A copy (free()), or null for null; a failed copy is logged.
char* strdupChecked(const char* text);
// The 16-bit units before the first zero unit.
size_t wideStrlen(const char16_t* text);
// The difference of the first differing units, 0 when equal.
int wideStrcmp(const char16_t* a, const char16_t* b);
// ASCII case-insensitive comparisons.
int strcmpNoCase(const char* a, const char* b);
int strncmpNoCase(const char* a, const char* b, size_t n);
// a to z become A to Z in the first n bytes.
void upperAsciiBuffer(char* text, size_t n);
// The same over the whole string, in place; null for an empty one.
char* upperAscii(char* text);

// Storage aligned to alignment (a power of two); null for another
// alignment or without memory. Free it with alignedFree.
void* alignedAlloc(size_t size, size_t alignment);
// Resizes keeping the contents and the alignment; null (the block left as
// it was) for a bad alignment or without memory. A null block allocates.
void* alignedRealloc(void* block, size_t size, size_t alignment);
void alignedFree(void* block);

// The host name up to its first dot. When it and its terminator do not fit
// *size, *size becomes the length needed with the terminator and the answer
// is false; else with a buffer it is copied (terminated), *size becomes its
// length, true; without a buffer, false.
bool getComputerName(char* out, uint32_t* size);
// Kinds 0 and 4 (NetBIOS names) as getComputerName; kinds 1, 2, 3, 5, 6 and
// 7 the whole host name by the same rules; any other kind false.
bool getComputerNameEx(int kind, char* out, uint32_t* size);

// Logs the bytes under the tag "compat" at debug level, 16 a line: the
// offset ("%04x "), each byte ("%02x "), three blanks per byte a short last
// line lacks, then the bytes as characters (32 to 126 as they are, others
// as "."). Never hand it secret bytes: the log keeps what it is given.
void hexDump(const void* bytes, size_t length);
