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
#include <endian.h>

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

  uint8_t readU8() { return *take(1); }
  uint16_t readU16() { return le16toh(load<uint16_t>(take(2))); }
  uint32_t readU32() { return le32toh(load<uint32_t>(take(4))); }
  uint64_t readU64() { return le64toh(load<uint64_t>(take(8))); }
  uint16_t readU16BE() { return be16toh(load<uint16_t>(take(2))); }
  uint32_t readU32BE() { return be32toh(load<uint32_t>(take(4))); }
  void readBytes(void* destination, size_t n) {
    if (n) std::memcpy(destination, take(n), n);
  }

  void writeU8(uint8_t v) { *put(1) = v; }
  void writeU16(uint16_t v) { store(put(2), htole16(v)); }
  void writeU32(uint32_t v) { store(put(4), htole32(v)); }
  void writeU64(uint64_t v) { store(put(8), htole64(v)); }
  void writeU16BE(uint16_t v) { store(put(2), htobe16(v)); }
  void writeU32BE(uint32_t v) { store(put(4), htobe32(v)); }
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
  template <class T>
  static T load(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  template <class T>
  static void store(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
  }

  uint8_t* m_buffer = nullptr;
  uint8_t* m_position = nullptr;
  size_t m_length = 0;
  size_t m_capacity = 0;
  bool m_ownsBuffer = false;
};
