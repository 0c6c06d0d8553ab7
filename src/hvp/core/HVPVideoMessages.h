// The messages of the video channel ("VIDEO"): versions and decoding
// abilities, the remote displays and their modes, the start of video, media
// types, frames and their acknowledgements, the remote cursor, the lock
// screen and the rest of the channel's catalogue. Each is a channel message
// (HVPChannelMessage.h) with public members, set by the sender before
// encode and filled by decode.
//
// Hostile input: display information holds at most kMaxDisplays displays
// of at most kMaxModes modes each (-4 beyond). A cursor image is taken only when its width, height and
// pixel format are valid and its bytes are exactly width x height x bytes
// per pixel; anything else fails the message with -1 and holds no image.
//
// Threading: one thread at a time; no locks, no callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPChannelMessage.h"

class ZBitmap;
class ZMediaSample;
class ZMediaType;
class ZSampleWindowList;

// A message of the video channel by type number, or null.
void createVideoMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out);

// Codec identifiers of the codec lists.
enum : int64_t { kHVPVideoCodecZVS = 1, kHVPVideoCodecH264 = 2, kHVPVideoCodecHEVC = 5 };

// Type 0, client to server: the client's version (3).
class HVPVideoMessageClientHello : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageClientHello, 0, HVPChannelMessage)
 public:
  int64_t version = 0;
};

// Type 1, server to client: values the client stores.
class HVPVideoMessageServerInfo : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageServerInfo, 1, HVPVideoMessage)
 public:
  int64_t infoValue = 0;
  std::vector<int64_t> infoList1, infoList2, infoList3;
};

// The decoder abilities types 2 and 4 carry (0 for a codec without a
// decoder).
struct HVPVideoDecoderLimits {
  int32_t h264Profile = 0, h264Level = 0, h264MaxWidth = 0, h264MaxHeight = 0;
  int32_t hevcProfile = 0, hevcLevel = 0, hevcMaxWidth = 0, hevcMaxHeight = 0;
  int32_t h264MaxMacroblocks = 0, hevcMaxMacroblocks = 0;
};

// Type 2, client to server: the client's decoding abilities.
class HVPVideoMessageClientInfo : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageClientInfo, 2, HVPVideoMessage)
 public:
  std::vector<int64_t> codecs;
  HVPVideoDecoderLimits limits;
  std::vector<int64_t> encoderHints;
  int64_t clientValue = 0;
};

// Type 3, server to client: the remote displays (HVDisplayInfo elements,
// each holding its HVDisplayMode list).
class HVPVideoMessageDisplayInfo : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageDisplayInfo, 3, HVPChannelMessage)
 public:
  // The most displays, and modes of one display, taken from a peer.
  static constexpr uint64_t kMaxDisplays = 64;
  static constexpr uint64_t kMaxModes = 1024;
  uint32_t mainDisplayId = 0;
  ZIntRect physicalRect;
  ZIntRect logicalRect;
  // Stores a mutable copy of the array.
  void setDisplays(const ZArray* list);
  ZMutableArray* displays() const { return m_displays.get(); }
  bool hasCustom = false;

 private:
  ZSmartPtr<ZMutableArray> m_displays;
};

// Type 4, both ways: the request for video of a display and its answer.
class HVPVideoMessageStartVideo : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageStartVideo, 4, HVPChannelMessage)
 public:
  uint32_t displayId = 0;
  ZIntRect logicalRect;
  ZIntSize physicalSize;
  // 0 smooth, 1 balanced, 2 sharp; -1 when the record leaves it out.
  int64_t qualityLevel = -1;
  std::vector<int64_t> codecs;
  HVPVideoDecoderLimits limits;
};

// Type 6, server to client: the media type of the frames that follow.
class HVPVideoMessageMediaType : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageMediaType, 6, HVPChannelMessage)
 public:
  HVPVideoMessageMediaType();
  ~HVPVideoMessageMediaType() override;
  int64_t typeValue = 0;  // written, never read
  ZSmartPtr<ZMediaType> mediaType;
};

