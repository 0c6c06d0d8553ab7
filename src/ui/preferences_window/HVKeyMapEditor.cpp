/*
 * Edits one keyboard mapping in a sheet: a local shortcut and the remote shortcut sent for it. The
 * constructor works out which keys each side offers; beginSheet() builds the widgets, loads the
 * mapping and shows the sheet. Toggle buttons, list picks and key presses write into m_mapping and
 * then call updateControls(), which refreshes the summaries and the OK button. m_updating keeps
 * the editor's own widget changes from being taken for user input. endSheet() closes the sheet and
 * passes 0 for OK or 1 for Cancel to the completion; the edited result stays in m_mapping.
 */
#include "ui/preferences_window/HVKeyMapEditor.h"
#include "foundation/ZThread.h"

#include <algorithm>
#include <utility>

#include "app/ports/HVPlatformHelper.h"
#include "app/ui/HVSheetWindow.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences_window/HVPreferencesWidgets.h"

Z_CLASS_NAME_DEF(HVKeyMapEditor);

namespace {

const char kTag[] = "KeyMapEditor";

const uint16_t kMacKeys[] = {0xFF6A, 0xFF0B};
const uint16_t kMacSystemKeys[] = {0x1001, 0x1002, 0x1003, 0x1004};
const uint16_t kPCKeys[] = {0xFF63, 0xFF67, 0xFF7F, 0xFF14, 0xFF61, 0xFF6B};

// Segments left to right: Shift, Ctrl, Alt, Cmd (or Win). The remote
// side's carry the remote keys' symbols, the local side's this keyboard's
// names.
const char* const kSegmentLabels[] = {"\u21E7", "\u2303", "\u2325", "\u2318"};
const char* const kSegmentModifiers[] = {"modifier_shift", "modifier_ctrl", "modifier_alt",
                                         "modifier_cmd"};
// In the order of the segments, which is not the order of the bits: Ctrl is 4 and Alt is 2, so
// Ctrl with Alt gives 6.
const uint16_t kSegmentBits[] = {1, 4, 2, 8};
constexpr uint16_t kWinBit = 16;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

template <size_t N>
void append(std::vector<uint16_t>& list, const uint16_t (&keys)[N]) {
  for (uint16_t key : keys)
    if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
}

// Both ends are included. The counter is wider than the keys, so a last of 0xFFFF ends the loop
// instead of wrapping to 0. Unlike append(), it does not look for duplicates.
void appendRange(std::vector<uint16_t>& list, uint16_t first, uint16_t last) {
  for (uint32_t key = first; key <= last; ++key) list.push_back(static_cast<uint16_t>(key));
}

std::string formatted(const char* format, const char* context, const std::string& value) {
  std::string text = hvdialog::uiText(format, context);
  const size_t at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Tells the plain C callbacks which editor and which side they serve. The editor is not owned; the
// struct belongs to the box's entry.
struct BoxKeys {
  HVKeyMapEditor* editor;
  bool remote;
};

gboolean keyBoxKeyPressed(GtkEventControllerKey* controller, guint, guint keycode,
                          GdkModifierType, gpointer data) {
  auto* box = static_cast<BoxKeys*>(data);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  // Modifier keys alone are no key: they go to the segments' meaning.
  if (event && gdk_key_event_is_modifier(event)) return FALSE;
  // The key as it is without any modifier, as a key code names it.
  guint keyval = 0;
  GdkDisplay* display = gtk_widget_get_display(
      gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
  const guint group = event ? gdk_key_event_get_layout(event) : 0;
  // If the key code has no translation, the event's own symbol is used. Without an event the value
  // is 0, which keyBoxKeyDown() rejects.
  if (!gdk_display_translate_key(display, keycode, GdkModifierType(0), static_cast<int>(group),
                                 &keyval, nullptr, nullptr, nullptr))
    keyval = event ? gdk_key_event_get_keyval(event) : 0;
  box->editor->keyBoxKeyDown(box->remote, keyval);
  return TRUE;
}

}  // namespace

// Without a mapping in the properties m_originalMapping stays null, which tells awakeFromNib() and
// resetAction() that a new mapping is being made.
HVKeyMapEditor::HVKeyMapEditor(const ZDictionary* properties, HVPlatformHelper* helper)
    : m_helper(helper) {
  if (!m_helper) HVPlatformHelper::instance(m_helper);
  ZSmartPtr<ZObject> given;
  if (properties) properties->objectForKey(given, str("mapping"));
  m_originalMapping = zCast<HVShortcutMapping>(given.get());
  ZSmartPtr<ZString> description;
  if (m_originalMapping) m_originalMapping->description(description);
  zLog(kTag, this, 3, "original mapping: %s",
       description ? description->UTF8String() : "(null)");
  m_isMacServer = properties && properties->boolForKey(str("isMacServer"));
  m_isWinServer = properties && properties->boolForKey(str("isWinServer"));
  const bool isTEVO = properties && properties->boolForKey(str("isTEVO"));

  // The order of these calls is the order in the drop-downs. F1 to F12 are 0xFFBE to 0xFFC9, and
  // F13 to F19 follow up to 0xFFD0; a server that is neither Mac nor Windows gets just the first
  // twelve on the remote side.
  append(m_fromPredefinedKeys, kMacKeys);
  appendRange(m_fromPredefinedKeys, 0xFFBE, 0xFFC9);
  appendRange(m_fromPredefinedKeys, 0xFFCA, 0xFFD0);
  if (m_isMacServer && isTEVO) append(m_toPredefinedKeys, kMacSystemKeys);
  if (m_isMacServer) append(m_toPredefinedKeys, kMacKeys);
  if (m_isWinServer) append(m_toPredefinedKeys, kPCKeys);
  appendRange(m_toPredefinedKeys, 0xFFBE, 0xFFC9);
  if (m_isMacServer) appendRange(m_toPredefinedKeys, 0xFFCA, 0xFFD0);

  m_mapping = new HVShortcutMapping(0, 0, 0, 0, true);
}

// An editor released with its sheet open closes it without calling the completion.
HVKeyMapEditor::~HVKeyMapEditor() {
  if (!m_window) return;
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

// An index out of range gives 0, which adds nothing to a mask. For a Windows server the remote
// segment 3 gives 16, while the same segment on the local side still gives 8.
uint16_t HVKeyMapEditor::segmentBit(bool remote, int segment) const {
  ZAssertMainThread();
  if (segment < 0 || segment > 3) return 0;
  if (remote && segment == 3 && m_isWinServer) return kWinBit;
  return kSegmentBits[segment];
}

std::string HVKeyMapEditor::keyName(uint16_t keysym) const { return hvprefs::keyName(keysym); }

// While a sheet is open a second call is ignored, and its completion is dropped uncalled.
void HVKeyMapEditor::beginSheet(GtkWindow* parent, Completion completion) {
  ZAssertMainThread();
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = hvprefs::sheetWindow(parent, "keymap-editor");
  GtkWidget* box = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 10, 20);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  // Side 0 is local, side 1 remote. Each takes two grid rows, the label at side * 2 and the
  // controls below it, so the remote side fills rows 2 and 3.
  for (int side = 0; side < 2; ++side) {
    const bool remote = side == 1;
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_name(label, remote ? "to-label" : "from-label");
    gtk_grid_attach(GTK_GRID(grid), label, 0, side * 2, 2, 1);
    GtkWidget* segments = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(segments, "linked");
    GtkWidget** buttons = remote ? m_toSegments : m_fromSegments;
    // The leading + turns each lambda into a plain function pointer, so both branches have one
    // type. The connection is swapped, so the editor arrives as the first argument.
    const auto changed =
        remote ? +[](gpointer self) { static_cast<HVKeyMapEditor*>(self)->modifierSelectorAction(true); }
               : +[](gpointer self) { static_cast<HVKeyMapEditor*>(self)->modifierSelectorAction(false); };
    for (int i = 0; i < 4; ++i) {
      buttons[i] = gtk_toggle_button_new_with_label(
          remote ? kSegmentLabels[i] : hvprefs::localModifierName(kSegmentModifiers[i]).c_str());
      gtk_widget_set_name(buttons[i], (std::string(remote ? "to" : "from") + "-segment-" +
                                       std::to_string(i)).c_str());
      gtk_box_append(GTK_BOX(segments), buttons[i]);
      g_signal_connect_swapped(buttons[i], "toggled", G_CALLBACK(changed), this);
    }
    GtkWidget* combo = gtk_combo_box_text_new_with_entry();
    gtk_widget_set_name(combo, remote ? "to-key" : "from-key");
    gtk_widget_set_hexpand(combo, true);
    const std::vector<uint16_t>& keys = remote ? m_toPredefinedKeys : m_fromPredefinedKeys;
    for (uint16_t key : keys)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), keyName(key).c_str());
    GtkWidget* entry = gtk_combo_box_get_child(GTK_COMBO_BOX(combo));
    auto* boxKeys = new BoxKeys{this, remote};
    // The entry owns boxKeys and frees it when it goes; the key controller and the combo's handler
    // merely borrow it.
    g_object_set_data_full(G_OBJECT(entry), "hv-key-box", boxKeys,
                           +[](gpointer data) { delete static_cast<BoxKeys*>(data); });
    GtkEventController* keysController = gtk_event_controller_key_new();
    // In the capture phase the controller sees a key before the text field inside the entry does,
    // so the key sets the mapping instead of typing a character.
    gtk_event_controller_set_propagation_phase(keysController, GTK_PHASE_CAPTURE);
    g_signal_connect(keysController, "key-pressed", G_CALLBACK(keyBoxKeyPressed), boxKeys);
    gtk_widget_add_controller(entry, keysController);
    // The signal comes for a list pick and for a change of the entry's text, so also for
    // setBoxText(), which sets m_updating for that reason.
    g_signal_connect(combo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                       auto* keys = static_cast<BoxKeys*>(data);
                       keys->editor->keySelectorAction(keys->remote);
                     }),
                     boxKeys);
    gtk_grid_attach(GTK_GRID(grid), segments, 0, side * 2 + 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), combo, 1, side * 2 + 1, 1, 1);
    (remote ? m_toLabel : m_fromLabel) = label;
    (remote ? m_toKeySelector : m_fromKeySelector) = combo;
  }
  gtk_widget_set_size_request(grid, 380, -1);
  gtk_box_append(GTK_BOX(box), grid);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(row, 8);
  m_resetButton = gtk_button_new();
  gtk_widget_set_name(m_resetButton, "reset-button");
  gtk_widget_set_hexpand(m_resetButton, false);
  gtk_box_append(GTK_BOX(row), m_resetButton);
  const HVSheetButtons buttons = hvSheetButtonRow();
  gtk_widget_set_hexpand(buttons.row, true);
  m_cancelButton = buttons.cancel;
  m_okButton = buttons.confirm;
  gtk_widget_set_name(m_okButton, "ok-button");
  gtk_widget_set_name(m_cancelButton, "cancel-button");
  gtk_box_append(GTK_BOX(row), buttons.row);
  gtk_box_append(GTK_BOX(box), row);
  gtk_window_set_child(m_window, box);
  hvprefs::onClicked<HVKeyMapEditor, &HVKeyMapEditor::okAction>(m_okButton, this);
  hvprefs::onClicked<HVKeyMapEditor, &HVKeyMapEditor::cancelAction>(m_cancelButton, this);
  hvprefs::onClicked<HVKeyMapEditor, &HVKeyMapEditor::resetAction>(m_resetButton, this);
  // Escape in a key box is a key; elsewhere it cancels.
  hvSheetCancelsOnEscapeAndClose(
      m_window, +[](void* self) { static_cast<HVKeyMapEditor*>(self)->cancelAction(); }, this);

  awakeFromNib();
  gtk_window_present(m_window);
  gtk_widget_grab_focus(m_fromKeySelector);
}

