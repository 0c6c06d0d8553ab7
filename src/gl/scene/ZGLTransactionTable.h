// One of the render manager's three tables of queued property entries: for
// each key, each acceptor's entries in the order they joined. Indexing by
// acceptor keeps lookups and removals flat when many objects change one key.
// The table does not own its entries; the manager's paired list does.
//
// Threading: none of its own; the render manager's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ZGLObject;
class ZGLStateTransactionEntry;

class ZGLTransactionTable {
 public:
  using Entry = ZGLStateTransactionEntry;

  ZGLTransactionTable();
  ~ZGLTransactionTable();
  ZGLTransactionTable(const ZGLTransactionTable&) = delete;
  ZGLTransactionTable& operator=(const ZGLTransactionTable&) = delete;

  void append(Entry* entry);
  // The acceptor's newest entry of the key, or null.
  Entry* newest(const ZGLObject* acceptor, uint32_t key) const;
  // The acceptor's entries of the key, oldest first (a copy: callers may
  // change the table while they walk it).
  std::vector<Entry*> entriesOf(const ZGLObject* acceptor, uint32_t key) const;
  // Every entry of the key, whatever its acceptor.
  std::vector<Entry*> entriesOfKey(uint32_t key) const;
  uint64_t count(uint32_t key) const { return m_counts[key]; }
  bool remove(Entry* entry);
  // Moves every entry into other, each acceptor's in order; answers whether
  // there was any.
  bool moveAllInto(ZGLTransactionTable& other);
  void clear();

  // One acceptor's entries; finished ones usually leave from the front.
  struct List {
    std::vector<Entry*> items;
    size_t head = 0;
    size_t size() const { return items.size() - head; }
    void reset() {
      items.clear();
      head = 0;
    }
  };
  class Index;

 private:
  Index* index(uint32_t key, bool create);
  const Index* index(uint32_t key) const { return m_keys[key].get(); }

  std::unique_ptr<Index> m_keys[200];
  uint64_t m_counts[200] = {};
};
