// Direct prints to standard output for messages that must appear even
// where no logger is set up, steered by the process-wide ZDebugLevel.
//
// Threading: any thread. Nothing holds the writes of one print together,
// so lines printed by several threads at once may interleave.
#pragma once

#include <cstddef>
#include <cstdint>

class ZObject;
class ZString;

// 2 from the start of the process; prints asked for at level 3 stay silent.
extern int32_t ZDebugLevel;

// "HH:MM:SS.mmm " in local time, the formatted text, a newline.
void debugPrintf(const char* format, ...);
void debugPrintfString(const ZString* format, ...);
// The object's description, or "NULL"; no time, no newline.
void debugPrintObject(const ZObject* object);
// Sixteen bytes a line: offset, hexadecimal digits, printable characters.
// Nothing for null or empty bytes or when ZDebugLevel is below level.
void debugHexDump(const void* bytes, size_t length, int32_t level = 2);
