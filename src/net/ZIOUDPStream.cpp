/*
 * Moves datagrams between a socket and a run loop. Reading and writing each register the same
 * socket source under their own event and flag, so one can end while the other goes on. The loop
 * kept by startReading() also serves deferred sends, which is why writeTo() fails before it.
 * readEvent() drains the socket and keeps its registration if m_reading was set again during the
 * pass; writeEvent() makes one deferred send and unregisters itself.
 */
#include "net/ZIOUDPStream.h"

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZRunLoop.h"
#include "net/ZSocket.h"
#include "net/ZSocketEndpoint.h"

Z_CLASS_NAME_DEF(ZIOUDPStream);

namespace {

const char kTag[] = "ZIOUDPStream";

}  // namespace

ZIOUDPStream::ZIOUDPStream(ZSocket* socket) : m_socket(socket) {
  ZMutableData::dataWithLength(m_buffer, kDatagramBufferSize);
}

ZIOUDPStream::~ZIOUDPStream() {
  m_reading = false;
  // The loop's selectors point at this object without keeping it alive, so registrations still in
  // place must go with it. A waiting completion is dropped uncalled.
  if (m_runLoop && m_socket) {
    if (m_readRegistered)
      ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventReadable),
                   "a source already gone needs no removing");
    if (m_writeRegistered)
      ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable),
                   "a source already gone needs no removing");
  }
}

void ZIOUDPStream::startReading(ZRunLoop* runLoop, Delegate* delegate) {
  m_delegate = delegate;
  // While a registration stands, a repeated call only swaps the delegate and sets m_reading; the
  // loop passed in is ignored. This is the path a rearming delegate takes from inside readEvent().
  if (!m_readRegistered && runLoop && m_socket) {
    m_runLoop = runLoop;
    if (runLoop
            ->addSource(m_socket->runLoopSource(), kZRunLoopEventReadable,
                        newSelector(this, &ZIOUDPStream::readEvent), "ZIOUDPStream read")
            .succeeded())
      m_readRegistered = true;
  }
  m_reading = true;
}

// May be called from the delegate: the cleared m_reading ends readEvent()'s loop, and the cleared
// m_readRegistered keeps it from removing the source twice. A deferred send goes on waiting.
void ZIOUDPStream::stopReading() {
  m_reading = false;
  if (m_readRegistered) {
    m_readRegistered = false;
    ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  }
}

void ZIOUDPStream::readEvent(MRunLoopSource*, ZRunLoopEvent events) {
  // The delegate may drop the last outside reference; this one keeps the members valid until the
  // pass ends.
  ZSmartPtr<ZIOUDPStream> self(this);
  // Cleared once per pass, not per datagram: a delegate that rearms on the first of three queued
  // datagrams gets all three in this pass.
  m_reading = false;
  ZResult failure = kZResultOK;
  if (events & kZRunLoopEventReadable) {
    for (;;) {
      // Undoes the previous round's shortening: after a 5-byte datagram the length is 5, while the
      // read may fill 2,048.
      m_buffer->setLength(kDatagramBufferSize);
      uint64_t length = 0;
      // A new endpoint each time: the delegate may keep the last one.
      ZSmartPtr<ZSocketEndpoint> sender;
      ZResult result = m_socket->read(m_buffer->mutableBytes(), kDatagramBufferSize, &length,
                                      &sender);
      if (result == kZResultSocketEmpty) break;
      if (result == kZResultOverflow) {
        zLog(kTag, this, 2, "dropping datagram longer than %d bytes",
             static_cast<int32_t>(kDatagramBufferSize));
        continue;
      }
      // An empty datagram is a datagram, not the end of anything.
      if (result == kZResultEOF && sender) result = kZResultOK;
      if (result.failed()) {
        failure = result;
        break;
      }
      m_buffer->setLength(length);
      // startReading() called from the delegate replaces m_delegate; the local reference keeps the
      // running selector alive.
      ZSmartPtr<Delegate> delegate = m_delegate;
      if (delegate) delegate->invoke(this, sender, m_buffer, kZResultOK);
      if (!m_reading) break;
    }
  } else {
    failure = kZResultFail;
  }
  // Reported before the source is removed, so a startReading() from this call still keeps the
  // registration.
  if (failure.failed()) {
    ZSmartPtr<Delegate> delegate = m_delegate;
    if (delegate) delegate->invoke(this, nullptr, nullptr, failure);
  }
  if (!m_reading && m_readRegistered) {
    zLog(kTag, this, 3, "removing source");
    m_readRegistered = false;
    ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventReadable),
                 "a source already gone needs no removing");
  }
}

ZResult ZIOUDPStream::writeTo(const void* bytes, uint64_t length, ZSocketEndpoint* destination,
                              WriteCompletion* completion) {
  // Held before the first return, so a selector made just for this call is released on paths that
  // don't keep it.
  ZSmartPtr<WriteCompletion> held(completion);
  if (!m_runLoop || !m_socket) return kZResultFail;
  // One datagram waits at a time; replacing it would lose it and leave its
  // completion uncalled.
  if (m_writeRegistered) return kZResultBufferFull;
  uint64_t sent = 0;
  ZResult result = m_socket->write(bytes, length, &sent, destination);
  if (result != kZResultSocketInProgress) return result;
  // The bytes are copied, since the caller's need only last for this call.
  const auto* p = static_cast<const uint8_t*>(bytes);
  m_pendingDatagram.assign(p, p + length);
  m_pendingDestination = destination;
  m_pendingCompletion = std::move(held);
  ZResult registered =
      m_runLoop->addSource(m_socket->runLoopSource(), kZRunLoopEventWritable,
                           newSelector(this, &ZIOUDPStream::writeEvent), "ZIOUDPStream write");
  if (registered.failed()) {
    m_pendingCompletion = nullptr;
    m_pendingDestination = nullptr;
    return registered;
  }
  m_writeRegistered = true;
  return kZResultSocketInProgress;
}

void ZIOUDPStream::writeEvent(MRunLoopSource*, ZRunLoopEvent events) {
  ZSmartPtr<ZIOUDPStream> self(this);
  // Unregistered before the completion runs, so that it can call writeTo() again and have a new
  // datagram wait.
  m_writeRegistered = false;
  ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable),
               "a source already gone needs no removing");
  // Stands if the loop woke this for something other than writability: no send is tried and the
  // completion gets the failure.
  ZResult result = kZResultFail;
  if (events & kZRunLoopEventWritable) {
    uint64_t sent = 0;
    result = m_socket->write(m_pendingDatagram.data(), m_pendingDatagram.size(), &sent,
                             m_pendingDestination);
  }
  // Moved out and the members cleared before the call: a completion that defers another send fills
  // them anew, and clearing afterwards would wipe that.
  ZSmartPtr<WriteCompletion> completion = std::move(m_pendingCompletion);
  m_pendingCompletion = nullptr;
  m_pendingDestination = nullptr;
  if (completion) completion->invoke(result);
}

// Does nothing when no datagram waits. Clearing the flag also lets writeTo() accept the next
// datagram.
void ZIOUDPStream::cancelWrite() {
  if (!m_writeRegistered) return;
  m_writeRegistered = false;
  ignoreResult(m_runLoop->removeSource(m_socket->runLoopSource(), kZRunLoopEventWritable),
               "a source already gone needs no removing");
  m_pendingCompletion = nullptr;
  m_pendingDestination = nullptr;
}
