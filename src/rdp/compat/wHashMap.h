// A chained hash map of pointer-sized keys and values with optional clone
// and free callbacks: the surface and codec tables of the RDP graphics.
// Chains grow at their heads; the bucket count follows the element count
// (rehash to an odd count that passes a small-primes test).
//
// Threading: a synchronized map may be used from any thread (its critical
// section); clone callbacks run before the lock is taken, free callbacks
// under it. An unsynchronized map belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rdp/compat/CompatCriticalSection.h"

class wHashMap {
 public:
  using HashFn = uint32_t (*)(const void* key);
  using CompareFn = bool (*)(const void* a, const void* b);
  using CloneFn = void* (*)(const void* item);
  using FreeFn = void (*)(void* item);

  // 64 buckets; the hash is the key's word shifted right by 4, keys and
  // values compare as words; no clone or free callbacks. Null when the
  // buckets cannot be had.
  static wHashMap* create(bool synchronized);
  // Frees every entry through the free callbacks, then the map.
  void destroy();

  // -1 for a null key or value, a clone that failed or no memory; else 0.
  // An equal key's entry takes the new words, freeing the stored key and
  // value (through their callbacks) only where the word differs.
  int put(void* key, void* value);
  void* get(const void* key);
  // Frees the entry's key and value through their callbacks; false when
  // absent.
  bool remove(const void* key);
  // 0 for an empty map (out untouched); else a new array of every key
  // (bucket order, each chain from its head) the caller frees with free(),
  // and the count; -1 without memory.
  long getKeys(void*** out);
  size_t count();
  size_t bucketCount();

  HashFn hash = nullptr;
  CompareFn keyCompare = nullptr;
  CompareFn valueCompare = nullptr;
  CloneFn keyClone = nullptr;
  CloneFn valueClone = nullptr;
  FreeFn keyFree = nullptr;
  FreeFn valueFree = nullptr;

 private:
  struct Node {
    void* key;
    void* value;
    Node* next;
  };
  wHashMap() = default;
  void lock();
  void unlock();
  void rehashTo(size_t buckets);
  static size_t nextBucketCount(size_t count);

  bool m_synchronized = false;
  CRITICAL_SECTION m_lock;
  size_t m_bucketCount = 0;
  size_t m_count = 0;
  float m_idealRatio = 3.0f;
  float m_lowerThreshold = 0.0f;
  float m_upperThreshold = 15.0f;
  Node** m_buckets = nullptr;
};
