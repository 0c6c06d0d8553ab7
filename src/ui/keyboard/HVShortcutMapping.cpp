/*
 * Implements the text form and the copy of a shortcut mapping. The description writes the local
 * and then the sent chord, using one helper for the modifier words and one for the key symbol.
 */
#include "ui/keyboard/HVShortcutMapping.h"

#include <cstdio>
#include <string>

#include "foundation/ZString.h"
#include "ui/keys/RFBKeymapStrings.h"

Z_CLASS_NAME_DEF(HVShortcutMapping);

namespace {

void appendModifierWords(std::string& text, uint16_t modifiers) {
  struct Word {
    uint16_t bit;
    const char* text;
  };
  // The table order sets the word order, with Ctrl (4) before Alt (2). Each word brings its own
  // trailing space, so mask 0x0A gives "Alt Cmd ".
  static constexpr Word kWords[] = {
      {1, "Shift "}, {4, "Ctrl "}, {2, "Alt "}, {8, "Cmd "}, {16, "Win "}};
  for (const Word& word : kWords)
    if (modifiers & word.bit) text += word.text;
}

// Closes the square bracket that the caller opened, then adds the key's name in braces.
void appendKeysym(std::string& text, uint16_t keysym) {
  char hex[8];
  snprintf(hex, sizeof hex, "%04x", keysym);
  text += hex;
  text += "] {";
  ZSmartPtr<RFBKeymapStrings> names;
  RFBKeymapStrings::shared(names);
  ZSmartPtr<ZString> name;
  // Without a name table or a name, the braces stay empty.
  if (names) names->nameOfKeysym(name, keysym);
  if (name) text += name->stdString();
  text += "}";
}

}  // namespace

HVShortcutMapping::HVShortcutMapping(uint16_t fromModifiers, uint16_t fromXKeysym,
                                     uint16_t toModifiers, uint16_t toXKeysym, bool isEnabled)
    : fromModifiers(fromModifiers),
      fromXKeysym(fromXKeysym),
      toModifiers(toModifiers),
      toXKeysym(toXKeysym),
      isEnabled(isEnabled) {}

void HVShortcutMapping::description(ZSmartPtr<ZString>& out) const {
  std::string text = "<HVShortcutKeyMapping: [";
  appendModifierWords(text, fromModifiers);
  text += "] + [";
  appendKeysym(text, fromXKeysym);
  text += " -> [";
  appendModifierWords(text, toModifiers);
  text += "]+ [";
  appendKeysym(text, toXKeysym);
  text += ">";
  ZString::stringWithStdString(out, text);
}

void HVShortcutMapping::copy(ZSmartPtr<ZObject>& out) const {
  out = new HVShortcutMapping(fromModifiers, fromXKeysym, toModifiers, toXKeysym, isEnabled);
}
