// Key-symbol tables of the keyboard mapping that the protocol clients need:
// Unicode characters to X11 key symbols, Mac virtual key codes to key symbols
// and back (Apple encrypted key events), and the shifted key of a US
// keyboard. The national key maps are HVKeymap's.
//
// Threading: constant tables and pure functions; any thread.
#pragma once

#include <cstdint>

// Key symbols named by the clients.
enum : uint32_t {
  kKeysymBackSpace = 0xFF08,
  kKeysymTab = 0xFF09,
  kKeysymLinefeed = 0xFF0A,
  kKeysymReturn = 0xFF0D,
  kKeysymHome = 0xFF50,
  kKeysymBegin = 0xFF58,
  kKeysymInsert = 0xFF63,
  kKeysymHelp = 0xFF6A,
  kKeysymShiftL = 0xFFE1,
  kKeysymShiftR = 0xFFE2,
  kKeysymCapsLock = 0xFFE5,
};

// The key symbol of a character: itself for 0x20-0x7E and 0xA0-0xFF, else
// the first entry of the X11 legacy table (BackSpace, Tab, Return and
// Linefeed for their control characters); -1 when none.
int32_t unicodeToKeysym(uint32_t character);
// The key symbol an X server takes for a character: unicodeToKeysym's, or
// the Unicode key symbol (0x01000000 plus the character) for one the
// legacy table lacks; -1 for control characters, surrogates and values
// beyond Unicode.
int32_t characterKeysym(uint32_t character);
// The key symbol of a Mac virtual key code 0-127 (0: the key has none); -1
// for a larger code.
int32_t macKeyCodeToKeysym(uint32_t code);
// The Mac virtual key code of a key symbol; -1 when none.
int32_t keysymToMacKeyCode(uint32_t keysym);
// The key symbol of the same US key with Shift held, for unshifted key
// symbols below 128 ("1" gives "!", "a" gives "A"); -1 when none.
int32_t shiftedKeysymMap(uint32_t keysym);