// Type 7, server to client: one encoded frame and the server's figures.
class HVPVideoMessageFrameData : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageFrameData, 7, HVPChannelMessage)
 public:
  HVPVideoMessageFrameData();
  ~HVPVideoMessageFrameData() override;
  uint32_t frameTag = 0;  // written, never read
  ZSmartPtr<ZMediaSample> sample;
  bool ackRequested = false;
  // Fields 5 to 12 go out only with hasFrameInfo; decoding never sets it.
  bool hasFrameInfo = false;
  int64_t captureDelay = 0, encodingDelay = 0;
  bool hasQuality = false;
  double quality = 0;
  ZSmartPtr<ZString> encoderName;
  int64_t encoderFrameDelay = 0;
  ZSmartPtr<ZString> inputName;
  bool hasRate = false;
  int64_t rate = 0;
  int64_t extraValue = 0;
};

// Type 8, client to server: the acknowledgement of a frame, in seconds.
class HVPVideoMessageFrameAck : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageFrameAck, 8, HVPChannelMessage)
 public:
  double sampleTime = 0, receivedTime = 0, clientDelay = 0;
};

// Type 9, server to client: a video error.
class HVPVideoMessageError : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageError, 9, HVPChannelMessage)
 public:
  uint32_t code = 0;
  ZSmartPtr<ZString> message;  // written only when set
};

// Type 11, server to client: a window list (the client does not use it).
class HVPVideoMessageWindowList : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageWindowList, 11, HVPChannelMessage)
 public:
  HVPVideoMessageWindowList();
  ~HVPVideoMessageWindowList() override;
  ZSmartPtr<ZSampleWindowList> windows;
};

// Type 12, client to server: lock (1) or unlock (0) the remote screen.
class HVPVideoLockScreen : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoLockScreen, 12, HVPVideoMessage)
 public:
  uint8_t lock = 0;
  ZSmartPtr<ZString> text;  // written only when set
};

// Type 13, server to client: the remote screen's lock state.
class HVPVideoLockScreenStatus : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoLockScreenStatus, 13, HVPVideoMessage)
 public:
  uint8_t state = 0;  // 1 locked
  bool available = false;
  bool locked() const { return state == 1; }
};

// Type 14, server to client: a marker between frames.
class HVPVideoMessageFrameMarker : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageFrameMarker, 14, HVPChannelMessage)
 public:
  bool marker = false;
};

// Type 15, server to client (and into recordings): the cursor position.
class HVPVideoMessageCursorLocation : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageCursorLocation, 15, HVPVideoMessage)
 public:
  double x = 0, y = 0;  // floats on the wire
};

// Type 16, server to client: a new cursor image, optionally kept in a
// cache slot for type 17.
class HVPVideoMessageNewCursorImage : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageNewCursorImage, 16, HVPVideoMessage)
 public:
  HVPVideoMessageNewCursorImage();
  ~HVPVideoMessageNewCursorImage() override;
  // Largest cursor width or height taken from a peer.
  static constexpr int32_t kMaxCursorDimension = 1024;
  ZSmartPtr<ZBitmap> image;
  int32_t hotSpotX = 0, hotSpotY = 0;
  int32_t cacheIndex = -1;  // written only when 0 or more
  double scale = 0;         // 1.0 when the record leaves it out
};

// Type 17, server to client: show the cursor cached under the slot.
class HVPVideoMessageUseCachedCursor : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageUseCachedCursor, 17, HVPVideoMessage)
 public:
  int32_t cacheIndex = -1;
};

// Type 18, server to client: show or hide the cursor.
class HVPVideoMessageCursorVisibility : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageCursorVisibility, 18, HVPVideoMessage)
 public:
  bool visible = false;
};

// Type 19, server to client: the remote computer beeped.
class HVPVideoMessageBeep : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageBeep, 19, HVPVideoMessage)
};

// Type 20, server to client: a state flag of the remote side.
class HVPVideoStateChange : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoStateChange, 20, HVPVideoMessage)
 public:
  bool flag = false;
};

// Type 21, client to server: the screen size the client asks for.
class HVPVideoSetScreenSize : public HVPVideoMessage {
  HVP_DECLARE_MESSAGE(HVPVideoSetScreenSize, 21, HVPVideoMessage)
 public:
  int64_t width = 0, height = 0;
};

// Type 30, client to server: switch a remote display to one of its modes.
class HVPVideoMessageSetDisplayMode : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPVideoMessageSetDisplayMode, 30, HVPChannelMessage)
 public:
  uint32_t displayId = 0;
  uint32_t modeId = 0;
  double modeScale = 0;
  ZIntSize modeSize;
};
