// Reads HTTP messages from a source stream through a buffer of its own and
// is itself the stream of whatever follows: the bytes read past a message
// head (a body, the first bytes of a tunnel, the next message) stay
// pending, and this stream's read() hands them out before it reads the
// source again. So a proxy handshake or a WebSocket upgrade can read the
// answer head in blocks and keep reading the same stream afterwards.
//
// Two ways to drive the parser:
//   - readMessage() blocks on the calling thread until the head (or the
//     whole message) is in, or the source's time-out since the call began.
//   - start() parses asynchronously on a run loop: the head callbacks run
//     when the head is complete, the message callbacks when the whole
//     message is (after another start()). Both run on the loop's thread
//     with (stream, result), without the stream's lock held.
// Parse failures are ZHTTPMessage's (kZResultHTTPHeadTooLarge ...); a
// source that ends before the head is complete gives kZResultEOF.
//
// Threading: one reader at a time; cancel() may come from any thread. A
// recursive mutex guards the fields; it is released around every wait on
// the source and around callbacks.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "foundation/ZInputStream.h"
#include "foundation/ZSelector.h"
#include "net/MStreamSocketInfo.h"

class ZHTTPMessage;
class ZHTTPRequest;
class ZHTTPResponse;
class ZInputStreamAsyncReader;
class ZRunLoop;

class ZHTTPMessageInputStream : public ZInputStream, public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZHTTPMessageInputStream, ZInputStream, MStreamSocketInfo)

 public:
  using Callbacks = ZSelectorList<ZHTTPMessageInputStream*, ZResult>;
  static constexpr uint64_t kReadSize = 8192;

  // requestMode: parse requests; otherwise responses.
  ZHTTPMessageInputStream(ZInputStream* source, bool requestMode);
  ~ZHTTPMessageInputStream() override;

  // Feeds the message from the pending bytes and the source until its head
  // (wholeMessage false) or the whole message is complete.
  ZResult readMessage(ZHTTPMessage* message, bool wholeMessage);
  // Blocking head read with the stream's own parser (made when none).
  ZResult readHead();
  // The stream's parser for the next message, set up by the caller
  // (setAnswersConnect ...) instead of made by the stream. Before a read.
  void setMessage(ZHTTPMessage* parser);

  Callbacks& headCallbacks() { return m_headCallbacks; }
  Callbacks& messageCallbacks() { return m_messageCallbacks; }
  // Starts or continues asynchronous parsing on the loop.
  void start(ZRunLoop* runLoop);
  // Stops an asynchronous read in progress; no callback runs for it.
  void stop();

  // The current parser, or null.
  void message(ZSmartPtr<ZHTTPMessage>& out);
  // The request or response of the last message, or built from the
  // current parser's head; null with a log line when it cannot be built.
  void request(ZSmartPtr<ZHTTPRequest>& out);
  void response(ZSmartPtr<ZHTTPResponse>& out);
  // Bytes read from the source and not yet handed out.
  uint64_t pendingLength();

  // 0 at once while bytes are pending, else the source's wait.
  ZResult waitForDataWithTimeout(double seconds) override;
  // Pending bytes first; only without them the source.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Cancels this stream and the source.
  ZResult cancel() override;
  // Sets this stream's and the source's time-out: readMessage() waits by
  // the source's.
  void setTimeout(double seconds) override;
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  // Feeds pending bytes; true when the message reached the wanted state.
  ZResult feedPending(ZHTTPMessage* message, bool headOnly, bool* done);
  void advance();
  void readMore();
  void readCompleted(int32_t result);
  void report(bool head, ZResult result);

  pthread_mutex_t m_mutex;
  bool m_requestMode;
  ZSmartPtr<ZInputStream> m_source;
  ZSmartPtr<ZHTTPMessage> m_parser;
  bool m_headMode = true;
  std::string m_pending;
  ZSmartPtr<ZHTTPRequest> m_request;
  ZSmartPtr<ZHTTPResponse> m_response;
  ZSmartPtr<ZRunLoop> m_runLoop;
  uint8_t m_readBuffer[kReadSize];
  uint64_t m_readCount = 0;
  bool m_reading = false;
  // Counts stop() calls, so a read being started can tell one came.
  uint64_t m_stops = 0;
  ZSmartPtr<ZInputStreamAsyncReader> m_reader;
  Callbacks m_headCallbacks;
  Callbacks m_messageCallbacks;
};
