/*
 * Holds the key mapping profiles in one dictionary, where a profile name leads to its shortcuts,
 * modifiers and params, and moves them between memory and the application settings. The
 * constructor calls load(), which turns stored numbers into HVShortcutMapping objects and adds the
 * built-in profiles that are absent; save() turns everything back and announces the change.
 * Setters replace one part of a profile and save only when asked, while the default getters build
 * their answer from a constant table. findShortcut() searches a profile's list for a pressed
 * combination. The profiles have no lock and belong to the main thread.
 */
#include "ui/keyboard/HVKeyMapper.h"
#include "foundation/ZThread.h"

#include <iterator>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences/HVAppSettingsController.h"

Z_CLASS_NAME_DEF(HVKeyMapper);

namespace {

const char kTag[] = "KeyMapper";
const char kKeyMappings[] = "keyMappings";
const char kShortcuts[] = "shortcuts";
const char kModifiers[] = "modifiers";
const char kParams[] = "params";
const char kMode[] = "mode";
// The position is the contract between readShortcuts() and save(): both pair the value at index k
// with the name at index k. A change of order here has to be made in both.
const char* const kMappingKeys[] = {"fromModifiers", "fromXKeysym", "toModifiers", "toXKeysym",
                                    "isEnabled"};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Lets a null name be logged, as happens in load() for a key that is not a string.
const char* text(const ZString* name) { return name ? name->UTF8String() : "(null)"; }

// The from pair is what findShortcut() compares; the to pair is what takes its place.
struct Chord {
  uint16_t fromModifiers, fromXKeysym, toModifiers, toXKeysym;
};

// Single bits, combined with or: kAlt | kCmd is 2 | 8 = 10. Matching compares the whole mask, so
// an additional modifier makes a different shortcut.
constexpr uint16_t kShift = 1, kAlt = 2, kCtrl = 4, kCmd = 8;

// 0xFF09 and 0x20 are the X11 keysyms of Tab and space, so Alt+Cmd+Tab stands for Cmd+Tab and
// Alt+Cmd+space for Cmd+space.
constexpr Chord kMacShortcuts[] = {
    {kAlt | kCmd, 0xFF09, kCmd, 0xFF09},
    {kAlt | kCmd, 0x20, kCmd, 0x20},
};
// Shift+Cmd+z is redo on the Mac; Windows redoes with Ctrl+y.
constexpr Chord kWindowsShortcuts[] = {
    {kCmd, 'a', kCtrl, 'a'}, {kCmd, 'c', kCtrl, 'c'}, {kCmd, 'v', kCtrl, 'v'},
    {kCmd, 'x', kCtrl, 'x'}, {kCmd, 'z', kCtrl, 'z'}, {kShift | kCmd, 'z', kCtrl, 'y'},
};

// A row with no shortcuts has a null pointer and a count of 0, so the loop in buildDefault() does
// not touch the pointer.
struct DefaultProfile {
  const char* name;
  const char* loadLine;
  const Chord* shortcuts;
  size_t shortcutCount;
  bool cmdIsWin;        // "modifier_cmd" is sent as "modifier_win"
  bool rightsStayHere;  // right Cmd, Alt and Ctrl are not sent
  int32_t mode;
};

// The names are also the keys in the settings. After a renaming, load() would keep the stored
// profile under its old name and add a fresh default under the new one.
constexpr DefaultProfile kDefaults[] = {
    {"macTEVO", "setting default Mac (TEVO) profile.", kMacShortcuts, std::size(kMacShortcuts),
     false, true, 0},
    {"macSS", "setting default Mac (SS) profile.", nullptr, 0, false, false, 2},
    {"winTEVO", "setting default Win (TEVO) profile.", kWindowsShortcuts,
     std::size(kWindowsShortcuts), true, true, 0},
    {"winRDP", "setting default Win (RDP) profile.", kWindowsShortcuts,
     std::size(kWindowsShortcuts), true, true, 0},
    {"other", "setting default Other profile.", nullptr, 0, false, false, 0},
};

// The result points into the constant table and stays valid for the whole run. Null means that
// there is no such default; the comparison is exact, so a difference in case is enough to miss.
const DefaultProfile* findDefault(const ZString* name) {
  if (!name) return nullptr;
  for (const DefaultProfile& profile : kDefaults)
    if (name->stdString() == profile.name) return &profile;
  return nullptr;
}

// Profiles from the settings and from the table both pass through here, so each one enters
// m_profiles with all three parts, even if they are empty.
void makeProfile(ZSmartPtr<ZMutableDictionary>& out, ZMutableArray* shortcuts,
                 ZMutableDictionary* modifiers, ZMutableDictionary* params) {
  ZMutableDictionary::dictionary(out);
  out->setObjectForKey(shortcuts, str(kShortcuts));
  out->setObjectForKey(modifiers, str(kModifiers));
  out->setObjectForKey(params, str(kParams));
}

// Each call makes new containers and new mapping objects, so editing a profile cannot change the
// table or a default built later.
void buildDefault(ZSmartPtr<ZMutableDictionary>& out, const DefaultProfile& profile) {
  ZSmartPtr<ZMutableArray> shortcuts;
  ZMutableArray::create(shortcuts);
  for (size_t i = 0; i < profile.shortcutCount; ++i) {
    const Chord& c = profile.shortcuts[i];
    ZSmartPtr<HVShortcutMapping> mapping(
        new HVShortcutMapping(c.fromModifiers, c.fromXKeysym, c.toModifiers, c.toXKeysym, true));
    shortcuts->addObject(mapping);
  }
  ZSmartPtr<ZMutableDictionary> modifiers;
  ZMutableDictionary::dictionary(modifiers);
  // The value comes before the key: looking up "modifier_cmd" gives "modifier_win".
  if (profile.cmdIsWin) modifiers->setObjectForKey(str("modifier_win"), str("modifier_cmd"));
  if (profile.rightsStayHere) {
    // Only the right-hand keys get an entry, so the left ones can still be used for the remote
    // side.
    for (const char* key : {"modifier_cmd_right", "modifier_alt_right", "modifier_ctrl_right"})
      modifiers->setObjectForKey(str("modifier_null"), str(key));
  }
  ZSmartPtr<ZMutableDictionary> params;
  ZMutableDictionary::dictionary(params);
  params->setIntegerForKey(profile.mode, str(kMode));
  makeProfile(out, shortcuts, modifiers, params);
}

// A stored shortcut array as mappings; elements that are not dictionaries
// of five numbers are dropped and logged.
void readShortcuts(ZMutableArray* out, const ZArray* stored, const ZString* name) {
  const uint64_t count = stored->count();
  for (uint64_t i = 0; i < count; ++i) {
    const ZDictionary* entry = zCast<ZDictionary>(stored->objectAtIndexUnretained(i));
    ZSmartPtr<ZNumber> values[std::size(kMappingKeys)];
    bool complete = entry != nullptr;
    // Stops at the first value that is absent or not a number, so a damaged entry is dropped as a
    // whole and not filled up with zeros.
    for (size_t k = 0; complete && k < std::size(kMappingKeys); ++k) {
      entry->numberForKey(values[k], str(kMappingKeys[k]));
      complete = static_cast<bool>(values[k]);
    }
    if (!complete) {
      zLog(kTag, nullptr, 1, "profile [%s]: shortcut %llu is not five numbers, dropped.",
           text(name), static_cast<unsigned long long>(i));
      continue;
    }
    // Only the low 16 bits are kept, so a stored 65545 (0x10009) would be read as 9.
    auto low16 = [](const ZNumber* n) { return static_cast<uint16_t>(n->unsignedLongLongValue()); };
    ZSmartPtr<HVShortcutMapping> mapping(new HVShortcutMapping(
        low16(values[0]), low16(values[1]), low16(values[2]), low16(values[3]),
        values[4]->boolValue()));
    out->addObject(mapping);
  }
}

// A new mutable dictionary with the entries of the stored one under the
// key; empty when absent, and logged when the entry is of another kind.
void readDictionary(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* stored,
                    const char* key, const ZString* name) {
  // The entries go into a new dictionary, so adding or replacing an entry in the profile leaves
  // the stored dictionary as it was.
  ZMutableDictionary::dictionary(out);
  ZSmartPtr<ZObject> value;
  stored->objectForKey(value, str(key));
  if (!value) return;
  const ZDictionary* entries = zCast<ZDictionary>(value.get());
  if (!entries) {
    zLog(kTag, nullptr, 1, "profile [%s]: \"%s\" is not a dictionary, ignored.", text(name), key);
    return;
  }
  out->addEntriesFromDictionary(entries);
}

void emptyDictionary(ZSmartPtr<ZDictionary>& out) {
  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  out = empty.get();
}

// Clears the result first, so a null value gives null and not what the caller's pointer held
// before.
void copyOf(ZSmartPtr<ZObject>& out, const ZObject* value) {
  out = nullptr;
  if (value) value->copy(out);
}

}  // namespace

