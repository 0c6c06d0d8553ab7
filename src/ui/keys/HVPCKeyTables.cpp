/*
 * Translates key symbols to Windows virtual-key codes, and Android key or scan codes to key
 * symbols. Both directions scan small constant tables and take the first match, and both answer -1
 * when nothing matches. On the Windows side the keypad table is searched before the main one. On
 * the Android side a scan code is used only when the key code is 0: it is first turned into a key
 * code, which then follows the same path as one passed in directly.
 */
#include "ui/keys/HVPCKeyTables.h"

#include "foundation/ZLog.h"

namespace {

// The meaning of the two columns depends on the table. kKeypad goes from key symbol to virtual
// key, kVirtualKeys the other way round, and both Android tables start with the key code. Check
// which column a lookup compares before adding a table or swapping columns.
struct Pair {
  uint16_t from;
  uint16_t to;
};

// Key symbol to virtual-key code, searched before the main table.
constexpr Pair kKeypad[] = {
    {0xFFB0, 0x60}, {0xFFB1, 0x61}, {0xFFB2, 0x62}, {0xFFB3, 0x63}, {0xFFB4, 0x64},
    {0xFFB5, 0x65}, {0xFFB6, 0x66}, {0xFFB7, 0x67}, {0xFFB8, 0x68}, {0xFFB9, 0x69},
    {0xFFAE, 0x6E},  // KP_Decimal
    {0xFF95, 0x24}, {0xFF97, 0x26}, {0xFF9A, 0x21}, {0xFF96, 0x25}, {0xFF98, 0x27},
    {0xFF9C, 0x23}, {0xFF99, 0x28}, {0xFF9B, 0x22}, {0xFF9E, 0x2D}, {0xFF9F, 0x2E},
};

// Virtual-key code to key symbol; no key symbol occurs twice.
constexpr Pair kVirtualKeys[] = {
    {0x1B, 0xFF1B},
    {0xBA, ';'}, {0xBA, ':'}, {0xBF, '/'}, {0xBF, '?'}, {0xC0, '`'},
    {0xDB, '['}, {0xDB, '{'}, {0xDC, '\\'}, {0xDC, '|'}, {0xDD, ']'}, {0xDD, '}'},
    {0xDE, '\''}, {0xDE, '"'}, {0xE2, 0xA4}, {0xE2, '~'},
    {0x31, '1'}, {0x31, '!'}, {0x32, '2'}, {0x32, '@'}, {0x33, '3'}, {0x33, '#'},
    {0x34, '4'}, {0x34, '$'}, {0x35, '5'}, {0x35, '%'}, {0x36, '6'}, {0x36, '^'},
    {0x37, '7'}, {0x37, '&'}, {0x38, '8'}, {0x38, '*'}, {0x39, '9'}, {0x39, '('},
    {0x30, '0'}, {0x30, ')'},
    {0xBD, '-'}, {0xBD, '_'}, {0xBB, '='}, {0xBB, '+'},
    {0x08, 0xFF08}, {0x09, 0xFF09},
    {'Q', 'q'}, {'Q', 'Q'}, {'W', 'w'}, {'W', 'W'}, {'E', 'e'}, {'E', 'E'},
    {'R', 'r'}, {'R', 'R'}, {'T', 't'}, {'T', 'T'}, {'Y', 'y'}, {'Y', 'Y'},
    {'U', 'u'}, {'U', 'U'}, {'I', 'i'}, {'I', 'I'}, {'O', 'o'}, {'O', 'O'},
    {'P', 'p'}, {'P', 'P'},
    {'A', 'a'}, {'A', 'A'}, {'S', 's'}, {'S', 'S'}, {'D', 'd'}, {'D', 'D'},
    {'F', 'f'}, {'F', 'F'}, {'G', 'g'}, {'G', 'G'}, {'H', 'h'}, {'H', 'H'},
    {'J', 'j'}, {'J', 'J'}, {'K', 'k'}, {'K', 'K'}, {'L', 'l'}, {'L', 'L'},
    {'Z', 'z'}, {'Z', 'Z'}, {'X', 'x'}, {'X', 'X'}, {'C', 'c'}, {'C', 'C'},
    {'V', 'v'}, {'V', 'V'}, {'B', 'b'}, {'B', 'B'}, {'N', 'n'}, {'N', 'N'},
    {'M', 'm'}, {'M', 'M'},
    {0x14, 0xFFE5},
    {0x0D, 0xFF0D}, {0x0D, 0xFF8D},
    {0xBC, ','}, {0xBC, '<'}, {0xBE, '.'}, {0xBE, '>'},
    {0x20, ' '},
    {0xA2, 0xFFE3}, {0xA4, 0xFFE9}, {0xA0, 0xFFE1},
    {0xA3, 0xFFE4}, {0xA5, 0xFFEA}, {0xA1, 0xFFE2},
    {0x5B, 0xFFEB}, {0x5C, 0xFFEC},
    {0x70, 0xFFBE}, {0x71, 0xFFBF}, {0x72, 0xFFC0}, {0x73, 0xFFC1}, {0x74, 0xFFC2},
    {0x75, 0xFFC3}, {0x76, 0xFFC4}, {0x77, 0xFFC5}, {0x78, 0xFFC6}, {0x79, 0xFFC7},
    {0x7A, 0xFFC8}, {0x7B, 0xFFC9},
    {0x7F, 0xFFCD}, {0x80, 0xFFCE}, {0x81, 0xFFCF}, {0x82, 0xFFD0}, {0x83, 0xFFD1},
    {0x84, 0xFFD2}, {0x85, 0xFFD3}, {0x86, 0xFFD4}, {0x87, 0xFFD5},
    {0x24, 0xFF50}, {0x24, 0xFF58},
    {0x2E, 0xFFFF},
    {0x21, 0xFF55}, {0x22, 0xFF56}, {0x23, 0xFF57},
    {0x26, 0xFF52}, {0x25, 0xFF51}, {0x28, 0xFF54}, {0x27, 0xFF53},
    {0x6F, 0xFFAF}, {0x6A, 0xFFAA},
    {0x2D, 0xFF9E}, {0x2D, 0xFF63}, {0x2D, 0xFF6A},
    {0x67, 0xFFB7}, {0x68, 0xFFB8}, {0x69, 0xFFB9},
    {0x6D, 0xFFAD},
    {0x64, 0xFFB4}, {0x65, 0xFFB5}, {0x66, 0xFFB6},
    {0x6B, 0xFFAB},
    {0x61, 0xFFB1}, {0x62, 0xFFB2}, {0x63, 0xFFB3},
    {0x60, 0xFFB0},
    {0x6E, 0xFFAE},
    {0x90, 0xFF0B}, {0x90, 0xFF7F},
    {0x2C, 0xFFCA}, {0x2C, 0xFF61},
    {0x91, 0xFFCB}, {0x91, 0xFF14},
    {0x13, 0xFFCC}, {0x13, 0xFF13},
    {0x5D, 0xFF67},
};

// Android key codes (KeyEvent.KEYCODE_*).
enum : uint16_t {
  // kDroidDel is the key that erases backwards and becomes BackSpace, 0xFF08; kDroidForwardDel
  // becomes Delete, 0xFFFF.
  kDroidEnter = 66, kDroidEscape = 111, kDroidDel = 67, kDroidForwardDel = 112, kDroidTab = 61,
  kDroidSpace = 62, kDroidEquals = 70, kDroidMinus = 69, kDroidPlus = 81,
  kDroidLeftBracket = 71, kDroidRightBracket = 72, kDroidBackslash = 73,
  kDroidSemicolon = 74, kDroidApostrophe = 75, kDroidGrave = 68, kDroidComma = 55,
  // F2 to F12 have no names of their own and are written as offsets from F1, so F12 is 131 + 11 =
  // 142, just below Num Lock at 143.
  kDroidPeriod = 56, kDroidSlash = 76, kDroidCapsLock = 115, kDroidF1 = 131,
  kDroidMoveHome = 122, kDroidMoveEnd = 123, kDroidPageUp = 92, kDroidPageDown = 93,
  // The directional pad codes also serve as the arrow keys: 19 becomes Up, 0xFF52.
  kDroidDpadUp = 19, kDroidDpadDown = 20, kDroidDpadLeft = 21, kDroidDpadRight = 22,
  // The keypad digits are offsets from this code, 144 to 153, and end just before the divide key
  // at 154.
  kDroidNumLock = 143, kDroidNumpad0 = 144, kDroidNumpadDivide = 154,
  kDroidNumpadMultiply = 155, kDroidNumpadSubtract = 156, kDroidNumpadAdd = 157,
  kDroidNumpadDot = 158, kDroidNumpadComma = 159, kDroidNumpadEnter = 160,
  kDroidNumpadEquals = 161, kDroidNumpadLeftParen = 162, kDroidNumpadRightParen = 163,
  // Starts of two unbroken runs that the lookup handles by arithmetic: letters from 29 to 54 and
  // digits from 7 to 16. The tables therefore need no entries for them.
  kDroidA = 29, kDroid0 = 7,
};

// (key code, scan code), searched by scan code when the key code is 0.
constexpr Pair kDroidScanCodes[] = {
    {kDroidEnter, 28}, {kDroidEscape, 1}, {kDroidDel, 14}, {kDroidTab, 15},
    {kDroidSpace, 57}, {kDroidMinus, 12}, {kDroidPlus, 13}, {kDroidLeftBracket, 26},
    {kDroidRightBracket, 27}, {kDroidBackslash, 43}, {kDroidSemicolon, 39},
    {kDroidApostrophe, 40}, {kDroidGrave, 41}, {kDroidComma, 51}, {kDroidPeriod, 52},
    {kDroidSlash, 53}, {kDroidCapsLock, 58},
    {kDroidF1, 59}, {kDroidF1 + 1, 60}, {kDroidF1 + 2, 61}, {kDroidF1 + 3, 62},
    {kDroidF1 + 4, 63}, {kDroidF1 + 5, 64}, {kDroidF1 + 6, 65}, {kDroidF1 + 7, 66},
    {kDroidF1 + 8, 67}, {kDroidF1 + 9, 68}, {kDroidF1 + 10, 87}, {kDroidF1 + 11, 88},
    {kDroidPageUp, 104}, {kDroidPageDown, 109}, {kDroidForwardDel, 111},
    {kDroidDpadRight, 106}, {kDroidDpadLeft, 105}, {kDroidDpadDown, 108}, {kDroidDpadUp, 103},
    {kDroidNumpad0, 82}, {kDroidNumpad0 + 1, 79}, {kDroidNumpad0 + 2, 80},
    {kDroidNumpad0 + 3, 81}, {kDroidNumpad0 + 4, 75}, {kDroidNumpad0 + 5, 76},
    {kDroidNumpad0 + 6, 77}, {kDroidNumpad0 + 7, 71}, {kDroidNumpad0 + 8, 72},
    {kDroidNumpad0 + 9, 73},
    {kDroidNumpadAdd, 78}, {kDroidNumpadComma, 121}, {kDroidNumpadDivide, 98},
    {kDroidNumpadDot, 83}, {kDroidNumpadEnter, 96}, {kDroidNumpadEquals, 117},
    {kDroidNumpadLeftParen, 179}, {kDroidNumpadMultiply, 55},
    {kDroidNumpadRightParen, 180}, {kDroidNumpadSubtract, 74}, {kDroidNumLock, 69},
};

// (key code, key symbol) for everything but letters and digits, which the
// lookup computes from their runs of codes.
constexpr Pair kDroidKeys[] = {
    {kDroidEnter, 0xFF0D}, {kDroidEscape, 0xFF1B}, {kDroidForwardDel, 0xFFFF},
    {kDroidTab, 0xFF09}, {kDroidSpace, ' '}, {kDroidEquals, '='}, {kDroidMinus, '-'},
    {kDroidPlus, '+'}, {kDroidLeftBracket, '['}, {kDroidRightBracket, ']'},
    {kDroidBackslash, '\\'}, {kDroidSemicolon, ';'}, {kDroidApostrophe, '\''},
    {kDroidGrave, '`'}, {kDroidComma, ','}, {kDroidPeriod, '.'}, {kDroidSlash, '/'},
    {kDroidCapsLock, 0xFFE5},
    {kDroidF1, 0xFFBE}, {kDroidF1 + 1, 0xFFBF}, {kDroidF1 + 2, 0xFFC0},
    {kDroidF1 + 3, 0xFFC1}, {kDroidF1 + 4, 0xFFC2}, {kDroidF1 + 5, 0xFFC3},
    {kDroidF1 + 6, 0xFFC4}, {kDroidF1 + 7, 0xFFC5}, {kDroidF1 + 8, 0xFFC6},
    {kDroidF1 + 9, 0xFFC7}, {kDroidF1 + 10, 0xFFC8}, {kDroidF1 + 11, 0xFFC9},
    {kDroidMoveHome, 0xFF50}, {kDroidPageUp, 0xFF55}, {kDroidMoveEnd, 0xFF57},
    {kDroidPageDown, 0xFF56}, {kDroidDel, 0xFF08}, {kDroidDpadRight, 0xFF53},
    {kDroidDpadLeft, 0xFF51}, {kDroidDpadDown, 0xFF54}, {kDroidDpadUp, 0xFF52},
    {kDroidNumpad0, 0xFFB0}, {kDroidNumpad0 + 1, 0xFFB1}, {kDroidNumpad0 + 2, 0xFFB2},
    {kDroidNumpad0 + 3, 0xFFB3}, {kDroidNumpad0 + 4, 0xFFB4}, {kDroidNumpad0 + 5, 0xFFB5},
    {kDroidNumpad0 + 6, 0xFFB6}, {kDroidNumpad0 + 7, 0xFFB7}, {kDroidNumpad0 + 8, 0xFFB8},
    {kDroidNumpad0 + 9, 0xFFB9},
    {kDroidNumpadAdd, 0xFFAB}, {kDroidNumpadComma, 0xFFAC}, {kDroidNumpadDivide, 0xFFAF},
    {kDroidNumpadDot, 0xFFAC}, {kDroidNumpadEnter, 0xFF8D}, {kDroidNumpadEquals, 0xFFBD},
    {kDroidNumpadLeftParen, '('}, {kDroidNumpadMultiply, 0xFFAA},
    {kDroidNumpadRightParen, ')'}, {kDroidNumpadSubtract, 0xFFAD}, {kDroidNumLock, 0xFF7F},
};

}  // namespace

