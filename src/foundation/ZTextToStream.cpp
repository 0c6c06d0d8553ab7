/*
 * Turns text into UTF-8 and hands it to an output stream. Bytes that are already UTF-8 go on
 * unchanged in one write, while UTF-16 is converted in a stack buffer and written piece by piece
 * until a conversion or a write fails. Nothing is kept between calls, so what was written before a
 * failure stays in the stream, and both halves of a surrogate pair must come in the same call of
 * writeCharacters.
 */
#include "foundation/ZTextToStream.h"

#include <cstring>

#include "foundation/ZDebug.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/ZUnicode.h"

Z_CLASS_NAME_DEF(ZTextToStream);

namespace {

constexpr uint64_t kChunkUnits = 170;
// Six bytes for each of the 170 units. UTF-8 needs at most three for a unit and four for a pair,
// so a full chunk fits in 510; raise both constants together.
constexpr size_t kChunkBytes = 1020;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

void ZTextToStream::standardOutput(ZSmartPtr<MTextOutput>& out) {
  // Never released: prints may come from static destructors.
  static MTextOutput* const shared = [] {
    ZSmartPtr<ZFileOutputStream> stream;
    ZFileOutputStream::standardOutput(stream);
    auto* text = new ZTextToStream(stream);
    text->retain();
    return static_cast<MTextOutput*>(text);
  }();
  out = shared;
}

ZResult ZTextToStream::writeBytes(const void* bytes, uint64_t length, ZStringEncoding encoding) {
  if (!m_stream) return kZResultNotReady;
  if (encoding != kZStringEncodingUTF8) return kZResultNotImplemented;
  return m_stream->write(bytes, length);
}

ZResult ZTextToStream::writeCString(const char* text, ZStringEncoding encoding) {
  if (!m_stream) return kZResultNotReady;
  if (encoding != kZStringEncodingUTF8) return kZResultNotImplemented;
  // A null text becomes a write of length 0, so strlen never sees null.
  return m_stream->write(text, text ? std::strlen(text) : 0);
}

ZResult ZTextToStream::writeString(const ZString* string) {
  return string ? writeSubstring(string, 0, string->length()) : ZResult(kZResultOK);
}

ZResult ZTextToStream::writeSubstring(const ZString* string, uint64_t location,
                                      uint64_t length) {
  if (!string) return kZResultOK;
  const uint64_t total = string->length();
  if (location >= total) return kZResultOK;
  // Compared by subtraction because location + length could overflow; the check above keeps total
  // - location from wrapping.
  if (length > total - location) length = total - location;
  if (length == 0) return kZResultOK;
  if (!m_stream) return kZResultNotReady;
  const char16_t* units = string->characters() + location;
  ZResult result = kZResultOK;
  for (uint64_t i = 0; i < length;) {
    size_t take = 1;
    if (isHighSurrogate(units[i])) {
      if (i + 1 >= length) {
        if (ZDebugLevel >= 3) debugPrintf("string ends on high surrogate");
        return kZResultFail;
      }
      // Only the presence of a second unit is known here; the conversion refuses it if it is not a
      // low surrogate.
      take = 2;
    }
    uint8_t bytes[6];
    size_t consumed = 0, written = 0;
    if (!zUTF16ToUTF8(bytes, units + i, take, &consumed, &written, true)) return kZResultFail;
    result = m_stream->write(bytes, written);
    if (result.failed()) return result;
    i += take;
  }
  return result;
}

ZResult ZTextToStream::writeCharacters(const char16_t* units, uint64_t count) {
  if (!m_stream) return kZResultNotReady;
  ZResult result = kZResultOK;
  uint64_t position = 0;
  while (position < count) {
    uint64_t n = count - position < kChunkUnits ? count - position : kChunkUnits;
    // A pair split by the chunk's end goes whole into the next chunk.
    if (n > 1 && position + n < count && isHighSurrogate(units[position + n - 1])) --n;
    uint8_t bytes[kChunkBytes];
    size_t consumed = 0, written = 0;
    zUTF16ToUTF8(bytes, units + position, n, &consumed, &written, true);
    // Conversion stops before a bad unit. For "ab" and a lone surrogate the first round writes
    // "ab"; the next consumes nothing and fails here, which also keeps the loop from spinning
    // without progress.
    if (consumed == 0 || written == 0) return kZResultFail;
    result = m_stream->write(bytes, written);
    if (result.failed()) return result;
    position += consumed;
  }
  return result;
}

ZResult ZTextToStream::writeUTF8Bytes(const void* bytes, uint64_t length) {
  if (!m_stream) return kZResultNotReady;
  return m_stream->write(bytes, length);
}

ZResult ZTextToStream::writeCharacter(char16_t unit) { return writeCharacters(&unit, 1); }

ZResult ZTextToStream::writeCharacterRepeated(char16_t unit, uint64_t count) {
  return MTextOutput::writeCharacterRepeated(unit, count);
}
