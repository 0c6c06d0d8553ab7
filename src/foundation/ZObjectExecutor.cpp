/*
 * Carries selector calls to the main thread by wrapping each in an executor, which a queued lambda
 * owns until it has run. The constructor retains the selector's target and perform() releases it
 * after the call, so the two must stay paired. Calls given a run loop go to that loop instead.
 */
#include "foundation/ZObjectExecutor.h"

#include "foundation/ZRunLoop.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThread.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZObjectExecutor);

ZObjectExecutor::ZObjectExecutor(ZSelector* selector) : m_selector(selector) {
  if (m_selector) m_selector->retainTarget();
}

ZObjectExecutor::~ZObjectExecutor() = default;

void ZObjectExecutor::perform() {
  if (!m_selector) return;
  m_selector->invoke();
  // Balances the one retainTarget() in the constructor, so perform() must run only once per
  // executor.
  m_selector->releaseTarget();
}

void ZObjectExecutor::performDelayed(double seconds) {
  // The lambda copies this reference, which keeps the executor alive through the delay after the
  // caller has dropped its own.
  ZSmartPtr<ZObjectExecutor> self(this);
  ZMainThreadLoop::performAfterDelay([self] { self->perform(); }, seconds,
                                     ZMainThreadLoop::kCommonModes);
}

void performOnMainThread(ZSelector* callback, bool wait) {
  // Keeps a callback that arrives with a count of zero alive until this function returns.
  ZSmartPtr<ZSelector> held(callback);
  if (!callback) return;
  // Posting and then waiting here would block the very thread that has to run the callback, so it
  // is called directly.
  if (wait && isMainThread()) {
    callback->invoke();
    return;
  }
  ZSmartPtr<ZObjectExecutor> executor(new ZObjectExecutor(callback));
  ZMainThreadLoop::perform([executor] { executor->perform(); }, wait,
                           ZMainThreadLoop::kCommonModes);
}

void performOnMainThreadAfterDelay(ZSelector* callback, double seconds) {
  ZSmartPtr<ZSelector> held(callback);
  if (!callback) return;
  ZSmartPtr<ZObjectExecutor> executor(new ZObjectExecutor(callback));
  if (isMainThread()) {
    ZMainThreadLoop::performAfterDelay([executor] { executor->perform(); }, seconds,
                                       ZMainThreadLoop::kDefaultMode);
  } else {
    // The delay starts only when this post runs on the main thread: with 2 seconds asked and 0.5
    // spent queued, the callback runs after about 2.5.
    ZMainThreadLoop::perform([executor, seconds] { executor->performDelayed(seconds); }, false,
                             ZMainThreadLoop::kCommonModes);
  }
}

void performSelectorOnRunLoop(ZSelector* callback, ZRunLoop* runLoop, bool wait) {
  if (runLoop)
    runLoop->performSelector(callback, wait);
  else
    performOnMainThread(callback, wait);
}

void performSelectorAfterDelay(ZSelector* callback, ZRunLoop* runLoop, double seconds) {
  if (runLoop)
    runLoop->performSelectorAfterDelay(callback, seconds);
  else
    performOnMainThreadAfterDelay(callback, seconds);
}

namespace zdetail {
void postSelector(ZSelector* bound, ZRunLoop* runLoop) {
  performSelectorOnRunLoop(bound, runLoop, false);
}
}  // namespace zdetail
