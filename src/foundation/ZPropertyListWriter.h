// Writes one tree of strings, numbers, dates, data, arrays, sets and
// dictionaries as a "bplist00" binary property list, sharing equal strings,
// numbers, dates and data. Numbers are shared only with numbers of the same
// kind and value bits, so -1 and the largest unsigned 64-bit number, or 0.0
// and -0.0, stay apart.
//
// Threading: one write on one thread. Holds the data it appends to.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

class ZMutableData;

class ZPropertyListWriter : public ZObject {
  Z_DECLARE_CLASS(ZPropertyListWriter, ZObject)

 public:
  explicit ZPropertyListWriter(ZMutableData* destination);
  ~ZPropertyListWriter() override;

  // Appends one complete property list: 0, or -1 for an object of a class
  // property lists cannot hold (or a tree nested deeper than the reader
  // accepts).
  ZResult write(const ZObject* object, bool share);

 private:
  struct UniqueHash {
    size_t operator()(const ZObject* o) const;
  };
  struct UniqueEqual {
    bool operator()(const ZObject* a, const ZObject* b) const;
  };

  ZResult collect(const ZObject* object, bool share, int32_t depth);
  ZResult writeObject(const ZObject* object);
  void writeBytes(const void* bytes, uint64_t length);
  void writeMarkerWithCount(uint8_t kind, uint64_t count);
  void writeInteger(uint64_t value);
  void writeReference(const ZObject* object);

  ZSmartPtr<ZMutableData> m_destination;
  uint8_t m_trailer[32] = {};
  int64_t m_written = 0;
  ZU32Vector m_offsets{ZVectorGrowPowersOfTwo};
  uint32_t m_refSize = 1;
  std::vector<ZSmartPtr<ZObject>> m_objects;
  // Strings, numbers, dates and data by value; containers by identity.
  std::unordered_map<const ZObject*, uint32_t, UniqueHash, UniqueEqual> m_unique;
  std::unordered_map<const ZObject*, uint32_t> m_index;
};
