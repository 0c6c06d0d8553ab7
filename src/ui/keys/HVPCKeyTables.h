// Key tables for remote computers that do not take key symbols directly:
// key symbol to Windows virtual-key code (the RDP client) and an Android
// device's key code or Linux scan code to key symbol (Android remotes).
//
// Threading: constant tables and pure functions; any thread.
#pragma once

#include <cstdint>

// The Windows virtual-key code of a key symbol, the keypad table first (so
// KP_Home gives VK_HOME); the Mac keys sit in PC places (F13 gives
// VK_SNAPSHOT, Help gives VK_INSERT). -1 when neither table has it.
int32_t keysymToWindowsVirtualKey(uint32_t keysym);
// The key symbol of an Android key event: the key code, or when it is 0 the
// key code that the scan code stands for (letters and digits have none).
// -1 when the tables hold neither.
int32_t droidKeyToKeysym(uint32_t keyCode, uint32_t scanCode);
