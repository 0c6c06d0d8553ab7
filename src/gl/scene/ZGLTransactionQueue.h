// The render manager's part for property transactions: the entries queued
// in three stages (requested while the manager defers changes made off the
// main thread, main until the next commit merges them, working while they
// step frame by frame), each stage a list that owns its entries and a table
// that finds them by acceptor and key. It answers the newest queued value,
// ends, cancels and steps entries, and keeps the order they were made in.
//
// Threading: none of its own; every operation runs under the render
// manager's lock, which the manager takes. Entries' own operations (apply,
// end) are called from here with that lock held, as the manager's
// contract says.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZObject.h"
#include "gl/scene/ZGLTransactionTable.h"

class ZGLObject;
class ZGLStateTransactionEntry;

class ZGLTransactionQueue {
 public:
  using Entry = ZGLStateTransactionEntry;

  ZGLTransactionQueue();
  ~ZGLTransactionQueue();
  ZGLTransactionQueue(const ZGLTransactionQueue&) = delete;
  ZGLTransactionQueue& operator=(const ZGLTransactionQueue&) = delete;

  // Numbers the entry and queues it: to the requested stage when deferred,
  // else to the main stage (the caller then asks for a commit).
  void enqueue(ZSmartPtr<Entry>& entry, bool deferred);
  // Puts the entry straight into the working stage (a retarget that has no
  // running animation to take over).
  void startNow(ZSmartPtr<Entry>& entry);
  // Some stage holds work for the next frame.
  void markActive() { m_active = true; }
  void markInactive() { m_active = false; }
  bool isActive() const { return m_active; }

  // The newest queued target value of the acceptor's key, newest stage
  // first (the requested stage only while deferring). logSubject: where
  // the walk is logged, null for no log.
  bool newestValue(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key,
                   bool deferring, const void* logSubject) const;
  // The acceptor of the newest entry of the key whose target value is a
  // list holding the item, newest stage first; found tells whether any
  // stage had one.
  ZGLObject* newestListHolder(const ZObject* item, uint32_t key, bool deferring,
                              bool& found) const;
  bool isAnimating(const ZGLObject* object, uint32_t key, bool deferring) const;
  // Marks the timed entries of the key to end in the mode at their next
  // step; ...Now ends them at once and takes them out of the tables.
  void endAnimations(ZGLObject* object, uint32_t key, int32_t mode, bool deferring);
  void endAnimationsNow(ZGLObject* object, uint32_t key, int32_t mode, bool deferring);
  void cancel(ZGLObject* object, uint32_t key, bool deferring);

  // The commit: main stage into the working stage.
  void mergeMain();
  // The end of deferring: the requested stage into the main one; true when
  // anything moved.
  bool moveRequestedToMain();
  // The frame's step at time t; true when an entry of a property key (not
  // a release holder) stepped, so the frame must be drawn.
  bool advance(double t);
  // Lets go of every entry (a shutdown, perhaps from inside advance()).
  void releaseAll();

 private:
  std::vector<const ZGLTransactionTable*> newestFirst(bool deferring) const;
  std::vector<ZGLTransactionTable*> oldestFirst(bool deferring);

  std::vector<ZSmartPtr<Entry>> m_activeList;
  std::vector<ZSmartPtr<Entry>> m_mainList;
  std::vector<ZSmartPtr<Entry>> m_requestedList;
  ZGLTransactionTable m_workingTable;
  ZGLTransactionTable m_mainTable;
  ZGLTransactionTable m_requestedTable;
  bool m_active = false;
  uint64_t m_nextSequence = 0;
  // Set while advance() walks the active list: lists released meanwhile
  // (a shutdown from an apply) wait in m_released until it ends.
  bool m_advancing = false;
  std::vector<ZSmartPtr<Entry>> m_released;
  bool m_releasedWhileAdvancing = false;
};
