// ZArray, the ordered collection of objects, and ZMutableArray, its
// changeable form; their enumerators and ZArrayIterator, the stack record
// for loops. An array holds one reference to each element; elements are
// never null. Operations do not check indexes or ranges: callers test the
// count first.
//
// Threading: no lock inside; an array shared between threads is guarded by
// its owner, or handed over as an immutable ZArray that nobody changes.
#pragma once

#include <cstdint>

#include "foundation/ZEnumerator.h"
#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZSelector.h"
#include "foundation/ZVector.h"

class ZString;
class ZNumber;
class ZDictionary;
class ZMutableArray;
// Classes of other subsystems with a typed step below.
class ZSocket;
class ZSocketAddress;
class HVPLayer;
class ZMediaType;

// Negative when a sorts before b, 0 when equal, positive when after.
using ZComparator = ZSelectorReturning<int64_t, ZObject*, ZObject*>;
using ZPredicate = ZSelectorReturning<bool, ZObject*>;
using ZCompareFunction = int64_t (*)(ZObject* a, ZObject* b, void* context);

// Options of indexOfObjectInSortedRange; the first bit set decides.
enum : uint32_t {
  kZBinarySearchingFirstEqual = 0x100,
  kZBinarySearchingLastEqual = 0x200,
  kZBinarySearchingInsertionIndex = 0x400,
};

class ZArray : public ZObject {
  Z_DECLARE_CLASS(ZArray, ZObject)

 public:
  ZArray();
  ~ZArray() override;

  static void createEmpty(ZSmartPtr<ZArray>& out);
  static void arrayWithObject(ZSmartPtr<ZArray>& out, ZObject* object);
  static void arrayWithObjectRef(ZSmartPtr<ZArray>& out, ZObject& object);
  static void arrayWithArray(ZSmartPtr<ZArray>& out, const ZArray* array);
  static void initWithObjects(ZSmartPtr<ZArray>& out, ZObject* const* objects, uint64_t count);
  // arrayWithObject under its other name.
  static void arrayWithObject2(ZSmartPtr<ZArray>& out, ZObject* object) {
    arrayWithObject(out, object);
  }
  // The objects in the order given; a null one ends the list, as in a
  // nil-terminated list.
  template <class... More>
  static void arrayWithObjects(ZSmartPtr<ZArray>& out, ZObject* first, More&&... more) {
    ZObject* const objects[] = {first, static_cast<ZObject*>(more)...};
    uint64_t n = 0;
    while (n < sizeof...(More) + 1 && objects[n]) ++n;
    initWithObjects(out, objects, n);
  }

  bool isEqual(const ZObject* other) const override;
  uint64_t hash() const override;
  void description(ZSmartPtr<ZString>& out) const override;
  // A new immutable ZArray with the same elements.
  void copy(ZSmartPtr<ZObject>& out) const override;
  // A new ZMutableArray with the same elements.
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  virtual void objectEnumerator(ZSmartPtr<ZEnumerator>& out) const;
  virtual void objectAtIndex(ZSmartPtr<ZObject>& out, uint64_t index) const;
  virtual ZObject* objectAtIndexUnretained(uint64_t index) const;
  virtual void firstObject(ZSmartPtr<ZObject>& out) const;
  virtual void lastObject(ZSmartPtr<ZObject>& out) const;
  virtual uint64_t count() const;
  // First index whose element isEqual the object, else ZNotFound.
  virtual uint64_t indexOfObject(const ZObject* object) const;
  // ZNotFound also for an empty or overflowing range.
  virtual uint64_t indexOfObjectInRange(const ZObject* object, uint64_t location,
                                        uint64_t length) const;
  virtual bool containsObject(const ZObject* object) const;
  // Each element's description, the separator between two.
  virtual void componentsJoinedByString(ZSmartPtr<ZString>& out, const ZString* separator) const;
  // Binary search of a range sorted by the comparator, with the
  // kZBinarySearching* options; ZNotFound when no option bit is set.
  virtual uint64_t indexOfObjectInSortedRange(ZObject* object, uint64_t location,
                                              uint64_t length, uint32_t options,
                                              ZComparator* comparator) const;
  virtual bool isSortedUsingComparator(ZComparator* comparator) const;
  // Stops at the first false; an empty array passes.
  virtual bool allObjectsPass(ZPredicate* predicate) const;

  // firstObject / lastObject cast to ZString; the array must not be empty.
  void firstString(ZSmartPtr<ZString>& out) const;
  void mutableArrayCopy(ZSmartPtr<ZMutableArray>& out) const;

 protected:
  explicit ZArray(uint8_t flags);
  void appendRetained(ZObject* object);

  ZPtrVector m_elements;
};

class ZMutableArrayEnumerator;

