// ZHashTable: the chained hash table under every dictionary and set. Keys
// are hashed once through their own hash() and matched through isEqual();
// the bucket count is a power of two from 8 and doubles once the table holds
// more than 75 entries per 100 buckets. It never shrinks on removal.
//
// Enumeration order: buckets from index 0, each chain from its first node.
// Every walk over a dictionary or set uses this order.
//
// Threading: none inside; the owning collection's user guards it.
#pragma once

#include <cstdint>

#include "foundation/ZVector.h"

class ZObject;

// One entry. A set's nodes leave value null.
struct ZHashNode {
  ZHashNode* next;
  uint64_t hash;
  ZObject* key;    // retained
  ZObject* value;  // retained, or null in a set
};

struct ZHashTable {
  ZPtrArrayStorage buckets{ZVectorGrowPowersOfTwo};
  uint64_t count = 0;
  uint64_t loadFactor = 75;

  ZHashTable();
  ZHashTable(const ZHashTable&) = delete;
  ZHashTable& operator=(const ZHashTable&) = delete;
  ~ZHashTable();

  uint64_t bucketCount() const { return buckets.count; }
  ZHashNode* head(uint64_t bucket) const { return static_cast<ZHashNode*>(buckets[bucket]); }

  // The node whose key is equal to key, or null.
  ZHashNode* find(const ZObject* key) const;
  // Stores value under key (both retained). On an equal key the node keeps
  // its key object unless replaceKey is set, and takes the new value.
  void set(ZObject* key, ZObject* value, bool replaceKey);
  // set with the value first, keeping the key object of an equal key.
  void setObjectForKey(ZObject* value, ZObject* key) { set(key, value, false); }
  // Removes the entry with an equal key, if any.
  void remove(const ZObject* key);
  // Frees every node; 8 buckets, load factor 75, count 0.
  void removeAll();
  // The state of a new table, under its other name: removeAll.
  void init() { removeAll(); }
  // The n-th smallest key hash, repeats counted, or UINT64_MAX when the table
  // holds fewer than n entries; n is 1 to 16. It picks the same entries
  // whatever the bucket order, for the hash of a whole collection.
  uint64_t nthSmallestHash(uint64_t n) const;

 private:
  void rehash(uint64_t n);
  void freeNodes();
};

// A walk over a bare table in enumeration order. Answers borrowed pointers;
// the table must not change during the walk.
struct ZHashTableIterator {
  const ZHashTable* table = nullptr;
  ZHashNode* node = nullptr;
  int64_t bucket = -1;

  explicit ZHashTableIterator(const ZHashTable* t) : table(t) {}
  // The next node, or null at the end (and on every call after).
  ZHashNode* nextNode();
  // The next key (and its value when asked), or null at the end.
  ZObject* next(ZObject** value = nullptr);
};