void HVKeyMapEditor::awakeFromNib() {
  gtk_button_set_label(GTK_BUTTON(m_okButton), hvdialog::uiText("OK", "").c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), hvdialog::uiText("Cancel", "").c_str());
  gtk_button_set_label(GTK_BUTTON(m_resetButton),
                       hvdialog::uiText("Reset", "[Mac] KeyMap editor - button").c_str());
  if (m_isWinServer) gtk_button_set_label(GTK_BUTTON(m_toSegments[3]), "W");
  if (m_originalMapping)
    resetMapping();
  else
    m_mapping = new HVShortcutMapping(0, 0, 0, 0, true);
  updateControls();
}

GtkWidget* HVKeyMapEditor::segment(bool remote, int index) const {
  ZAssertMainThread();
  if (index < 0 || index > 3) return nullptr;
  return remote ? m_toSegments[index] : m_fromSegments[index];
}

// Clears m_updating on the way out rather than restoring it, so a caller with a guarded part of
// its own must finish that first, as resetMapping() does.
void HVKeyMapEditor::setBoxText(bool remote, const std::string& text) {
  GtkWidget* combo = keyBox(remote);
  if (!combo) return;
  m_updating = true;
  gtk_editable_set_text(GTK_EDITABLE(gtk_combo_box_get_child(GTK_COMBO_BOX(combo))), text.c_str());
  m_updating = false;
}

