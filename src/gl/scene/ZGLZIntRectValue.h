// A plain box for an integer rectangle handed through property transactions
// (source and dirty rectangles). It does not animate: a transaction sets it
// at once.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZGLZIntRectValue : public ZObject {
  Z_DECLARE_CLASS(ZGLZIntRectValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLZIntRectValue>& out, const ZIntRect& rect);

  const ZIntRect& rect() const { return m_rect; }

 private:
  explicit ZGLZIntRectValue(const ZIntRect& rect) : m_rect(rect) {}

  const ZIntRect m_rect;
};
