// ZSet, an unordered collection of distinct non-null objects on one
// ZHashTable, and ZMutableSet, its changeable form. Members are matched by
// their own hash() and isEqual(); a missing member is not an error.
//
// Threading: no lock inside; a set must not change while an enumerator walks
// it. Owners guard sets shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZEnumerator.h"
#include "foundation/ZHashTable.h"
#include "foundation/ZObject.h"

class ZArray;
class ZMutableArray;

class ZSet : public ZObject {
  Z_DECLARE_CLASS(ZSet, ZObject)

 public:
  ZSet() = default;

  static void setWithObject(ZSmartPtr<ZSet>& out, ZObject* object);
  static void initWithObjects(ZSmartPtr<ZSet>& out, ZObject* const* objects, uint64_t count);

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  virtual void allObjects(ZSmartPtr<ZMutableArray>& out) const;
  virtual uint64_t count() const;
  virtual void objectEnumerator(ZSmartPtr<ZEnumerator>& out) const;
  // The stored member equal to object, or null.
  virtual void member(ZSmartPtr<ZObject>& out, const ZObject* object) const;
  virtual bool containsObject(const ZObject* object) const;

  const ZHashTable& table() const { return m_table; }

 protected:
  ZHashTable m_table;
};

class ZMutableSet : public ZSet {
  Z_DECLARE_CLASS(ZMutableSet, ZSet)

 public:
  static void set(ZSmartPtr<ZMutableSet>& out);
  static void initWithObject(ZSmartPtr<ZMutableSet>& out, ZObject* object);
  // The given objects up to the first null after the first one.
  template <class... More>
  static void initWithObjectList(ZSmartPtr<ZMutableSet>& out, ZObject* first, More... more) {
    set(out);
    ZObject* objects[] = {first, static_cast<ZObject*>(more)..., nullptr};
    for (ZObject* object : objects) {
      if (!object) break;
      out->addObject(object);
    }
  }

  // An equal member is replaced by the new object; the count stays.
  void addObject(ZObject* object);
  void removeObject(const ZObject* object);
  void removeAllObjects();
  // Null adds nothing.
  void unionSet(const ZSet* other);
  void addObjectsFromArray(const ZArray* array);
};

class ZSetEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZSetEnumerator, ZEnumerator)

 public:
  explicit ZSetEnumerator(const ZSet* set);
  bool nextObject(ZSmartPtr<ZObject>& out) override;

 private:
  ZSmartPtr<ZSet> m_set;
  ZHashTableIterator m_walk;
};
