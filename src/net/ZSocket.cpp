/*
 * Builds system sockets for callers and supplies the parts that concrete sockets share: traffic
 * counters, connects that end by time-out or on a run loop, and default answers for options a
 * socket does not support. The factories make a ZSocketPosix and hand it out through the base
 * type. An asynchronous connect parks its run loop and completion in the socket under the mutex.
 * The writable event or a cancel then takes both out under that same mutex, so the completion runs
 * at most once. Registration, waits and the completion call itself happen with the mutex released.
 */
#include "net/ZSocket.h"

#include <string>

#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "net/ZServerSocket.h"
#include "net/ZSocketEndpoint.h"
#include "net/ZSocketPosix.h"

Z_CLASS_NAME_DEF(ZSocket);

ZSocket::ZSocket() { initRecursiveMutex(&m_mutex); }

ZSocket::~ZSocket() {
  // A socket registered for its connect is held by the loop, so nothing is
  // registered any more when the last reference goes.
  m_connectRunLoop = nullptr;
  // Both pointers are cleared in the body because members are otherwise released only after it,
  // when the mutex is already destroyed.
  m_connectCompletion = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZSocket::create(ZSmartPtr<ZSocket>& out, ZSocketFamily family, ZSocketType type,
                     bool reuseAddress) {
  // The system factory fills a pointer of its own type, so a local one receives the socket and out
  // then takes its own reference through the base class.
  ZSmartPtr<ZSocketPosix> socket;
  ZSocketPosix::create(socket, family, type, reuseAddress);
  out = socket.get();
}

void ZSocket::createStream(ZSmartPtr<ZSocket>& out, ZSocketFamily family) {
  create(out, family, kZSocketTypeStream, true);
}

void ZSocket::createDatagram(ZSmartPtr<ZSocket>& out, ZSocketFamily family) {
  create(out, family, kZSocketTypeDatagram, false);
}

void ZSocket::createLocalStream(ZSmartPtr<ZSocket>& out) {
  create(out, kZSocketFamilyLocal, kZSocketTypeStream, true);
}

void ZSocket::createBoundDatagram(ZSmartPtr<ZSocket>& out, const ZSocketEndpoint* endpoint) {
  // Clearing out first makes every early return and a failed bind read as null. The new socket
  // stays in a local pointer until bind succeeds, so a socket that could not be bound is released
  // here and never reaches the caller.
  out = nullptr;
  if (!endpoint || !endpoint->address()) return;
  ZSmartPtr<ZSocket> socket;
  create(socket, endpoint->address()->kind(), kZSocketTypeDatagram, false);
  if (socket && socket->bind(endpoint).succeeded()) out = std::move(socket);
}

void ZSocket::createBoundServerSocket(ZSmartPtr<ZServerSocket>& out,
                                      const ZSocketEndpoint* endpoint, bool reuseAddress) {
  out = nullptr;
  if (!endpoint || !endpoint->address()) return;
  ZSmartPtr<ZSocketPosix> socket;
  // The address kind doubles as the socket family, so the socket matches the endpoint it is about
  // to be bound to.
  ZSocketPosix::create(socket, endpoint->address()->kind(), kZSocketTypeStream, reuseAddress);
  if (socket && socket->bind(endpoint).succeeded()) out = socket.get();
}

void ZSocket::description(ZSmartPtr<ZString>& out) const {
  // Each total is read under its own lock, so with traffic running the two numbers can belong to
  // slightly different moments.
  std::string text = "<ZSocket [total read " + std::to_string(totalBytesRead()) + " write " +
                     std::to_string(totalBytesWritten()) + "]>";
  ZString::stringWithUTF8String(out, text.c_str());
}

ZResult ZSocket::connectWithTimeout(ZSocketEndpoint* endpoint, double seconds) {
  ZResult result = connect(endpoint);
  // A connect that finishes or fails at once skips the wait, and its result is passed on
  // unchanged.
  if (result != kZResultSocketInProgress) return result;
  result = waitConnected(seconds);
  // A wait that runs out reports the connect as still in progress, which is turned into a time-out
  // here. With 5 seconds and a silent peer, the caller gets kZResultTimeout after 5 seconds. The
  // attempt itself is not withdrawn by this method.
  return result == kZResultSocketInProgress ? ZResult(kZResultTimeout) : result;
}

ZResult ZSocket::connectOnRunLoop(ZRunLoop* runLoop, ZSocketEndpoint* endpoint,
                                  ConnectCompletion* completion, const char* tag) {
  // The reference is taken before the first return, so the early exits let go of the completion in
  // the same way as the later ones.
  ZSmartPtr<ConnectCompletion> heldCompletion(completion);
  if (!runLoop) return kZResultFail;
  ZResult result = connect(endpoint);
  if (result != kZResultSocketInProgress) return result;
  // The state must be in place before addSource(), because the loop may deliver the event on its
  // own thread before that call returns. An event that found no run loop here would drop the
  // completion.
  lock();
  m_connectRunLoop = runLoop;
  m_connectCompletion = std::move(heldCompletion);
  unlock();
  ZSmartPtr<ZRunLoopSourceHandler> handler = newSelector(this, &ZSocket::connectEvent);
  result = runLoop->addSource(runLoopSource(), kZRunLoopEventWritable, handler,
                              tag ? tag : "socket connect");
  if (result.failed()) {
    // Without a registration the completion could never run.
    lock();
    m_connectRunLoop = nullptr;
    m_connectCompletion = nullptr;
    unlock();
    return result;
  }
  return kZResultSocketInProgress;
}

void ZSocket::connectEvent(MRunLoopSource*, ZRunLoopEvent events) {
  // Removing the source can drop the loop's reference to this socket, so one is held until the
  // method ends.
  ZSmartPtr<ZSocket> self(this);
  lock();
  // Moving the pointer out claims the connect. Whoever gets the lock first, this event or
  // cancelConnectOnRunLoop(), takes the run loop, and the other finds null.
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_connectRunLoop);
  // Withdrawn before this event got the lock: the completion must not run.
  // Otherwise its target is held for the call, so that a withdrawal and a
  // last release on another thread cannot free it meanwhile.
  ZSmartPtr<ConnectCompletion> completion;
  if (runLoop) completion = std::move(m_connectCompletion);
  if (completion && !completion->tryRetainTarget()) completion = nullptr;
  unlock();
  // The source is removed before the completion is invoked, and the stored state is already empty,
  // so nothing here touches that state after the completion has run.
  if (runLoop)
    ignoreResult(runLoop->removeSource(runLoopSource(), kZRunLoopEventWritable),
                 "a source already gone needs no removing");
  ZResult result = kZResultOK;
  // Error is tested before end, so an event carrying both reports the socket's specific error. An
  // event with neither flag means the socket became writable, and the result stays kZResultOK.
  if (events & kZRunLoopEventError) {
    // The socket's own error tells a refusal from an unreachable host.
    result = waitConnected(0);
    // An error event must not be reported as success or as pending, so when the socket names no
    // error of its own a general failure stands in.
    if (result.succeeded() || result == kZResultSocketInProgress) result = kZResultFail;
  } else if (events & kZRunLoopEventEnd) {
    result = kZResultEOF;
  }
  if (completion) {
    completion->invoke(this, result);
    // Balances the tryRetainTarget() made under the lock. A completion whose target could not be
    // retained was set to null there and gets neither call.
    completion->releaseTarget();
  }
}