// The dictionary has to exist before load() fills it. Null settings are allowed: the mapper then
// starts with the built-in profiles and save() writes nothing.
HVKeyMapper::HVKeyMapper(ZAppSettings* settings) : m_settings(settings) {
  ZMutableDictionary::dictionary(m_profiles);
  load();
}

HVKeyMapper::~HVKeyMapper() = default;

void HVKeyMapper::shared(ZSmartPtr<HVKeyMapper>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}

// The stored profiles are read first and the defaults only fill gaps, so a stored profile wins
// over the built-in one of the same name.
void HVKeyMapper::load() {
  ZAssertMainThread();
  ZSmartPtr<ZObject> stored;
  if (m_settings) m_settings->objectForKey(stored, str(kKeyMappings));
  if (stored) {
    const ZDictionary* profiles = zCast<ZDictionary>(stored.get());
    if (!profiles) {
      zLog(kTag, this, 1, "stored profiles are not a dictionary, ignored.");
    } else {
      zLog(kTag, this, 3, "loading profiles.");
      ZDictionaryIterator it(profiles, true);
      ZSmartPtr<ZObject> key, value;
      while (it.nextKeyAndValue(key, value)) {
        // Null for a key that is not a string. The name serves the log only; the profile is stored
        // under the original key.
        const ZString* name = zCast<ZString>(key.get());
        const ZDictionary* entry = zCast<ZDictionary>(value.get());
        // A built-in name skipped here is filled in again below: a stored "macSS" that is a number
        // is logged, rebuilt from the table and written back by the save at the end.
        if (!entry) {
          zLog(kTag, this, 1, "stored profile [%s] is not a dictionary, ignored.", text(name));
          continue;
        }
        ZSmartPtr<ZMutableArray> shortcuts;
        ZMutableArray::create(shortcuts);
        ZSmartPtr<ZObject> storedShortcuts;
        entry->objectForKey(storedShortcuts, str(kShortcuts));
        // An absent list is accepted silently and one of another kind is logged. Either way the
        // profile is kept with an empty list, and its modifiers and params are still read.
        if (const ZArray* array = zCast<ZArray>(storedShortcuts.get()))
          readShortcuts(shortcuts, array, name);
        else if (storedShortcuts)
          zLog(kTag, this, 1, "profile [%s]: \"shortcuts\" is not an array, ignored.", text(name));
        ZSmartPtr<ZMutableDictionary> modifiers, params, profile;
        readDictionary(modifiers, entry, kModifiers, name);
        readDictionary(params, entry, kParams, name);
        makeProfile(profile, shortcuts, modifiers, params);
        m_profiles->setObjectForKey(profile, key);
      }
    }
  }

  bool added = false;
  for (const DefaultProfile& defaults : kDefaults) {
    ZSmartPtr<ZString> name = str(defaults.name);
    ZSmartPtr<ZMutableDictionary> existing;
    profile(existing, name);
    // An existing profile is not merged with its default, so a "winRDP" stored without shortcuts
    // stays without them until resetProfile().
    if (existing) continue;
    zLog(kTag, this, 3, "%s", defaults.loadLine);
    ZSmartPtr<ZMutableDictionary> made;
    buildDefault(made, defaults);
    m_profiles->setObjectForKey(made, name);
    added = true;
  }
  // Saving only after an addition means that a start with all built-in profiles present neither
  // writes the settings nor announces a change.
  if (added) ignoreResult(save(), "the store logs a failed write; the mapping stays in memory");
}