std::string HVKeyMapEditor::boxText(bool remote) const {
  GtkWidget* combo = keyBox(remote);
  if (!combo) return "";
  return gtk_editable_get_text(GTK_EDITABLE(gtk_combo_box_get_child(GTK_COMBO_BOX(combo))));
}

// Edits go to a copy, so the original stays as it was and Reset can be used again.
void HVKeyMapEditor::resetMapping() {
  ZAssertMainThread();
  ZSmartPtr<ZObject> copy;
  if (m_originalMapping) m_originalMapping->copy(copy);
  m_mapping = zCast<HVShortcutMapping>(copy.get());
  if (!m_mapping) m_mapping = new HVShortcutMapping(0, 0, 0, 0, true);
  if (!m_window) return;
  // Without the guard each toggle would run modifierSelectorAction(), which would rebuild the
  // mapping's modifiers from half-set buttons.
  m_updating = true;
  for (int side = 0; side < 2; ++side) {
    const bool remote = side == 1;
    const uint16_t modifiers = remote ? m_mapping->toModifiers : m_mapping->fromModifiers;
    for (int i = 0; i < 4; ++i)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segment(remote, i)),
                                   (modifiers & segmentBit(remote, i)) != 0);
  }
  m_updating = false;
  setBoxText(false, keyName(m_mapping->fromXKeysym));
  setBoxText(true, keyName(m_mapping->toXKeysym));
}

