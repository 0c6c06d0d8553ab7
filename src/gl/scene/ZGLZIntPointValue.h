// A plain box for an integer point (64-bit x and y) handed through property
// transactions (a cursor's hot spot). It does not animate: a transaction
// sets it at once.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZGLZIntPointValue : public ZObject {
  Z_DECLARE_CLASS(ZGLZIntPointValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLZIntPointValue>& out, const ZIntPoint& point);

  const ZIntPoint& point() const { return m_point; }

 private:
  explicit ZGLZIntPointValue(const ZIntPoint& point) : m_point(point) {}

  const ZIntPoint m_point;
};
