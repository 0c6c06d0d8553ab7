// The byte stream through which the RDP engine reads and writes every PDU: a
// buffer, a current position, the end of the meaningful bytes (length) and
// the size of the storage (capacity). Fields are little-endian unless an
// accessor says otherwise.
//
// The accessors are inline pointer arithmetic without checks, so that a
// reader pays one comparison per field: a reader tests remainingLength()
// before each field and fails when too few bytes remain; a writer sizes the
// stream for the whole PDU or calls reserveWrite() first. Debug builds
// assert that contract on every accessor.
//
// Threading: no lock. A stream belongs to one thread at a time; it may be
// handed to another thread between uses.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/ZObject.h"

class wStream : public ZObject {
  Z_DECLARE_CLASS(wStream, ZObject)

 public:
  // An empty stream: no storage, nothing owned. It can grow.
  wStream();
  // Zero-filled storage of size bytes, owned; length = capacity = size. When
  // the storage cannot be had the stream is empty (capacity 0).
  explicit wStream(size_t size);
  ~wStream() override;

  // A new stream over the caller's storage; it frees data when it is
  // destroyed only when owns is set (data then came from malloc, zAlloc or their kin).
  static void fromBuffer(ZSmartPtr<wStream>& out, uint8_t* data, size_t size, bool owns);

  // Makes capacity at least n (powers of two from 8, contents and position
  // index kept), then sets length to n. False, with nothing changed, when
  // the storage must grow but is borrowed or cannot be had.
  bool ensureCapacity(size_t n);
  // ensureCapacity(position index + n): n bytes can then be written here,
  // and length marks the end of that reserved area.
  bool reserveWrite(size_t n);

  uint8_t* buffer() const { return m_buffer; }
  uint8_t* pointer() const { return m_position; }
  size_t length() const { return m_length; }
  size_t capacity() const { return m_capacity; }
  bool ownsBuffer() const { return m_ownsBuffer; }

  size_t getPosition() const { return static_cast<size_t>(m_position - m_buffer); }
  void setPosition(size_t i) {
    assert(i <= m_capacity);
    m_position = m_buffer + i;
  }
  void seek(size_t n) {
    assert(n <= remainingCapacity());
    m_position += n;
  }
  void rewind(size_t n) {
    assert(n <= getPosition());
    m_position -= n;
  }
  // Zero when the position is already past length.
  size_t remainingLength() const {
    size_t at = getPosition();
    return at < m_length ? m_length - at : 0;
  }
  size_t remainingCapacity() const { return m_capacity - getPosition(); }
  void sealLength() { m_length = getPosition(); }
  void setLength(size_t n) {
    assert(n <= m_capacity);
    m_length = n;
  }

  uint8_t readU8() { return byteAt(take(1), 0); }
  uint16_t readU16() { return static_cast<uint16_t>(readLE(take(2), 2)); }
  uint32_t readU32() { return static_cast<uint32_t>(readLE(take(4), 4)); }
  uint64_t readU64() { return readLE(take(8), 8); }
  uint16_t readU16BE() { return static_cast<uint16_t>(readBE(take(2), 2)); }
  uint32_t readU32BE() { return static_cast<uint32_t>(readBE(take(4), 4)); }
  void readBytes(void* destination, size_t n) {
    if (n) std::memcpy(destination, take(n), n);
  }

  void writeU8(uint8_t v) { writeLE(put(1), v, 1); }
  void writeU16(uint16_t v) { writeLE(put(2), v, 2); }
  void writeU32(uint32_t v) { writeLE(put(4), v, 4); }
  void writeU64(uint64_t v) { writeLE(put(8), v, 8); }
  void writeU16BE(uint16_t v) { writeBE(put(2), v, 2); }
  void writeU32BE(uint32_t v) { writeBE(put(4), v, 4); }
  void writeBytes(const void* source, size_t n) {
    if (n) std::memcpy(put(n), source, n);
  }
  void zero(size_t n) {
    if (n) std::memset(put(n), 0, n);
  }

 private:
  uint8_t* take(size_t n) {
    assert(n <= remainingLength());
    uint8_t* at = m_position;
    m_position += n;
    return at;
  }
  uint8_t* put(size_t n) {
    assert(n <= remainingCapacity());
    uint8_t* at = m_position;
    m_position += n;
    return at;
  }
  // Fields are stored and loaded as bytes of this type rather than as
  // char: char may alias the stream's own members, so every field would
  // make the compiler store and reload the position; this type may not,
  // and a run of fields keeps the position in a register.
  enum class Byte : uint8_t {};
  static uint8_t byteAt(const uint8_t* at, size_t i) {
    return static_cast<uint8_t>(reinterpret_cast<const Byte*>(at)[i]);
  }
  static uint64_t readLE(const uint8_t* at, size_t width) {
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = v << 8 | byteAt(at, i);
    return v;
  }
  static uint64_t readBE(const uint8_t* at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | byteAt(at, i);
    return v;
  }
  static void writeLE(uint8_t* at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) reinterpret_cast<Byte*>(at)[i] = static_cast<Byte>(v >> (8 * i));
  }
  static void writeBE(uint8_t* at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i)
      reinterpret_cast<Byte*>(at)[i] = static_cast<Byte>(v >> (8 * (width - 1 - i)));
  }

  uint8_t* m_buffer = nullptr;
  uint8_t* m_position = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
  bool m_ownsBuffer = false;
};
