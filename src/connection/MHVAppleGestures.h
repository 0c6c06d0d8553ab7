// Trackpad gestures for a session whose server takes them (an Apple
// screen-sharing server that announces the gesture message): the start and
// end of a gesture, magnify, smart magnify, rotation, page swipe, look-up
// and the two raw gesture kinds, one of which carries a trackpad scroll.
// The controller and the viewer cast a connection to this interface by
// name and fall back to their own handling when a call does not answer 0.
//
// Threading: every operation may be called from any thread; each takes the
// connection's mutex and writes at once. No callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MHVAppleGestures : public MObject {
  Z_DECLARE_INTERFACE(MHVAppleGestures)

 public:
  // Whether the server of the current session takes gestures.
  virtual bool supportsGestures() = 0;

  // Each sends one gesture message and answers 0 when it was written;
  // kZResultRFBReconnecting while the session reconnects, kZResultFail when
  // the server takes no gestures, else the write's failure. x and y are
  // points of the server's screen.
  virtual ZResult sendGestureStart(int32_t subtype, uint16_t x, uint16_t y) = 0;
  virtual ZResult sendGestureLookup(uint16_t x, uint16_t y) = 0;
  virtual ZResult sendGestureMagnify(uint16_t x, uint16_t y, double zoom) = 0;
  // values: the two leading and the two trailing integers of the message;
  // y goes out as 16 bits.
  virtual ZResult sendGesturePageSwipe(const int32_t values[4], uint16_t x,
                                       const float floats[6], int32_t y) = 0;
  virtual ZResult sendGestureRotation(uint16_t x, uint16_t y, double rotation) = 0;
  virtual ZResult sendGestureKind8(const float floats[4], const int32_t values[2], uint16_t x,
                                   uint16_t y) = 0;
  // The fifteen fields in message order: three 16-bit values (first, second
  // and third), eight 32-bit values, two 32-bit integers, x and y (values
  // go out as 16 bits where the field is).
  virtual ZResult sendGestureKind11(int32_t first, int32_t second, uint16_t third,
                                    const int32_t values[12]) = 0;
  virtual ZResult sendGestureSmartMagnify(uint16_t x, uint16_t y) = 0;
  virtual ZResult sendGestureEnd(int32_t subtype, uint16_t x, uint16_t y) = 0;
};
