// ZValue: an immutable boxed fixed-size record (a pointer, a range or a
// geometry record) named by its type-encoding text. The byte count is the one
// given at creation, never one computed from the text.
//
// Threading: immutable, may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZVector.h"

class ZValue : public ZObject {
  Z_DECLARE_CLASS(ZValue, ZObject)

 public:
  // Copies the bytes and the encoding text with its terminating zero.
  ZValue(const void* bytes, size_t count, const char* encoding);
  ZValue(const ZByteStorage& bytes, const ZByteStorage& encoding);

  static void valueWithBytes(ZSmartPtr<ZValue>& out, const void* bytes, size_t count,
                             const char* encoding);
  static void valueWithPointer(ZSmartPtr<ZValue>& out, const void* pointer);
  static void valueWithRange(ZSmartPtr<ZValue>& out, const ZRange& range);
  static void valueWithPoint(ZSmartPtr<ZValue>& out, const ZPoint& point);
  static void valueWithSize(ZSmartPtr<ZValue>& out, const ZSize& size);
  static void valueWithRect(ZSmartPtr<ZValue>& out, const ZRect& rect);
  static void valueWithIntPoint(ZSmartPtr<ZValue>& out, const ZIntPoint& point);
  static void valueWithIntSize(ZSmartPtr<ZValue>& out, const ZIntSize& size);
  static void valueWithIntRect(ZSmartPtr<ZValue>& out, const ZIntRect& rect);

  // The getters read the leading bytes as the record without looking at the
  // encoding; ask only for the record the value was made with.
  void* pointerValue() const;
  ZRange rangeValue() const;
  ZPoint pointValue() const;
  ZSize sizeValue() const;
  ZRect rectValue() const;
  ZIntPoint intPointValue() const;
  ZIntSize intSizeValue() const;
  ZIntRect intRectValue() const;

  const char* typeEncoding() const;
  uint64_t byteCount() const { return m_bytes.length; }
  // Copies all bytes into buffer, which holds at least byteCount() bytes.
  void getValue(void* buffer) const;

  // The size in bytes that one type encoding describes, or -1 when the text
  // is not exactly one valid type.
  static int64_t sizeOfEncoding(const char* encoding);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;

 private:
  template <class T>
  T read() const;

  ZByteStorage m_bytes;
  ZByteStorage m_encoding;
};
