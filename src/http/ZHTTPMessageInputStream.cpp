/*
 * Moves bytes from the source into m_readBuffer, appends them to m_pending and feeds them from
 * there to a message parser, which takes only what belongs to it. readMessage() does this in a
 * loop on the calling thread. start() does it in steps: advance() reports a head or message that
 * is ready, else readMore() asks the reader for one read, and readCompleted() feeds its bytes and
 * goes back to advance(). m_headMode tells which of the two reports comes next. Both ways share
 * m_readBuffer and m_pending, so they must not run at the same time.
 */
#include "http/ZHTTPMessageInputStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZInputStreamAsyncReader.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZString.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZHTTPMessageInputStream);

namespace {
const char kTag[] = "ZHTTPMessageInputStream";
}  // namespace

ZHTTPMessageInputStream::ZHTTPMessageInputStream(ZInputStream* source, bool requestMode)
    : m_requestMode(requestMode), m_source(source) {
  initRecursiveMutex(&m_mutex);
}

ZHTTPMessageInputStream::~ZHTTPMessageInputStream() {
  // The reader fills m_readBuffer and m_readCount, which are part of this object, so it is stopped
  // before they go.
  if (m_reader) m_reader->stop();
  m_reader = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

// The caller holds the mutex, since m_pending changes here. After a failed feed m_pending keeps
// its bytes.
ZResult ZHTTPMessageInputStream::feedPending(ZHTTPMessage* message, bool headOnly, bool* done) {
  // A message its head ended takes no more bytes: what is pending is the
  // next one's. One with a body of no bytes is fed nothing to complete it.
  *done = headOnly ? message->isHeadComplete() : message->isComplete();
  if (*done) return kZResultOK;
  uint64_t consumed = 0;
  const ZResult result = message->feed(m_pending.data(), m_pending.size(), &consumed, headOnly);
  if (result.failed()) return result;
  // What the parser left stays for the next message or for read(): a whole message followed by
  // "next" leaves 4 bytes.
  m_pending.erase(0, consumed);
  *done = headOnly ? message->isHeadComplete() : message->isComplete();
  return kZResultOK;
}

ZResult ZHTTPMessageInputStream::readMessage(ZHTTPMessage* message, bool wholeMessage) {
  if (!message || !m_source) return kZResultInvalidArguments;
  const double seconds = m_source->timeout();
  // One deadline covers the whole call, so a source that trickles single bytes cannot extend it:
  // with a time-out of 2 seconds, each wait gets only what is left of the 2.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  ZLockGuard guard(&m_mutex);
  for (;;) {
    bool done = false;
    // Buffered bytes are tried before the clock is looked at, so a message already in m_pending
    // completes even with no time left.
    const ZResult fed = feedPending(message, !wholeMessage, &done);
    if (fed.failed() || done) return fed;
    ZSmartPtr<ZInputStream> source = m_source;
    guard.unlock();
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    ZResult result = left > 0 ? source->waitForDataWithTimeout(left) : kZResultTimeout;
    // An empty answer from the wait means the time ran out. It is turned into a time-out here
    // because the same code from read() below means "try again".
    if (result == kZResultSocketEmpty) result = kZResultTimeout;
    uint64_t count = 0;
    if (result.succeeded()) result = source->read(m_readBuffer, kReadSize, &count);
    guard.lock();
    // Success without bytes means nothing yet: the source's wait comes
    // next, and only its end (kZResultEOF) ends the message.
    if (result == kZResultSocketEmpty || (result.succeeded() && count == 0)) continue;
    if (result.failed()) return result;
    m_pending.append(reinterpret_cast<const char*>(m_readBuffer), count);
  }
}

void ZHTTPMessageInputStream::setMessage(ZHTTPMessage* parser) {
  ZLockGuard guard(&m_mutex);
  m_parser = parser;
}

ZResult ZHTTPMessageInputStream::readHead() {
  ZLockGuard guard(&m_mutex);
  if (!m_parser) {
    if (m_requestMode)
      ZHTTPMessage::createForRequest(m_parser);
    else
      ZHTTPMessage::createForResponse(m_parser);
  }
  // Keeps the parser alive while the lock is released. m_parser itself stays set, which lets
  // request() and response() build from it afterwards.
  ZSmartPtr<ZHTTPMessage> parser = m_parser;
  guard.unlock();
  return readMessage(parser, false);
}

void ZHTTPMessageInputStream::start(ZRunLoop* runLoop) {
  ZLockGuard guard(&m_mutex);
  m_runLoop = runLoop;
  if (!m_parser) {
    if (m_requestMode)
      ZHTTPMessage::createForRequest(m_parser);
    else
      ZHTTPMessage::createForResponse(m_parser);
  }
  bool done = false;
  // In head mode only the head is taken, even if the body is buffered too, so head and message are
  // reported by separate start() calls.
  const ZResult result = feedPending(m_parser, m_headMode, &done);
  if (result.failed()) {
    const bool head = m_headMode;
    guard.unlock();
    report(head, result);
    return;
  }
  // The reader's mutex is held around its reads of this stream, which
  // take this stream's: it is never taken the other way round.
  guard.unlock();
  advance();
}

void ZHTTPMessageInputStream::advance() {
  ZLockGuard guard(&m_mutex);
  if (m_headMode && m_parser->isHeadComplete()) {
    // Switched before the callbacks run, so a start() made from one of them already goes on to the
    // body.
    m_headMode = false;
    guard.unlock();
    report(true, kZResultOK);
    return;
  }
  if (!m_headMode && m_parser->isComplete()) {
    ZResult result = kZResultOK;
    if (m_requestMode) {
      ZHTTPRequest::createFromMessage(m_request, m_parser);
      // A message can parse well and still give no request, for example one that names no host;
      // the message callbacks then get kZResultFail.
      if (!m_request) result = kZResultFail;
    } else {
      ZHTTPResponse::createFromMessage(m_response, m_parser);
      if (m_response) {
        ZSmartPtr<ZData> body(m_parser->body());
        m_response->setData(body);
      } else {
        result = kZResultFail;
      }
    }
    // Back to the state for a new message before the callbacks run; the next start() makes a new
    // parser and feeds it what is left in m_pending.
    m_headMode = true;
    m_parser = nullptr;
    guard.unlock();
    report(false, result);
    return;
  }
  guard.unlock();
  readMore();
}

void ZHTTPMessageInputStream::readMore() {
  ZLockGuard guard(&m_mutex);
  // With a read in flight a second start() adds none, as both would fill the same m_readBuffer.
  if (!m_pending.empty() || m_reading || !m_runLoop) return;
  m_reading = true;
  if (!m_reader) m_reader = new ZInputStreamAsyncReader;
  ZSmartPtr<ZInputStreamAsyncReader> reader = m_reader;
  ZSmartPtr<ZRunLoop> loop = m_runLoop;
  // Taken under the lock: if this is 4 and a stop() raises m_stops to 5 before the check below,
  // the new read is stopped.
  const uint64_t stops = m_stops;
  guard.unlock();
  reader->readAsync(this, loop, m_readBuffer, kReadSize, &m_readCount,
                    newSelector(this, &ZHTTPMessageInputStream::readCompleted));
  // A stop() from another thread between the unlock and the start found
  // nothing to stop yet: the read it meant ends now.
  guard.lock();
  const bool stopped = m_stops != stops;
  guard.unlock();
  if (stopped) reader->stop();
}

void ZHTTPMessageInputStream::readCompleted(int32_t result) {
  ZLockGuard guard(&m_mutex);
  // Cleared first, or readMore() would refuse to start the next read.
  m_reading = false;
  const bool head = m_headMode;
  if (result < 0) {
    guard.unlock();
    report(head, ZResult(result));
    return;
  }
  if (m_readCount == 0) {
    // Nothing yet: the next read waits for the source to become readable.
    guard.unlock();
    readMore();
    return;
  }
  m_pending.append(reinterpret_cast<const char*>(m_readBuffer), m_readCount);
  bool done = false;
  const ZResult fed = feedPending(m_parser, m_headMode, &done);
  if (fed.failed()) {
    guard.unlock();
    report(head, fed);
    return;
  }
  guard.unlock();
  advance();
}

void ZHTTPMessageInputStream::report(bool head, ZResult result) {
  // Holds a reference, so that a callback may release the last outside one without destroying the
  // stream during the invoke.
  ZSmartPtr<ZHTTPMessageInputStream> self(this);
  if (head)
    m_headCallbacks.invoke(this, result);
  else
    m_messageCallbacks.invoke(this, result);
}

void ZHTTPMessageInputStream::stop() {
  ZLockGuard guard(&m_mutex);
  // The reader is stopped only for a read in flight, and after the unlock because of the lock
  // order described in start().
  ZSmartPtr<ZInputStreamAsyncReader> reader = m_reading ? m_reader : nullptr;
  m_reading = false;
  ++m_stops;
  guard.unlock();
  if (reader) reader->stop();
}

void ZHTTPMessageInputStream::message(ZSmartPtr<ZHTTPMessage>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_parser;
}

void ZHTTPMessageInputStream::request(ZSmartPtr<ZHTTPRequest>& out) {
  ZLockGuard guard(&m_mutex);
  // A request already built is handed out as it is; the parser is used only when there is none.
  if (!m_request && m_parser) ZHTTPRequest::createFromMessage(m_request, m_parser);
  if (!m_request) zLog(kTag, this, 3, "failed to create request from message");
  out = m_request;
}

void ZHTTPMessageInputStream::response(ZSmartPtr<ZHTTPResponse>& out) {
  ZLockGuard guard(&m_mutex);
  // A head cut off halfway gives no response, whatever its status line said.
  if (!m_response && m_parser && m_parser->isHeadComplete())
    ZHTTPResponse::createFromMessage(m_response, m_parser);
  if (!m_response) zLog(kTag, this, 3, "failed to create response from message");
  out = m_response;
}

uint64_t ZHTTPMessageInputStream::pendingLength() {
  ZLockGuard guard(&m_mutex);
  return m_pending.size();
}

ZResult ZHTTPMessageInputStream::waitForDataWithTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  if (!m_pending.empty()) return kZResultOK;
  ZSmartPtr<ZInputStream> source = m_source;
  guard.unlock();
  return source ? source->waitForDataWithTimeout(seconds) : ZResult(kZResultFail);
}

