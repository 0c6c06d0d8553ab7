/*
 * Turns characters, key names and whole strings into the X11 key symbols that type them. The
 * constructor converts constant record tables into dictionaries from text to either a chord, an
 * array of numbers, or a sequence, an array of chords. A character lookup tries the shortcuts of
 * the mode, the named keys, the given layout and the US layout in that order, and finally computes
 * a symbol from the character itself. Lookups only read the tables; a null result means that
 * nothing types the text.
 */
#include "ui/keys/HVKeymap.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "ui/keys/HVKeysyms.h"

Z_CLASS_NAME_DEF(HVKeymap);

namespace {

// A character or name and the key symbols that type it: 0 ends the list,
// kNextChord ends one chord of a sequence and starts the next.
struct HVKeyRecord {
  // UTF-8. A null pointer ends a table, so every record array needs a closing entry.
  const char* text;
  // Unlisted slots are zero, which supplies the end mark. A record that uses all ten slots needs
  // none, as the loop in addRecords() stops with the array.
  uint32_t keys[10];
};

// Pairs a layout name such as "en_US" with its record table; the constructor walks an array of
// these.
struct HVLayoutSource {
  const char* name;
  const HVKeyRecord* records;
};

// Must differ from every key symbol used in a record, because addRecords() tests for it before it
// stores a number.
constexpr uint32_t kNextChord = 0xFFFFFFFF;

// X11 key symbols. Those of printable Latin-1 characters equal the character code, so the tables
// can also write plain literals such as 'c'.
enum : uint32_t {
  kSpace = 0x20,
  kBracketLeft = 0x5B,
  kCurrency = 0xA4,
  kTab = 0xFF09,
  kEscape = 0xFF1B,
  kUp = 0xFF52,
  kDelete = 0xFFFF,
  kF1 = 0xFFBE,
  kShiftL = 0xFFE1,
  kShiftR = 0xFFE2,
  kControlL = 0xFFE3,
  kControlR = 0xFFE4,
  kMetaL = 0xFFE7,
  kAltL = 0xFFE9,
  kAltR = 0xFFEA,
  kSuperL = 0xFFEB,
  kSuperR = 0xFFEC,
  kHyperL = 0xFFED,
};

#include "ui/keys/HVKeymapLayouts.inc"

// Used whatever the remote side.
constexpr HVKeyRecord kNamedKeys[] = {
    {" ", {kSpace}},
    {"BACK", {kAltL, kBracketLeft}},
    {"F1", {0xFFBE}}, {"F2", {0xFFBF}}, {"F3", {0xFFC0}}, {"F4", {0xFFC1}},
    {"F5", {0xFFC2}}, {"F6", {0xFFC3}}, {"F7", {0xFFC4}}, {"F8", {0xFFC5}},
    {"F9", {0xFFC6}}, {"F10", {0xFFC7}}, {"F11", {0xFFC8}}, {"F12", {0xFFC9}},
    {"F13", {0xFFCA}}, {"F14", {0xFFCB}}, {"F15", {0xFFCC}}, {"F16", {0xFFCD}},
    {"F17", {0xFFCE}}, {"F18", {0xFFCF}}, {"F19", {0xFFD0}},
    {"XK_Down", {0xFF54}}, {"XK_End", {0xFF57}}, {"XK_Home", {0xFF50}},
    {"XK_Left", {0xFF51}}, {"XK_Right", {0xFF53}}, {"XK_Up", {0xFF52}},
    {"XK_Page_Up", {0xFF55}}, {"XK_Page_Down", {0xFF56}}, {"XK_Num_Lock", {0xFF7F}},
    {"XK_Pause", {0xFF13}}, {"XK_Print", {0xFF61}}, {"XK_Scroll_Lock", {0xFF14}},
    {"XK_KP_0", {0xFFB0}}, {"XK_KP_1", {0xFFB1}}, {"XK_KP_2", {0xFFB2}},
    {"XK_KP_3", {0xFFB3}}, {"XK_KP_4", {0xFFB4}}, {"XK_KP_5", {0xFFB5}},
    {"XK_KP_6", {0xFFB6}}, {"XK_KP_7", {0xFFB7}}, {"XK_KP_8", {0xFFB8}},
    {"XK_KP_9", {0xFFB9}}, {"XK_KP_Add", {0xFFAB}}, {"XK_KP_Decimal", {0xFFAE}},
    {"XK_KP_Divide", {0xFFAF}}, {"XK_KP_Down", {0xFF99}}, {"XK_KP_End", {0xFF9C}},
    {"XK_KP_Enter", {0xFF8D}}, {"XK_KP_Equal", {0xFFBD}}, {"XK_KP_Home", {0xFF95}},
    {"XK_KP_Insert", {0xFF9E}}, {"XK_KP_Left", {0xFF96}}, {"XK_KP_Multiply", {0xFFAA}},
    {"XK_KP_Page_Down", {0xFF9B}}, {"XK_KP_Page_Up", {0xFF9A}}, {"XK_KP_Right", {0xFF98}},
    {"XK_KP_Subtract", {0xFFAD}}, {"XK_KP_Up", {0xFF97}},
    {"backspace", {0xFF08}}, {"capslock", {0xFFE5}}, {"clear", {0xFF0B}},
    {"delete", {kDelete}}, {"enter", {0xFF0D}}, {"escape", {kEscape}}, {"tab", {kTab}},
    {nullptr, {}},
};

// Left and right modifiers have symbols of their own here, while the Mac table gives both sides
// the same one. "modifier_cmd" is absent, just as "modifier_win" is absent from the Mac table, so
// such a name finds nothing on the other side.
constexpr HVKeyRecord kPCShortcuts[] = {
    {"copy", {kControlL, 'c'}},
    {"paste", {kControlL, 'v'}},
    {"cut", {kControlL, 'x'}},
    {"select_all", {kControlL, 'a'}},
    {"undo", {kControlL, 'z'}},
    {"redo", {kControlL, 'y'}},
    {"find", {kControlL, 'f'}},
    {"ctrlaltdel", {kAltL, kControlL, kDelete}},
    {"next_window", {kAltL, kEscape}},
    {"prev_window", {kAltL, kShiftL, kTab}},
    {"modifier_alt", {kAltL}},
    {"modifier_alt_right", {kAltR}},
    {"modifier_ctrl", {kControlL}},
    {"modifier_ctrl_right", {kControlR}},
    {"modifier_shift", {kShiftL}},
    {"modifier_shift_right", {kShiftR}},
    {"modifier_win", {kSuperL}},
    {"modifier_win_right", {kSuperR}},
    {nullptr, {}},
};

// On a Mac remote Alt_L is the Command key and Meta_L the Option key.
constexpr HVKeyRecord kMacShortcuts[] = {
    {"copy", {kAltL, 'c'}},
    {"paste", {kAltL, 'v'}},
    {"cut", {kAltL, 'x'}},
    {"undo", {kAltL, 'z'}},
    {"redo", {kAltL, 'Z'}},
    {"close_window", {kAltL, 'w'}},
    {"minimize", {kAltL, 'm'}},
    {"quit_app", {kAltL, 'q'}},
    {"all_windows", {kControlL, kUp}},
    {"show_desktop", {0xFFC8}},
    {"force_quit", {kMetaL, kAltL, kEscape}},
    {"eject", {kAltL, 'e', kNextChord}},
    {"spotlight", {kAltL, kSpace, kNextChord}},
    {"windowsMinimize", {kAltL, kSpace, kNextChord, kShiftL, 'N'}},
    {"zoomIn", {kMetaL, kAltL, '=', kNextChord}},
    {"zoomOut", {kMetaL, kAltL, '-', kNextChord}},
    {"modifier_cmd", {kAltL}},
    {"modifier_cmd_right", {kAltL}},
    {"modifier_alt", {kMetaL}},
    {"modifier_alt_right", {kMetaL}},
    {"modifier_ctrl", {kControlL}},
    {"modifier_ctrl_right", {kControlL}},
    {"modifier_shift", {kShiftL}},
    {"modifier_shift_right", {kShiftL}},
    {"modifier_fn", {kHyperL}},
    {nullptr, {}},
};

// Named entries of the US layout beside its generated characters.
constexpr HVKeyRecord kUSNamedKeys[] = {
    {"BACK", {kAltL, kBracketLeft}},
    {"F1", {0xFFBE}}, {"F2", {0xFFBF}}, {"F3", {0xFFC0}}, {"F4", {0xFFC1}},
    {"F5", {0xFFC2}}, {"F6", {0xFFC3}}, {"F7", {0xFFC4}}, {"F8", {0xFFC5}},
    {"F9", {0xFFC6}}, {"F10", {0xFFC7}}, {"F11", {0xFFC8}}, {"F12", {0xFFC9}},
    {"F13", {0xFFCA}}, {"F14", {0xFFCB}}, {"F15", {0xFFCC}}, {"F16", {0xFFCD}},
    {"F17", {0xFFCE}}, {"F18", {0xFFCF}}, {"F19", {0xFFD0}},
    {"XK_space", {kSpace}}, {"space", {kSpace}}, {"tab", {kTab}},
    {nullptr, {}},
};

// The British Mac layout differs from the US one in these keys only.
constexpr HVKeyRecord kLayout_en_GB[] = {
    {"\xC2\xA3", {kShiftL, '3'}},          // pound sign
    {"#", {kMetaL, '3'}},
    {"\xE2\x82\xAC", {kMetaL, '2'}},       // euro sign
    {"\xC2\xA7", {kCurrency}},             // section sign, on the ISO key
    {nullptr, {}},
};

// In PC mode this is searched before the plain "en_GB" table, so '#' is sent as its own symbol and
// not as Option+3.
constexpr HVKeyRecord kLayout_en_GB_win[] = {
    {"#", {'#'}},
    {nullptr, {}},
};

void number(ZSmartPtr<ZNumber>& out, uint32_t keysym) {
  ZNumber::numberWithInteger(out, static_cast<int64_t>(keysym));
}

// Adds the records to table, following the constant form: a record without
// separator is a chord, one with separators a sequence of its chords (an
// empty last chord is left out); a later record of the same text wins.
void addRecords(ZMutableDictionary* table, const HVKeyRecord* records) {
  for (const HVKeyRecord* record = records; record->text; ++record) {
    // A record with empty text has no key to be looked up by and is skipped; only a null text ends
    // the table.
    if (!*record->text) continue;
    ZSmartPtr<ZMutableArray> chord;
    ZSmartPtr<ZMutableArray> sequence;
    ZMutableArray::create(chord);
    for (uint32_t keysym : record->keys) {
      if (keysym == 0) break;
      if (keysym == kNextChord) {
        // The first separator makes the record a sequence, even if no further chord follows.
        if (!sequence) ZMutableArray::create(sequence);
        sequence->addObject(chord);
        // The next chord gets a new array, so the one just added to the sequence stays as it is.
        ZMutableArray::create(chord);
        continue;
      }
      ZSmartPtr<ZNumber> value;
      number(value, keysym);
      chord->addObject(value);
    }
    // For example "copy" on a Mac becomes the flat chord [0xFFE9, 0x63], "spotlight" the sequence
    // [[0xFFE9, 0x20]] with its empty last chord left out, and "windowsMinimize" [[0xFFE9, 0x20],
    // [0xFFE1, 0x4E]]. A reader has to check whether the elements are numbers or arrays.
    if (sequence && chord->count() > 0) sequence->addObject(chord);
    ZSmartPtr<ZString> key;
    ZString::stringWithUTF8String(key, record->text);
    table->setObjectForKey(sequence ? sequence.get() : chord.get(), key);
  }
}

void tableFromRecords(ZSmartPtr<ZMutableDictionary>& out, const HVKeyRecord* records) {
  ZMutableDictionary::dictionary(out);
  addRecords(out, records);
}

void addLayout(ZMutableDictionary* layouts, const char* name, const HVKeyRecord* records,
               const HVKeyRecord* more = nullptr) {
  ZSmartPtr<ZMutableDictionary> table;
  tableFromRecords(table, records);
  // Added second, so an entry in `more` replaces one of the same text in `records`.
  if (more) addRecords(table, more);
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, name);
  layouts->setObjectForKey(table, key);
}

