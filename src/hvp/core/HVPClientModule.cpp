/*
 * Frames one HVP channel in both directions. Outgoing messages get a varint count in front and
 * leave in one write; incoming bytes go from receiveData() to completePending(), which finishes a
 * message left over from earlier data, and then to split(), which walks the rest in place. Both
 * hand whole messages to handle() and collect failures in a list, which reportFailures() delivers
 * once the mutex is released. openChannel() must run before data arrives, and a stream must be set
 * before sendMessage() can succeed.
 */
#include "hvp/core/HVPClientModule.h"

#include <cstring>

#include "foundation/ZByteReader.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPMultichannelWriter.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZUDPInterfaces.h"

Z_CLASS_NAME_DEF(HVPClientModule);

namespace {

constexpr const char* kTag = "HVPClient";
constexpr const char* kDecodeFail = "decoding message fail";
constexpr const char* kFramingLost = "message length out of range";

}  // namespace

// The mutex is recursive because handleMessage() and didReceiveData() run while it is held, and a
// subclass may call sendMessage() or channel() from there, which lock it again.
HVPClientModule::HVPClientModule() { initRecursiveMutex(&m_mutex); }

HVPClientModule::~HVPClientModule() { pthread_mutex_destroy(&m_mutex); }

int64_t HVPClientModule::channel() {
  ZLockGuard guard(&m_mutex);
  return m_channel;
}

ZResult HVPClientModule::openChannel(HVPTransportSrc* source, HVPTransportDest* dest,
                                     const ZString* name, int64_t* channel) {
  if (!source) return kZResultInvalidArguments;
  const int64_t number = source->allocateChannel();
  {
    ZLockGuard guard(&m_mutex);
    m_source = source;
    m_dest = dest;
    m_channel = number;
    // Bytes left from an earlier channel would be read as the start of the new channel's first
    // message, and a broken flag still set would drop all its data.
    m_buffer.clear();
    m_broken = false;
  }
  if (channel) *channel = number;
  // Registered before the agent is asked, so its confirmation and first
  // data find the module.
  source->addChannelHandler(number, this, name);
  // Without an output side the channel is only registered locally, and that counts as success.
  if (!dest) return kZResultOK;
  HVPCChannelOpen open;
  open.channel = number;
  open.name = const_cast<ZString*>(name);
  return dest->sendControl(HVPC_ChannelOpen, open);
}

ZResult HVPClientModule::closeChannel(int64_t channel) {
  ZSmartPtr<HVPTransportSrc> source;
  ZSmartPtr<HVPTransportDest> dest;
  ZSmartPtr<ZOutputStream> output;
  {
    // The references are copied under the lock and used after it, so the calls into transport and
    // stream run without this mutex. Clearing m_output here makes later sends return
    // kZResultNotReady even before the agent has been told.
    ZLockGuard guard(&m_mutex);
    source = m_source;
    dest = m_dest;
    output = m_output;
    m_output = nullptr;
    m_buffer.clear();
  }
  ZResult result = kZResultOK;
  if (dest) {
    HVPCValue close;
    close.value = channel;
    result = dest->sendControl(HVPC_ChannelClose, close);
  }
  // The handler is removed and the stream cancelled even when the close message failed; only the
  // result of that send is returned.
  if (source) source->removeChannelHandler(channel);
  if (output) ignoreResult(output->cancel(), "cancelling reports nothing the caller acts on");
  return result;
}

ZResult HVPClientModule::sendMessage(const void* bytes, uint64_t length) {
  if (length > kMaxMessageLength) return kZResultOverflow;
  ZSmartPtr<ZOutputStream> output;
  {
    ZLockGuard guard(&m_mutex);
    output = m_output;
  }
  if (!output) return kZResultNotReady;
  // A 64-bit value at seven bits per byte needs at most ten bytes.
  uint8_t head[10];
  const size_t headLength = ZWriteByteBuffer::encodeVarInt(int64_t(length), head);
  // A multichannel stream takes head and body as two parts, which saves copying the body. Any
  // other stream gets both joined in one buffer, because two separate writes could let another
  // thread's message in between.
  if (auto* channel = zCast<HVPMultichannelDest>(static_cast<ZObject*>(output.get())))
    return channel->writeParts(head, headLength, bytes, length);
  std::vector<uint8_t> framed(headLength + length);
  std::copy(head, head + headLength, framed.begin());
  if (length) std::memcpy(framed.data() + headLength, bytes, length);
  return output->write(framed.data(), framed.size());
}

void HVPClientModule::transportData(int64_t channel, const uint8_t* bytes, uint64_t length) {
  receiveData(channel, bytes, length);
}

void HVPClientModule::receiveData(int64_t, const uint8_t* bytes, uint64_t length) {
  std::vector<int32_t> failures;
  {
    ZLockGuard guard(&m_mutex);
    if (m_broken) return;
    uint64_t at = 0;
    if (!m_buffer.empty()) at = completePending(bytes, length, failures);
    // A buffer that is still filled means completePending() used up all the bytes. Calling split()
    // then would overwrite the unfinished message, since it ends by assigning the buffer.
    if (!m_broken && m_buffer.empty()) split(bytes, length, at, failures);
    didReceiveData();
  }
  reportFailures(failures);
}

