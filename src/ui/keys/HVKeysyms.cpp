/*
 * Translates characters to key symbols, Mac key codes to key symbols and back, and US keys to
 * their shifted form, using range checks and linear searches of constant tables. characterKeysym
 * builds on unicodeToKeysym and adds the Unicode form only where that finds nothing. One Mac table
 * serves both directions, read by index one way and scanned the other, with exceptions handled
 * before the scan. An answer of -1 means none, which differs from the 0 that marks a Mac code
 * without a key symbol.
 */
#include "ui/keys/HVKeysyms.h"

#include <iterator>

namespace {

// Both fields are 16 bits, but comparisons widen them, so a character above 0xFFFF matches nothing
// instead of being truncated.
struct UnicodePair {
  uint16_t keysym;
  uint16_t character;
};

constexpr UnicodePair kControlPairs[] = {
    {0xFF08, 0x0008}, {0xFF09, 0x0009}, {0xFF0D, 0x000D}, {0xFF0A, 0x000A}};

// The first entry for a character wins, so the order of the included entries matters if a
// character is repeated.
constexpr UnicodePair kUnicodeTable[] = {
#include "ui/keys/HVKeysymUnicodeTable.inc"
};

// Indexed by Mac virtual key code; 0: the key has no key symbol. Command
// is Alt_L, Option is Meta_L, Function is Hyper_L, the Mac Home key is
// Begin.
constexpr uint16_t kMacKeyCodes[128] = {
    'a', 's', 'd', 'f', 'h', 'g', 'z', 'x',                               // 0x00
    'c', 'v', 0xA4, 'b', 'q', 'w', 'e', 'r',                              // 0x08
    'y', 't', '1', '2', '3', '4', '6', '5',                               // 0x10
    '=', '9', '7', '-', '8', '0', ']', 'o',                               // 0x18
    'u', '[', 'i', 'p', 0xFF0D, 'l', 'j', '\'',                           // 0x20
    'k', ';', '\\', ',', '/', 'n', 'm', '.',                              // 0x28
    0xFF09, ' ', '`', 0xFF08, 0x0003, 0xFF1B, 0, 0xFFE9,                  // 0x30
    0xFFE1, 0xFFE5, 0xFFE7, 0xFFE3, 0, 0, 0, 0xFFED,                      // 0x38
    0xFFCE, 0xFFAE, 0x001D, 0xFFAA, 0, 0xFFAB, 0x001C, 0xFF0B,            // 0x40
    0x001F, 0xFF50, 0, 0xFFAF, 0xFF8D, 0x001E, 0xFFAD, 0xFFCF,            // 0x48
    0xFFD0, 0xFFBD, 0xFFB0, 0xFFB1, 0xFFB2, 0xFFB3, 0xFFB4, 0xFFB5,       // 0x50
    0xFFB6, 0xFFB7, 0, 0xFFB8, 0xFFB9, 0, 0, 0,                           // 0x58
    0xFFC2, 0xFFC3, 0xFFC4, 0xFFC0, 0xFFC5, 0xFFC6, 0xFF24, 0xFFC8,       // 0x60
    0xFF25, 0xFFCA, 0xFFCD, 0xFFCB, 0x0010, 0xFFC7, 0xFF67, 0xFFC9,       // 0x68
    0x0010, 0xFFCC, 0xFF6A, 0xFF58, 0xFF55, 0xFFFF, 0xFFC1, 0xFF57,       // 0x70
    0xFFBF, 0xFF56, 0xFFBE, 0xFF51, 0xFF53, 0xFF54, 0xFF52, 0,            // 0x78
};

// Unshifted and shifted characters of a US keyboard.
constexpr char kUSPairs[][2] = {
    {'`', '~'}, {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'},
    {'7', '&'}, {'8', '*'}, {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {'[', '{'},
    {']', '}'}, {'\\', '|'}, {';', ':'}, {'\'', '"'}, {',', '<'}, {'.', '>'}, {'/', '?'},
};

}  // namespace

int32_t unicodeToKeysym(uint32_t character) {
  // 0x7F to 0x9F lie between the two ranges and go on to the tables.
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
    return static_cast<int32_t>(character);
  for (const UnicodePair& pair : kControlPairs)
    if (pair.character == character) return pair.keysym;
  for (const UnicodePair& pair : kUnicodeTable)
    if (pair.character == character) return pair.keysym;
  return -1;
}

int32_t characterKeysym(uint32_t character) {
  // Legacy symbols take precedence: 0x0436 stays 0x06D6 and does not become 0x01000436.
  const int32_t legacy = unicodeToKeysym(character);
  if (legacy >= 0) return legacy;
  // Backspace, Tab, Linefeed and Return have already been answered above; this rejects the other
  // control characters, such as 0x1B.
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return -1;
  // With this limit the largest sum is 0x0110FFFF, which fits the signed result.
  if ((character >= 0xD800 && character <= 0xDFFF) || character > 0x10FFFF) return -1;
  return static_cast<int32_t>(0x01000000 + character);
}

int32_t macKeyCodeToKeysym(uint32_t code) {
  return code < std::size(kMacKeyCodes) ? kMacKeyCodes[code] : -1;
}

int32_t keysymToMacKeyCode(uint32_t keysym) {
  // These cases must run before the scan. Home, 0xFF50, sits at 0x49 in the table, so without its
  // case it would give 0x49 instead of 0x73. The keypad navigation symbols are not in the table at
  // all.
  switch (keysym) {
    case 0xFF95:  // KP_Home
    case 0xFF50:  // Home
      return 0x73;
    case 0xFF96: return 0x7B;  // KP_Left
    case 0xFF97: return 0x7E;  // KP_Up
    case 0xFF98: return 0x7C;  // KP_Right
    case 0xFF99: return 0x7D;  // KP_Down
    case 0xFF9A: return 0x74;  // KP_Prior
    case 0xFF9B: return 0x79;  // KP_Next
    case 0xFF9C: return 0x77;  // KP_End
    case 0xFF9E: return 0x72;  // KP_Insert
    case 0xFF9F: return 0x33;  // KP_Delete: the Mac Delete key erases backwards
    // These four answers lie above 0x7F, beyond what the 128-entry table can hold.
    case 0x1001: return 0x91;
    case 0x1002: return 0x90;
    case 0x1003: return 0xA0;
    case 0x1004: return 0x82;
    default:
      break;
  }
  // The lowest code wins for a repeated symbol: 0x0010 is at 0x6C and 0x70, and gives 0x6C.
  for (int32_t code = 0; code < static_cast<int32_t>(std::size(kMacKeyCodes)); ++code)
    if (kMacKeyCodes[code] == keysym) return code;
  return -1;
}

int32_t shiftedKeysymMap(uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return static_cast<int32_t>(keysym - 'a' + 'A');
  // Only the unshifted column is compared, so "1" gives "!" but "!" itself gives -1.
  for (const auto& pair : kUSPairs)
    if (static_cast<uint32_t>(pair[0]) == keysym) return pair[1];
  return -1;
}