// Runs during static initialization. shared() depends on it to obtain the instance from the class
// factory.
const ZClassRegistration gRegistration(HVKeymap::kClassName,
                                       []() -> ZObject* { return new HVKeymap; });

}  // namespace

HVKeymap::HVKeymap() {
  tableFromRecords(m_namedKeys, kNamedKeys);
  tableFromRecords(m_pcShortcuts, kPCShortcuts);
  tableFromRecords(m_macShortcuts, kMacShortcuts);
  ZMutableDictionary::dictionary(m_layouts);
  for (const HVLayoutSource& source : kGeneratedLayouts) {
    // Only the US layout gets the extra named entries, and as the common fallback it makes them
    // available with every other layout.
    const bool us = std::string(source.name) == "en_US";
    addLayout(m_layouts, source.name, source.records, us ? kUSNamedKeys : nullptr);
  }
  // The British tables are set after the generated ones, so they would take the place of a
  // generated layout of the same name.
  addLayout(m_layouts, "en_GB", kLayout_en_GB);
  addLayout(m_layouts, "en_GB_win", kLayout_en_GB_win);
}

HVKeymap::~HVKeymap() = default;

void HVKeymap::shared(ZSmartPtr<HVKeymap>& out) {
  ZClassFactory::sharedSingleton(out);
}

