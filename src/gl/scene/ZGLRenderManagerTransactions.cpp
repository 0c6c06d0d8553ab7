// The render manager's property transactions: queueing, lookups, ending,
// the commit's merge and the frame's step.
#include <algorithm>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/objects/ZGLObject.h"

namespace {

const char kTag[] = "GLRenderManager";

bool validKey(uint32_t key) {
  if (key < kZGLPropertyKeyCount) return true;
  zLog(kTag, nullptr, 1, "Refused property key %u: keys run below %u", key, kZGLPropertyKeyCount);
  return false;
}

}  // namespace

int32_t ZGLRenderManager::queue(ZSmartPtr<ZGLStateTransactionEntry>& entry, ZGLObject*, ZObject*,
                                uint32_t key) {
  entry->setSequence(++m_nextSequence);
  if (!m_deferring || isMainThread()) {
    m_mainTable.append(entry.get());
    m_mainList.push_back(std::move(entry));
    requestFrame();
  } else {
    m_requestedTable.append(entry.get());
    m_requestedList.push_back(std::move(entry));
  }
  (void)key;
  return kZResultOK;
}

int32_t ZGLRenderManager::setProperty(ZGLObject* object, ZObject* value, uint32_t key) {
  if (!validKey(key)) return kZResultInvalidArguments;
  ZLockGuard guard(&m_lock);
  if (m_stopped) return kZResultOK;
  if (!m_transactionsEnabled) {
    object->applyProperty(value, key);
    return kZResultOK;
  }
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createSet(entry, object, value, key);
  return queue(entry, object, value, key);
}

int32_t ZGLRenderManager::animateProperty(ZGLObject* object, ZObject* from, ZObject* to,
                                          uint32_t key, bool startFromCurrent, float duration,
                                          float delay, bool replaceRunning) {
  return animatePropertyWithCurve(object, from, to, key, startFromCurrent, duration, delay,
                                  replaceRunning, ZGLAnimationCurve());
}

int32_t ZGLRenderManager::animatePropertyWithCurve(ZGLObject* object, ZObject* from, ZObject* to,
                                                   uint32_t key, bool startFromCurrent,
                                                   float duration, float delay,
                                                   bool replaceRunning,
                                                   const ZGLAnimationCurve& curve) {
  if (!validKey(key)) return kZResultInvalidArguments;
  ZLockGuard guard(&m_lock);
  if (m_stopped) return kZResultOK;
  if (!m_transactionsEnabled) {
    object->applyProperty(to, key);
    return kZResultOK;
  }
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createAnimation(entry, object, from, to, key, startFromCurrent,
                                            duration, delay, replaceRunning, curve);
  return queue(entry, object, to, key);
}

int32_t ZGLRenderManager::retargetPropertyAnimation(ZGLObject* object, ZObject* from, ZObject* to,
                                                    uint32_t key, bool startFromCurrent,
                                                    float duration, float delay,
                                                    const ZGLAnimationCurve& curve) {
  if (!validKey(key)) return kZResultInvalidArguments;
  ZLockGuard guard(&m_lock);
  if (m_stopped) return kZResultOK;
  if (!m_transactionsEnabled) {
    object->applyProperty(to, key);
    return kZResultOK;
  }
  m_transactionsActive = true;
  if (ZGLStateTransactionEntry* running = object->transactionForKey(key)) {
    running->retarget(from, to, startFromCurrent, curve, duration, delay);
    return kZResultOK;
  }
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createAnimation(entry, object, from, to, key, startFromCurrent,
                                            duration, delay, true, curve);
  entry->setSequence(++m_nextSequence);
  m_workingTable.append(entry.get());
  object->registerTransaction(entry.get());
  m_activeList.push_back(std::move(entry));
  return kZResultOK;
}

int32_t ZGLRenderManager::setPropertyLocked(ZGLObject* object, ZObject* value, uint32_t key) {
  if (!validKey(key)) return kZResultInvalidArguments;
  ZLockGuard guard(&m_lock);
  if (!m_stopped) object->applyProperty(value, key);
  return kZResultOK;
}

void ZGLRenderManager::scheduleResourceRelease(ZObject* resource) {
  if (!resource) return;
  ZLockGuard guard(&m_lock);
  if (m_stopped || !m_transactionsEnabled) return;
  m_transactionsActive = true;
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createReleaseHolder(entry, resource);
  queue(entry, nullptr, resource, 0);
}

