/*
 * Converts text between UTF-8 and UTF-16, into a buffer of a given size or into one allocated to
 * fit. The two sized functions convert the source into a scratch vector first, then copy what
 * fits, cut back to a whole character. The two allocating functions call them once to measure,
 * when no size is given, and once to fill, and accept only a result that fills the count exactly.
 * An answer of 0 stands for an error and for nothing to convert alike.
 */
#include "rdp/compat/CompatUnicode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ZUnicode.h"
#include "rdp/compat/CompatString.h"

namespace {

// The source's length in its units, the terminator counted for -1; -1 for
// a length no caller may give.
long sourceUnits(const char* source, int length) {
  if (length == -1) return static_cast<long>(std::strlen(source)) + 1;
  return length >= 0 ? length : -1;
}
long sourceUnits(const char16_t* source, int length) {
  if (length == -1) return static_cast<long>(wideStrlen(source)) + 1;
  return length >= 0 ? length : -1;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

}  // namespace

int utf8ToUtf16Units(uint32_t, uint32_t, const char* source, int sourceLength,
                     char16_t* destination, int destinationSize) {
  if (!source || destinationSize < 0) return 0;
  long bytes = sourceUnits(source, sourceLength);
  if (bytes <= 0) return 0;
  // Never more units than bytes; the decoder may use all of them.
  std::vector<char16_t> units(static_cast<size_t>(bytes));
  size_t read = 0;
  size_t produced = zUTF8ToUTF16Prefix(reinterpret_cast<const uint8_t*>(source),
                                       static_cast<size_t>(bytes), units.data(), &read);
  // Answered before the destination is looked at, because a measuring call passes null there.
  if (destinationSize == 0) return static_cast<int>(produced);
  // Example: for a, D83D, DE00 and a size of 2, fits starts at 2, finds the high half at index 1
  // and drops to 1.
  size_t fits = produced < static_cast<size_t>(destinationSize) ? produced
                                                                : static_cast<size_t>(destinationSize);
  // Half a surrogate pair does not fit.
  if (fits < produced && fits > 0 && isHighSurrogate(units[fits - 1])) fits--;
  if (!destination) return 0;
  std::memcpy(destination, units.data(), fits * sizeof(char16_t));
  return static_cast<int>(fits);
}

int utf16ToUtf8Bytes(uint32_t, uint32_t, const char16_t* source, int sourceLength,
                     char* destination, int destinationSize, const char*, bool*) {
  if (!source || destinationSize < 0) return 0;
  long units = sourceUnits(source, sourceLength);
  if (units <= 0) return 0;
  // One unit needs at most 3 bytes; a surrogate pair needs 4 for its two units, within the 6
  // reserved.
  std::vector<uint8_t> bytes(static_cast<size_t>(units) * 3);
  size_t consumed = 0, written = 0;
  zUTF16ToUTF8(bytes.data(), source, static_cast<size_t>(units), &consumed, &written, true);
  if (destinationSize == 0) return static_cast<int>(written);
  // Example: for the bytes 61 C3 A9 and a size of 2, bytes[2] is the continuation byte A9, so fits
  // steps back to 1, where the cut character starts. Reading bytes[fits] stays in range because it
  // happens only while fits is below written.
  size_t fits = written < static_cast<size_t>(destinationSize) ? written
                                                               : static_cast<size_t>(destinationSize);
  // Back to the start of a character that would be cut.
  if (fits < written)
    while (fits > 0 && (bytes[fits] & 0xC0) == 0x80) fits--;
  if (!destination) return 0;
  std::memcpy(destination, bytes.data(), fits);
  return static_cast<int>(fits);
}

int utf8ToUtf16(uint32_t codePage, uint32_t flags, const char* source, int sourceLength,
                char16_t** destination, int destinationSize) {
  if (!source || !destination) return 0;
  int count = destinationSize ? destinationSize
                              : utf8ToUtf16Units(codePage, flags, source, sourceLength, nullptr, 0);
  if (count <= 0) return 0;
  // A size without a buffer still allocates, with room for that many units. A buffer with size 0
  // is not used: the pointer is overwritten and the old buffer remains the caller's to free.
  bool made = !(destinationSize && *destination);
  if (made) *destination = static_cast<char16_t*>(std::malloc(static_cast<size_t>(count) * sizeof(char16_t)));
  if (!*destination) return 0;
  int produced = utf8ToUtf16Units(codePage, flags, source, sourceLength, *destination, count);
  // A shorter result fails too: two units into a size of 4 give 0. A caller's own buffer then
  // keeps what was written.
  if (produced == count) return count;
  if (made) {
    std::free(*destination);
    *destination = nullptr;
  }
  return 0;
}

int utf16ToUtf8(uint32_t codePage, uint32_t flags, const char16_t* source, int sourceLength,
                char** destination, int destinationSize) {
  if (!source || !destination) return 0;
  int count = destinationSize ? destinationSize
                              : utf16ToUtf8Bytes(codePage, flags, source, sourceLength, nullptr, 0,
                                                 nullptr, nullptr);
  if (count <= 0) return 0;
  bool made = !(destinationSize && *destination);
  // The extra zeroed byte terminates text whose source length left the terminator out; the
  // returned count does not include it.
  if (made) *destination = static_cast<char*>(std::calloc(static_cast<size_t>(count) + 1, 1));
  if (!*destination) return 0;
  int produced = utf16ToUtf8Bytes(codePage, flags, source, sourceLength, *destination, count,
                                  nullptr, nullptr);
  if (produced == count) return count;
  if (made) {
    std::free(*destination);
    *destination = nullptr;
  }
  return 0;
}
