// The messages of the input channel ("INPUT"): the client's keyboard,
// pointer, scroll, text and tablet input, and the server's input
// capabilities and errors. Each is a channel message (HVPChannelMessage.h)
// with public members, set by the sender before encode and filled by
// decode; times are seconds since 2001-01-01 as doubles.
//
// Threading: one thread at a time; no locks, no callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "hvp/core/HVPChannelMessage.h"

// A message of the input channel by type number, or null.
void createInputMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out);

// Type 0, client to server, once the channel has opened: no fields.
class HVPInputMessageClientCaps : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageClientCaps, 0, HVPInputMessage)
};

// Type 1, server to client.
class HVPInputMessageServerCaps : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageServerCaps, 1, HVPInputMessage)
 public:
  HVPInputMessageServerCaps();
  bool capsFlag = false;
  ZSmartPtr<ZMutableArray> shortcutNames;  // ZString, never null
  std::vector<int64_t> messageTypes;
  // True when the record leaves it out.
  bool controlAllowed = false;
};

// Type 2, client to server: a pointer event.
class HVPInputMessageMouse : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageMouse, 2, HVPInputMessage)
 public:
  double time = 0;
  double x = 0, y = 0;  // floats on the wire
  uint32_t buttons = 0;
  uint8_t pointerFlag = 0;
  double deltaX = 0, deltaY = 0;  // floats on the wire
};

// Type 3, client to server: a key press or release as a key symbol.
class HVPInputMessageKeyboard : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageKeyboard, 3, HVPInputMessage)
 public:
  double time = 0;
  int32_t keysym = 0;
  ZSmartPtr<ZString> keyString;  // written only when set
  bool down = false;
};

// Type 4, client to server: text typed as characters.
class HVPInputMessageUnicode : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageUnicode, 4, HVPInputMessage)
 public:
  double time = 0;
  ZSmartPtr<ZString> text;
};

// Type 5, client to server: a scroll event.
class HVPInputMessageWheel : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageWheel, 5, HVPInputMessage)
 public:
  double time = 0;
  double deltaX = 0, deltaY = 0, x = 0, y = 0;  // floats on the wire
  bool precise = false;
};

// Type 7, client to server: the display input refers to.
class HVPInputMessageSetDisplay : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageSetDisplay, 7, HVPInputMessage)
 public:
  uint32_t displayId = 0;
};

// Type 8, server to client; answers no channel base name.
class HVPInputMessageError : public HVPChannelMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageError, 8, HVPChannelMessage)
 public:
  uint32_t code = 0;
  ZSmartPtr<ZString> message;  // written only when set
};

// Type 9, client to server: a named shortcut the server listed.
class HVPInputMessageShortcut : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageShortcut, 9, HVPInputMessage)
 public:
  ZSmartPtr<ZString> name;
};

// Field-mask bits of the tablet messages.
enum : uint32_t {
  kHVPTabletAbsoluteXY = 0x001,
  kHVPTabletAbsoluteZ = 0x002,
  kHVPTabletPressure = 0x004,
  kHVPTabletTiltX = 0x008,
  kHVPTabletTiltY = 0x010,
  kHVPTabletRotation = 0x020,
  kHVPTabletTangentialPressure = 0x040,
  kHVPTabletPosition = 0x080,
  kHVPTabletVendor = 0x100,
};

// Type 12, client to server: a tablet point. fieldMask says which of the
// optional fields are written; decoding reads each one present.
class HVPInputMessageTabletPoint : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageTabletPoint, 12, HVPInputMessage)
 public:
  double x = 0, y = 0;  // floats on the wire
  double time = 0;
  uint64_t deviceId = 0;
  uint32_t fieldMask = 0;
  uint16_t pointerType = 0;
  uint8_t tipDown = 0;
  uint16_t buttons = 0;
  double tiltX = 0, tiltY = 0, pressure = 0;
  int16_t tangentialPressure = 0;
  double rotation = 0;
  int32_t absoluteX = 0, absoluteY = 0, absoluteZ = 0;
  int16_t vendor1 = 0, vendor2 = 0, vendor3 = 0;
};

// Type 13, client to server: the pen entering or leaving proximity.
class HVPInputMessageTabletProximity : public HVPInputMessage {
  HVP_DECLARE_MESSAGE(HVPInputMessageTabletProximity, 13, HVPInputMessage)
 public:
  bool entering = false;
  double time = 0;
  uint64_t deviceId = 0;
  uint32_t fieldMask = 0;
  uint16_t pointerType = 0;
  double x = 0, y = 0;  // floats on the wire
  int32_t absoluteX = 0, absoluteY = 0;
  double tiltX = 0, tiltY = 0;
  uint16_t vendorId = 0, tabletId = 0, pointerId = 0, systemTabletId = 0, vendorPointerType = 0;
  uint32_t pointerSerialNumber = 0;
  uint64_t uniqueId = 0;
};

