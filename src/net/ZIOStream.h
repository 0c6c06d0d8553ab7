// Asynchronous reads and writes of a stream pair on a run loop: a read
// collects an exact number of bytes (whole, or handed out piece by piece
// to a chunk delegate), a write hands a copy of the bytes to the output's
// asynchronous writer; each ends in a completion on the loop's thread. The
// property-list message stream and the peer-to-peer set-up speak through
// it.
//
// The output stream must answer MOutputStreamAsyncWrite. The input is
// watched through its run-loop source (for a socket stream, the socket),
// or polled as itself when it offers none.
//
// Threading: no lock. Every operation is called on the loop's thread (or
// before the loop runs); completions and delegates run there and may call
// any operation, including readAsync() again and stop().
#pragma once

#include <cstdint>
#include <deque>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class MOutputStreamAsyncWrite;
class ZData;
class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZRunLoop;
class ZSocket;

class ZIOStream : public ZObject {
  Z_DECLARE_CLASS(ZIOStream, ZObject)

 public:
  // (stream, data or null, result). The data is valid until the next
  // readAsync(): the stream reuses one buffer.
  using ReadCompletion = ZSelectorBase<ZIOStream*, ZData*, ZResult>;
  // (stream, result of the output's asynchronous write).
  using WriteCompletion = ZSelectorBase<ZIOStream*, ZResult>;

  // The tag names the stream's loop registrations (not copied; a literal).
  static void create(ZSmartPtr<ZIOStream>& out, ZRunLoop* runLoop, ZInputStream* input,
                     ZOutputStream* output, const char* tag);
  // Over a new socket input and output stream of the socket.
  static void createWithSocket(ZSmartPtr<ZIOStream>& out, ZRunLoop* runLoop, ZSocket* socket,
                               const char* tag);
  ~ZIOStream() override;

  // Reads count more bytes (counts of calls before the completion add up).
  // Without a chunk delegate the completion gets all of them at once; with
  // one, the delegate gets (stream, piece, 0) for every piece as it comes
  // and the completion (stream, null, 0) at the end. A failure goes to the
  // completion as (stream, null, code): -103 when the input ended, -1 on a
  // loop error. A later call replaces the completion and delegate. With no
  // bytes to read the completion comes on the loop without waiting.
  void readAsync(uint64_t count, ReadCompletion* completion, ReadCompletion* chunkDelegate);
  // Starts the output's asynchronous write of a copy of the bytes: 0, or
  // the output's refusal (the completion is then not called). Writes
  // complete in order, each with its own completion.
  ZResult writeAsync(const void* bytes, uint64_t length, WriteCompletion* completion);
  // Stops watching the input, cancels a pending write and drops every
  // completion.
  void stop();

  // The socket beneath the input stream, when it has one.
  void socket(ZSmartPtr<ZSocket>& out);
  uint64_t bytesRead();
  uint64_t bytesWritten();
  ZInputStream* inputStream() const { return m_input.get(); }
  ZOutputStream* outputStream() const { return m_output.get(); }

 private:
  class WriteCall;

  ZIOStream(ZRunLoop* runLoop, ZInputStream* input, ZOutputStream* output, const char* tag);
  void readSourceEvent(MRunLoopSource* source, ZRunLoopEvent events);
  void readStep();
  // Reads while bytes remain and the input has some; 0, or the failure
  // (already reported to the completion).
  ZResult readLoop();
  void registerRead();
  void unregisterRead();
  // Takes the read completion and calls it.
  void completeRead(ZData* data, ZResult result);
  void writeDone(uint64_t sequence, ZResult result);

  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
  MOutputStreamAsyncWrite* m_asyncWriter = nullptr;  // m_output as its interface
  const char* m_tag;
  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ReadCompletion> m_readCompletion;
  ZSmartPtr<ReadCompletion> m_chunkDelegate;
  uint64_t m_toRead = 0;
  ZSmartPtr<ZMutableData> m_readBuffer;
  ZSmartPtr<MRunLoopSource> m_readSource;  // set while registered
  struct PendingWrite {
    uint64_t sequence;
    ZSmartPtr<WriteCompletion> completion;
  };
  std::deque<PendingWrite> m_writes;
  uint64_t m_nextWrite = 0;
};
