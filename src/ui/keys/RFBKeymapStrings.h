// Display names of key symbols ("A", "Enter (Keypad)", "F13", "Mission
// Control"), for shortcut descriptions and the shortcut editors.
//
// One instance, the registry's singleton "RFBKeymapStrings"; its table is
// filled when it is created and only read afterwards, so it may be used
// from any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZMutableDictionary;
class ZString;

class RFBKeymapStrings : public ZObject {
  Z_DECLARE_CLASS(RFBKeymapStrings, ZObject)

 public:
  RFBKeymapStrings();
  ~RFBKeymapStrings() override;

  // The registry's instance; null when the class is not registered.
  static void shared(ZSmartPtr<RFBKeymapStrings>& out);

  // The key's name, or "Unknown (%d)" with the key symbol in decimal.
  void nameOfKeysym(ZSmartPtr<ZString>& out, uint32_t keysym) const;

 private:
  ZSmartPtr<ZMutableDictionary> m_names;
};
