// One key going down or up on its way from the window to a session, the
// same value at every hop: the X key symbol to send, the text the key typed
// (none for keys that type nothing), and whether it is a dead key, the
// first of a composed character, which a session that sends text leaves
// out.
//
// Threading: a value; any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZString.h"

struct HVKeyEvent {
  uint16_t keysym = 0;
  ZSmartPtr<ZString> characters;
  bool down = false;
  bool deadKey = false;
};