// Replaces the whole stored value with what is in memory, so profiles and shortcuts that load()
// dropped as unreadable are gone from the settings after the next save.
ZResult HVKeyMapper::save() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "saving profiles.");
  ZSmartPtr<ZMutableDictionary> stored;
  ZMutableDictionary::dictionary(stored);
  ZDictionaryIterator it(m_profiles, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    const ZDictionary* profile = zCast<ZDictionary>(value.get());
    if (!profile) continue;
    ZSmartPtr<ZMutableArray> shortcuts;
    ZMutableArray::create(shortcuts);
    ZSmartPtr<ZArray> mappings;
    profile->arrayForKey(mappings, str(kShortcuts));
    const uint64_t count = mappings ? mappings->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
      const HVShortcutMapping* mapping =
          zCast<HVShortcutMapping>(mappings->objectAtIndexUnretained(i));
      if (!mapping) continue;
      // In the order of kMappingKeys. The flag is written as the number 1 or 0, because
      // readShortcuts() accepts an entry only if all five values are numbers.
      const uint32_t values[] = {mapping->fromModifiers, mapping->fromXKeysym,
                                 mapping->toModifiers, mapping->toXKeysym,
                                 mapping->isEnabled ? 1u : 0u};
      ZSmartPtr<ZMutableDictionary> entry;
      ZMutableDictionary::dictionary(entry);
      for (size_t k = 0; k < std::size(kMappingKeys); ++k) {
        ZSmartPtr<ZNumber> number;
        ZNumber::numberWithUnsignedInt(number, values[k]);
        entry->setObjectForKey(number, str(kMappingKeys[k]));
      }
      shortcuts->addObject(entry);
    }
    // Copies, so that later edits of a profile reach the settings only
    // through the next save.
    ZSmartPtr<ZObject> storedModifiers, storedParams, modifiers, params;
    profile->objectForKey(modifiers, str(kModifiers));
    profile->objectForKey(params, str(kParams));
    copyOf(storedModifiers, modifiers);
    copyOf(storedParams, params);
    ZSmartPtr<ZMutableDictionary> entry;
    ZMutableDictionary::dictionary(entry);
    entry->setObjectForKey(shortcuts, str(kShortcuts));
    // A part the profile lacks is left out, and readDictionary() turns the gap into an empty
    // dictionary at the next load.
    if (storedModifiers) entry->setObjectForKey(storedModifiers, str(kModifiers));
    if (storedParams) entry->setObjectForKey(storedParams, str(kParams));
    stored->setObjectForKey(entry, key);
  }
  ZResult result = kZResultOK;
  if (m_settings) {
    m_settings->setObjectForKey(stored, str(kKeyMappings));
    result = m_settings->synchronize();
  }
  // Sent even when the write failed or there are no settings, because the mapping in memory may
  // have changed all the same. The result of the write goes to the caller alone.
  HVAppSettingsController::postSettingsChanged();
  return result;
}

