/*
 * Serialises integers, strings and data into a buffer that starts inside the object and moves to a
 * ZMutableData once the inline space is too small. Every write ends in writeBytes, which picks the
 * destination; strings and data are preceded by their byte length as a variable-length integer.
 * After the move, bytes and length answer from the spilled data.
 */
#include "foundation/ZWriteByteBuffer.h"

#include <cstring>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZWriteByteBuffer);

ZWriteByteBuffer::ZWriteByteBuffer() = default;

ZWriteByteBuffer::~ZWriteByteBuffer() = default;

// Zigzag puts the sign in bit 0, so small negative values stay short: 0, -1, 1 become 0, 1, 2.
// Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
// 600, written as D8 04. out needs room for 10 bytes, the most 64 bits can take.
uint32_t ZWriteByteBuffer::encodeVarInt(int64_t value, uint8_t* out) {
  uint64_t z = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  uint32_t n = 0;
  while (z >= 0x80) {
    out[n++] = static_cast<uint8_t>(z | 0x80);
    z >>= 7;
  }
  out[n++] = static_cast<uint8_t>(z);
  return n;
}

ZResult ZWriteByteBuffer::write(const void* bytes, uint64_t length) {
  return writeBytes(bytes, length);
}

void ZWriteByteBuffer::spill() {
  m_inline = false;
  ZMutableData::data(m_spilled);
  m_spilled->appendBytes(m_inlineBuffer, m_total);
  ZSmartPtr<ZDataOutputStream> target;
  ZDataOutputStream::streamWithData(target, m_spilled);
  m_target = target.get();
}

ZResult ZWriteByteBuffer::writeBytes(const void* bytes, uint64_t length) {
  // m_total never exceeds kInlineSize, so the subtraction cannot wrap, whereas m_total + length
  // could. A write that exactly fills the space stays inline.
  if (m_inline && length > kInlineSize - m_total) spill();
  // Tested again because spill clears m_inline.
  if (m_inline) {
    // Null bytes ask for length zeros.
    if (bytes)
      std::memcpy(m_inlineBuffer + m_total, bytes, length);
    else
      std::memset(m_inlineBuffer + m_total, 0, length);
    m_total += length;
    return kZResultOK;
  }
  if (bytes) return m_target->write(bytes, length);
  // Zeros go through the target too, a block at a time.
  static const uint8_t kZeros[256] = {};
  ZResult r = kZResultOK;
  while (length > 0) {
    // 600 zeros go out as 256, 256 and 88.
    uint64_t part = length < sizeof kZeros ? length : sizeof kZeros;
    r = m_target->write(kZeros, part);
    if (r.failed()) return r;
    length -= part;
  }
  return r;
}

ZResult ZWriteByteBuffer::writeVarInt(int64_t value) {
  uint8_t encoded[10];
  uint32_t n = encodeVarInt(value, encoded);
  ZResult r = kZResultOK;
  for (uint32_t i = 0; i < n; ++i) {
    r = writeBytes(&encoded[i], 1);
    if (r.failed()) return r;
  }
  return r;
}

namespace {

// The UTF-8 form of the string's units. The C-string conversion cannot be
// used: it ends at the first zero character, which a string may contain.
bool utf8Of(const ZString* string, std::string& out) {
  const char16_t* units = string->characters();
  uint64_t n = string->length();
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // out may already hold the text before the bad unit; the caller must discard it.
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

// Converts before writing anything, so a rejected string leaves the buffer untouched. The prefix
// counts UTF-8 bytes, not units, and a null string is written like an empty one, as a zero length
// alone.
ZResult ZWriteByteBuffer::writeString(const ZString* string) {
  std::string text;
  // A lone surrogate has no UTF-8 form.
  if (string && !utf8Of(string, text)) return kZResultInvalidArguments;
  ZResult r = writeVarInt(static_cast<int64_t>(text.size()));
  if (r.failed() || text.empty()) return r;
  return writeBytes(text.data(), text.size());
}

// Null data is written as a zero length, the same as empty data.
ZResult ZWriteByteBuffer::writeData(const ZData* data) {
  uint64_t length = data ? data->length() : 0;
  ZResult r = writeVarInt(static_cast<int64_t>(length));
  if (r.failed() || length == 0) return r;
  return writeBytes(data->bytes(), length);
}

// Fetch the pointer again after a write, which may have moved the contents out of the inline
// buffer.
const uint8_t* ZWriteByteBuffer::bytes() const {
  return m_inline ? m_inlineBuffer : m_spilled->bytes();
}

uint64_t ZWriteByteBuffer::length() const {
  // m_total stops counting at the spill, so from then on only the spilled data knows the length.
  return m_inline ? m_total : m_spilled->length();
}
