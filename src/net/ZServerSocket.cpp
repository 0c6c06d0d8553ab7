#include "net/ZServerSocket.h"

#include "foundation/ZRunLoop.h"

Z_CLASS_NAME_DEF(ZServerSocket);

// A socket registered on a loop is held by it, so nothing is registered
// any more when the last reference goes.
ZServerSocket::ZServerSocket() = default;
ZServerSocket::~ZServerSocket() = default;

ZResult ZServerSocket::acceptWithTimeout(ZSmartPtr<ZSocket>& out, double seconds) {
  ZResult result = pollRead(seconds);
  if (result == kZResultSocketEmpty) return kZResultTimeout;
  if (result != kZResultOK) return result;
  return accept(out);
}

ZResult ZServerSocket::acceptAsync(ZRunLoop* runLoop, AcceptCompletion* completion,
                                   const char* tag) {
  ZSmartPtr<AcceptCompletion> held(completion);
  if (!runLoop) return kZResultFail;
  lock();
  if (m_accepting) {
    unlock();
    return kZResultOK;
  }
  m_accepting = true;
  m_acceptCompletion = std::move(held);
  m_acceptRunLoop = runLoop;
  unlock();
  ZSmartPtr<ZRunLoopSourceHandler> handler = newSelector(this, &ZServerSocket::acceptEvent);
  ZResult result = runLoop->addSource(runLoopSource(), kZRunLoopEventReadable, handler,
                                      tag ? tag : "serversocket accept");
  if (result.failed()) {
    // Unregistered, the accept would stay pending for ever.
    lock();
    m_accepting = false;
    m_acceptRunLoop = nullptr;
    m_acceptCompletion = nullptr;
    unlock();
  }
  return result;
}

void ZServerSocket::acceptEvent(MRunLoopSource*, ZRunLoopEvent events) {
  lock();
  m_accepting = false;
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_acceptRunLoop);
  // Withdrawn before this event got the lock: the completion must not run.
  // Otherwise its target is held for the call, so that a withdrawal and a
  // last release on another thread cannot free it meanwhile.
  ZSmartPtr<AcceptCompletion> completion = std::move(m_acceptCompletion);
  if (!runLoop || (completion && !completion->tryRetainTarget())) completion = nullptr;
  unlock();
  if (runLoop)
    ignoreResult(runLoop->removeSource(runLoopSource(), kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  if (!completion) return;
  if (events & kZRunLoopEventError) {
    completion->invoke(this, kZResultFail, nullptr);
  } else if (events & kZRunLoopEventEnd) {
    completion->invoke(this, kZResultEOF, nullptr);
  } else {
    ZSmartPtr<ZSocket> accepted;
    ZResult result = accept(accepted);
    completion->invoke(this, result, accepted);
  }
  completion->releaseTarget();
}

void ZServerSocket::stopAccepting() {
  lock();
  ZSmartPtr<ZRunLoop> runLoop;
  if (m_acceptRunLoop && m_accepting) {
    m_accepting = false;
    runLoop = std::move(m_acceptRunLoop);
  }
  unlock();
  if (runLoop)
    ignoreResult(runLoop->removeSource(runLoopSource(), kZRunLoopEventReadable),
                 "a source already gone needs no removing");
}
