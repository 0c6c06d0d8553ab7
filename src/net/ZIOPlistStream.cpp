/*
 * Carries property-list objects over an asynchronous byte stream, one length-prefixed frame per
 * object. readPlist arms a timer and asks for the length, lengthRead checks it and asks for the
 * body, bodyRead decodes that, and deliver ends the read. A write is built in one buffer, and its
 * completion waits in a queue whose front writeDone takes. The timer and the delegate are single
 * fields, so one read must be delivered before the next starts.
 */
#include "net/ZIOPlistStream.h"

#include <cstdint>

#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZRunLoop.h"
#include "net/ZIOStream.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZIOPlistStream);

namespace {

const char kTag[] = "ZIOPlistStream";
constexpr uint64_t kLengthBytes = 4;

}  // namespace

void ZIOPlistStream::create(ZSmartPtr<ZIOPlistStream>& out, ZRunLoop* runLoop,
                            ZInputStream* input, ZOutputStream* output, const char* tag) {
  out = nullptr;
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::create(stream, runLoop, input, output, tag);
  if (stream) out = new ZIOPlistStream(runLoop, stream, tag);
}

void ZIOPlistStream::createWithSocket(ZSmartPtr<ZIOPlistStream>& out, ZRunLoop* runLoop,
                                      ZSocket* socket, const char* tag) {
  out = nullptr;
  ZSmartPtr<ZIOStream> stream;
  ZIOStream::createWithSocket(stream, runLoop, socket, tag);
  if (stream) out = new ZIOPlistStream(runLoop, stream, tag);
}

ZIOPlistStream::ZIOPlistStream(ZRunLoop* runLoop, ZIOStream* stream, const char* tag)
    : m_runLoop(runLoop),
      m_stream(stream),
      m_tag(tag),
      m_lengthReader(newSelector(this, &ZIOPlistStream::lengthRead)),
      m_bodyReader(newSelector(this, &ZIOPlistStream::bodyRead)),
      m_writeDone(newSelector(this, &ZIOPlistStream::writeDone)) {}

ZIOPlistStream::~ZIOPlistStream() { stop(); }

void ZIOPlistStream::readPlist(MessageDelegate* delegate) {
  m_delegate = delegate;
  // One time-out for the length and the body together.
  m_runLoop->addTimer(m_readTimer, newSelector(this, &ZIOPlistStream::readTimedOut), false, m_tag,
                      m_readTimeout);
  m_stream->readAsync(kLengthBytes, m_lengthReader, nullptr);
}

void ZIOPlistStream::readTimedOut(ZRunLoop*, int64_t timerId) {
  // Only the timer armed last may end the read; an id left from an earlier read is ignored.
  if (timerId != m_readTimer.id()) return;
  m_readTimer.detach();
  // Keeps this object alive while the delegate runs, since the delegate may drop the last
  // reference to it. The other stream callbacks do the same.
  ZSmartPtr<ZIOPlistStream> self(this);
  zLog(kTag, this, 2, "no whole message within %g seconds", m_readTimeout);
  // What came of the message is lost, so the stream cannot find the next.
  m_stream->stop();
  deliver(nullptr, kZResultTimeout);
}

void ZIOPlistStream::lengthRead(ZIOStream*, ZData* data, ZResult result) {
  ZSmartPtr<ZIOPlistStream> self(this);
  // A failed result goes on unchanged, so an end of input reaches the delegate as such; success
  // without exactly four bytes becomes kZResultFail.
  if (result.failed() || !data || data->length() != kLengthBytes) {
    m_stream->stop();
    deliver(nullptr, result.failed() ? result : ZResult(kZResultFail));
    return;
  }
  const uint8_t* b = data->bytes();
  // Widened before shifting, so b[3] cannot reach an int's sign bit. Bytes 2C 01 00 00 give 44 +
  // 256 = 300.
  const uint64_t length = uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 |
                          uint64_t(b[3]) << 24;
  if (m_maximumLength != 0 && length > m_maximumLength) {
    zLog(kTag, this, 1, "corrupted");
    m_stream->stop();
    deliver(nullptr, kZResultFail);
    return;
  }
  if (length == 0) {
    // An empty body is no property list; asking for no bytes would wait
    // for the next message's first byte before saying so.
    zLog(kTag, this, 2, "empty message");
    deliver(nullptr, kZResultFail);
    return;
  }
  m_stream->readAsync(length, m_bodyReader, nullptr);
}