// Rebuilds the side's mask from zero, so the result holds just the bits of the pressed segments.
// Shift and Ctrl give 1 | 4 = 5.
void HVKeyMapEditor::modifierSelectorAction(bool remote) {
  ZAssertMainThread();
  if (m_updating || !m_window) return;
  uint16_t modifiers = 0;
  for (int i = 0; i < 4; ++i)
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(segment(remote, i))))
      modifiers |= segmentBit(remote, i);
  (remote ? m_mapping->toModifiers : m_mapping->fromModifiers) = modifiers;
  updateControls();
}

// Finds the key by comparing displayed names with the box's text. A text that matches no listed
// key leaves the mapping as it is.
void HVKeyMapEditor::keySelectorAction(bool remote) {
  ZAssertMainThread();
  if (m_updating || !m_window) return;
  const std::string text = boxText(remote);
  for (uint16_t key : remote ? m_toPredefinedKeys : m_fromPredefinedKeys) {
    if (keyName(key) != text) continue;
    (remote ? m_mapping->toXKeysym : m_mapping->fromXKeysym) = key;
    updateControls();
    return;
  }
}

// Takes keys outside the drop-down list too. The mapping stores 16 bits, so larger symbols are
// refused: cut down, 0x1008FF13 would become 0xFF13, a different key.
void HVKeyMapEditor::keyBoxKeyDown(bool remote, uint32_t keysym) {
  ZAssertMainThread();
  if (keysym == 0 || keysym > 0xFFFF) {
    zLog(kTag, this, 1, "bad keyCode: %d.", static_cast<int>(keysym));
    return;
  }
  const uint16_t key = static_cast<uint16_t>(keysym);
  (remote ? m_mapping->toXKeysym : m_mapping->fromXKeysym) = key;
  setBoxText(remote, keyName(key));
  updateControls();
}

