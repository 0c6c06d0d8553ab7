// The interfaces through which the HVP transport and control client reach
// a channel module: the bytes of one channel from the reading side, and
// the agent's answer to opening a channel.
//
// Threading: called on the session's reading thread, without the
// transport source's or the control client's lock.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVPTransportDest;

class MHVPTransportCallback : public MObject {
  Z_DECLARE_INTERFACE(MHVPTransportCallback)

 public:
  // Payload bytes of one data frame of the channel, in order.
  virtual void transportData(int64_t channel, const uint8_t* bytes, uint64_t length) = 0;
};

class MHVPChannelCallback : public MObject {
  Z_DECLARE_INTERFACE(MHVPChannelCallback)

 public:
  // The agent's answer to opening the channel: 0 opened, negative refused.
  virtual void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) = 0;
  virtual void channelClosed(int64_t channel) = 0;
};
