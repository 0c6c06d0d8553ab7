/*
 * Encodes and decodes BER fields at the position of a stream: a tag, a length of one to three
 * bytes, then for small types the value. Many of the functions go through readTagged() and
 * writeTagged(), which rest on ber_read_length() and ber_write_length(). The stream's accessors
 * only assert, so room or remaining bytes are compared before the stream is touched. Writers do so
 * for all they are about to write, so that a 0 result means nothing was written; a reader that
 * fails may already have moved past the tag.
 */
#include "rdp/core/rdpBer.h"

#include "foundation/ZLog.h"
#include "rdp/compat/wStream.h"

namespace {

constexpr const char* kTag = "ber";
constexpr uint8_t kClassApplication = 0x40;
constexpr uint8_t kClassContext = 0x80;
constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kTagBoolean = 0x01;
constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagEnumerated = 0x0A;
constexpr uint8_t kTagSequence = 0x30;

// 0x7F takes one byte, 0x80 two (81 80) and 0x100 three (82 01 00). Lengths above 0xFFFF also
// answer 3, so writers test that limit themselves.
size_t lengthFieldSize(size_t length) { return length < 0x80 ? 1 : length < 0x100 ? 2 : 3; }

// Reads one tag byte that must equal expected, then the length.
bool readTagged(wStream& s, uint8_t expected, size_t& length) {
  // The tag byte is consumed even when it differs, so a caller cannot try another tag from the
  // same position without setting it back.
  if (s.remainingLength() < 1 || s.readU8() != expected) return false;
  return ber_read_length(s, length);
}

// Writes one tag byte and the length field: 0 when they do not fit.
size_t writeTagged(wStream& s, uint8_t tag, size_t length) {
  if (length > 0xFFFF || s.remainingCapacity() < 1 + lengthFieldSize(length)) return 0;
  s.writeU8(tag);
  return 1 + ber_write_length(s, length);
}

// The top bit of the first value byte is the sign in BER, hence the step at 0x80: 127 takes one
// byte, 128 two (00 80).
size_t integerValueSize(uint32_t value) {
  return value < 0x80 ? 1 : value < 0x8000 ? 2 : value < 0x800000 ? 3 : 4;
}

}  // namespace

bool ber_read_length(wStream& s, size_t& length) {
  if (s.remainingLength() < 1) return false;
  const uint8_t first = s.readU8();
  if (!(first & 0x80)) {
    length = first;
    return true;
  }
  const size_t count = first & 0x7F;
  // A count of 0 is the indefinite form (0x80), which has no length to return; counts above 2 are
  // refused too.
  if ((count != 1 && count != 2) || s.remainingLength() < count) return false;
  length = count == 1 ? s.readU8() : s.readU16BE();
  return true;
}

size_t ber_write_length(wStream& s, size_t length) {
  const size_t size = lengthFieldSize(length);
  if (length > 0xFFFF || s.remainingCapacity() < size) return 0;
  if (size == 1) {
    s.writeU8(uint8_t(length));
  } else if (size == 2) {
    s.writeU8(0x81);
    s.writeU8(uint8_t(length));
  } else {
    s.writeU8(0x82);
    s.writeU16BE(uint16_t(length));
  }
  return size;
}

bool ber_read_application_tag(wStream& s, uint8_t tag, size_t& length) {
  // Low bits 0x1F mean that the number follows in its own byte, which leaves the short form up to
  // 30: tag 3 is 63, tag 101 is 7F 65.
  if (tag > 30) {
    if (s.remainingLength() < 2 || s.readU8() != (kClassApplication | kConstructed | 0x1F) ||
        s.readU8() != tag)
      return false;
    return ber_read_length(s, length);
  }
  return readTagged(s, kClassApplication | kConstructed | tag, length);
}

size_t ber_write_application_tag(wStream& s, uint8_t tag, size_t length) {
  if (tag <= 30) return writeTagged(s, kClassApplication | kConstructed | tag, length);
  if (length > 0xFFFF || s.remainingCapacity() < 2 + lengthFieldSize(length)) return 0;
  s.writeU8(kClassApplication | kConstructed | 0x1F);
  s.writeU8(tag);
  return 2 + ber_write_length(s, length);
}

