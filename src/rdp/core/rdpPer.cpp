/*
 * Encodes and decodes single PER fields, which callers chain on one stream to form a PDU. Readers
 * check the remaining bytes before they take them, and writers check room for the whole field
 * before its first byte. The variable length field is the shared base: the integer, object
 * identifier and octet string readers begin with per_read_length, and the string writers emit
 * per_write_length before their content.
 */
#include "rdp/core/rdpPer.h"

#include <cstring>

#include "rdp/compat/wStream.h"

namespace {

bool readByte(wStream& s, uint8_t& value) {
  if (s.remainingLength() < 1) return false;
  value = s.readU8();
  return true;
}

bool writeByte(wStream& s, uint8_t value) {
  if (s.remainingCapacity() < 1) return false;
  s.writeU8(value);
  return true;
}

// Must agree with the branch in per_write_length, because the string writers reserve room by this
// size.
size_t lengthSize(uint16_t length) { return length < 0x80 ? 1 : 2; }

}  // namespace

bool per_read_length(wStream& s, uint16_t& length) {
  uint8_t first = 0;
  if (!readByte(s, first)) return false;
  if (!(first & 0x80)) {
    length = first;
    return true;
  }
  // The top bit of the first byte announces a second one and is masked off: 81 02 gives 0x0102, or
  // 258.
  uint8_t second = 0;
  if (!readByte(s, second)) return false;
  length = uint16_t((first & 0x7F) << 8 | second);
  return true;
}

bool per_write_length(wStream& s, uint16_t length) {
  // The two-byte form spends its top bit as the marker, which leaves 15 bits for the length.
  if (length > 0x7FFF || s.remainingCapacity() < lengthSize(length)) return false;
  if (length < 0x80) {
    s.writeU8(uint8_t(length));
  } else {
    s.writeU16BE(uint16_t(length | 0x8000));
  }
  return true;
}

bool per_read_choice(wStream& s, uint8_t& choice) { return readByte(s, choice); }
bool per_write_choice(wStream& s, uint8_t choice) { return writeByte(s, choice); }
bool per_write_selection(wStream& s, uint8_t selection) { return writeByte(s, selection); }
bool per_read_number_of_sets(wStream& s, uint8_t& number) { return readByte(s, number); }
bool per_write_number_of_sets(wStream& s, uint8_t number) { return writeByte(s, number); }

bool per_read_enumerated(wStream& s, uint8_t& enumerated, uint8_t count) {
  // The value is stored before the range check, so the output has changed even when the answer is
  // false; a count of 0 refuses each value.
  return readByte(s, enumerated) && enumerated < count;
}

bool per_write_enumerated(wStream& s, uint8_t enumerated) { return writeByte(s, enumerated); }

bool per_write_padding(wStream& s, size_t length) {
  if (s.remainingCapacity() < length) return false;
  s.zero(length);
  return true;
}

bool per_read_integer(wStream& s, uint32_t& integer) {
  uint16_t length = 0;
  if (!per_read_length(s, length) || (length != 1 && length != 2) ||
      s.remainingLength() < length)
    return false;
  integer = length == 1 ? s.readU8() : s.readU16BE();
  return true;
}

bool per_write_integer(wStream& s, uint32_t integer) {
  // No three-byte form is written: 300 becomes 02 01 2C, and 0x10000 goes straight to 04 00 01 00
  // 00.
  const size_t size = integer <= 0xFF ? 1 : integer <= 0xFFFF ? 2 : 4;
  if (s.remainingCapacity() < 1 + size) return false;
  s.writeU8(uint8_t(size));
  if (size == 1) {
    s.writeU8(uint8_t(integer));
  } else if (size == 2) {
    s.writeU16BE(uint16_t(integer));
  } else {
    s.writeU32BE(integer);
  }
  return true;
}

bool per_read_integer16(wStream& s, uint16_t& integer, uint16_t minimum) {
  if (s.remainingLength() < 2) return false;
  // Added in 32 bits so the overflow shows: FF FF with a minimum of 1 gives 65536 and is refused,
  // not wrapped to 0.
  const uint32_t value = uint32_t(s.readU16BE()) + minimum;
  if (value > 0xFFFF) return false;
  integer = uint16_t(value);
  return true;
}

bool per_write_integer16(wStream& s, uint16_t integer, uint16_t minimum) {
  if (integer < minimum || s.remainingCapacity() < 2) return false;
  s.writeU16BE(uint16_t(integer - minimum));
  return true;
}

bool per_read_object_identifier(wStream& s, const uint8_t expected[6]) {
  uint16_t length = 0;
  if (!per_read_length(s, length) || length != 5 || s.remainingLength() < 5) return false;
  uint8_t arcs[6];
  const uint8_t first = s.readU8();
  // The first two arcs share a byte, a nibble each, which is why the writer refuses either above
  // 15. Arcs {0, 0, 20, 124, 0, 1} travel as 05 00 14 7C 00 01.
  arcs[0] = first >> 4;
  arcs[1] = first & 0x0F;
  s.readBytes(arcs + 2, 4);
  return std::memcmp(arcs, expected, 6) == 0;
}

bool per_write_object_identifier(wStream& s, const uint8_t oid[6]) {
  if (s.remainingCapacity() < 6 || oid[0] > 0x0F || oid[1] > 0x0F) return false;
  s.writeU8(5);
  s.writeU8(uint8_t(oid[0] << 4 | oid[1]));
  s.writeBytes(oid + 2, 4);
  return true;
}

bool per_read_octet_string(wStream& s, const uint8_t* expected, uint16_t length,
                           uint16_t minimum) {
  uint16_t encoded = 0;
  // Testing length against minimum first keeps the subtraction from going negative.
  if (length < minimum || !per_read_length(s, encoded) || encoded != length - minimum ||
      s.remainingLength() < length)
    return false;
  const bool same = length == 0 || std::memcmp(s.pointer(), expected, length) == 0;
  // Steps over the octets even when they differ, so a mismatch leaves the position after the
  // field.
  s.seek(length);
  return same;
}

bool per_write_octet_string(wStream& s, const uint8_t* octets, uint16_t length, uint16_t minimum) {
  if (length < minimum) return false;
  const uint16_t encoded = uint16_t(length - minimum);
  if (encoded > 0x7FFF || s.remainingCapacity() < lengthSize(encoded) + length) return false;
  // Its result needs no check, since the line above has verified both the range and the room. Four
  // octets with a minimum of 4 are sent as length 0, then the octets.
  per_write_length(s, encoded);
  s.writeBytes(octets, length);
  return true;
}

bool per_write_numeric_string(wStream& s, const char* digits, uint16_t length, uint16_t minimum) {
  if (length < minimum) return false;
  const uint16_t encoded = uint16_t(length - minimum);
  const size_t bytes = (size_t(length) + 1) / 2;
  if (encoded > 0x7FFF || s.remainingCapacity() < lengthSize(encoded) + bytes) return false;
  per_write_length(s, encoded);
  // The remainder keeps each character within 0 to 9, so it fits its nibble. The digits "123" with
  // a minimum of 1 become 02 12 30.
  auto nibble = [](char c) { return uint8_t(unsigned(uint8_t(c) - '0') % 10); };
  for (size_t i = 0; i < length; i += 2) {
    const uint8_t high = nibble(digits[i]);
    const uint8_t low = i + 1 < length ? nibble(digits[i + 1]) : 0;
    s.writeU8(uint8_t(high << 4 | low));
  }
  return true;
}
