// The toolkit's boxed boolean, for boolean properties that must not
// animate (a number would). A plain value.
//
// Threading: immutable after creation; any thread.
#pragma once

#include "foundation/ZObject.h"

class ZGLBoolValue : public ZObject {
  Z_DECLARE_CLASS(ZGLBoolValue, ZObject)

 public:
  static void create(ZSmartPtr<ZGLBoolValue>& out, bool value);

  bool value() const { return m_value; }

 private:
  explicit ZGLBoolValue(bool value) : m_value(value) {}

  const bool m_value;
};