void HVKeymap::lookupIn(ZSmartPtr<ZArray>& out, const ZDictionary* table,
                        const ZString* key) const {
  // Cleared first, so a missing table gives null and not whatever the caller's pointer held
  // before.
  out = nullptr;
  if (table) table->objectForKeyAs(out, key);
}

void HVKeymap::lookupLayout(ZSmartPtr<ZArray>& out, const ZString* name,
                            const ZString* key) const {
  // An unknown layout leaves the table null, which lookupIn() accepts and answers with null.
  ZSmartPtr<ZDictionary> table;
  m_layouts->objectForKeyAs(table, name);
  lookupIn(out, table, key);
}

void HVKeymap::keysymsForCharacter(ZSmartPtr<ZArray>& out, const ZString* string,
                                   const ZString* layout, int32_t mode) const {
  out = nullptr;
  if (!string) return;
  // Any other mode skips the shortcut tables and starts with the named keys.
  if (mode == kModePC || mode == kModeMac) {
    lookupIn(out, mode == kModePC ? m_pcShortcuts.get() : m_macShortcuts.get(), string);
    if (out) return;
  }
  lookupIn(out, m_namedKeys, string);
  if (out) return;
  if (layout) {
    // Accepts "en-GB" as well as "en_GB", since the tables are stored under names with
    // underscores.
    std::string base = layout->stdString();
    for (char& c : base)
      if (c == '-') c = '_';
    // Special variants go before the plain layout. In PC mode "en-GB" tries en_GB_win, en_GB_mac
    // and en_GB; in other modes the first is skipped. So '#' in PC mode is found in en_GB_win and
    // gives [0x23].
    const char* suffixes[] = {"_win", "_mac", ""};
    for (const char* suffix : suffixes) {
      if (mode != kModePC && std::string(suffix) == "_win") continue;
      ZSmartPtr<ZString> name;
      ZString::stringWithStdString(name, base + suffix);
      lookupLayout(out, name, string);
      if (out) return;
    }
  }
  // The US layout is tried for every layout and also when none was given.
  ZSmartPtr<ZString> us;
  ZString::stringWithUTF8String(us, "en_US");
  lookupLayout(out, us, string);
  // Only a text of length 1 may be computed from its character. A longer one is a name that no
  // table knows, and its result stays null.
  if (out || string->length() != 1) return;
  const int32_t keysym = unicodeToKeysym(string->characterAtIndex(0));
  // A negative result means that the character has no key symbol.
  if (keysym < 0) return;
  ZSmartPtr<ZNumber> value;
  number(value, static_cast<uint32_t>(keysym));
  ZArray::arrayWithObject(out, value);
}

