/*
 * Moves property changes through three stages: requested, main and working. Each stage pairs a
 * table, used to look entries up by object and key, with a list that owns them. Deferred entries
 * wait in the requested stage until moveRequestedToMain(), mergeMain() passes the main stage on,
 * and advance() steps the working entries and drops the finished ones. Lookups read the tables
 * from newest stage to oldest, so a pending change hides an older one.
 */
#include "gl/scene/ZGLTransactionQueue.h"

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/objects/ZGLObject.h"

namespace {
const char kTag[] = "GLRenderManager";
}  // namespace

ZGLTransactionQueue::ZGLTransactionQueue() = default;
ZGLTransactionQueue::~ZGLTransactionQueue() = default;

// The table takes the plain pointer before the move, which leaves the caller's pointer empty.
void ZGLTransactionQueue::enqueue(ZSmartPtr<Entry>& entry, bool deferred) {
  entry->setSequence(++m_nextSequence);
  if (deferred) {
    m_requestedTable.append(entry.get());
    m_requestedList.push_back(std::move(entry));
  } else {
    m_mainTable.append(entry.get());
    m_mainList.push_back(std::move(entry));
  }
}

// Skips the main stage. When called from inside a step, the entry joins the list being walked and
// is stepped in that same pass.
void ZGLTransactionQueue::startNow(ZSmartPtr<Entry>& entry) {
  m_active = true;
  entry->setSequence(++m_nextSequence);
  m_workingTable.append(entry.get());
  m_activeList.push_back(std::move(entry));
}

// Entries move from requested to main to working, so this order meets later changes first. The
// requested table is left out unless the caller is deferring.
std::vector<const ZGLTransactionTable*> ZGLTransactionQueue::newestFirst(bool deferring) const {
  std::vector<const ZGLTransactionTable*> tables;
  if (deferring) tables.push_back(&m_requestedTable);
  tables.push_back(&m_mainTable);
  tables.push_back(&m_workingTable);
  return tables;
}

std::vector<ZGLTransactionTable*> ZGLTransactionQueue::oldestFirst(bool deferring) {
  std::vector<ZGLTransactionTable*> tables{&m_workingTable, &m_mainTable};
  if (deferring) tables.push_back(&m_requestedTable);
  return tables;
}

