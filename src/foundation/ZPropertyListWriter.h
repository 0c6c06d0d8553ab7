// Writes one tree of strings, numbers, dates, data, arrays, sets and
// dictionaries as a "bplist00" binary property list, sharing equal strings,
// numbers, dates and data. Numbers are shared only with numbers of the same
// kind and value bits, so -1 and the largest unsigned 64-bit number, or 0.0
// and -0.0, stay apart.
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

  ZResult collect(const ZObject* object, bool share, int32_t depth);
  ZResult writeObject(const ZObject* object);
  ZResult writeBytes(const void* bytes, uint64_t length);
  ZResult writeMarkerWithCount(uint8_t kind, uint64_t count);
  ZResult writeInteger(uint64_t value);
  ZResult writeReference(const ZObject* object);

  ZSmartPtr<ZOutputStream> m_stream;
  uint8_t m_trailer[32] = {};
  int64_t m_written = 0;
  ZU32Vector m_offsets{ZVectorGrowPowersOfTwo};
  uint32_t m_refSize = 1;
  std::vector<ZSmartPtr<ZObject>> m_objects;
  // Strings, numbers, dates and data by value; containers by identity.
  std::unordered_map<const ZObject*, uint32_t, UniqueHash, UniqueEqual> m_unique;
  std::unordered_map<const ZObject*, uint32_t> m_index;
};
