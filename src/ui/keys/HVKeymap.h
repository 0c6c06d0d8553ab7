// The key map: which keys the remote computer must press to type a
// character on its national keyboard layout, or to perform a named key,
// modifier or shortcut ("copy", "ctrlaltdel", "modifier_alt") with PC or Mac
// key semantics. Answers are key chords (arrays of key-symbol ZNumbers,
// pressed in order and released in reverse) or key sequences (arrays of
// chords performed one after another, as for a dead key and its letter).
//
// One instance, the registry's singleton "HVKeymap". Its dictionaries are
// built once from constant tables when it is created and only read
// afterwards, so every operation may be called from any thread without a
// lock; the arrays it answers are shared and must not be changed.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZString;

class HVKeymap : public ZObject {
  Z_DECLARE_CLASS(HVKeymap, ZObject)

 public:
  // Shortcut semantics of a lookup: the remote side is a PC or a Mac.
  enum Mode : int32_t { kModeMac = 0, kModePC = 1 };

  HVKeymap();
  ~HVKeymap() override;

  // The registry's key map, created on first use; null when the class is not
  // registered.
  static void shared(ZSmartPtr<HVKeymap>& out);

  // The chord or sequence for one character or name. Searched in order: the
  // PC (mode 1) or Mac (mode 0) shortcuts, the named keys, the layout named
  // by layout ("-" read as "_"; with mode 1 its "_win" table first, then its
  // "_mac" table, then the name itself), "en_US", and for a single character
  // its own key symbol. Null when nothing types it.
  void keysymsForCharacter(ZSmartPtr<ZArray>& out, const ZString* string, const ZString* layout,
                           int32_t mode) const;
  // One element per UTF-16 unit of text that has an answer, in order;
  // characters without one are skipped. Null when none has one.
  void keysymsForString(ZSmartPtr<ZArray>& out, const ZString* text, const ZString* layout,
                        int32_t mode) const;
  // A modifier or shortcut name in the PC or Mac shortcuts, falling back to
  // the named keys; null when neither has it.
  void keysymsForName(ZSmartPtr<ZArray>& out, const ZString* name, bool pcTables) const;

  // The layout table of that exact name (tests and diagnostics), or null.
  void layout(ZSmartPtr<ZDictionary>& out, const char* name) const;

 private:
  void lookupIn(ZSmartPtr<ZArray>& out, const ZDictionary* table, const ZString* key) const;
  void lookupLayout(ZSmartPtr<ZArray>& out, const ZString* name, const ZString* key) const;

  ZSmartPtr<ZMutableDictionary> m_layouts;
  ZSmartPtr<ZMutableDictionary> m_namedKeys;
  ZSmartPtr<ZMutableDictionary> m_pcShortcuts;
  ZSmartPtr<ZMutableDictionary> m_macShortcuts;
};
