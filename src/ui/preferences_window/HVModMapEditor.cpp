/*
 * Runs the sheet that assigns a remote modifier to each of eight local modifier keys. The
 * constructor fixes the list of choices from the server flags; beginSheet() builds the controls,
 * and updateControls() turns the working map into item lists and selections. mapping() goes the
 * other way, from the selections to a map that leaves out keys standing on their own modifier.
 * endSheet() first writes the selections back into the working map, so mapping() gives the same
 * answer in the completion, when the pop-ups no longer exist.
 */
#include "ui/preferences_window/HVModMapEditor.h"
#include "foundation/ZThread.h"

#include <utility>

#include "app/ports/HVPlatformHelper.h"
#include "app/ui/HVSheetWindow.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/preferences_window/HVPreferencesWidgets.h"

Z_CLASS_NAME_DEF(HVModMapEditor);

namespace {

const char kTag[] = "ModMapEditor";
// The stored name for a key that is not sent. It is also the answer for an index or a selection
// out of range.
const char kNone[] = "modifier_null";

// key is the entry's name in the map, home the value that an absent entry stands for. A right key
// has the left key's name as its home, since the remote names do not tell left from right.
struct Selector {
  const char* key;
  const char* home;
  bool right;
};
// The order must match the enum in the header, and left and right must alternate, because the grid
// row is the index divided by 2: modifier_ctrl_right at index 5 goes to row 2.
const Selector kSelectors[HVModMapEditor::kSelectorCount] = {
    {"modifier_cmd", "modifier_cmd", false},         {"modifier_cmd_right", "modifier_cmd", true},
    {"modifier_alt", "modifier_alt", false},         {"modifier_alt_right", "modifier_alt", true},
    {"modifier_ctrl", "modifier_ctrl", false},       {"modifier_ctrl_right", "modifier_ctrl", true},
    {"modifier_shift", "modifier_shift", false},     {"modifier_shift_right", "modifier_shift", true},
};

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

bool flag(const ZDictionary* properties, const char* key) {
  return properties && properties->boolForKey(str(key));
}

}  // namespace

HVModMapEditor::HVModMapEditor(const ZDictionary* properties, HVPlatformHelper* helper)
    : m_helper(helper) {
  if (!m_helper) HVPlatformHelper::instance(m_helper);
  if (properties) properties->dictionaryForKey(m_originalMapping, str("mapping"));
  m_isMacServer = flag(properties, "isMacServer");
  m_isWinServer = flag(properties, "isWinServer");
  // With neither flag set the Command list is used. Positions differ between the lists:
  // modifier_win is at 4 when both flags are set, but at 0 for Windows alone.
  if (m_isMacServer && m_isWinServer)
    m_choices = {"modifier_cmd", "modifier_alt", "modifier_ctrl", "modifier_shift", "modifier_win",
                 kNone};
  else if (m_isWinServer)
    m_choices = {"modifier_win", "modifier_alt", "modifier_ctrl", "modifier_shift", kNone};
  else
    m_choices = {"modifier_cmd", "modifier_alt", "modifier_ctrl", "modifier_shift", kNone};
  // Gives mapping() and selectedName() a map to read before a sheet has been opened.
  resetMapping();
}

HVModMapEditor::~HVModMapEditor() {
  // endSheet() clears m_window, so the rest runs only when the editor is released with its sheet
  // still open.
  if (!m_window) return;
  // Ended without its completion: nothing may call back into this object.
  g_signal_handlers_disconnect_by_data(m_window, this);
  gtk_window_destroy(std::exchange(m_window, nullptr));
}

// Falls back to the stored name when the helper supplies no title, so an unknown value from the
// map still gets a readable item.
std::string HVModMapEditor::titleFor(const std::string& name) const {
  if (name == kNone) return hvdialog::uiText("None", "[Mac] ModMap editor - selector");
  ZSmartPtr<ZString> title;
  if (m_helper) {
    if (name == "modifier_win")
      m_helper->modifierDisplayName(title, str(name));
    else
      m_helper->modifierSymbolName(title, str(name));
  }
  return title ? title->stdString() : name;
}

