/*
 * Finds queued entries by key and then by acceptor, through one hash index per key that is made on
 * the first append. Removing an entry from the front only advances a head mark in its list, so
 * every reader starts at that mark and ignores the stale pointers before it. A count per key must
 * change together with the lists, because newest() and moveAllInto() take a zero count as proof
 * that the key has no entries. A list found in an index stays put only until findOrAdd() next
 * grows that index.
 */
#include "gl/scene/ZGLTransactionTable.h"

#include <algorithm>

#include "gl/scene/ZGLStateTransactionEntry.h"

// The acceptors of one key: open addressing with linear probing, so that a
// look-up usually touches one slot. Emptied lists keep their slot (and their
// storage) for the next frame's changes of the same objects; the slots of
// objects gone quiet are dropped when the table grows.
class ZGLTransactionTable::Index {
 public:
  // The used flag, not a null acceptor, marks a taken slot; a taken slot may hold an empty list.
  struct Slot {
    const ZGLObject* acceptor = nullptr;
    bool used = false;
    List list;
  };

  // Slots are never freed one by one, so the first unused slot on the probe path proves the
  // acceptor absent.
  List* find(const ZGLObject* acceptor) {
    if (m_slots.empty()) return nullptr;
    for (size_t i = home(acceptor);; i = (i + 1) & mask()) {
      Slot& s = m_slots[i];
      if (!s.used) return nullptr;
      if (s.acceptor == acceptor) return &s.list;
    }
  }
  const List* find(const ZGLObject* acceptor) const {
    return const_cast<Index*>(this)->find(acceptor);
  }

  List& findOrAdd(const ZGLObject* acceptor) {
    if (List* list = find(acceptor)) return *list;
    // Growing at three quarters keeps an unused slot, without which a probe for an absent acceptor
    // would never end. With 16 slots the twelfth acceptor still fits (48 > 48 fails); the
    // thirteenth (52 > 48) rebuilds to 32.
    if ((m_used + 1) * 4 > m_slots.size() * 3) rebuild(std::max<size_t>(16, m_slots.size() * 2));
    for (size_t i = home(acceptor);; i = (i + 1) & mask()) {
      Slot& s = m_slots[i];
      if (s.used) continue;
      s.used = true;
      s.acceptor = acceptor;
      ++m_used;
      return s.list;
    }
  }

  // The callback may empty the list it gets but must not add to this index, since a rebuild would
  // replace the slots being walked.
  template <class F>
  void forEach(F f) {
    for (Slot& s : m_slots)
      if (s.used && s.list.size() != 0) f(s.acceptor, s.list);
  }

  void emptyLists() {
    for (Slot& s : m_slots) s.list.reset();
  }

 private:
  // Works as a wrap-around only while the slot count is a power of two, which starting at 16 and
  // doubling ensures.
  size_t mask() const { return m_slots.size() - 1; }
  size_t home(const ZGLObject* acceptor) const {
    // Aligned addresses share their low bits, so the product's upper bits choose the slot.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(acceptor)) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask();
  }
  // Re-inserts the lists that hold entries into a table of the size.
  void rebuild(size_t size) {
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(size);
    m_used = 0;
    for (Slot& s : old) {
      if (!s.used || s.list.size() == 0) continue;
      for (size_t i = home(s.acceptor);; i = (i + 1) & mask()) {
        Slot& t = m_slots[i];
        if (t.used) continue;
        t.used = true;
        t.acceptor = s.acceptor;
        t.list = std::move(s.list);
        ++m_used;
        break;
      }
    }
  }

  std::vector<Slot> m_slots;
  size_t m_used = 0;
};

ZGLTransactionTable::ZGLTransactionTable() = default;
// Defined here, where Index is complete, because destroying the unique_ptr members needs its full
// type.
ZGLTransactionTable::~ZGLTransactionTable() = default;

ZGLTransactionTable::Index* ZGLTransactionTable::index(uint32_t key, bool create) {
  std::unique_ptr<Index>& slot = m_keys[key];
  if (!slot && create) slot = std::make_unique<Index>();
  return slot.get();
}

