/*
 * Gives key symbols the names shown to the user, with a numbered text for the ones it does not
 * know. The constructor fills one dictionary from a loop over the letters, a loop over the digits
 * and then the constant table. A lookup boxes the key symbol as a number object and asks that
 * dictionary, so both sides have to build their keys in the same way.
 */
#include "ui/keys/RFBKeymapStrings.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(RFBKeymapStrings);

namespace {

struct KeyName {
  // Sixteen bits are enough for the entries below, which go up to 0xFFFF; a larger constant would
  // not compile in the braces.
  uint16_t keysym;
  const char* name;
};

// Besides the letters (named by their capitals) and the digits. The Mac
// Home key sends Begin, so Begin is "Home"; Home itself has no name.
constexpr KeyName kNames[] = {
    {'=', "="}, {'-', "-"}, {']', "]"}, {'[', "["}, {'\'', "'"}, {';', ";"}, {'\\', "\\"},
    {',', ","}, {'/', "/"}, {'.', "."}, {'`', "~"}, {0xA4, "\xC2\xA7"},
    {0xFF0D, "Enter"}, {0xFF09, "Tab"}, {0x0020, "Space"}, {0xFF08, "Backspace"},
    {0xFF1B, "Escape"}, {0xFFE5, "Caps Lock"}, {0xFF0B, "Clear (Keypad)"},
    {0xFF8D, "Enter (Keypad)"}, {0xFFAE, ". (Keypad)"}, {0xFFAA, "* (Keypad)"},
    {0xFFAB, "+ (Keypad)"}, {0xFFAF, "/ (Keypad)"}, {0xFFAD, "- (Keypad)"},
    {0xFFBD, "= (Keypad)"},
    {0xFFB0, "0 (Keypad)"}, {0xFFB1, "1 (Keypad)"}, {0xFFB2, "2 (Keypad)"},
    {0xFFB3, "3 (Keypad)"}, {0xFFB4, "4 (Keypad)"}, {0xFFB5, "5 (Keypad)"},
    {0xFFB6, "6 (Keypad)"}, {0xFFB7, "7 (Keypad)"}, {0xFFB8, "8 (Keypad)"},
    {0xFFB9, "9 (Keypad)"},
    {0xFFBE, "F1"}, {0xFFBF, "F2"}, {0xFFC0, "F3"}, {0xFFC1, "F4"}, {0xFFC2, "F5"},
    {0xFFC3, "F6"}, {0xFFC4, "F7"}, {0xFFC5, "F8"}, {0xFFC6, "F9"}, {0xFFC7, "F10"},
    {0xFFC8, "F11"}, {0xFFC9, "F12"}, {0xFFCA, "F13"}, {0xFFCB, "F14"}, {0xFFCC, "F15"},
    {0xFFCD, "F16"}, {0xFFCE, "F17"}, {0xFFCF, "F18"}, {0xFFD0, "F19"},
    {0xFF67, "Menu"}, {0xFF6A, "Help"}, {0xFF58, "Home"}, {0xFF57, "End"},
    {0xFF55, "Page Up"}, {0xFF56, "Page Down"}, {0xFFFF, "Delete (Forward)"},
    {0xFF63, "Insert"}, {0xFF51, "Left Arrow"}, {0xFF53, "Right Arrow"},
    {0xFF54, "Down Arrow"}, {0xFF52, "Up Arrow"}, {0xFF7F, "Num Lock"},
    {0xFF14, "Scroll Lock"}, {0xFF61, "PrintScreen"}, {0xFF6B, "Break"},
    {0x1001, "Brightness Down"}, {0x1002, "Brightness Up"}, {0x1003, "Mission Control"},
    {0x1004, "Launchpad"},
};

// Boxes both values, since the dictionary holds objects. The key is made with numberWithInteger,
// as in nameOfKeysym, so that the lookup finds it.
void put(ZMutableDictionary* names, uint32_t keysym, const char* name) {
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInteger(key, keysym);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, name);
  names->setObjectForKey(text, key);
}

// Being a namespace-scope constant, it is set up during static initialization and gives the
// registry the class name and a factory; shared relies on it.
const ZClassRegistration gRegistration(RFBKeymapStrings::kClassName,
                                       []() -> ZObject* { return new RFBKeymapStrings; });

}  // namespace

RFBKeymapStrings::RFBKeymapStrings() {
  ZMutableDictionary::dictionary(m_names);
  // The key is the small letter and the name its capital: 'c' lies 2 past 'a', and 2 past 'A' is
  // "C". Capitals get no entry of their own.
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const char name[] = {static_cast<char>(letter - 'a' + 'A'), '\0'};
    put(m_names, static_cast<uint32_t>(letter), name);
  }
  for (char digit = '0'; digit <= '9'; ++digit) {
    const char name[] = {digit, '\0'};
    put(m_names, static_cast<uint32_t>(digit), name);
  }
  for (const KeyName& entry : kNames) put(m_names, entry.keysym, entry.name);
}

RFBKeymapStrings::~RFBKeymapStrings() = default;

void RFBKeymapStrings::shared(ZSmartPtr<RFBKeymapStrings>& out) {
  ZClassFactory::sharedSingleton(out);
}

void RFBKeymapStrings::nameOfKeysym(ZSmartPtr<ZString>& out, uint32_t keysym) const {
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInteger(key, keysym);
  // Drops what the caller's pointer held, so an old name cannot pass for the result.
  out = nullptr;
  if (m_names->objectForKeyAs(out, key)) return;
  // Reached for key symbols without an entry, such as 0xFF50, which gives "Unknown (65360)". The
  // cast matches the %d.
  ZString::stringWithCFormat(out, "Unknown (%d)", static_cast<int>(keysym));
}