// The result names a key, not a character, so the Shift state is lost: "1" and "!" both give 0x31.
// A caller that needs the difference must send Shift separately. Left and right modifiers do stay
// apart, with 0xFFE3 giving 0xA2 and 0xFFE4 giving 0xA3.
int32_t keysymToWindowsVirtualKey(uint32_t keysym) {
  // Supplies the keypad navigation symbols, nearly all of which the main table lacks. KP_Home,
  // 0xFF95, gives 0x24, the same code as Home, 0xFF50. Symbols present in both tables have the
  // same code in each.
  for (const Pair& pair : kKeypad)
    if (pair.from == keysym) return pair.to;
  // The table is written with the virtual key first, so the search compares the second column and
  // returns the first. A virtual key may appear in several rows, as 0x0D does for Return and the
  // keypad Enter.
  for (const Pair& pair : kVirtualKeys)
    if (pair.to == keysym) return pair.from;
  // Reached for symbols such as 0xE9, and for Unicode key symbols above 0xFFFF, which are compared
  // at full width and so cannot match a 16-bit entry by their low half.
  return -1;
}

// Modifier state is not an input, so a letter key gives its lower-case symbol. When the key code
// is not 0, the scan code is ignored.
int32_t droidKeyToKeysym(uint32_t keyCode, uint32_t scanCode) {
  // Android reports key code 0 for a key it does not recognise; the scan code is then the only
  // thing that identifies the key.
  if (keyCode == 0) {
    for (const Pair& pair : kDroidScanCodes) {
      if (pair.to != scanCode) continue;
      // Overwriting the key code lets the lookups below finish the work: scan code 59 becomes 131,
      // which is F1, and then 0xFFBE.
      keyCode = pair.from;
      zLog("HVKeymap", nullptr, 3, "found key %d -> %d", static_cast<int>(scanCode),
           static_cast<int>(keyCode));
      break;
    }
    // No table entry has key code 0, so a 0 here means that the scan code matched nothing, as with
    // scan code 30.
    if (keyCode == 0) return -1;
  }
  // The offset into the run is added to "a": 29 gives "a" and 54 gives "z". Code 55 is already the
  // comma and is left to the table.
  if (keyCode >= kDroidA && keyCode < kDroidA + 26)
    return static_cast<int32_t>('a' + (keyCode - kDroidA));
  // In the same way 7 gives "0" and 16 gives "9". The keypad digits, from 144, are not in this run
  // and get their own symbols from the table, 0xFFB0 to 0xFFB9.
  if (keyCode >= kDroid0 && keyCode < kDroid0 + 10)
    return static_cast<int32_t>('0' + (keyCode - kDroid0));
  // Here the key code is the first column, so the search runs in the direction the table is
  // written.
  for (const Pair& pair : kDroidKeys)
    if (pair.from == keyCode) return pair.to;
  return -1;
}