ZResult ZHTTPMessageInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  ZLockGuard guard(&m_mutex);
  if (!m_pending.empty()) {
    // Gives only pending bytes, even if the buffer has room: with "RF" pending and 8 bytes asked
    // for, the caller gets 2 and the source is read on the next call.
    const uint64_t count = std::min<uint64_t>(length, m_pending.size());
    std::memcpy(buffer, m_pending.data(), count);
    m_pending.erase(0, count);
    if (bytesRead) *bytesRead = count;
    addBytesRead(count);
    return kZResultOK;
  }
  ZSmartPtr<ZInputStream> source = m_source;
  // The source may block, so the lock is released first; otherwise cancel() from another thread
  // would wait for this read.
  guard.unlock();
  if (!source) return kZResultFail;
  uint64_t count = 0;
  const ZResult result = source->read(buffer, length, &count);
  if (bytesRead) *bytesRead = count;
  if (result.succeeded()) addBytesRead(count);
  return result;
}

ZResult ZHTTPMessageInputStream::cancel() {
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZInputStream> source = m_source;
  guard.unlock();
  // Without a source there is nothing to cancel, which counts as success, while read() and the
  // wait fail in that case.
  return source ? source->cancel() : ZResult(kZResultOK);
}

void ZHTTPMessageInputStream::setTimeout(double seconds) {
  // readMessage() takes the time-out once at its start, so a change applies from its next call.
  ZInputStream::setTimeout(seconds);
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZInputStream> source = m_source;
  guard.unlock();
  if (source) source->setTimeout(seconds);
}

void ZHTTPMessageInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  ZLockGuard guard(&m_mutex);
  out = nullptr;
  // This is the source's own run loop source; it does not reflect bytes held in m_pending.
  if (m_source) m_source->runLoopSource(out);
}

void ZHTTPMessageInputStream::socket(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  ZLockGuard guard(&m_mutex);
  // A source that does not implement MStreamSocketInfo leaves out null.
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_source.get())))
    info->socket(out);
}
