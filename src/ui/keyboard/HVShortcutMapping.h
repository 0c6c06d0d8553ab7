// One shortcut mapping of a keyboard profile: a local chord (modifier mask
// and key symbol) and the chord sent to the remote computer in its place.
// Modifier masks: 1 Shift, 2 Alt (Option), 4 Ctrl, 8 Cmd, 16 Win.
//
// Threading: a plain value; used on the main thread with its profile.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVShortcutMapping : public ZObject {
  Z_DECLARE_CLASS(HVShortcutMapping, ZObject)

 public:
  HVShortcutMapping(uint16_t fromModifiers, uint16_t fromXKeysym, uint16_t toModifiers,
                    uint16_t toXKeysym, bool isEnabled);

  // "<HVShortcutKeyMapping: [Alt Cmd ] + [ff09] {Tab} -> [Cmd ]+ [ff09] {Tab}>".
  void description(ZSmartPtr<ZString>& out) const override;
  // A new mapping with the same five values.
  void copy(ZSmartPtr<ZObject>& out) const override;

  uint16_t fromModifiers;
  uint16_t fromXKeysym;
  uint16_t toModifiers;
  uint16_t toXKeysym;
  // A disabled mapping is never found.
  bool isEnabled;
};
