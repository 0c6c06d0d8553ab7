/*
 * Stores pointer-sized keys and values in an array of linked chains, picked by hash modulo the
 * bucket count. A put clones first, then under the lock either updates the equal key's node or
 * adds one at the chain's head, and may rehash. Set the callbacks before the first put: stored
 * nodes stay in the bucket that the hash of that time chose.
 */
#include "rdp/compat/wHashMap.h"

#include <cstdlib>
#include <new>

namespace {

// Dropping the low 4 bits keeps 16-byte aligned pointers from crowding into every sixteenth
// bucket; 0x150 hashes to 21.
uint32_t wordHash(const void* key) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 4);
}
bool wordsEqual(const void* a, const void* b) { return a == b; }

// Expects an odd n. Only divisors up to 49 are tried, so a product of larger primes passes too,
// such as 2809, which is 53 times 53.
bool passesPrimeTest(size_t n) {
  for (size_t d = 3; d <= 49; d += 2) {
    if (n == d) return true;
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace

wHashMap* wHashMap::create(bool synchronized) {
  auto* map = new wHashMap();
  map->m_synchronized = synchronized;
  map->m_bucketCount = 64;
  map->m_buckets = static_cast<Node**>(std::calloc(map->m_bucketCount, sizeof(Node*)));
  if (!map->m_buckets || (synchronized && !InitializeCriticalSectionAndSpinCount(&map->m_lock, 4000))) {
    std::free(map->m_buckets);
    delete map;
    return nullptr;
  }
  map->hash = wordHash;
  map->keyCompare = wordsEqual;
  map->valueCompare = wordsEqual;
  return map;
}

void wHashMap::destroy() {
  for (size_t b = 0; b < m_bucketCount; ++b) {
    for (Node* node = m_buckets[b]; node;) {
      Node* next = node->next;
      if (keyFree) keyFree(node->key);
      if (valueFree) valueFree(node->value);
      delete node;
      node = next;
    }
  }
  if (m_synchronized) DeleteCriticalSection(&m_lock);
  std::free(m_buckets);
  delete this;
}

void wHashMap::lock() {
  if (m_synchronized) EnterCriticalSection(&m_lock);
}

void wHashMap::unlock() {
  if (m_synchronized) LeaveCriticalSection(&m_lock);
}

// For 961 elements the ratio gives 320, made odd as 321. Then 321, 323, 325, 327 and 329 each have
// a small divisor, so the answer is 331. Counts below 15 give 5.
size_t wHashMap::nextBucketCount(size_t count) {
  size_t n = count / 3;  // the ideal ratio, truncated
  if (n < 5) return 5;
  if (n % 2 == 0) n++;
  while (!passesPrimeTest(n)) n += 2;
  return n;
}

void wHashMap::rehashTo(size_t buckets) {
  if (buckets == m_bucketCount) return;
  auto* grown = static_cast<Node**>(std::calloc(buckets, sizeof(Node*)));
  // Without memory the old table stays in use; lookups still work, only over longer chains.
  if (!grown) return;
  for (size_t b = 0; b < m_bucketCount; ++b) {
    for (Node* node = m_buckets[b]; node;) {
      Node* next = node->next;
      size_t at = hash(node->key) % buckets;
      // Nodes are relinked, not copied, so this step cannot fail halfway. Pushing at the head can
      // reverse the order of nodes that share a chain.
      node->next = grown[at];
      grown[at] = node;
      node = next;
    }
  }
  std::free(m_buckets);
  m_buckets = grown;
  m_bucketCount = buckets;
}

int wHashMap::put(void* key, void* value) {
  if (!key || !value) return -1;
  void* newKey = key;
  void* newValue = value;
  if (keyClone && !(newKey = keyClone(key))) return -1;
  if (valueClone && !(newValue = valueClone(value))) {
    // Only a clone made here is freed; without keyClone the key is still the caller's.
    if (keyClone && keyFree) keyFree(newKey);
    return -1;
  }
  lock();
  size_t at = hash(newKey) % m_bucketCount;
  for (Node* node = m_buckets[at]; node; node = node->next) {
    if (!keyCompare(node->key, newKey)) continue;
    // With keyClone set, the new key is normally a fresh copy, so the stored one is freed and
    // replaced. The same word must not be freed, as the node goes on using it.
    if (node->key != newKey) {
      if (keyFree) keyFree(node->key);
      node->key = newKey;
    }
    if (node->value != newValue) {
      if (valueFree) valueFree(node->value);
      node->value = newValue;
    }
    unlock();
    return 0;
  }
  auto* node = new (std::nothrow) Node{newKey, newValue, m_buckets[at]};
  if (!node) {
    if (keyClone && keyFree) keyFree(newKey);
    if (valueClone && valueFree) valueFree(newValue);
    unlock();
    return -1;
  }
  m_buckets[at] = node;
  m_count++;
  if (m_upperThreshold > m_idealRatio &&
      static_cast<float>(m_count) / static_cast<float>(m_bucketCount) > m_upperThreshold)
    rehashTo(nextBucketCount(m_count));
  unlock();
  return 0;
}

void* wHashMap::get(const void* key) {
  lock();
  void* value = nullptr;
  for (Node* node = m_buckets[hash(key) % m_bucketCount]; node; node = node->next)
    if (keyCompare(node->key, key)) {
      value = node->value;
      break;
    }
  unlock();
  return value;
}

bool wHashMap::remove(const void* key) {
  lock();
  // Holding the address of the link, not the node, lets the head of a chain and a later node be
  // unlinked by the same assignment.
  Node** link = &m_buckets[hash(key) % m_bucketCount];
  while (*link && !keyCompare((*link)->key, key)) link = &(*link)->next;
  Node* node = *link;
  if (node) {
    *link = node->next;
    if (keyFree) keyFree(node->key);
    if (valueFree) valueFree(node->value);
    delete node;
    m_count--;
    if (m_lowerThreshold > 0 &&
        static_cast<float>(m_count) / static_cast<float>(m_bucketCount) < m_lowerThreshold)
      rehashTo(nextBucketCount(m_count));
  }
  unlock();
  return node != nullptr;
}

long wHashMap::getKeys(void*** out) {
  lock();
  long result = 0;
  if (m_count) {
    auto** keys = static_cast<void**>(std::malloc(m_count * sizeof(void*)));
    if (!keys) {
      result = -1;
    } else {
      size_t i = 0;
      for (size_t b = 0; b < m_bucketCount; ++b)
        for (Node* node = m_buckets[b]; node; node = node->next) keys[i++] = node->key;
      *out = keys;
      result = static_cast<long>(m_count);
    }
  }
  unlock();
  return result;
}

size_t wHashMap::count() {
  lock();
  size_t n = m_count;
  unlock();
  return n;
}

size_t wHashMap::bucketCount() {
  lock();
  size_t n = m_bucketCount;
  unlock();
  return n;
}