bool ZGLRenderManager::lookup(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key) {
  struct Table {
    const ZGLTransactionTable* table;
    const char* name;
  };
  const Table tables[] = {
      {m_deferring ? &m_requestedTable : nullptr, "m_propTransactionRequested"},
      {&m_mainTable, "m_mainPropTransactionHashTable"},
      {&m_workingTable, "m_workingPropTransactionHashTable"},
  };
  for (const Table& t : tables) {
    if (!t.table) continue;
    if (m_debugLogging) {
      zLog(kTag, this, 3, "Traversing %s", t.name);
      zLog(kTag, this, 3, "Transaction count for key %d is %d", static_cast<int>(key),
           static_cast<int>(t.table->count(key)));
    }
    ZGLStateTransactionEntry* entry = t.table->newest(object, key);
    if (!entry) continue;
    if (m_debugLogging) {
      zLog(kTag, this, 3, "Transaction entry %d is %x",
           static_cast<int>(t.table->entriesOf(object, key).size() - 1),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
      zLog(kTag, this, 3, "Transaction acceptor matched");
    }
    if (ZObject* target = entry->targetValue()) {
      out = target;
      return true;
    }
  }
  return false;
}

void ZGLRenderManager::getProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                   uint32_t key) {
  out = nullptr;
  if (!object || !validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (m_transactionsEnabled && !m_stopped && lookup(out, object, key)) return;
  object->propertyValue(out, key);
}

void ZGLRenderManager::pendingProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                       uint32_t key) {
  out = nullptr;
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  lookup(out, object, key);
}

void ZGLRenderManager::appliedProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                       uint32_t key) {
  out = nullptr;
  if (!object || !validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_stopped) object->propertyValue(out, key);
}

bool ZGLRenderManager::isPropertyAnimating(const ZGLObject* object, uint32_t key) {
  if (!validKey(key)) return false;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled) return false;
  const ZGLTransactionTable* tables[] = {m_deferring ? &m_requestedTable : nullptr, &m_mainTable,
                                         &m_workingTable};
  for (const ZGLTransactionTable* table : tables) {
    if (!table) continue;
    for (ZGLStateTransactionEntry* entry : table->entriesOf(object, key))
      if (entry->isTimed()) return true;
  }
  return false;
}

void ZGLRenderManager::endPropertyAnimations(ZGLObject* object, uint32_t key, int32_t mode) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  ZGLTransactionTable* tables[] = {&m_workingTable, &m_mainTable,
                                   m_deferring ? &m_requestedTable : nullptr};
  for (ZGLTransactionTable* table : tables) {
    if (!table) continue;
    for (ZGLStateTransactionEntry* entry : table->entriesOf(object, key))
      if (entry->isTimed()) entry->setEndMode(mode);
  }
}

void ZGLRenderManager::endPropertyAnimationsNow(ZGLObject* object, uint32_t key, int32_t mode) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  ZGLTransactionTable* tables[] = {&m_workingTable, &m_mainTable,
                                   m_deferring ? &m_requestedTable : nullptr};
  for (ZGLTransactionTable* table : tables) {
    if (!table) continue;
    for (ZGLStateTransactionEntry* entry : table->entriesOf(object, key)) {
      if (!entry->isTimed()) continue;
      // Ending may drop the list's last other count on the entry elsewhere.
      ZSmartPtr<ZGLStateTransactionEntry> hold(entry);
      entry->end(mode);
      entry->setEndMode(kZGLEndModeDone);
      table->remove(entry);
    }
  }
}

void ZGLRenderManager::cancelPropertyTransactions(ZGLObject* object, uint32_t key) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  ZGLTransactionTable* tables[] = {&m_workingTable, &m_mainTable,
                                   m_deferring ? &m_requestedTable : nullptr};
  for (ZGLTransactionTable* table : tables) {
    if (!table) continue;
    for (ZGLStateTransactionEntry* entry : table->entriesOf(object, key)) {
      entry->end(kZGLEndModeDone);
      table->remove(entry);
    }
  }
}

void ZGLRenderManager::mergeMainTransactions() {
  ZLockGuard guard(&m_lock);
  if (m_mainTable.moveAllInto(m_workingTable)) m_transactionsActive = true;
  if (!m_mainList.empty()) {
    m_transactionsActive = true;
    m_activeList.reserve(m_activeList.size() + m_mainList.size());
    for (auto& entry : m_mainList) m_activeList.push_back(std::move(entry));
    m_mainList.clear();
  }
}

void ZGLRenderManager::advanceTransactions() {
  ZLockGuard guard(&m_lock);
  bool keyed = false;
  if (m_transactionsActive && !m_advancing) {
    const double t = now();
    m_advancing = true;
    // Finished entries are compacted out in one pass; entries appended while
    // stepping (a retarget from an apply) are stepped in the same pass. The
    // list holds each entry while it steps: only this walk takes entries
    // out, and a shutdown meanwhile parks them in m_released.
    size_t kept = 0;
    for (size_t i = 0; i < m_activeList.size(); ++i) {
      ZGLStateTransactionEntry* entry = m_activeList[i].get();
      if (entry->key() != 0) keyed = true;
      if (entry->step(t)) {
        if (i >= m_activeList.size()) break;  // released by a shutdown
        m_workingTable.remove(entry);
        m_activeList[i] = nullptr;
      } else {
        if (i >= m_activeList.size()) break;
        if (kept != i) m_activeList[kept] = std::move(m_activeList[i]);
        ++kept;
      }
    }
    if (!m_stopped) m_activeList.resize(kept);
    m_advancing = false;
    m_transactionsActive = !m_activeList.empty();
    m_released.clear();
  }
  if (keyed) m_needsDisplay = true;
  m_continuousThisFrame = m_continuousRendering;
}