void ZSocket::cancelConnectOnRunLoop() {
  lock();
  ZSmartPtr<ZRunLoop> runLoop = std::move(m_connectRunLoop);
  // Both pointers leave the socket in one locked step, so an event that takes the lock later finds
  // no run loop and calls nothing. A second cancel finds null and does nothing.
  ZSmartPtr<ConnectCompletion> completion = std::move(m_connectCompletion);
  unlock();
  if (runLoop)
    ignoreResult(runLoop->removeSource(runLoopSource(), kZRunLoopEventWritable),
                 "a source already gone needs no removing");
}

ZResult ZSocket::read(void* buffer, uint64_t capacity, uint64_t* outLength,
                      ZSmartPtr<ZSocketEndpoint>* outSender) {
  // Goes through the virtual recvFrom(), so a concrete socket that implements it gets read() as
  // well; write() leans on sendTo() in the same way.
  return recvFrom(buffer, capacity, outLength, outSender);
}

ZResult ZSocket::write(const void* data, uint64_t length, uint64_t* outSent,
                       const ZSocketEndpoint* destination) {
  return sendTo(data, length, outSent, destination);
}

uint64_t ZSocket::totalBytesRead() const {
  // The lock keeps a 64-bit total from being read half updated on machines that store it in two
  // steps.
  lock();
  uint64_t total = m_totalBytesRead;
  unlock();
  return total;
}

