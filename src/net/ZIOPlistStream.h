// Property-list messages over a stream pair on a run loop. Each message is
// a 4-byte little-endian length followed by that many bytes of one object
// written as a binary property list; messages follow each other with
// nothing between. One readPlist() reads one message; writes are
// independent of reads.
//
// An announced length above the maximum (16 MiB) is refused before
// anything is collected: "corrupted" is logged, the stream stops and the
// delegate gets kZResultFail. A message that has not arrived whole within
// the read time-out (60 s unless set, the time a blocking read of a stream
// waits) ends the read: the stream stops and the delegate gets
// kZResultTimeout.
//
// Threading: no lock; every operation on the loop's thread (or before the
// loop runs). The delegate and the write completion run there, and may
// call any operation.
#pragma once

#include <cstdint>
#include <deque>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZRunLoop.h"
#include "foundation/ZSelector.h"
#include "net/MStreamSocketInfo.h"

class ZData;
class ZIOStream;
class ZInputStream;
class ZOutputStream;

class ZIOPlistStream : public ZObject, public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZIOPlistStream, ZObject, MStreamSocketInfo)

 public:
  static constexpr uint64_t kMaximumMessageLength = 16u << 20;
  // (stream, the decoded object or null, result).
  using MessageDelegate = ZSelectorBase<ZIOPlistStream*, ZObject*, ZResult>;
  // (stream, result of the write).
  using WriteCompletion = ZSelectorBase<ZIOPlistStream*, ZResult>;

  // The tag is not copied.
  static void create(ZSmartPtr<ZIOPlistStream>& out, ZRunLoop* runLoop, ZInputStream* input,
                     ZOutputStream* output, const char* tag);
  static void createWithSocket(ZSmartPtr<ZIOPlistStream>& out, ZRunLoop* runLoop,
                               ZSocket* socket, const char* tag);
  ~ZIOPlistStream() override;

  // Reads exactly one message. kZResultEOF when the input ended,
  // kZResultFail for a body that is no binary property list (the next call
  // reads the next message) or a refused length (the stream has stopped),
  // kZResultTimeout when the message did not come whole in time (the
  // stream has stopped).
  void readPlist(MessageDelegate* delegate);
  // Frames and sends one message (null sends an empty one). Each write's
  // completion runs once, in the order written. An object the writer
  // cannot encode, or whose message is above the maximum a reader takes,
  // is refused with kZResultFail at once and nothing is sent.
  void writePlist(const ZObject* object, WriteCompletion* completion);
  // Seconds from readPlist() until its message must have arrived whole;
  // applies to the next readPlist().
  void setReadTimeout(double seconds) { m_readTimeout = seconds; }
  // Stops the underlying stream and drops the delegate and the completions.
  void stop();
  // The socket under the input stream, when it names one.
  void socket(ZSmartPtr<ZSocket>& out) override;
  const char* tag() const { return m_tag; }

 private:
  ZIOPlistStream(ZRunLoop* runLoop, ZIOStream* stream, const char* tag);
  void lengthRead(ZIOStream* stream, ZData* data, ZResult result);
  void bodyRead(ZIOStream* stream, ZData* data, ZResult result);
  void writeDone(ZIOStream* stream, ZResult result);
  void readTimedOut(ZRunLoop* runLoop, int64_t timerId);
  // Ends the read: stops its time-out and hands the outcome to the delegate.
  void deliver(ZObject* object, ZResult result);

  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ZIOStream> m_stream;
  const char* m_tag;
  uint64_t m_maximumLength = kMaximumMessageLength;
  double m_readTimeout = 60.0;
  ZRunLoopTimerHandle m_readTimer;
  ZSmartPtr<ZSelectorBase<ZIOStream*, ZData*, ZResult>> m_lengthReader;
  ZSmartPtr<ZSelectorBase<ZIOStream*, ZData*, ZResult>> m_bodyReader;
  ZSmartPtr<ZSelectorBase<ZIOStream*, ZResult>> m_writeDone;
  ZSmartPtr<MessageDelegate> m_delegate;
  // One per write in flight, oldest first.
  std::deque<ZSmartPtr<WriteCompletion>> m_writeCompletions;
};