void ZIOPlistStream::bodyRead(ZIOStream*, ZData* data, ZResult result) {
  ZSmartPtr<ZIOPlistStream> self(this);
  if (result.failed() || !data) {
    deliver(nullptr, result.failed() ? result : ZResult(kZResultFail));
    return;
  }
  ZSmartPtr<ZObject> object;
  ZPropertyList::readBinary(object, data->bytes(), data->length());
  if (!object) {
    zLog(kTag, this, 2, "message of %d bytes is no property list",
         static_cast<int32_t>(data->length()));
    deliver(nullptr, kZResultFail);
    return;
  }
  deliver(object, kZResultOK);
}

void ZIOPlistStream::deliver(ZObject* object, ZResult result) {
  // Cancelled before the delegate runs, because the delegate may call readPlist() and arm the same
  // handle for the next read. The local reference keeps the delegate alive if that call replaces
  // m_delegate.
  m_readTimer.cancel();
  ZSmartPtr<MessageDelegate> delegate = m_delegate;
  if (delegate) delegate->invoke(this, object, result);
}

void ZIOPlistStream::writePlist(const ZObject* object, WriteCompletion* completion) {
  ZSmartPtr<WriteCompletion> held(completion);
  ZSmartPtr<ZMutableData> data;
  // Reserves room for the length in front, so the body is appended behind it and the frame goes
  // out as one write.
  ZMutableData::dataWithLength(data, kLengthBytes);
  if (!data) {
    zLog(kTag, this, 1, "epic");
    if (held) held->invoke(this, kZResultFail);
    return;
  }
  if (object && ZPropertyList::writeBinaryToData(object, data).failed()) {
    zLog(kTag, this, 1, "object cannot be written as a property list");
    if (held) held->invoke(this, kZResultFail);
    return;
  }
  const uint64_t length = data->length() - kLengthBytes;
  // The reading side refuses more, and loses its place in the stream.
  if (length > UINT32_MAX || (m_maximumLength != 0 && length > m_maximumLength)) {
    zLog(kTag, this, 1, "message too long");
    if (held) held->invoke(this, kZResultFail);
    return;
  }
  uint8_t* b = data->mutableBytes();
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(length >> (8 * i));

  // Queued before the write starts, and queued even when null: writeDone takes one entry for each
  // report, so a missing one would shift later results to the wrong completions.
  m_writeCompletions.push_back(held);
  ZResult started = m_stream->writeAsync(data->bytes(), data->length(), m_writeDone);
  if (started.failed()) {
    m_writeCompletions.pop_back();
    if (held) held->invoke(this, started);
  }
}

void ZIOPlistStream::writeDone(ZIOStream*, ZResult result) {
  ZSmartPtr<ZIOPlistStream> self(this);
  if (m_writeCompletions.empty()) return;
  // Removed before it is invoked, since it may call writePlist() or stop() and change the queue.
  ZSmartPtr<WriteCompletion> completion = std::move(m_writeCompletions.front());
  m_writeCompletions.pop_front();
  if (completion) completion->invoke(this, result);
}

void ZIOPlistStream::stop() {
  m_readTimer.cancel();
  m_stream->stop();
  m_delegate = nullptr;
  // An entry left here would be taken for the first write made after the stop.
  m_writeCompletions.clear();
}

void ZIOPlistStream::socket(ZSmartPtr<ZSocket>& out) {
  out = nullptr;
  if (m_stream) m_stream->socket(out);
}
