// The root of every class of the retained GL scene. An object belongs to one
// render manager and shows its state only through numbered properties: a
// setter hands a boxed value for a key to the manager, which applies it on
// the main thread in the next frame (applyProperty), and a getter asks the
// manager, which answers the newest queued value or the applied one
// (propertyValue). Keys run from 0 to 199; each class level owns a block.
//
// Threading: the setters, getters and animation-ending operations may be
// called on any thread (they go through the manager's lock).
// applyProperty(), propertyValue() and the running-transaction bookkeeping
// run under the manager's lock, on the main thread or inside a setter while
// transactions are off. Transaction observers are told on the main thread
// after that lock is let go.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZGLRenderManager;
class ZGLStateTransactionEntry;

// Every per-key table holds this many keys; 0 is the release holders' key.
inline constexpr uint32_t kZGLPropertyKeyCount = 200;

class ZGLObject : public ZObject {
  Z_DECLARE_CLASS(ZGLObject, ZObject)

 public:
  // Told (object, key) when one of the object's timed transactions ends.
  using TransactionObserver = ZSelectorBase<ZGLObject*, uint32_t>;

  ZGLObject();
  ~ZGLObject() override;

  // Writes a value into the members; the root accepts every key and does
  // nothing. A value of an unexpected class counts as absent.
  virtual bool applyProperty(ZObject* value, uint32_t key);
  // A new value holding the applied state of the key; null in the root.
  virtual void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const;
  virtual void setRenderManager(ZGLRenderManager* manager);
  // Called once by the creator after construction.
  virtual void attach(ZGLRenderManager* manager);

  ZGLRenderManager* renderManager() const { return m_renderManager.get(); }

  // Queues a value through the manager; without a manager it is applied at
  // once. Key 200 and above are refused with kZResultInvalidArguments.
  int32_t setProperty(ZObject* value, uint32_t key);
  // The newest queued value of the key, else the applied one.
  void getProperty(ZSmartPtr<ZObject>& out, uint32_t key) const;

  bool isPropertyAnimating(uint32_t key) const;
  bool isAnyPropertyAnimating() const;
  bool hasTimedTransaction(uint32_t key) const;
  bool hasAnyTimedTransaction() const;
  ZGLStateTransactionEntry* transactionForKey(uint32_t key) const;
  // Replaces the entry of the same key, or appends.
  void registerTransaction(ZGLStateTransactionEntry* entry);
  // Drops the key's entry, then tells the observers on the main thread with
  // the manager's lock let go (ZGLRenderManager::callWithoutLock: at the end
  // of the frame, or from a post), unless the manager has shut down by then;
  // without a manager at once.
  void transactionDidEnd(uint32_t key);
  // Drops an entry that is going away, telling nobody.
  void forgetTransaction(const ZGLStateTransactionEntry* entry);

  // Takes over a callback that nothing else holds.
  void addTransactionObserver(TransactionObserver* observer);
  void removeTransactionObservers(const ZObject* target);

  // End the timed transactions of a key at the manager's next step: at the
  // target, back at the start value, or where they stand.
  void completePropertyAnimation(uint32_t key);
  void revertPropertyAnimation(uint32_t key);
  void stopPropertyAnimation(uint32_t key);
  void completeAllPropertyAnimations();
  void revertAllPropertyAnimations();
  void stopAllPropertyAnimations();
  // The same inside the call.
  void completePropertyAnimationNow(uint32_t key);
  void revertPropertyAnimationNow(uint32_t key);
  void stopPropertyAnimationNow(uint32_t key);
  void completeAllPropertyAnimationsNow();
  void revertAllPropertyAnimationsNow();
  void stopAllPropertyAnimationsNow();

 private:
  void endAnimations(uint32_t key, int32_t mode, bool now);
  void endAllAnimations(int32_t mode, bool now);

  ZSmartPtr<ZGLRenderManager> m_renderManager;
  // The live timed entries, at most one per key; the manager's lists own
  // them, and an entry removes itself here when it goes.
  std::vector<ZGLStateTransactionEntry*> m_transactions;
  ZSelectorList<ZGLObject*, uint32_t> m_transactionObservers;
};
