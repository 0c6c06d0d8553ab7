// The render manager's property operations: checks of the key, the lock
// and the manager's modes around its transaction queue (ZGLTransactionQueue),
// which owns the queued entries.
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/objects/ZGLObject.h"

namespace {

const char kTag[] = "GLRenderManager";

// Valid keys run from 0 to kZGLPropertyKeyCount - 1. The public operations call this before taking
// the lock, so a refused key changes nothing and is only logged.
bool validKey(uint32_t key) {
  if (key < kZGLPropertyKeyCount) return true;
  zLog(kTag, nullptr, 1, "Refused property key %u: keys run below %u", key, kZGLPropertyKeyCount);
  return false;
}

}  // namespace

// Call with m_lock held. An entry is deferred only while the manager is deferring and the caller
// is off the main thread; the main thread's entries stay live even then. Deferred entries request
// no frame here.
int32_t ZGLRenderManager::queue(ZSmartPtr<ZGLStateTransactionEntry>& entry) {
  const bool deferred = m_deferring && !isMainThread();
  m_transactions.enqueue(entry, deferred);
  if (!deferred) requestFrame();
  return kZResultOK;
}

// The order of checks decides the outcome. A stopped manager drops the value but reports success;
// with transactions off the value reaches the object at once, under the lock; otherwise it waits
// in the queue. The object must not be null when transactions are off, since it is called
// directly.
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
  return queue(entry);
}

// Same as animatePropertyWithCurve with a default-constructed curve.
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
  // Without transactions nothing can run over time, so the property jumps straight to its end
  // value; from, duration, delay and curve are ignored.
  if (!m_transactionsEnabled) {
    object->applyProperty(to, key);
    return kZResultOK;
  }
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createAnimation(entry, object, from, to, key, startFromCurrent,
                                            duration, delay, replaceRunning, curve);
  return queue(entry);
}

// Redirects the animation already registered on the object for this key, or starts a new one if
// there is none. Unlike animateProperty, neither path goes through queue(), so the change does not
// wait among the queued entries.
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
  m_transactions.markActive();
  // The running entry is changed in place, so the object keeps the same entry for the key and no
  // second one competes with it.
  if (ZGLStateTransactionEntry* running = object->transactionForKey(key)) {
    running->retarget(from, to, startFromCurrent, curve, duration, delay);
    return kZResultOK;
  }
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createAnimation(entry, object, from, to, key, startFromCurrent,
                                            duration, delay, true, curve);
  // The new entry is registered with the object before it starts, because the object is where this
  // method looks for a running animation.
  object->registerTransaction(entry.get());
  m_transactions.startNow(entry);
  return kZResultOK;
}

// Writes the value directly even when transactions are on. Entries already queued for the key are
// left alone, so one of them can still overwrite this value when it applies.
int32_t ZGLRenderManager::setPropertyLocked(ZGLObject* object, ZObject* value, uint32_t key) {
  if (!validKey(key)) return kZResultInvalidArguments;
  ZLockGuard guard(&m_lock);
  if (!m_stopped) object->applyProperty(value, key);
  return kZResultOK;
}

// Wraps the resource in an entry and queues it, tying its release to the progress of the
// transactions. When the manager is stopped or transactions are off, no entry is made and the
// resource is left to its other owners.
void ZGLRenderManager::scheduleResourceRelease(ZObject* resource) {
  if (!resource) return;
  ZLockGuard guard(&m_lock);
  if (m_stopped || !m_transactionsEnabled) return;
  m_transactions.markActive();
  ZSmartPtr<ZGLStateTransactionEntry> entry;
  ZGLStateTransactionEntry::createReleaseHolder(entry, resource);
  queue(entry);
}

// Call with m_lock held. Returns whether the queue has a value for the key, which lets getProperty
// tell that apart from having to ask the object. The manager is passed along only while debug
// logging is on.
bool ZGLRenderManager::lookup(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key) {
  return m_transactions.newestValue(out, object, key, m_deferring,
                                    m_debugLogging ? this : nullptr);
}

void ZGLRenderManager::getProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                   uint32_t key) {
  out = nullptr;
  if (!object || !validKey(key)) return;
  ZLockGuard guard(&m_lock);
  // A queued value wins over the one on the object, so a caller reads back what it has just set
  // before any frame has applied it.
  if (m_transactionsEnabled && !m_stopped && lookup(out, object, key)) return;
  object->propertyValue(out, key);
}

// Reports only what is queued and leaves out null when there is nothing; editChildren relies on
// that to fall back to the applied children. It also calls this with m_lock already held, so the
// lock must let the same thread take it again.
void ZGLRenderManager::pendingProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                       uint32_t key) {
  out = nullptr;
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  lookup(out, object, key);
}

// Skips the queue entirely: while a set is waiting, this still gives the old value and getProperty
// the new one.
void ZGLRenderManager::appliedProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object,
                                       uint32_t key) {
  out = nullptr;
  if (!object || !validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_stopped) object->propertyValue(out, key);
}

// With transactions off, values are applied at once, so the answer is false without asking the
// queue.
bool ZGLRenderManager::isPropertyAnimating(const ZGLObject* object, uint32_t key) {
  if (!validKey(key)) return false;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled) return false;
  return m_transactions.isAnimating(object, key, m_deferring);
}

// The mode is handed to the queue unchecked, and the queue also learns whether the manager is
// deferring. endPropertyAnimationsNow has the same guards and differs only in the queue operation
// it calls.
void ZGLRenderManager::endPropertyAnimations(ZGLObject* object, uint32_t key, int32_t mode) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  m_transactions.endAnimations(object, key, mode, m_deferring);
}

void ZGLRenderManager::endPropertyAnimationsNow(ZGLObject* object, uint32_t key, int32_t mode) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  m_transactions.endAnimationsNow(object, key, mode, m_deferring);
}

void ZGLRenderManager::cancelPropertyTransactions(ZGLObject* object, uint32_t key) {
  if (!validKey(key)) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled || m_stopped) return;
  m_transactions.cancel(object, key, m_deferring);
}

void ZGLRenderManager::mergeMainTransactions() {
  ZLockGuard guard(&m_lock);
  m_transactions.mergeMain();
}

// Moves the queue to the current time, read while the lock is held.
void ZGLRenderManager::advanceTransactions() {
  ZLockGuard guard(&m_lock);
  // The flag is only ever raised here, so a display request made earlier is kept when this step
  // changes nothing.
  if (m_transactions.advance(now())) m_needsDisplay = true;
  // Copies the setting once per advance; a later change to m_continuousRendering reaches this copy
  // at the next advance.
  m_continuousThisFrame = m_continuousRendering;
}
