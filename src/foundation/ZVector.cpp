/*
 * Does the storage work for the vector templates and ZByteStorage on untyped memory, with the
 * element size passed in. The wrappers hand their pointer, capacity and count over by reference.
 * replaceRange goes through resize whenever the count changes, and resize applies the flags'
 * policy before it sets the new count. reserve bypasses that policy, so the next resize may give
 * reserved room back.
 */
#include "foundation/ZVector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ZObject.h"

namespace zvector {
namespace {

// Aborts instead of wrapping: a wrapped product would allocate a small block that later moves
// overrun.
size_t byteSize(uint64_t n, size_t elementSize) {
  // A size that cannot be represented is the same as running out of memory.
  if (elementSize && n > SIZE_MAX / elementSize) std::abort();
  return static_cast<size_t>(n) * elementSize;
}

void reallocate(void*& items, uint64_t& capacity, uint64_t n, size_t elementSize) {
  items = zRealloc(items, byteSize(n, elementSize));
  capacity = n;
}

}  // namespace

void resize(void*& items, uint64_t& capacity, uint64_t& count, uint8_t flags, uint64_t n,
            size_t elementSize) {
  // p becomes the smallest power of two, at least 8, that holds n. With capacity 64, n = 17 gives
  // p = 32, not below half, so nothing changes; n = 16 gives p = 16 and the storage shrinks to 16.
  if (flags & ZVectorGrowPowersOfTwo) {
    uint64_t p = 8;
    while (p < n) {
      // Doubling 2^63 would wrap p to 0 and the loop would never end.
      if (p > UINT64_MAX / 2) std::abort();
      p *= 2;
    }
    bool shrink = !(flags & ZVectorNeverShrink) && p < capacity / 2;
    if (capacity < n || shrink) reallocate(items, capacity, p, elementSize);
  } else if (n > 0) {
    reallocate(items, capacity, n, elementSize);
  } else {
    zFreeIfSet(items);
    items = nullptr;
    capacity = 0;
  }
  count = n;
}

void reserve(void*& items, uint64_t& capacity, uint64_t n, size_t elementSize) {
  if (capacity < n) reallocate(items, capacity, n, elementSize);
}

void replaceRange(void*& items, uint64_t& capacity, uint64_t& count, uint8_t flags,
                  uint64_t offset, uint64_t removeCount, const void* source,
                  uint64_t insertCount, size_t elementSize) {
  // Reads items at each call, so addresses taken after resize point into the new storage.
  auto at = [&](uint64_t index) { return static_cast<char*>(items) + index * elementSize; };
  // A source inside the storage would move with a reallocation or under the
  // tail's shift while the range grows: it is copied out first.
  void* held = nullptr;
  if (source && insertCount > removeCount && items) {
    const auto from = reinterpret_cast<uintptr_t>(source);
    const auto start = reinterpret_cast<uintptr_t>(items);
    if (from >= start && from - start < byteSize(capacity, elementSize)) {
      held = zAlloc(byteSize(insertCount, elementSize));
      std::memcpy(held, source, byteSize(insertCount, elementSize));
      source = held;
    }
  }
  // When shrinking, the tail must move down before resize, which may cut off the bytes it came
  // from. Replacing 3 bytes at 1 of "abcdef" with "Q" writes Q, moves "ef" from 4 to 2 and sets
  // the count to 4.
  if (insertCount < removeCount) {
    if (insertCount > 0 && source)
      std::memmove(at(offset), source, byteSize(insertCount, elementSize));
    uint64_t tail = count - removeCount - offset;
    if (tail > 0)
      std::memmove(at(offset + insertCount), at(offset + removeCount),
                   byteSize(tail, elementSize));
    resize(items, capacity, count, flags, count + insertCount - removeCount, elementSize);
    return;
  }
  // When growing, resize comes first to make room for the tail. Equal counts skip this and only
  // overwrite. A null source leaves the opened gap for the caller to fill.
  if (insertCount != removeCount) {
    uint64_t oldCount = count;
    resize(items, capacity, count, flags, count + insertCount - removeCount, elementSize);
    uint64_t tail = oldCount - removeCount - offset;
    if (tail > 0)
      std::memmove(at(offset + insertCount), at(offset + removeCount),
                   byteSize(tail, elementSize));
  }
  if (source && insertCount > 0)
    std::memmove(at(offset), source, byteSize(insertCount, elementSize));
  zFreeIfSet(held);
}

void release(void*& items, uint64_t& capacity, uint64_t& count) {
  zFreeIfSet(items);
  items = nullptr;
  capacity = 0;
  count = 0;
}

}  // namespace zvector

// Each object may be listed only once, since every non-null entry is deleted.
void ZPtrVector::destroyOwned() {
  for (uint64_t i = 0; i < count; ++i)
    if (items[i]) delete items[i];
  zFreeIfSet(items);
  items = nullptr;
  capacity = 0;
  count = 0;
}

ZByteStorage::ZByteStorage(const ZByteStorage& other) : flags(other.flags) {
  // An empty source gives null storage, even if it had reserved capacity.
  if (other.length == 0) return;
  bytes = static_cast<uint8_t*>(zAlloc(other.length));
  std::memcpy(bytes, other.bytes, other.length);
  capacity = length = other.length;
}

ZByteStorage::~ZByteStorage() { zFreeIfSet(bytes); }

// The pointer travels through a void* local and is stored back, because resize may move or free
// the storage.
void ZByteStorage::setLength(uint64_t n) {
  void* p = bytes;
  zvector::resize(p, capacity, length, flags, n, 1);
  bytes = static_cast<uint8_t*>(p);
}

void ZByteStorage::reserve(uint64_t n) {
  void* p = bytes;
  zvector::reserve(p, capacity, n, 1);
  bytes = static_cast<uint8_t*>(p);
}

void ZByteStorage::replaceBytes(uint64_t offset, uint64_t removeCount, const void* source,
                                uint64_t insertCount) {
  void* p = bytes;
  zvector::replaceRange(p, capacity, length, flags, offset, removeCount, source, insertCount, 1);
  bytes = static_cast<uint8_t*>(p);
}