bool HVPClientModule::messageTooLong(ZResult result, uint64_t size,
                                     std::vector<int32_t>& failures) {
  // The result is tested first because size means nothing when the count was not readable. A size
  // of exactly kMaxMessageLength passes.
  if (result.succeeded() && size <= kMaxMessageLength) return false;
  zLog(kTag, this, 3, "channel %d: %s", int(m_channel), kFramingLost);
  m_broken = true;
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint8_t>().swap(m_buffer);
  failures.push_back(kZResultOverflow);
  return true;
}

void HVPClientModule::handle(const uint8_t* bytes, uint64_t size, uint64_t endOffset,
                             std::vector<int32_t>& failures) {
  ZResult result = handleMessage(bytes, size, endOffset);
  // The message is dropped either way: the next one starts behind it.
  if (result.failed()) {
    zLog(kTag, this, 3, "channel %d: %s %d", int(m_channel), kDecodeFail, int(result));
    failures.push_back(int32_t(result));
  }
}

uint64_t HVPClientModule::completePending(const uint8_t* bytes, uint64_t length,
                                          std::vector<int32_t>& failures) {
  // Only the bytes the unfinished message still lacks are copied; the
  // messages behind it are split where they lie.
  uint64_t at = 0;
  uint64_t size = 0;
  ZByteReader reader(m_buffer.data(), m_buffer.size());
  ZResult result = reader.readVarSize(&size);
  // The count itself may be cut, so it is fed one byte at a time until it parses. The reader is
  // rebuilt each time because push_back() may move the buffer.
  while (result == kZResultInsufficientData && at < length) {
    m_buffer.push_back(bytes[at++]);
    reader = ZByteReader(m_buffer.data(), m_buffer.size());
    result = reader.readVarSize(&size);
  }
  if (result == kZResultInsufficientData) return at;
  if (messageTooLong(result, size, failures)) return length;
  const uint64_t have = m_buffer.size() - reader.position;
  // With a count of 300 in two bytes and five bytes buffered, have is 3 and up to 297 more are
  // taken. The inner min keeps the unsigned subtraction from wrapping.
  const uint64_t take = std::min(size - std::min(size, have), length - at);
  m_buffer.insert(m_buffer.end(), bytes + at, bytes + at + take);
  at += take;
  if (m_buffer.size() - reader.position < size) return at;
  std::vector<uint8_t> message;
  // Emptying m_buffer before the handler runs is what lets receiveData() go on to split(). The
  // reader's position is an offset, so it holds for the swapped vector too.
  message.swap(m_buffer);
  handle(message.data() + reader.position, size, at, failures);
  return at;
}

void HVPClientModule::split(const uint8_t* bytes, uint64_t length, uint64_t at,
                            std::vector<int32_t>& failures) {
  while (at < length) {
    ZByteReader reader(bytes + at, length - at);
    uint64_t size = 0;
    ZResult result = reader.readVarSize(&size);
    if (result == kZResultInsufficientData) break;
    if (messageTooLong(result, size, failures)) return;
    if (reader.remaining() < size) break;
    const uint64_t start = at + reader.position;
    // The position moves on before the handler is called, so a message that fails to decode is
    // skipped like any other.
    at = start + size;
    handle(bytes + start, size, at, failures);
  }
  // Keeps the unfinished tail, count included, for the next call; when everything was consumed
  // this leaves the buffer empty.
  m_buffer.assign(bytes + at, bytes + length);
}

void HVPClientModule::reportFailures(const std::vector<int32_t>& failures) {
  for (int32_t failure : failures) {
    std::vector<ErrorObserver*> callbacks;
    {
      ZLockGuard guard(&m_mutex);
      m_errorObservers.beginDelivery(callbacks);
    }
    const char* text = failure == kZResultOverflow ? kFramingLost : kDecodeFail;
    for (ErrorObserver* callback : callbacks) {
      bool listed = false;
      {
        // An observer called earlier in this round may have removed this one, so the list is asked
        // again just before the call. The target is released whether or not it was called.
        ZLockGuard guard(&m_mutex);
        listed = m_errorObservers.isListed(callback);
      }
      if (listed) callback->invoke(this, failure, text);
      callback->releaseTarget();
    }
    ZLockGuard guard(&m_mutex);
    m_errorObservers.endDelivery();
  }
}

void HVPClientModule::addErrorObserver(ErrorObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_errorObservers.add(observer);
}

void HVPClientModule::removeErrorObservers(const ZObject* target) {
  ZLockGuard guard(&m_mutex);
  m_errorObservers.removeFromSelectorList(target);
}

ZResult HVPClientModule::attachChannelStream(HVPTransportDest* dest, int64_t channel,
                                             int32_t priority) {
  if (!dest || channel < 0 || channel > INT32_MAX) return kZResultInvalidArguments;
  ZSmartPtr<ZOutputStream> stream;
  dest->channelStream(stream, uint32_t(channel));
  if (!stream) return kZResultNotReady;
  // A stream without priority support is still attached, just without a priority.
  if (auto* prioritised = zCast<MStreamPriority>(static_cast<ZObject*>(stream.get())))
    prioritised->setPriority(priority);
  setOutputStream(stream);
  return kZResultOK;
}

void HVPClientModule::setOutputStream(ZOutputStream* stream) {
  ZLockGuard guard(&m_mutex);
  m_output = stream;
}