// The key must be below 200, the size of both arrays. Key and acceptor must stay unchanged while
// the entry is queued, as remove() reads them again to find its list.
void ZGLTransactionTable::append(Entry* entry) {
  const uint32_t key = entry->key();
  index(key, true)->findOrAdd(entry->acceptor()).items.push_back(entry);
  ++m_counts[key];
}

ZGLTransactionTable::Entry* ZGLTransactionTable::newest(const ZGLObject* acceptor,
                                                        uint32_t key) const {
  // Nothing queued under the key (the usual case on the event side): no
  // need to look for the acceptor.
  if (m_counts[key] == 0) return nullptr;
  const Index* i = index(key);
  const List* list = i ? i->find(acceptor) : nullptr;
  return list && list->size() != 0 ? list->items.back() : nullptr;
}

std::vector<ZGLTransactionTable::Entry*> ZGLTransactionTable::entriesOf(const ZGLObject* acceptor,
                                                                        uint32_t key) const {
  const Index* i = index(key);
  const List* list = i ? i->find(acceptor) : nullptr;
  if (!list) return {};
  return std::vector<Entry*>(list->items.begin() + static_cast<ptrdiff_t>(list->head),
                             list->items.end());
}

// Entries of one acceptor come oldest first, but the acceptors follow slot order, not the order of
// queuing.
std::vector<ZGLTransactionTable::Entry*> ZGLTransactionTable::entriesOfKey(uint32_t key) const {
  std::vector<Entry*> all;
  Index* i = m_keys[key].get();
  if (!i) return all;
  all.reserve(m_counts[key]);
  i->forEach([&all](const ZGLObject*, List& list) {
    all.insert(all.end(), list.items.begin() + static_cast<ptrdiff_t>(list.head), list.items.end());
  });
  return all;
}

bool ZGLTransactionTable::remove(Entry* entry) {
  const uint32_t key = entry->key();
  Index* i = index(key, false);
  List* list = i ? i->find(entry->acceptor()) : nullptr;
  if (!list || list->size() == 0) return false;
  if (list->items[list->head] == entry) {
    ++list->head;
  } else {
    // Searching from the head keeps an already removed entry from being found again and counted
    // down twice.
    auto found = std::find(list->items.begin() + static_cast<ptrdiff_t>(list->head),
                           list->items.end(), entry);
    if (found == list->items.end()) return false;
    list->items.erase(found);
  }
  --m_counts[key];
  if (list->size() == 0) {
    // Compacting costs a shift of the remaining entries, so it waits until more than half the
    // items are consumed: with 33 items it happens at head 17, leaving 16.
    list->reset();
  } else if (list->head > 16 && list->head * 2 > list->items.size()) {
    list->items.erase(list->items.begin(), list->items.begin() + static_cast<ptrdiff_t>(list->head));
    list->head = 0;
  }
  return true;
}

bool ZGLTransactionTable::moveAllInto(ZGLTransactionTable& other) {
  bool any = false;
  for (uint32_t key = 0; key < 200; ++key) {
    if (m_counts[key] == 0) continue;
    any = true;
    if (other.m_counts[key] == 0) {
      // Nothing there (the usual case after a frame): hand the whole index
      // over, and take back the other's emptied one with its storage.
      if (other.m_keys[key]) other.m_keys[key]->emptyLists();
      std::swap(other.m_keys[key], m_keys[key]);
      other.m_counts[key] = m_counts[key];
      m_counts[key] = 0;
      continue;
    }
    // Both tables hold entries of this key: ours go behind the other's, so its a, b and our c
    // become a, b, c for the same acceptor.
    Index* target = other.index(key, true);
    m_keys[key]->forEach([target](const ZGLObject* acceptor, List& list) {
      List& into = target->findOrAdd(acceptor);
      into.items.insert(into.items.end(), list.items.begin() + static_cast<ptrdiff_t>(list.head),
                        list.items.end());
      list.reset();
    });
    other.m_counts[key] += m_counts[key];
    m_counts[key] = 0;
  }
  return any;
}

// Frees the indexes with their slots, but leaves the entries themselves alone.
void ZGLTransactionTable::clear() {
  for (uint32_t key = 0; key < 200; ++key) {
    m_keys[key].reset();
    m_counts[key] = 0;
  }
}
