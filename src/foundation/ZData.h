// Data objects: ZData, the abstract immutable view of bytes; ZConstData, an
// immutable block that owns or borrows its bytes; ZMutableData, a growable
// buffer on ZByteStorage. Range operations do not check their ranges:
// callers keep location + length within the length.
//
// Threading: no lock inside. Immutable data may be read from any thread; a
// mutable data object belongs to one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZVector.h"

class ZConstData;
class ZMutableData;

// Option of rangeOfBytes: match at the range's start or end only.
enum : uint32_t { kZDataSearchAnchored = 2 };

class ZData : public ZObject {
  Z_DECLARE_CLASS(ZData, ZObject)

 public:
  // A ZConstData holding a copy; null bytes or length 0 give an empty object.
  static void dataWithBytes(ZSmartPtr<ZData>& out, const void* bytes, uint64_t length);
  // The whole file as a ZMutableData, or null when it cannot be read.
  static void dataWithContentsOfFile(ZSmartPtr<ZMutableData>& out, const char* path);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  // A new ZConstData with a copy of the bytes.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // A new ZMutableData with a copy of the bytes.
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  // The first byte, or null when the object holds no bytes.
  virtual const uint8_t* bytes() const = 0;
  // Copies the first min(length, own length) bytes; null copies nothing.
  virtual void getBytes(void* destination, uint64_t length) const;
  // A new ZConstData with a copy of the range.
  virtual void subdataWithRange(ZSmartPtr<ZConstData>& out, uint64_t location,
                                uint64_t length) const;
  virtual uint64_t length() const = 0;

  // Searches the needle inside the range; {ZNotFound, 0} when absent.
  ZRange rangeOfBytes(const void* needle, uint64_t count, uint32_t options, uint64_t location,
                      uint64_t length) const;
  ZRange rangeOfData(const ZData* needle, uint32_t options, uint64_t location,
                     uint64_t length) const;
  // Two lower-case hexadecimal digits per byte.
  void hexString(ZSmartPtr<ZString>& out) const;
};

class ZConstData : public ZData {
  Z_DECLARE_CLASS(ZConstData, ZData)

 public:
  // Takes the bytes as they are: borrowed ones are never freed here, owned
  // ones must come from zAlloc.
  ZConstData(const uint8_t* bytes, uint64_t length, bool borrowed);
  ~ZConstData() override;

  // Over the caller's bytes, borrowed unless freeWhenDone (then they must
  // come from zAlloc); null or length 0 give an empty object.
  static void dataWithBytesNoCopy(ZSmartPtr<ZConstData>& out, void* bytes, uint64_t length,
                                  bool freeWhenDone);

  const uint8_t* bytes() const override { return m_bytes; }
  uint64_t length() const override { return m_length; }

 private:
  bool m_borrowed;
  const uint8_t* m_bytes;
  uint64_t m_length;
};

class ZMutableData : public ZData {
  Z_DECLARE_CLASS(ZMutableData, ZData)

 public:
  ZMutableData() : m_storage(ZVectorGrowPowersOfTwo) {}

  static void data(ZSmartPtr<ZMutableData>& out);
  // Empty, with storage for exactly n bytes.
  static void dataWithCapacity(ZSmartPtr<ZMutableData>& out, uint64_t n);
  // n zero bytes.
  static void dataWithLength(ZSmartPtr<ZMutableData>& out, uint64_t n);
  static void dataWithBytes(ZSmartPtr<ZMutableData>& out, const void* bytes, uint64_t length);

  const uint8_t* bytes() const override { return m_storage.bytes; }
  uint64_t length() const override { return m_storage.length; }

  uint8_t* mutableBytes() { return m_storage.bytes; }
  // Bytes beyond the old length are not cleared.
  void setLength(uint64_t n) { m_storage.setLength(n); }
  void appendByte(uint8_t byte) { m_storage.appendBytes(&byte, 1); }
  void appendBytes(const void* bytes, uint64_t length);
  // Null or empty appends nothing.
  void appendData(const ZData* data);
  void replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes,
                           uint64_t count);
  void removeBytes(uint64_t location, uint64_t length);

  // Open to the owner, which may add ZVectorNeverShrink to keep a reused
  // buffer at its largest size.
  ZByteStorage& storage() { return m_storage; }

 private:
  ZByteStorage m_storage;
};
