#include "hvp/core/HVPClientModule.h"

#include "foundation/ZByteReader.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"
#include "hvp/core/HVPControlMessages.h"
#include "hvp/core/HVPTransportDest.h"
#include "hvp/core/HVPTransportSrc.h"
#include "net/ZUDPInterfaces.h"

Z_CLASS_NAME_DEF(HVPClientModule);

namespace {

constexpr const char* kTag = "HVPClient";
constexpr const char* kDecodeFail = "decoding message fail";
constexpr const char* kFramingLost = "message length out of range";

}  // namespace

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
    m_buffer.clear();
    m_broken = false;
  }
  if (channel) *channel = number;
  // Registered before the agent is asked, so its confirmation and first
  // data find the module.
  source->addChannelHandler(number, this, name);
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
  if (source) source->removeChannelHandler(channel);
  if (output) output->cancel();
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
  ZWriteByteBuffer framed;
  framed.writeVarInt(int64_t(length));
  framed.writeBytes(bytes, length);
  return output->write(framed.bytes(), framed.length());
}

void HVPClientModule::transportData(int64_t channel, const uint8_t* bytes, uint64_t length) {
  receiveData(channel, bytes, length);
}

void HVPClientModule::receiveData(int64_t, const uint8_t* bytes, uint64_t length) {
  std::vector<int32_t> failures;
  {
    ZLockGuard guard(&m_mutex);
    if (m_broken) return;
    if (m_buffer.empty()) {
      split(bytes, length, failures);
    } else {
      m_buffer.insert(m_buffer.end(), bytes, bytes + length);
      std::vector<uint8_t> pending;
      pending.swap(m_buffer);
      split(pending.data(), pending.size(), failures);
    }
    didReceiveData();
  }
  reportFailures(failures);
}

void HVPClientModule::split(const uint8_t* bytes, uint64_t length,
                            std::vector<int32_t>& failures) {
  uint64_t at = 0;
  while (at < length) {
    ZByteReader reader(bytes + at, length - at);
    uint64_t size = 0;
    ZResult result = reader.readVarSize(&size);
    if (result == kZResultInsufficientData) break;
    if (result.failed() || size > kMaxMessageLength) {
      zLog(kTag, this, 3, "channel %d: %s", int(m_channel), kFramingLost);
      m_broken = true;
      m_buffer.clear();
      failures.push_back(kZResultOverflow);
      return;
    }
    if (reader.remaining() < size) break;
    const uint64_t start = at + reader.position;
    at = start + size;
    result = handleMessage(bytes + start, size, at);
    // The message is dropped either way: the next one starts behind it.
    if (result.failed()) {
      zLog(kTag, this, 3, "channel %d: %s %d", int(m_channel), kDecodeFail, int(result));
      failures.push_back(int32_t(result));
    }
  }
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
  if (auto* prioritised = zCast<MStreamPriority>(static_cast<ZObject*>(stream.get())))
    prioritised->setPriority(priority);
  setOutputStream(stream);
  return kZResultOK;
}

void HVPClientModule::setOutputStream(ZOutputStream* stream) {
  ZLockGuard guard(&m_mutex);
  m_output = stream;
}