// Looks only at the newest entry in each table. If that one is no longer live, the search goes on
// to the next older table, not to an older entry in the same one.
bool ZGLTransactionQueue::newestValue(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                      uint32_t key, bool deferring,
                                      const void* logSubject) const {
  const char* names[] = {"m_propTransactionRequested", "m_mainPropTransactionHashTable",
                         "m_workingPropTransactionHashTable"};
  const std::vector<const ZGLTransactionTable*> tables = newestFirst(deferring);
  for (size_t i = 0; i < tables.size(); ++i) {
    const ZGLTransactionTable* table = tables[i];
    if (logSubject) {
      // Without deferring, the first table is the main one, so the names shift by one.
      zLog(kTag, logSubject, 3, "Traversing %s", names[i + (deferring ? 0 : 1)]);
      zLog(kTag, logSubject, 3, "Transaction count for key %d is %d", static_cast<int>(key),
           static_cast<int>(table->count(key)));
    }
    Entry* entry = table->newest(object, key);
    if (!entry) continue;
    if (logSubject) {
      zLog(kTag, logSubject, 3, "Transaction entry %d is %x",
           static_cast<int>(table->entriesOf(object, key).size() - 1),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
      zLog(kTag, logSubject, 3, "Transaction acceptor matched");
    }
    if (ZObject* target = entry->targetValue()) {
      out = target;
      return true;
    }
  }
  return false;
}

// Finds the object whose pending array for the key contains the item. The first table with a match
// decides, and found tells a missing match from a null acceptor.
ZGLObject* ZGLTransactionQueue::newestListHolder(const ZObject* item, uint32_t key,
                                                 bool deferring, bool& found) const {
  found = false;
  for (const ZGLTransactionTable* table : newestFirst(deferring)) {
    Entry* newest = nullptr;
    for (Entry* entry : table->entriesOfKey(key)) {
      auto* list = zCast<ZArray>(entry->targetValue());
      if (!list || !list->containsObject(item)) continue;
      // Entries of several acceptors share the key, so the sequence number, not the table
      // position, picks the latest.
      if (!newest || entry->sequence() > newest->sequence()) newest = entry;
    }
    if (newest) {
      found = true;
      return newest->acceptor();
    }
  }
  return nullptr;
}

// Counts timed entries still waiting in a queue too, but not those already given an end mode.
bool ZGLTransactionQueue::isAnimating(const ZGLObject* object, uint32_t key,
                                      bool deferring) const {
  for (const ZGLTransactionTable* table : newestFirst(deferring))
    for (Entry* entry : table->entriesOf(object, key))
      if (entry->isTimed()) return true;
  return false;
}

// Only stores the mode; step() carries it out when the entry is next advanced. Plain sets are left
// alone.
void ZGLTransactionQueue::endAnimations(ZGLObject* object, uint32_t key, int32_t mode,
                                        bool deferring) {
  for (ZGLTransactionTable* table : oldestFirst(deferring))
    for (Entry* entry : table->entriesOf(object, key))
      if (entry->isTimed()) entry->setEndMode(mode);
}

void ZGLTransactionQueue::endAnimationsNow(ZGLObject* object, uint32_t key, int32_t mode,
                                           bool deferring) {
  // Oldest stage first, so when several entries apply a value, the one from the newest stage is
  // applied last and stays.
  for (ZGLTransactionTable* table : oldestFirst(deferring)) {
    for (Entry* entry : table->entriesOf(object, key)) {
      if (!entry->isTimed()) continue;
      // Ending may drop the list's last other count on the entry elsewhere.
      ZSmartPtr<Entry> hold(entry);
      entry->end(mode);
      // The entry stays in its owning list. Done makes its next step return true, even if end()
      // did not know the mode.
      entry->setEndMode(kZGLEndModeDone);
      table->remove(entry);
    }
  }
}

// Drops plain sets as well as animations, and applies no value. The lists let go of the entries
// when they are next stepped.
void ZGLTransactionQueue::cancel(ZGLObject* object, uint32_t key, bool deferring) {
  for (ZGLTransactionTable* table : oldestFirst(deferring)) {
    for (Entry* entry : table->entriesOf(object, key)) {
      entry->end(kZGLEndModeDone);
      table->remove(entry);
    }
  }
}

// The table and the list move together, so an entry can be found in the same stage that owns it.
// Setting m_active is what lets advance() run.
void ZGLTransactionQueue::mergeMain() {
  if (m_mainTable.moveAllInto(m_workingTable)) m_active = true;
  if (m_mainList.empty()) return;
  m_active = true;
  m_activeList.reserve(m_activeList.size() + m_mainList.size());
  for (auto& entry : m_mainList) m_activeList.push_back(std::move(entry));
  m_mainList.clear();
}

bool ZGLTransactionQueue::moveRequestedToMain() {
  m_requestedTable.moveAllInto(m_mainTable);
  const bool moved = !m_requestedList.empty();
  // Appended behind the entries already in main, which keeps the queueing order.
  for (auto& entry : m_requestedList) m_mainList.push_back(std::move(entry));
  m_requestedList.clear();
  return moved;
}

// Returns whether an entry with a key was stepped, including one that finished; release holders
// alone give false. A call from inside a step returns at once.
bool ZGLTransactionQueue::advance(double t) {
  bool keyed = false;
  if (!m_active || m_advancing) return false;
  m_advancing = true;
  m_releasedWhileAdvancing = false;
  // Finished entries are compacted out in one pass; entries appended while
  // stepping (a retarget from an apply) are stepped in the same pass. The
  // list holds each entry while it steps: only this walk takes entries
  // out, and a shutdown meanwhile parks them in m_released.
  size_t kept = 0;
  for (size_t i = 0; i < m_activeList.size(); ++i) {
    Entry* entry = m_activeList[i].get();
    if (entry->key() != 0) keyed = true;
    if (entry->step(t)) {
      if (i >= m_activeList.size()) break;  // released by a shutdown
      // The table goes first, since clearing the slot may destroy the entry it points to.
      m_workingTable.remove(entry);
      m_activeList[i] = nullptr;
    } else {
      if (i >= m_activeList.size()) break;
      // Closes the gaps: if B of A, B, C finishes, A stays at 0, C moves to 1 and the list is cut
      // to 2.
      if (kept != i) m_activeList[kept] = std::move(m_activeList[i]);
      ++kept;
    }
  }
  // After a shutdown the list has already been emptied, and resizing it to kept could fill it with
  // null entries.
  if (!m_releasedWhileAdvancing) m_activeList.resize(kept);
  m_advancing = false;
  m_active = !m_activeList.empty();
  // Parked entries go only now, when no step is still running on one of them.
  m_released.clear();
  return keyed;
}

void ZGLTransactionQueue::releaseAll() {
  m_active = false;
  // The lists own the entries and each entry holds its acceptor: moving the
  // lists out first lets entries that release objects not see half-cleared
  // tables.
  m_workingTable.clear();
  m_mainTable.clear();
  m_requestedTable.clear();
  auto active = std::move(m_activeList);
  auto main = std::move(m_mainList);
  auto requested = std::move(m_requestedList);
  m_activeList.clear();
  m_mainList.clear();
  m_requestedList.clear();
  if (m_advancing) {
    m_releasedWhileAdvancing = true;
    // An entry may be in the middle of its step, so all are kept until advance() ends. Otherwise
    // the local lists release them on return.
    for (auto* list : {&active, &main, &requested})
      for (auto& entry : *list) m_released.push_back(std::move(entry));
  }
}
