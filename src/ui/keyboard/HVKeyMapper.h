// The user's keyboard mapping profiles, one per kind of remote computer
// ("macTEVO", "macSS", "winTEVO", "winRDP", "other"): which local shortcuts
// are sent as other shortcuts, which remote modifier each local modifier
// key is sent as, and the keyboard input mode. They persist in the
// application settings under "keyMappings"; missing ones get built-in
// defaults.
//
// A profile is a mutable dictionary: "shortcuts" (mutable array of
// HVShortcutMapping, in matching order), "modifiers" (mutable dictionary
// from a local modifier name to the remote one, "modifier_null" for not
// sent) and "params" (mutable dictionary; "mode": 0 smart, 1 raw keys, 2 raw
// keys with all shortcuts).
//
// Threading: main thread only. Saving posts "HVAppSettingsChanged" on the
// calling thread, with no lock held.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVShortcutMapping;
class ZAppSettings;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZMutableDictionary;
class ZString;

class HVKeyMapper : public ZObject {
  Z_DECLARE_CLASS(HVKeyMapper, ZObject)

 public:
  // Works on the given settings store and loads from it.
  explicit HVKeyMapper(ZAppSettings* settings);
  ~HVKeyMapper() override;

  // The registry's singleton, on the shared settings store.
  static void shared(ZSmartPtr<HVKeyMapper>& out);

  // Reads the stored profiles, adds the missing defaults and saves when it
  // added any. Stored entries of the wrong kind are dropped with a log line.
  void load();
  // Writes every profile to the settings, synchronizes them and posts
  // "HVAppSettingsChanged"; the synchronization's result.
  ZResult save();

  // A new default profile for one of the five names; for any other name a
  // new empty dictionary, logged.
  void defaultProfile(ZSmartPtr<ZMutableDictionary>& out, const ZString* name);
  // Replaces one of the five profiles by its default; saves in every case.
  void resetProfile(const ZString* name);

  // The getters answer the profile's own containers (a change to them
  // changes the profile) or new empty ones when the profile is absent. The
  // setters change nothing when the profile is absent, and save when asked.
  void shortcuts(ZSmartPtr<ZMutableArray>& out, const ZString* name);
  void setShortcuts(const ZString* name, ZMutableArray* shortcuts, bool save);
  void defaultShortcuts(ZSmartPtr<ZArray>& out, const ZString* name);

  void modifiers(ZSmartPtr<ZMutableDictionary>& out, const ZString* name);
  void setModifiers(const ZString* name, ZMutableDictionary* modifiers, bool save);
  void defaultModifiers(ZSmartPtr<ZDictionary>& out, const ZString* name);

  // Puts the default profile's mode in first when the parameters have none.
  void params(ZSmartPtr<ZMutableDictionary>& out, const ZString* name);
  void setParams(const ZString* name, ZMutableDictionary* params, bool save);
  void defaultParams(ZSmartPtr<ZDictionary>& out, const ZString* name);

  // The "mode" of params(), 0 when absent.
  int32_t mode(const ZString* name);
  void setMode(const ZString* name, int32_t mode, bool save);

  // The first enabled mapping, in array order, from exactly this chord;
  // null when there is none.
  void findShortcut(ZSmartPtr<HVShortcutMapping>& out, const ZString* name, uint16_t modifiers,
                    uint16_t keysym);

 private:
  // The stored profile, or null.
  void profile(ZSmartPtr<ZMutableDictionary>& out, const ZString* name) const;
  void setProfileEntry(const ZString* name, const char* key, ZObject* value, bool save);

  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZMutableDictionary> m_profiles;
};