void HVKeyMapEditor::updateControls() {
  ZAssertMainThread();
  if (!m_window) return;
  for (int side = 0; side < 2; ++side) {
    const bool remote = side == 1;
    std::string summary;
    // An empty box, not a keysym of 0, is what counts as not set.
    if (boxText(remote).empty()) {
      summary = hvdialog::uiText("Not set", "KeyMap editor - shortcut string");
    } else if (!remote) {
      summary = hvprefs::localShortcutText(m_mapping->fromModifiers, m_mapping->fromXKeysym);
    } else {
      ZSmartPtr<ZString> description;
      if (m_helper)
        m_helper->shortcutDescription(description, m_mapping->toModifiers, m_mapping->toXKeysym,
                                      true);
      summary = description ? description->stdString() : "???";
    }
    gtk_label_set_text(GTK_LABEL(remote ? m_toLabel : m_fromLabel),
                       formatted(remote ? "To: %@" : "From: %@", "KeyMap editor - label; shortcut string",
                                 summary)
                           .c_str());
  }
  // The local side needs a modifier, the remote one does not: Ctrl+F1 sent as plain F5 has
  // fromModifiers 4 and toModifiers 0 and can be confirmed.
  gtk_widget_set_sensitive(m_okButton, !boxText(false).empty() && !boxText(true).empty() &&
                                           m_mapping->fromModifiers != 0);
}

void HVKeyMapEditor::okAction() {
  ZAssertMainThread();
  logAction(kTag, this, "ok.");
  endSheet(0);
}

void HVKeyMapEditor::cancelAction() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  endSheet(1);
}

void HVKeyMapEditor::resetAction() {
  ZAssertMainThread();
  logAction(kTag, this, "reset.");
  if (m_originalMapping) {
    resetMapping();
  } else {
    m_mapping = new HVShortcutMapping(0, 0, 0, 0, true);
    m_updating = true;
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < 4; ++i)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segment(side == 1, i)), false);
    m_updating = false;
    // Emptied directly, since updateControls() reads an empty box as not set and disables OK.
    setBoxText(false, "");
    setBoxText(true, "");
  }
  updateControls();
}

// Does nothing once the sheet is closed, so the completion runs at most once for each sheet.
void HVKeyMapEditor::endSheet(int32_t returnCode) {
  if (!m_window) return;
  GtkWindow* window = std::exchange(m_window, nullptr);
  m_fromLabel = m_toLabel = m_fromKeySelector = m_toKeySelector = nullptr;
  m_okButton = m_cancelButton = m_resetButton = nullptr;
  for (int i = 0; i < 4; ++i) m_fromSegments[i] = m_toSegments[i] = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // Moved to a local and called last: the completion may release this editor, so no member may be
  // touched after the call.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
