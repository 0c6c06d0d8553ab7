// A uniform location boxed as an object: the value type of an effect
// code's typed-names dictionary, through which the Metal backend learns
// where each uniform lives.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"
#include "gl/scene/ZGLUniformLocation.h"

class ZGLUniformValue : public ZObject {
  Z_DECLARE_CLASS(ZGLUniformValue, ZObject)

 public:
  // All three fields copied.
  static void create(ZSmartPtr<ZGLUniformValue>& out, const ZGLUniformLocation& location);

  const ZGLUniformLocation& location() const { return m_location; }

 private:
  explicit ZGLUniformValue(const ZGLUniformLocation& location) : m_location(location) {}

  const ZGLUniformLocation m_location;
};