// An unknown or null name gives an empty dictionary, not null, so the three default getters can
// query the result without a check.
void HVKeyMapper::defaultProfile(ZSmartPtr<ZMutableDictionary>& out, const ZString* name) {
  ZAssertMainThread();
  const DefaultProfile* defaults = findDefault(name);
  if (!defaults) {
    zLog(kTag, this, 3, "unsupported profile [%s].", text(name));
    ZMutableDictionary::dictionary(out);
    return;
  }
  buildDefault(out, *defaults);
}

// Puts a new profile in place of the old one, so all three parts are reset together. An unknown
// name changes no profile, yet the save and its announcement still take place.
void HVKeyMapper::resetProfile(const ZString* name) {
  ZAssertMainThread();
  if (const DefaultProfile* defaults = findDefault(name)) {
    zLog(kTag, this, 3, "%s", defaults->loadLine);
    ZSmartPtr<ZMutableDictionary> made;
    buildDefault(made, *defaults);
    m_profiles->setObjectForKey(made, str(defaults->name));
  }
  ignoreResult(save(), "the store logs a failed write; the mapping stays in memory");
}

// Gives null for a null or unknown name, which load() uses to find the missing defaults. It
// creates nothing.
void HVKeyMapper::profile(ZSmartPtr<ZMutableDictionary>& out, const ZString* name) const {
  out = nullptr;
  if (name) m_profiles->mutableDictionaryForKey(out, name);
}

// Changes the dictionary that profile() returns without putting it back, so it relies on getting
// the stored object itself. An unknown name or a null value is ignored, which means that null does
// not clear an entry and no profile is created; a requested save runs regardless.
void HVKeyMapper::setProfileEntry(const ZString* name, const char* key, ZObject* value,
                                  bool save) {
  ZSmartPtr<ZMutableDictionary> existing;
  profile(existing, name);
  if (existing && value) existing->setObjectForKey(value, str(key));
  // The parameter hides the method of the same name, hence the explicit this.
  if (save)
    ignoreResult(this->save(), "the store logs a failed write; the mapping stays in memory");
}

void HVKeyMapper::shortcuts(ZSmartPtr<ZMutableArray>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> existing;
  profile(existing, name);
  out = nullptr;
  if (existing) existing->objectForKeyAs(out, str(kShortcuts));
  // This array belongs to no profile, so what a caller adds to it is lost unless setShortcuts()
  // stores it, and that does nothing for an unknown name.
  if (!out) ZMutableArray::create(out);
}

void HVKeyMapper::setShortcuts(const ZString* name, ZMutableArray* shortcuts, bool save) {
  ZAssertMainThread();
  setProfileEntry(name, kShortcuts, shortcuts, save);
}

// The mappings come from a profile built for this call, so they are not the objects held in
// m_profiles.
void HVKeyMapper::defaultShortcuts(ZSmartPtr<ZArray>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> defaults;
  defaultProfile(defaults, name);
  ZSmartPtr<ZArray> shortcuts;
  defaults->arrayForKey(shortcuts, str(kShortcuts));
  if (shortcuts)
    ZArray::arrayWithArray(out, shortcuts);
  else
    ZArray::createEmpty(out);
}

