// Plain growable arrays embedded by value in the objects that own them: no
// virtual operations, no reference count, no lock. Bit 0 of the flags grows
// the storage in powers of two from 8 (shrinking only below half the
// capacity), bit 1 never shrinks it; without bit 0 the storage has exactly
// the size in use. Vectors never retain or release their elements.
//
// Threading: none of its own; the owner's lock guards a vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

class ZObject;
struct ZRange;

enum : uint8_t {
  ZVectorGrowPowersOfTwo = 1,
  ZVectorNeverShrink = 2,
};

namespace zvector {
// The element-size-generic operations behind every instance. Indexes and
// counts are the caller's responsibility, as for every vector operation; a
// source may lie inside the vector's own storage.
void resize(void*& items, uint64_t& capacity, uint64_t& count, uint8_t flags, uint64_t n,
            size_t elementSize);
void reserve(void*& items, uint64_t& capacity, uint64_t n, size_t elementSize);
void replaceRange(void*& items, uint64_t& capacity, uint64_t& count, uint8_t flags,
                  uint64_t offset, uint64_t removeCount, const void* source,
                  uint64_t insertCount, size_t elementSize);
void release(void*& items, uint64_t& capacity, uint64_t& count);
}  // namespace zvector

template <class T>
struct ZVector {
  T* items = nullptr;
  uint64_t capacity = 0;
  uint64_t count = 0;
  uint8_t flags = 0;

  ZVector() = default;
  explicit ZVector(uint8_t initialFlags) : flags(initialFlags) {}
  ZVector(const ZVector&) = delete;
  ZVector& operator=(const ZVector&) = delete;
  ZVector(ZVector&& other) noexcept { swap(other); }
  ZVector& operator=(ZVector&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~ZVector() { clear(); }

  void resize(uint64_t n) {
    void* p = items;
    zvector::resize(p, capacity, count, flags, n, sizeof(T));
    items = static_cast<T*>(p);
  }
  void insertAt(uint64_t index, const T& element) {
    T copy = element;  // element may live inside the storage that moves
    replaceRange(index, 0, &copy, 1);
  }
  void removeAt(uint64_t index) { replaceRange(index, 1, nullptr, 0); }
  void append(const T& element) { insertAt(count, element); }
  void replaceRange(uint64_t offset, uint64_t removeCount, const T* source,
                    uint64_t insertCount) {
    void* p = items;
    zvector::replaceRange(p, capacity, count, flags, offset, removeCount, source, insertCount,
                          sizeof(T));
    items = static_cast<T*>(p);
  }
  // The 16-bit instance's name for replaceRange.
  void replaceUInt16(uint64_t location, uint64_t length, const uint16_t* units, uint64_t n)
    requires std::is_same_v<T, uint16_t>
  {
    replaceRange(location, length, units, n);
  }
  // Frees the storage; the elements are the owner's business.
  void clear() {
    void* p = items;
    zvector::release(p, capacity, count);
    items = nullptr;
  }
  void swap(ZVector& other) {
    std::swap(items, other.items);
    std::swap(capacity, other.capacity);
    std::swap(count, other.count);
    std::swap(flags, other.flags);
  }

  T& operator[](uint64_t index) { return items[index]; }
  const T& operator[](uint64_t index) const { return items[index]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
};

// Object pointers: collection storage and callback lists.
struct ZPtrVector : ZVector<ZObject*> {
  using ZVector::ZVector;
  // Deletes every non-null element through its deleting destructor, whatever
  // its count, then frees the storage. Only for owners of the elements.
  void destroyOwned();
};

// Plain pointers or 64-bit words: hash-table buckets and pointer lists.
struct ZPtrArrayStorage : ZVector<void*> {
  using ZVector::ZVector;
  void setCount(uint64_t n) { resize(n); }
};

using ZU32Vector = ZVector<uint32_t>;
using ZU16Vector = ZVector<uint16_t>;
using ZRangeVector = ZVector<ZRange>;

// Bytes, the storage of mutable data objects and the buffers built on them.
struct ZByteStorage {
  uint8_t* bytes = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;
  uint8_t flags = 0;

  ZByteStorage() = default;
  explicit ZByteStorage(uint8_t initialFlags) : flags(initialFlags) {}
  // Copies the flags and exactly the source's bytes (capacity = length).
  ZByteStorage(const ZByteStorage& other);
  ZByteStorage& operator=(const ZByteStorage&) = delete;
  ~ZByteStorage();

  void setLength(uint64_t n);
  void reserve(uint64_t n);
  void replaceBytes(uint64_t offset, uint64_t removeCount, const void* source,
                    uint64_t insertCount);
  void appendBytes(const void* source, uint64_t n) {
    // Bytes that fit go straight in: small appends (text built a piece at a
    // time) would otherwise each go through the general replace.
    if (source && n != 0 && n <= capacity - length) {
      std::memmove(bytes + length, source, size_t(n));
      length += n;
      return;
    }
    replaceBytes(length, 0, source, n);
  }
};
