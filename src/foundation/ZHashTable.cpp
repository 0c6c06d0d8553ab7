/*
 * Keeps entries as singly linked nodes hung from an array of buckets, each node holding its key's
 * hash and a retain on key and value. Lookup, insertion and removal pick a chain by hash modulo
 * the bucket count and compare stored hashes before they call isEqual(). An insertion can end in a
 * rehash, which relinks the same nodes and leaves retain counts alone. The iterator retains
 * nothing and remembers a node and a bucket number, so it relies on the table staying unchanged
 * between steps.
 */
#include "foundation/ZHashTable.h"

#include "foundation/ZObject.h"

namespace {

constexpr uint64_t kInitialBuckets = 8;

void releaseNode(ZHashNode* node) {
  if (node->value) node->value->release();
  node->key->release();
  zFree(node);
}

}  // namespace

ZHashTable::ZHashTable() {
  buckets.setCount(kInitialBuckets);
  for (uint64_t i = 0; i < kInitialBuckets; ++i) buckets[i] = nullptr;
}

ZHashTable::~ZHashTable() { freeNodes(); }

ZHashNode* ZHashTable::find(const ZObject* key) const {
  if (!key || buckets.count == 0) return nullptr;
  uint64_t h = key->hash();
  for (ZHashNode* node = head(h % buckets.count); node; node = node->next)
    if (node->hash == h && node->key->isEqual(key)) return node;
  return nullptr;
}

void ZHashTable::set(ZObject* key, ZObject* value, bool replaceKey) {
  if (!key) return;
  if (buckets.count == 0) removeAll();
  uint64_t h = key->hash();
  // link is the address of the pointer that leads to the current node, either the bucket slot or
  // the previous node's next. A new node can then be appended through it whether the chain is
  // empty or not.
  ZHashNode** link = reinterpret_cast<ZHashNode**>(&buckets[h % buckets.count]);
  while (*link) {
    ZHashNode* node = *link;
    if (node->hash == h && node->key->isEqual(key)) {
      // Retained before the old value is released, so storing the same object again cannot drop
      // its last count in between.
      if (value) value->retain();
      ZObject* oldValue = node->value;
      node->value = value;
      ZObject* oldKey = nullptr;
      if (replaceKey) {
        key->retain();
        oldKey = node->key;
        node->key = key;
      }
      // Released last: either may hold the last count on the caller's key.
      if (oldValue) oldValue->release();
      if (oldKey) oldKey->release();
      break;
    }
    link = &node->next;
  }
  if (!*link) {
    auto* node = static_cast<ZHashNode*>(zAlloc(sizeof(ZHashNode)));
    key->retain();
    if (value) value->retain();
    *node = ZHashNode{nullptr, h, key, value};
    *link = node;
    ++count;
  }
  // With 8 buckets the limit is 8 * 75 / 100 = 6, so the seventh entry doubles the table to 16.
  if (buckets.count * loadFactor / 100 < count) rehash(buckets.count * 2);
}

void ZHashTable::remove(const ZObject* key) {
  if (!key || buckets.count == 0) return;
  uint64_t h = key->hash();
  ZHashNode** link = reinterpret_cast<ZHashNode**>(&buckets[h % buckets.count]);
  for (; *link; link = &(*link)->next) {
    ZHashNode* node = *link;
    if (node->hash == h && node->key->isEqual(key)) {
      *link = node->next;
      // The node is unlinked and uncounted before its release, which may run code that looks at
      // the table.
      --count;
      releaseNode(node);
      return;
    }
  }
}

void ZHashTable::removeAll() {
  freeNodes();
  buckets.setCount(0);
  buckets.setCount(kInitialBuckets);
  for (uint64_t i = 0; i < kInitialBuckets; ++i) buckets[i] = nullptr;
  loadFactor = 75;
  count = 0;
}

uint64_t ZHashTable::nthSmallestHash(uint64_t n) const {
  // The clamp keeps n - 1 inside the 16 slots below.
  n = n < 1 ? 1 : (n > 16 ? 16 : n);
  uint64_t smallest[16];  // ascending
  uint64_t kept = 0;
  for (uint64_t b = 0; b < buckets.count; ++b) {
    for (ZHashNode* node = head(b); node; node = node->next) {
      uint64_t h = node->hash;
      // For n = 2 and hashes 9, 4, 7 the array goes {9}, {4, 9}, {4, 7}, and the answer is 7.
      if (kept == n && h >= smallest[n - 1]) continue;
      uint64_t i = kept < n ? kept++ : n - 1;
      for (; i > 0 && smallest[i - 1] > h; --i) smallest[i] = smallest[i - 1];
      smallest[i] = h;
    }
  }
  return kept < n ? UINT64_MAX : smallest[n - 1];
}

void ZHashTable::freeNodes() {
  // Take every chain out of the table first: a release may run code that
  // looks at the table.
  for (uint64_t b = 0; b < buckets.count; ++b) {
    ZHashNode* chain = head(b);
    buckets[b] = nullptr;
    // Free the chain from its last node back to its first.
    ZHashNode* reversed = nullptr;
    while (chain) {
      ZHashNode* next = chain->next;
      chain->next = reversed;
      reversed = chain;
      chain = next;
    }
    while (reversed) {
      ZHashNode* next = reversed->next;
      releaseNode(reversed);
      reversed = next;
    }
  }
  count = 0;
}

void ZHashTable::rehash(uint64_t n) {
  ZPtrArrayStorage fresh(0);
  fresh.setCount(n);
  for (uint64_t i = 0; i < n; ++i) fresh[i] = nullptr;
  for (uint64_t b = 0; b < buckets.count; ++b) {
    ZHashNode* node = head(b);
    while (node) {
      ZHashNode* next = node->next;
      uint64_t target = node->hash % n;
      // Pushing at the front changes the order within a chain. Going from 8 to 16 buckets, a chain
      // of hashes 3, 11, 19 becomes 19, 3 in bucket 3 and 11 in bucket 11.
      node->next = static_cast<ZHashNode*>(fresh[target]);
      fresh[target] = node;
      node = next;
    }
  }
  buckets.setCount(n);
  for (uint64_t i = 0; i < n; ++i) buckets[i] = fresh[i];
}

ZHashNode* ZHashTableIterator::nextNode() {
  if (node && node->next) {
    node = node->next;
    return node;
  }
  node = nullptr;
  int64_t n = static_cast<int64_t>(table->bucketCount());
  while (bucket < n) {
    // bucket starts at -1, so the first step lands on bucket 0. At the end it stays equal to n,
    // which keeps later calls answering null.
    ++bucket;
    if (bucket < n && table->head(static_cast<uint64_t>(bucket))) {
      node = table->head(static_cast<uint64_t>(bucket));
      return node;
    }
  }
  return nullptr;
}

ZObject* ZHashTableIterator::next(ZObject** value) {
  ZHashNode* n = nextNode();
  if (value) *value = n ? n->value : nullptr;
  return n ? n->key : nullptr;
}
