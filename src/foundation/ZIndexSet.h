// ZIndexSet: a set of unsigned 64-bit indexes kept as sorted ranges (a
// selection of many consecutive rows costs one range); ZMutableIndexSet is
// its changeable form. Ranges of length 0 hold no index and every query
// skips them; a set made empty by a constructor holds the one range {0, 0}.
//
// Threading: no lock inside; owners guard shared index sets.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZRange.h"
#include "foundation/ZVector.h"

class ZIndexSet : public ZObject {
  Z_DECLARE_CLASS(ZIndexSet, ZObject)

 public:
  ZIndexSet();
  ZIndexSet(uint64_t location, uint64_t length);
  explicit ZIndexSet(const ZIndexSet* other);

  static void indexSet(ZSmartPtr<ZIndexSet>& out);
  static void indexSetWithIndex(ZSmartPtr<ZIndexSet>& out, uint64_t index);
  // Stored as given, even with length 0.
  static void indexSetWithIndexesInRange(ZSmartPtr<ZIndexSet>& out, uint64_t location,
                                         uint64_t length);
  static void initWithIndexSet(ZSmartPtr<ZIndexSet>& out, const ZIndexSet* other);

  void description(ZSmartPtr<ZString>& out) const override;

  // Same stored ranges, position by position.
  virtual bool isEqualToIndexSet(const ZIndexSet* other) const;
  virtual uint64_t count() const;
  virtual uint64_t firstIndex() const;
  virtual uint64_t lastIndex() const;
  // Copies indexes in ascending order into buffer (capacity entries). With a
  // range, only indexes inside it are copied and the range is moved past the
  // last index copied. Answers the number copied.
  virtual uint64_t getIndexes(uint64_t* buffer, uint64_t capacity, ZRange* range) const;
  // True also for length 0.
  virtual bool containsIndexesInRange(uint64_t location, uint64_t length) const;
  virtual bool containsIndexes(const ZIndexSet* other) const;
  virtual bool containsIndex(uint64_t index) const;
  virtual uint64_t indexGreaterThanIndex(uint64_t index) const;
  virtual uint64_t indexGreaterThanOrEqualToIndex(uint64_t index) const;
  virtual uint64_t indexLessThanIndex(uint64_t index) const;
  virtual uint64_t indexLessThanOrEqualToIndex(uint64_t index) const;
  virtual bool intersectsIndexesInRange(uint64_t location, uint64_t length) const;

  uint64_t rangeCount() const { return m_ranges.count; }
  ZRange rangeAtIndex(uint64_t i) const { return m_ranges[i]; }

 protected:
  ZRangeVector m_ranges{ZVectorGrowPowersOfTwo};
};

class ZMutableIndexSet : public ZIndexSet {
  Z_DECLARE_CLASS(ZMutableIndexSet, ZIndexSet)

 public:
  using ZIndexSet::ZIndexSet;

  static void indexSet(ZSmartPtr<ZMutableIndexSet>& out);
  static void indexSetWithIndex(ZSmartPtr<ZMutableIndexSet>& out, uint64_t index);
  static void indexSetWithRange(ZSmartPtr<ZMutableIndexSet>& out, uint64_t location,
                                uint64_t length);
  static void initWithIndexSet(ZSmartPtr<ZMutableIndexSet>& out, const ZIndexSet* other);

  // Merges with every range the new one overlaps or touches.
  virtual void addIndexesInRange(uint64_t location, uint64_t length);
  virtual void addIndexes(const ZIndexSet* other);
  virtual void addIndex(uint64_t index);
  // Leaves no range at all.
  virtual void removeAllIndexes();
  virtual void removeIndexesInRange(uint64_t location, uint64_t length);
  virtual void removeIndexes(const ZIndexSet* other);
  virtual void removeIndex(uint64_t index);
  // A positive delta opens a gap at start; a negative one removes the
  // indexes from start + delta to start - 1 and closes the gap. Indexes that
  // would move below 0 or past the largest index are dropped. Ranges that
  // come to touch stay separate.
  virtual void shiftIndexesStartingAtIndex(uint64_t start, int64_t delta);
};