void HVKeymap::keysymsForString(ZSmartPtr<ZArray>& out, const ZString* text,
                                const ZString* layout, int32_t mode) const {
  out = nullptr;
  if (!text) return;
  ZSmartPtr<ZMutableArray> result;
  // The text is taken one character at a time, so "F1" inside it is typed as 'F' and '1', not as
  // the function key.
  for (uint64_t i = 0; i < text->length(); ++i) {
    ZSmartPtr<ZString> character;
    text->substringWithRange(character, i, 1);
    ZSmartPtr<ZArray> keys;
    keysymsForCharacter(keys, character, layout, mode);
    // A character without keys is left out, so the result can be shorter than the text and its
    // indexes need not match.
    if (!keys) continue;
    // Created at the first hit, so a text with nothing to type gives null and not an empty array.
    if (!result) ZMutableArray::create(result);
    result->addObject(keys);
  }
  out = result.get();
}

// The shortcut table goes first: "modifier_ctrl_right" gives 0xFFE4 with pcTables and 0xFFE3
// without. "escape" is in neither shortcut table and comes from the named keys both times. Layouts
// are not searched.
void HVKeymap::keysymsForName(ZSmartPtr<ZArray>& out, const ZString* name, bool pcTables) const {
  lookupIn(out, pcTables ? m_pcShortcuts.get() : m_macShortcuts.get(), name);
  if (!out) lookupIn(out, m_namedKeys, name);
}

// Takes the exact table name, such as "en_GB_win": no dash is replaced and no suffix tried. An
// unknown name gives null.
void HVKeymap::layout(ZSmartPtr<ZDictionary>& out, const char* name) const {
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, name);
  out = nullptr;
  m_layouts->objectForKeyAs(out, key);
}
