// A plain box for an integer size handed through property
// transactions (tile sizes). It does not animate: a
// transaction sets it at once.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZGLZIntSizeValue : public ZObject {
  Z_DECLARE_CLASS(ZGLZIntSizeValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLZIntSizeValue>& out, const ZIntSize& size);

  const ZIntSize& size() const { return m_size; }

 private:
  explicit ZGLZIntSizeValue(const ZIntSize& size) : m_size(size) {}

  const ZIntSize m_size;
};