void HVModMapEditor::beginSheet(GtkWindow* parent, Completion completion) {
  ZAssertMainThread();
  // A call while the sheet is open changes nothing, and its completion is dropped.
  if (m_window) return;
  m_completion = std::move(completion);
  m_window = hvprefs::sheetWindow(parent, "modmap-editor");
  GtkWidget* box = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 14, 20);
  m_hint = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(m_hint), true);
  gtk_label_set_max_width_chars(GTK_LABEL(m_hint), 58);
  gtk_label_set_xalign(GTK_LABEL(m_hint), 0);
  gtk_box_append(GTK_BOX(box), m_hint);

  // Left keys in the first two columns, right keys in the last two.
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
  for (int i = 0; i < kSelectorCount; ++i) {
    m_labels[i] = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(m_labels[i]), 1.0f);
    m_selectors[i] = hvprefs::dropDown({});
    gtk_widget_set_name(m_selectors[i], kSelectors[i].key);
    // Index 3, the right Alt key, gets its label in column 2 and its pop-up in column 3, both in
    // row 1.
    const int column = kSelectors[i].right ? 2 : 0;
    gtk_grid_attach(GTK_GRID(grid), m_labels[i], column, i / 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), m_selectors[i], column + 1, i / 2, 1, 1);
    if (kSelectors[i].right) gtk_widget_set_margin_start(m_labels[i], 16);
  }
  gtk_box_append(GTK_BOX(box), grid);

  const HVSheetButtons buttons = hvSheetButtonRow();
  m_cancelButton = buttons.cancel;
  m_okButton = buttons.confirm;
  gtk_widget_set_name(m_okButton, "ok-button");
  gtk_widget_set_name(m_cancelButton, "cancel-button");
  gtk_box_append(GTK_BOX(box), buttons.row);
  gtk_window_set_child(m_window, box);
  hvprefs::onClicked<HVModMapEditor, &HVModMapEditor::okAction>(m_okButton, this);
  hvprefs::onClicked<HVModMapEditor, &HVModMapEditor::cancelAction>(m_cancelButton, this);
  // Escape and the window's close button take the same path as Cancel, so the completion runs for
  // them too, with code 1.
  hvSheetCancelsOnEscapeAndClose(
      m_window, +[](void* self) { static_cast<HVModMapEditor*>(self)->cancelAction(); }, this);

  // Needs the labels, pop-ups and buttons made above, as it fills in their texts and items.
  awakeFromNib();
  gtk_window_set_default_widget(m_window, m_okButton);
  gtk_window_present(m_window);
}

void HVModMapEditor::awakeFromNib() {
  localizeThis();
  // endSheet() leaves the last choices in m_mapping; a sheet opened again starts from the owner's
  // map instead. This must come before updateControls(), which reads m_mapping.
  resetMapping();
  updateControls();
}

void HVModMapEditor::localizeThis() {
  gtk_label_set_text(
      GTK_LABEL(m_hint),
      hvdialog::uiText(
          "Map the modifier keys of this keyboard to the remote computer. If you want to keep "
          "a modifier (and all the shortcuts made with it) on this computer, set the mapping to "
          "\u201CNone\u201D. For example, you might want to map the left Super key to the "
          "remote \u2318 or Win key, but keep the right Super key on this computer for using "
          "the desktop's shortcuts, like Super+Tab.",
          "ModMap editor - hint")
          .c_str());
  const std::string left = hvdialog::uiText("Left %@:", "[Mac] ModMap editor - label; modifier");
  const std::string right = hvdialog::uiText("Right %@:", "[Mac] ModMap editor - label; modifier");
  for (int i = 0; i < kSelectorCount; ++i) {
    std::string label = kSelectors[i].right ? right : left;
    const size_t at = label.find("%@");
    // The labels name this keyboard's keys; the pop-ups the remote keys.
    if (at != std::string::npos) label.replace(at, 2, hvprefs::localModifierName(kSelectors[i].home));
    gtk_label_set_text(GTK_LABEL(m_labels[i]), label.c_str());
  }
  gtk_button_set_label(GTK_BUTTON(m_okButton), hvdialog::uiText("OK", "").c_str());
  gtk_button_set_label(GTK_BUTTON(m_cancelButton), hvdialog::uiText("Cancel", "").c_str());
}

// Searches the common choices, not the extra item that updateControls() may add to a single
// pop-up.
int HVModMapEditor::indexForMapping(const std::string& name) const {
  ZAssertMainThread();
  for (size_t i = 0; i < m_choices.size(); ++i)
    if (m_choices[i] == name) return static_cast<int>(i);
  return -1;
}

std::string HVModMapEditor::mappingForIndex(int index) const {
  ZAssertMainThread();
  if (index < 0 || static_cast<size_t>(index) >= m_choices.size()) return kNone;
  return m_choices[static_cast<size_t>(index)];
}

