// Writes one tree of strings, numbers, dates, data, arrays, sets and
// dictionaries as a "bplist00" binary property list, sharing equal strings,
// numbers, dates and data. Containers are never shared: each one is written,
// and every reference to a container names the last one equal to it. Numbers
// count as equal only when they are written alike (int, long long and
// unsigned int of one value are), so -1 and the largest unsigned 64-bit
// number, 0.5f and 0.5, or 0.0 and -0.0 stay apart, alone or inside
// containers.
//
// The bytes go out through an output stream as they are produced; a failed
// stream write ends the write with that result, the bytes before it
// written.
//
// Threading: one write on one thread. Holds the stream it writes to.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

class ZMutableData;
class ZOutputStream;

class ZPropertyListWriter : public ZObject {
  Z_DECLARE_CLASS(ZPropertyListWriter, ZObject)

 public:
  explicit ZPropertyListWriter(ZOutputStream* stream);
  // Appends to the data through a ZDataOutputStream.
  explicit ZPropertyListWriter(ZMutableData* destination);
  ~ZPropertyListWriter() override;

  // Writes one complete property list: 0, -1 for an object of a class
  // property lists cannot hold (or a tree nested deeper than the reader
  // accepts), -120 without a stream, or the stream's failure.
  ZResult write(const ZObject* object, bool share);

 private:
  struct UniqueHash {
    size_t operator()(const ZObject* o) const;
  };
  struct UniqueEqual {
    bool operator()(const ZObject* a, const ZObject* b) const;
  };
  struct KeyHash {
    size_t operator()(const std::vector<uint64_t>& key) const;
  };
  struct Known {
    ZSmartPtr<ZObject> object;
    uint32_t equalClass;
  };

  ZResult collect(const ZObject* object, bool share, int32_t depth);
  ZResult writeObject(const ZObject* object);
  ZResult writeBytes(const void* bytes, uint64_t length);
  ZResult writeMarkerWithCount(uint8_t kind, uint64_t count);
  ZResult writeInteger(uint64_t value);
  ZResult writeReference(const ZObject* object);
  uint32_t equalClass(const ZObject* object);

  ZSmartPtr<ZOutputStream> m_stream;
  uint8_t m_trailer[32] = {};
  int64_t m_written = 0;
  ZU32Vector m_offsets{ZVectorGrowPowersOfTwo};
  uint32_t m_refSize = 1;
  std::vector<ZSmartPtr<ZObject>> m_objects;
  // Objects are sorted into classes of equal ones: strings, numbers, dates
  // and data by value, a container by its kind and its contents' classes.
  std::unordered_map<const ZObject*, uint32_t, UniqueHash, UniqueEqual> m_leafClasses;
  std::unordered_map<std::vector<uint64_t>, uint32_t, KeyHash> m_containerClasses;
  std::unordered_map<const ZObject*, Known> m_known;
  // For each class, the number of its last object in m_objects.
  std::vector<uint32_t> m_classNumbers;
};