class ZMutableArray : public ZArray {
  Z_DECLARE_CLASS(ZMutableArray, ZArray)

 public:
  ZMutableArray();
  ~ZMutableArray() override;

  static void create(ZSmartPtr<ZMutableArray>& out);
  static void arrayWithObject(ZSmartPtr<ZMutableArray>& out, ZObject* object);
  static void arrayWithArray(ZSmartPtr<ZMutableArray>& out, const ZArray* array);

  // A registered enumerator: it follows appends and removals, and keeps the
  // content it had when an insertion happens.
  void objectEnumerator(ZSmartPtr<ZEnumerator>& out) const override;

  virtual void addObject(ZObject* object);
  // Null adds nothing.
  virtual void addObjectsFromArray(const ZArray* array);
  virtual void insertObjectAtIndex(ZObject* object, uint64_t index);
  virtual void removeObjectAtIndex(uint64_t index);
  // Removes every element equal to the object.
  virtual void removeObject(ZObject* object);
  virtual void removeAllObjects();
  virtual void removeFirstObject();
  virtual void removeLastObject();
  virtual void removeObjectsInRange(uint64_t location, uint64_t length);
  virtual void replaceObjectAtIndex(uint64_t index, ZObject* object);
  virtual void exchangeObjectAtIndex(uint64_t index1, uint64_t index2);
  // Unstable in-place sorts.
  virtual void sortUsingFunction(ZCompareFunction function);
  virtual void sortUsingComparator(ZComparator* comparator);
  // Removes the elements for which the predicate answers false.
  virtual void filterUsingPredicate(ZPredicate* predicate);

 private:
  friend class ZMutableArrayEnumerator;

  template <class Compare>
  void quickSort(Compare compare);
  void detachEnumerators();
  void unregisterEnumerator(ZMutableArrayEnumerator* enumerator);

  // Registered enumerators, not retained; exactly sized.
  ZVector<ZMutableArrayEnumerator*> m_enumerators;
};

class ZArrayEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZArrayEnumerator, ZEnumerator)

 public:
  explicit ZArrayEnumerator(const ZArray* array) : m_array(const_cast<ZArray*>(array)) {}
  bool nextObject(ZSmartPtr<ZObject>& out) override;

 private:
  uint64_t m_index = 0;
  ZSmartPtr<ZArray> m_array;
};

class ZMutableArrayEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZMutableArrayEnumerator, ZEnumerator)

 public:
  explicit ZMutableArrayEnumerator(ZMutableArray* array);
  ~ZMutableArrayEnumerator() override;
  // Reads the array's count on every call.
  bool nextObject(ZSmartPtr<ZObject>& out) override;

 private:
  friend class ZMutableArray;

  uint64_t m_index = 0;
  ZSmartPtr<ZArray> m_array;
  bool m_registered = false;
};

// A loop over an array on the caller's stack. The typed steps keep the
// element last returned as current and answer it cast to their class, or
// null at the end or for an element of another class, so a loop on a typed
// step stops at the first element of another class.
struct ZArrayIterator {
  int64_t index = 0;
  ZSmartPtr<ZArray> array;
  ZSmartPtr<ZObject> current;

  explicit ZArrayIterator(const ZArray* a) : array(const_cast<ZArray*>(a)) {}

  // The next element, retained, or null at the end; answers whether out
  // holds an element.
  bool next(ZSmartPtr<ZObject>& out);
  bool nextString(ZSmartPtr<ZString>& out);
  bool nextAsString(ZSmartPtr<ZString>& out) { return nextString(out); }
  bool nextDictionary(ZSmartPtr<ZDictionary>& out);
  bool nextNumber(ZSmartPtr<ZNumber>& out);
  // Steps to classes of other subsystems, defined beside those classes.
  bool nextSocket(ZSmartPtr<ZSocket>& out);
  bool nextSocketAddress(ZSmartPtr<ZSocketAddress>& out);
  bool nextHVPLayer(ZSmartPtr<HVPLayer>& out);
  bool nextMediaType(ZSmartPtr<ZMediaType>& out);
  // Releases current and the array.
  void destroy();

  // The typed step for any class; other subsystems add their own steps
  // through it.
  template <class T>
  bool nextAs(ZSmartPtr<T>& out) {
    ZSmartPtr<ZObject> element;
    next(element);
    current = element;
    out = element.template cast<T>();
    return static_cast<bool>(out);
  }
};
using ZArrayCursor = ZArrayIterator;

// The last element cast to ZString; the array must not be empty.
void arrayLastString(ZSmartPtr<ZString>& out, const ZArray* array);
// copy of the object cast to ZArray.
void copyAsArray(ZSmartPtr<ZArray>& out, const ZObject* object);
