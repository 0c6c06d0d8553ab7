// The interfaces through which the layers above use a multichannel
// transport (ZSocketZUDP): numbered byte streams and whole messages in both
// directions, a rate report, and the buffer and priority controls of the
// channel streams; MZUDPCC is the congestion controller the sender drives.
//
// Threading: as the implementing object.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZOutputStream;

class MMultichannelSource : public MObject {
  Z_DECLARE_INTERFACE(MMultichannelSource)

 public:
  // In-order stream bytes: 0 with the count, -102 nothing now. With an out
  // channel only bytes of one channel are returned, and it is named.
  virtual ZResult readStream(uint32_t* outChannel, void* buffer, uint64_t capacity,
                             uint64_t* outCount) = 0;
  // The next complete message: 0, or -102 when none. The data stays valid
  // until the next readMessage.
  virtual ZResult readMessage(uint32_t* outChannel, uint32_t* outFlags,
                              ZSmartPtr<ZData>& out) = 0;
};

class MMultichannelDest : public MObject {
  Z_DECLARE_INTERFACE(MMultichannelDest)

 public:
  virtual ZResult sendMessage(uint32_t channel, const void* bytes, uint64_t length,
                              double seconds) = 0;
  // The stream of a channel, made on first use; null when there is no
  // connection to send on.
  virtual void destStream(ZSmartPtr<ZOutputStream>& out, uint32_t channel) = 0;
};

struct ZNetworkRateInfo {
  int64_t smoothedRTTMicroseconds = 0;
  int64_t sendRateBytesPerSecond = 0;
  int64_t bufferedBytes = 0;
  int64_t timestampMicroseconds = 0;
};

class MNetworkRateInfo : public MObject {
  Z_DECLARE_INTERFACE(MNetworkRateInfo)

 public:
  virtual ZResult rateInfo(ZNetworkRateInfo* out) = 0;
};

class MStreamPriority : public MObject {
  Z_DECLARE_INTERFACE(MStreamPriority)

 public:
  virtual void setPriority(int32_t priority) = 0;
  virtual int32_t priority() = 0;
};

class MOutputStreamBufferInfo : public MObject {
  Z_DECLARE_INTERFACE(MOutputStreamBufferInfo)

 public:
  virtual uint64_t bufferedBytes() = 0;
  // Waits (once, up to the time-out) until at most limit bytes are
  // buffered: 0, -101 still above, -3 cancelled.
  virtual ZResult waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) = 0;
};

class MZUDPCC : public MObject {
  Z_DECLARE_INTERFACE(MZUDPCC)

 public:
  virtual void setEncrypted(bool on) = 0;
  virtual void setThreshold(uint64_t window) = 0;
  virtual void reset() = 0;
  virtual void onAck(uint64_t ackedBytes, uint64_t inFlightBytes, double smoothedRTT,
                     double now) = 0;
  virtual void onLoss(uint32_t lostCount) = 0;
  virtual uint64_t window() = 0;
  virtual uint64_t threshold() = 0;
  virtual void endRecovery() = 0;
};
