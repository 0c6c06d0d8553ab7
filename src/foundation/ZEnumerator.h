// ZEnumerator: the abstract one-pass walker that every collection hands out.
// Each call to nextObject answers the next object, or null once the walk is
// over.
//
// Threading: an enumerator belongs to one user; the collection it walks must
// not change under it unless the collection says otherwise.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZEnumerator : public ZObject {
  Z_DECLARE_CLASS(ZEnumerator, ZObject)

 public:
  // Stores the next object (retained) into out; null at the end. Answers
  // whether out holds an object.
  virtual bool nextObject(ZSmartPtr<ZObject>& out);

  // The next object cast to ZString; null at the end or for another class.
  bool nextString(ZSmartPtr<ZString>& out);
};