bool ber_read_contextual_tag(wStream& s, uint8_t tag, size_t& length, bool constructed) {
  const uint8_t expected = kClassContext | (constructed ? kConstructed : 0) | (tag & 0x1F);
  if (s.remainingLength() < 1) return false;
  // Looks without consuming, so that a caller can test for an optional field and go on with
  // another tag at the same position. After a match, a bad length leaves the tag consumed.
  if (*s.pointer() != expected) return false;
  s.seek(1);
  if (!ber_read_length(s, length)) return false;
  return true;
}

size_t ber_write_contextual_tag(wStream& s, uint8_t tag, size_t length, bool constructed) {
  return writeTagged(s, kClassContext | (constructed ? kConstructed : 0) | (tag & 0x1F), length);
}

bool ber_read_sequence_tag(wStream& s, size_t& length) {
  return readTagged(s, kTagSequence, length);
}

size_t ber_write_sequence_tag(wStream& s, size_t length) {
  return writeTagged(s, kTagSequence, length);
}

bool ber_read_enumerated(wStream& s, uint8_t& enumerated, uint8_t count) {
  size_t length = 0;
  if (!readTagged(s, kTagEnumerated, length) || length != 1 || s.remainingLength() < 1)
    return false;
  enumerated = s.readU8();
  return enumerated < count;
}

size_t ber_write_enumerated(wStream& s, uint8_t enumerated) {
  if (s.remainingCapacity() < 3) return 0;
  s.writeU8(kTagEnumerated);
  s.writeU8(1);
  s.writeU8(enumerated);
  return 3;
}

bool ber_read_bit_string(wStream& s, size_t& length, uint8_t& padding) {
  if (!readTagged(s, kTagBitString, length) || s.remainingLength() < 1) return false;
  // length counts this byte as well as the bits that follow it.
  padding = s.readU8();
  return true;
}

bool ber_read_octet_string_tag(wStream& s, size_t& length) {
  return readTagged(s, kTagOctetString, length);
}

size_t ber_write_octet_string_tag(wStream& s, size_t length) {
  return writeTagged(s, kTagOctetString, length);
}

size_t ber_write_octet_string(wStream& s, const void* octets, size_t length) {
  // The limit comes first, so the sum cannot overflow; counting the content here keeps a header
  // from going out without its octets.
  if (length > 0xFFFF || s.remainingCapacity() < 1 + lengthFieldSize(length) + length) return 0;
  const size_t header = writeTagged(s, kTagOctetString, length);
  s.writeBytes(octets, length);
  return header + length;
}

bool ber_read_BOOL(wStream& s, bool& value) {
  size_t length = 0;
  if (!readTagged(s, kTagBoolean, length) || length != 1 || s.remainingLength() < 1)
    return false;
  value = s.readU8() != 0;
  return true;
}

size_t ber_write_BOOL(wStream& s, bool value) {
  if (s.remainingCapacity() < 3) return 0;
  s.writeU8(kTagBoolean);
  s.writeU8(1);
  s.writeU8(value ? 0xFF : 0x00);
  return 3;
}

bool ber_read_integer(wStream& s, uint32_t* value) {
  size_t length = 0;
  if (!readTagged(s, kTagInteger, length)) return false;
  if (length == 0 || length > 4) {
    if (length == 8) {
      zLog(kTag, nullptr, 1, "ber_read_integer: should implement reading an 8 bytes integer");
    } else {
      zLog(kTag, nullptr, 1, "ber_read_integer: should implement reading an integer with length=%zu",
           length);
    }
    return false;
  }
  if (s.remainingLength() < length) return false;
  uint32_t result = 0;
  // Big-endian and unsigned: 01 00 gives 256, and FF gives 255 rather than -1.
  for (size_t i = 0; i < length; ++i) result = result << 8 | s.readU8();
  if (value) *value = result;
  return true;
}

bool ber_read_integer_length(wStream& s, size_t& length) {
  return readTagged(s, kTagInteger, length);
}

size_t ber_write_integer(wStream& s, uint32_t value) {
  const size_t size = integerValueSize(value);
  if (s.remainingCapacity() < 2 + size) return 0;
  s.writeU8(kTagInteger);
  s.writeU8(uint8_t(size));
  for (size_t i = size; i-- > 0;) s.writeU8(uint8_t(value >> (8 * i)));
  return 2 + size;
}

size_t ber_sizeof_integer(uint32_t value) { return 2 + integerValueSize(value); }

size_t ber_sizeof_header(size_t length) { return 1 + lengthFieldSize(length); }

// A content of 200 bytes gives 200 + 1 + 2 = 203.
size_t ber_sizeof_tagged(size_t length) { return length + ber_sizeof_header(length); }
