/*
 * Implements the property and animation side that scene objects share. A set or get passes through
 * the render manager when there is one, which calls back into applyProperty and propertyValue;
 * without a manager the object calls those two itself. Beside this it keeps a list of non-owning
 * pointers to its timed entries, which registerTransaction fills and which transactionDidEnd and
 * forgetTransaction empty. The public complete, revert and stop methods differ just in the end
 * mode and the now flag they pass to the two private helpers at the bottom.
 */
#include "gl/scene/objects/ZGLObject.h"

#include <algorithm>

#include "foundation/ZResult.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLStateTransactionEntry.h"

Z_CLASS_NAME_DEF(ZGLObject);

ZGLObject::ZGLObject() = default;

ZGLObject::~ZGLObject() = default;

bool ZGLObject::applyProperty(ZObject*, uint32_t) { return true; }

// Clearing the out-parameter keeps a value left in it by the caller from passing for an answer.
void ZGLObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t) const { out = nullptr; }

void ZGLObject::setRenderManager(ZGLRenderManager* manager) { m_renderManager = manager; }

// Goes through the virtual setRenderManager, so a class that overrides that one also sees the
// manager given at creation.
void ZGLObject::attach(ZGLRenderManager* manager) { setRenderManager(manager); }

int32_t ZGLObject::setProperty(ZObject* value, uint32_t key) {
  // The bound is tested before the manager is looked at, so key 199 passes and key 200 is refused
  // with or without one.
  if (key >= kZGLPropertyKeyCount) return kZResultInvalidArguments;
  if (m_renderManager) return m_renderManager->setProperty(this, value, key);
  // The answer of applyProperty is dropped: without a manager each key in range reports
  // kZResultOK, even one the class does not know.
  applyProperty(value, key);
  return kZResultOK;
}

void ZGLObject::getProperty(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (m_renderManager) {
    m_renderManager->getProperty(out, this, key);
    return;
  }
  propertyValue(out, key);
}

// Asks the manager, unlike hasTimedTransaction, which reads the object's own list. Without a
// manager nothing can be animating.
bool ZGLObject::isPropertyAnimating(uint32_t key) const {
  return m_renderManager && m_renderManager->isPropertyAnimating(this, key);
}

bool ZGLObject::isAnyPropertyAnimating() const {
  for (uint32_t key = 0; key < kZGLPropertyKeyCount; ++key)
    if (isPropertyAnimating(key)) return true;
  return false;
}

bool ZGLObject::hasTimedTransaction(uint32_t key) const {
  const ZGLStateTransactionEntry* entry = transactionForKey(key);
  return entry && entry->isTimed();
}

bool ZGLObject::hasAnyTimedTransaction() const {
  return std::any_of(m_transactions.begin(), m_transactions.end(),
                     [](const ZGLStateTransactionEntry* e) { return e->isTimed(); });
}

// A linear search is enough to be exact, because registerTransaction keeps at most one entry per
// key.
ZGLStateTransactionEntry* ZGLObject::transactionForKey(uint32_t key) const {
  for (ZGLStateTransactionEntry* entry : m_transactions)
    if (entry->key() == key) return entry;
  return nullptr;
}

void ZGLObject::registerTransaction(ZGLStateTransactionEntry* entry) {
  for (ZGLStateTransactionEntry*& e : m_transactions) {
    if (e->key() == entry->key()) {
      // Overwrites the pointer in place and leaves the displaced entry itself alone, since the
      // list does not own it.
      e = entry;
      return;
    }
  }
  m_transactions.push_back(entry);
}

void ZGLObject::transactionDidEnd(uint32_t key) {
  // The entry leaves the list before observers are told, so an observer that asks
  // hasTimedTransaction for this key no longer finds it.
  m_transactions.erase(std::remove_if(m_transactions.begin(), m_transactions.end(),
                                      [key](const ZGLStateTransactionEntry* e) {
                                        return e->key() == key;
                                      }),
                       m_transactions.end());
  if (!m_renderManager) {
    m_transactionObservers.invoke(this, key);
    return;
  }
  // Ends come from inside a frame with the manager's lock held; observers
  // reach other parts of the program, which take their own locks, so they
  // are told once the lock is let go.
  ZSmartPtr<ZGLObject> self(this);
  // The callback may run after this method has returned; the smart pointer it captures keeps the
  // object alive until then.
  m_renderManager->callWithoutLock(
      [self, key] { self->m_transactionObservers.invoke(self.get(), key); });
}

// Matches by pointer and not by key: when an entry that was replaced earlier goes away, its
// successor under the same key stays registered. An entry that is not in the list changes nothing.
void ZGLObject::forgetTransaction(const ZGLStateTransactionEntry* entry) {
  m_transactions.erase(std::remove(m_transactions.begin(), m_transactions.end(), entry),
                       m_transactions.end());
}

void ZGLObject::addTransactionObserver(TransactionObserver* observer) {
  m_transactionObservers.add(observer);
}

void ZGLObject::removeTransactionObservers(const ZObject* target) {
  m_transactionObservers.removeFromSelectorList(target);
}

void ZGLObject::endAnimations(uint32_t key, int32_t mode, bool now) {
  if (!m_renderManager) return;
  if (now)
    m_renderManager->endPropertyAnimationsNow(this, key, mode);
  else
    m_renderManager->endPropertyAnimations(this, key, mode);
}

// Makes one manager call per key, from 0 up to 199, so with now set the keys end one after another
// in that order.
void ZGLObject::endAllAnimations(int32_t mode, bool now) {
  for (uint32_t key = 0; key < kZGLPropertyKeyCount; ++key) endAnimations(key, mode, now);
}

void ZGLObject::completePropertyAnimation(uint32_t key) { endAnimations(key, kZGLEndModeTarget, false); }
void ZGLObject::revertPropertyAnimation(uint32_t key) { endAnimations(key, kZGLEndModeRevert, false); }
void ZGLObject::stopPropertyAnimation(uint32_t key) { endAnimations(key, kZGLEndModeStop, false); }
void ZGLObject::completeAllPropertyAnimations() { endAllAnimations(kZGLEndModeTarget, false); }
void ZGLObject::revertAllPropertyAnimations() { endAllAnimations(kZGLEndModeRevert, false); }
void ZGLObject::stopAllPropertyAnimations() { endAllAnimations(kZGLEndModeStop, false); }
void ZGLObject::completePropertyAnimationNow(uint32_t key) { endAnimations(key, kZGLEndModeTarget, true); }
void ZGLObject::revertPropertyAnimationNow(uint32_t key) { endAnimations(key, kZGLEndModeRevert, true); }
void ZGLObject::stopPropertyAnimationNow(uint32_t key) { endAnimations(key, kZGLEndModeStop, true); }
void ZGLObject::completeAllPropertyAnimationsNow() { endAllAnimations(kZGLEndModeTarget, true); }
void ZGLObject::revertAllPropertyAnimationsNow() { endAllAnimations(kZGLEndModeRevert, true); }
void ZGLObject::stopAllPropertyAnimationsNow() { endAllAnimations(kZGLEndModeStop, true); }
