// The messages of the sound channel ("SOUND"): versions, the audio formats
// each side offers or accepts, encoded samples and their acknowledgements,
// link training and errors. Each is a channel message (HVPChannelMessage.h)
// with public members, set by the sender before encode and filled by
// decode; none answers a channel base name.
//
// Threading: one thread at a time; no locks, no callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPChannelMessage.h"

class ZMediaSample;

// A message of the sound channel by type number, or null.
void createSoundMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out);

// Type 0, client to server: the client's version (2).
class HVPSoundMessageClientHello : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageClientHello, 0, HVPChannelMessage)
 public:
  int64_t version = 0;
};

// Type 1, server to client: the formats the server can send (ZMediaType
// elements, never null). A format that does not decode is left out; when
// the last one fails, so does the message.
class HVPSoundMessageServerFormats : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageServerFormats, 1, HVPChannelMessage)
 public:
  HVPSoundMessageServerFormats();
  int64_t formatsValue = 0;
  ZSmartPtr<ZMutableArray> formats;
  std::vector<int64_t> formatsList;
};

// Type 2, client to server: the formats the client accepts.
class HVPSoundMessageClientFormats : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageClientFormats, 2, HVPChannelMessage)
 public:
  HVPSoundMessageClientFormats();
  uint32_t formatsValue = 0;
  ZSmartPtr<ZMutableArray> formats;
};

// Type 3, server to client: one encoded audio sample.
class HVPSoundMessageSample : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageSample, 3, HVPChannelMessage)
 public:
  HVPSoundMessageSample();
  ~HVPSoundMessageSample() override;
  int64_t formatIndex = 0;
  ZSmartPtr<ZMediaSample> sample;
  int64_t sampleValue = 0;
  ZSmartPtr<ZString> sampleText;  // written only when set
};

// Type 4, client to server: a sample taken for playback.
class HVPSoundMessageSampleAck : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageSampleAck, 4, HVPChannelMessage)
 public:
  double sampleTime = 0;
  int64_t outputTime = 0;  // microseconds
};

// Type 5, server to client: a link probe.
class HVPSoundMessageTraining : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageTraining, 5, HVPChannelMessage)
 public:
  int64_t trainingId = 0;
  ZSmartPtr<ZData> payload;  // written only when set
};

// Type 6, client to server: the answer to a probe.
class HVPSoundMessageTrainingAck : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageTrainingAck, 6, HVPChannelMessage)
 public:
  int64_t trainingId = 0;
  int64_t receivedBytes = 0;
};

// Type 7, server to client: a sound error.
class HVPSoundMessageError : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageError, 7, HVPChannelMessage)
 public:
  int32_t code = 0;  // int64 on the wire
  ZSmartPtr<ZString> message;
};

// Type 8: defined without fields; neither sent nor handled by the client.
class HVPSoundMessageReinit : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPSoundMessageReinit, 8, HVPChannelMessage)
};