void HVKeyMapper::modifiers(ZSmartPtr<ZMutableDictionary>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> existing;
  profile(existing, name);
  out = nullptr;
  if (existing) existing->mutableDictionaryForKey(out, str(kModifiers));
  if (!out) ZMutableDictionary::dictionary(out);
}

void HVKeyMapper::setModifiers(const ZString* name, ZMutableDictionary* modifiers, bool save) {
  ZAssertMainThread();
  setProfileEntry(name, kModifiers, modifiers, save);
}

// Falls back to an empty dictionary for an unknown name, so the caller does not have to expect
// null.
void HVKeyMapper::defaultModifiers(ZSmartPtr<ZDictionary>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> defaults;
  defaultProfile(defaults, name);
  ZSmartPtr<ZDictionary> modifiers;
  defaults->dictionaryForKey(modifiers, str(kModifiers));
  ZSmartPtr<ZObject> copied;
  copyOf(copied, modifiers);
  out = copied.cast<ZDictionary>();
  if (!out) emptyDictionary(out);
}

// Guarantees a mode for the built-in profiles: if "macSS" was stored without one, the 2 from the
// table is put into the returned dictionary. An unknown name has no default to take it from, so
// its dictionary stays empty.
void HVKeyMapper::params(ZSmartPtr<ZMutableDictionary>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> existing;
  profile(existing, name);
  out = nullptr;
  if (existing) existing->mutableDictionaryForKey(out, str(kParams));
  if (!out) ZMutableDictionary::dictionary(out);
  ZSmartPtr<ZObject> mode;
  out->objectForKey(mode, str(kMode));
  if (mode) return;
  ZSmartPtr<ZDictionary> defaults;
  defaultParams(defaults, name);
  defaults->objectForKey(mode, str(kMode));
  if (mode) out->setObjectForKey(mode, str(kMode));
}

void HVKeyMapper::setParams(const ZString* name, ZMutableDictionary* params, bool save) {
  ZAssertMainThread();
  setProfileEntry(name, kParams, params, save);
}

void HVKeyMapper::defaultParams(ZSmartPtr<ZDictionary>& out, const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> defaults;
  defaultProfile(defaults, name);
  ZSmartPtr<ZDictionary> params;
  defaults->dictionaryForKey(params, str(kParams));
  ZSmartPtr<ZObject> copied;
  copyOf(copied, params);
  out = copied.cast<ZDictionary>();
  if (!out) emptyDictionary(out);
}

// Goes through params() so that a missing mode is answered with the profile's default before the
// number is read.
int32_t HVKeyMapper::mode(const ZString* name) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> current;
  params(current, name);
  return current->intForKey(str(kMode));
}

// Starts from the current params and stores the whole dictionary again, so the other entries
// survive and a profile that had no params gets them.
void HVKeyMapper::setMode(const ZString* name, int32_t mode, bool save) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableDictionary> current;
  params(current, name);
  current->setIntegerForKey(mode, str(kMode));
  setParams(name, current, save);
}

// The first enabled mapping with exactly this mask and keysym wins, and a disabled one does not
// hide a later duplicate. With the default "winTEVO", mask 9 (Shift 1 | Cmd 8) and 'z' finds the
// mapping to Ctrl+y, while mask 8 finds Ctrl+z. The keysym 'Z' matches neither, since case counts.
// The result is null when nothing fits.
void HVKeyMapper::findShortcut(ZSmartPtr<HVShortcutMapping>& out, const ZString* name,
                               uint16_t modifiers, uint16_t keysym) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "profile: %s.", text(name));
  out = nullptr;
  ZSmartPtr<ZMutableArray> mappings;
  shortcuts(mappings, name);
  // Needs no null check, because shortcuts() supplies an empty array for an unknown profile.
  const uint64_t count = mappings->count();
  for (uint64_t i = 0; i < count; ++i) {
    HVShortcutMapping* mapping = zCast<HVShortcutMapping>(mappings->objectAtIndexUnretained(i));
    if (mapping && mapping->isEnabled && mapping->fromModifiers == modifiers &&
        mapping->fromXKeysym == keysym) {
      out = mapping;
      return;
    }
  }
}

namespace {

// Registers how shared() gets its instance. The settings are fetched inside the function, so that
// happens when a mapper is built and not during static initialisation.
const ZClassRegistration gRegistration(HVKeyMapper::kClassName, []() -> ZObject* {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  return new HVKeyMapper(settings);
});

}  // namespace