uint64_t ZSocket::totalBytesWritten() const {
  lock();
  uint64_t total = m_totalBytesWritten;
  unlock();
  return total;
}

void ZSocket::addBytesRead(uint64_t count) {
  // The mutex is recursive, so a concrete socket may add to a counter while it already holds the
  // lock.
  lock();
  m_totalBytesRead += count;
  unlock();
}

void ZSocket::addBytesWritten(uint64_t count) {
  lock();
  m_totalBytesWritten += count;
  unlock();
}

// From here on are the answers of a socket that does not override the option. Setters fail or
// report kZResultNotImplemented, and getters give zero or false, which a caller cannot tell from a
// real zero.
ZResult ZSocket::setBroadcast(int32_t) { return kZResultFail; }
ZResult ZSocket::setMulticastTTL(int32_t) { return kZResultNotImplemented; }
ZResult ZSocket::joinMulticastGroup(uint32_t, uint32_t) { return kZResultNotImplemented; }
ZResult ZSocket::leaveMulticastGroup(uint32_t, uint32_t) { return kZResultNotImplemented; }
int32_t ZSocket::receiveBufferSize() { return 0; }
ZResult ZSocket::setReceiveBufferSize(int32_t) { return kZResultFail; }
int32_t ZSocket::sendBufferSize() { return 0; }
ZResult ZSocket::setSendBufferSize(int32_t) { return kZResultFail; }
bool ZSocket::keepAlive() { return false; }
ZResult ZSocket::setKeepAlive(int32_t) { return kZResultFail; }
int32_t ZSocket::keepAliveIdle() { return 0; }
ZResult ZSocket::setKeepAliveIdle(int32_t) { return kZResultNotImplemented; }
int32_t ZSocket::keepAliveInterval() { return 0; }
ZResult ZSocket::setKeepAliveInterval(int32_t) { return kZResultNotImplemented; }
int32_t ZSocket::keepAliveCount() { return 0; }
ZResult ZSocket::setKeepAliveCount(int32_t) { return kZResultNotImplemented; }
int32_t ZSocket::receiveLowWater() { return 0; }
int32_t ZSocket::sendLowWater() { return 0; }
ZResult ZSocket::detachDescriptor() { return kZResultNotImplemented; }
ZResult ZSocket::setBlocking(bool) { return kZResultNotImplemented; }
ZResult ZSocket::setReceiveTimeout(double) { return kZResultNotImplemented; }
ZResult ZSocket::setSendTimeout(double) { return kZResultNotImplemented; }
ZResult ZSocket::enableNoDelay() { return kZResultNotImplemented; }
ZResult ZSocket::setNoDelay(bool) { return kZResultNotImplemented; }
// The output is left unwritten, so the caller must check the result before reading it; the same
// holds for ttl().
ZResult ZSocket::noDelay(bool*) { return kZResultNotImplemented; }
ZResult ZSocket::setUnsentLowWater(uint32_t) { return kZResultNotImplemented; }
ZResult ZSocket::reservedOption() { return kZResultNotImplemented; }
int64_t ZSocket::bytesAvailable() { return -1; }
int64_t ZSocket::bytesPendingWrite() { return -1; }
ZResult ZSocket::setTTL(int32_t) { return kZResultNotImplemented; }
ZResult ZSocket::ttl(int32_t*) { return kZResultNotImplemented; }
