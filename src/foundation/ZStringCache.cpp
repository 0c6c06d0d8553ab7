/*
 * Looks up strings by binary search over sorted constant addresses, kept in step with a parallel
 * array of strings. A miss builds the string and inserts address and string at the same index. The
 * search and the insertion share one lock, so two threads cannot both add the same constant.
 */
#include "foundation/ZStringCache.h"

#include <mutex>

namespace {

std::recursive_mutex gGuard;
ZStringCache* gShared = nullptr;

}  // namespace

ZStringCache* ZStringCache::shared() {
  std::lock_guard<std::recursive_mutex> lock(gGuard);
  if (!gShared) {
    gShared = new ZStringCache;
    pthread_mutex_init(&gShared->mutex, nullptr);
    ZMutableArray::create(gShared->strings);
  }
  return gShared;
}

void ZStringCache::destroyShared() {
  std::lock_guard<std::recursive_mutex> lock(gGuard);
  if (!gShared) return;
  gShared->strings = nullptr;
  pthread_mutex_destroy(&gShared->mutex);
  delete gShared;
  gShared = nullptr;
}

void ZStringCache::stringForLiteral(ZSmartPtr<ZString>& out, const char* literal) {
  pthread_mutex_lock(&mutex);
  auto key = reinterpret_cast<uintptr_t>(literal);
  // Signed, because high reaches -1 when the cache is empty or the key precedes the first.
  int64_t low = 0, high = static_cast<int64_t>(keys.count) - 1;
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    auto k = reinterpret_cast<uintptr_t>(keys[static_cast<uint64_t>(middle)]);
    if (k < key) {
      low = middle + 1;
    } else if (k > key) {
      high = middle - 1;
    } else {
      out = zCast<ZString>(strings->objectAtIndexUnretained(static_cast<uint64_t>(middle)));
      pthread_mutex_unlock(&mutex);
      return;
    }
  }
  ZSmartPtr<ZString> s;
  ZString::stringWithLiteral(s, literal);
  // A null string is not recorded, so the next request tries again.
  if (s) {
    // The first larger key's index: adding 20 to keys 10, 30 ends with high 0, giving 1.
    auto index = static_cast<uint64_t>(high + 1);
    if (index == keys.count) {
      keys.append(const_cast<char*>(literal));
      strings->addObject(s);
    } else {
      keys.insertAt(index, const_cast<char*>(literal));
      strings->insertObjectAtIndex(s, index);
    }
  }
  out = s;
  pthread_mutex_unlock(&mutex);
}
