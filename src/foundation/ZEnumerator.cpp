/*
 * The base walk is empty until a subclass overrides nextObject(); nextString() is built on that
 * override.
 */
#include "foundation/ZEnumerator.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZEnumerator);

bool ZEnumerator::nextObject(ZSmartPtr<ZObject>& out) {
  out = nullptr;
  return false;
}

bool ZEnumerator::nextString(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZObject> next;
  // An object of another class is used up by this step too.
  nextObject(next);
  out = next.cast<ZString>();
  return static_cast<bool>(out);
}