void HVModMapEditor::resetMapping() {
  ZAssertMainThread();
  ZMutableDictionary::dictionary(m_mapping);
  if (!m_originalMapping) return;
  ZSmartPtr<ZObject> copy;
  m_originalMapping->mutableCopy(copy);
  // If the copy is not a mutable dictionary, the empty one made above stays, so m_mapping is not
  // left null.
  if (auto* dictionary = zCast<ZMutableDictionary>(copy.get())) m_mapping = dictionary;
}

void HVModMapEditor::updateControls() {
  ZAssertMainThread();
  for (int i = 0; i < kSelectorCount; ++i) {
    ZSmartPtr<ZString> value;
    if (m_mapping) m_mapping->stringForKey(value, str(kSelectors[i].key));
    const std::string name = value ? value->stdString() : kSelectors[i].home;
    // Each pop-up has its own list, in step with the items it shows, so that a selected position
    // leads back to a stored name. With the five Command choices, a stored modifier_win is not
    // found and becomes item 5 of that pop-up alone.
    m_items[i] = m_choices;
    int index = indexForMapping(name);
    if (index < 0) {
      // A value the list does not offer stays as it is: it gets an item of
      // its own, so OK gives it back unchanged.
      zLog(kTag, this, 3, "keeping a mapping the list does not offer: %s.", name.c_str());
      m_items[i].push_back(name);
      index = static_cast<int>(m_items[i].size()) - 1;
    }
    if (!m_selectors[i]) continue;
    std::vector<std::string> titles;
    for (const std::string& item : m_items[i]) titles.push_back(titleFor(item));
    // The items go in before the selection, since the index refers to the new list and replacing
    // the items resets the selection.
    hvprefs::setDropDownItems(m_selectors[i], titles);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(m_selectors[i]), static_cast<guint>(index));
  }
}

std::string HVModMapEditor::selectedName(int index) const {
  ZAssertMainThread();
  if (index < 0 || index >= kSelectorCount) return kNone;
  const std::vector<std::string>& items = m_items[index];
  if (!m_selectors[index]) {
    // Without a window the pop-ups stand where updateControls() put them.
    ZSmartPtr<ZString> value;
    if (m_mapping) m_mapping->stringForKey(value, str(kSelectors[index].key));
    return value ? value->stdString() : kSelectors[index].home;
  }
  const guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(m_selectors[index]));
  // With nothing selected GTK returns the largest guint, which fails this bound and gives
  // modifier_null.
  return selected < items.size() ? items[selected] : std::string(kNone);
}

void HVModMapEditor::mapping(ZSmartPtr<ZMutableDictionary>& out) const {
  ZAssertMainThread();
  ZMutableDictionary::dictionary(out);
  for (int i = 0; i < kSelectorCount; ++i) {
    const std::string name = selectedName(i);
    // An entry is written just for a changed key: left Command set to Alt gives
    // modifier_cmd=modifier_alt, and set back to Command it gives nothing.
    if (name != kSelectors[i].home) out->setObjectForKey(str(name), str(kSelectors[i].key));
  }
}

GtkWidget* HVModMapEditor::selector(int index) const {
  ZAssertMainThread();
  return index >= 0 && index < kSelectorCount ? m_selectors[index] : nullptr;
}

void HVModMapEditor::okAction() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "ok.");
  endSheet(0);
}

void HVModMapEditor::cancelAction() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cancel.");
  endSheet(1);
}

void HVModMapEditor::endSheet(int32_t returnCode) {
  // A second end finds no window and returns, so the completion runs at most once for each
  // opening.
  if (!m_window) return;
  // The choices stay readable once the pop-ups are gone.
  ZSmartPtr<ZMutableDictionary> chosen;
  // Must come before the pop-ups are cleared below, because it reads their selections. It runs for
  // Cancel as well, so the return code alone tells the owner whether to use the map.
  mapping(chosen);
  GtkWindow* window = std::exchange(m_window, nullptr);
  for (int i = 0; i < kSelectorCount; ++i) {
    ZSmartPtr<ZString> home = str(kSelectors[i].home);
    ZSmartPtr<ZObject> value;
    chosen->objectForKey(value, str(kSelectors[i].key));
    // Keys missing from chosen are written with their home name, to overwrite an older value. If
    // the map held modifier_cmd=modifier_alt and the user went back to Command, skipping the key
    // would bring Alt back.
    m_mapping->setObjectForKey(value ? value.get() : home.get(), str(kSelectors[i].key));
    m_selectors[i] = m_labels[i] = nullptr;
  }
  m_hint = m_okButton = m_cancelButton = nullptr;
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_destroy(window);
  // Moved to a local because the completion may release this editor and its members with it;
  // nothing here may touch the object after the call.
  Completion completion = std::move(m_completion);
  if (completion) completion(returnCode);
}
