/*
 * Builds and runs the keyboard page of the preferences: a profile selector, three input modes,
 * modifier mappings and a table of shortcut mappings. The mapper holds the data, and the page
 * keeps only the name of the profile shown. Whatever changes the profile goes through
 * setMappingProfile, which reads the mapper and refreshes the selector, modes, hint and table.
 * Edits to the table change the mapper's shortcut array in place, save it and reload the rows. The
 * two editors run as sheets and hand their result back in a callback, one sheet of each kind at a
 * time.
 */
#include "ui/preferences_window/HVAppSettingsKeyboardPaneController.h"
#include "foundation/ZThread.h"

#include <string>

#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZIndexSet.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences_window/HVKeyMapEditor.h"
#include "ui/preferences_window/HVModMapEditor.h"
#include "ui/preferences_window/HVPreferencesWidgets.h"

Z_CLASS_NAME_DEF(HVAppSettingsKeyboardPaneController);

namespace {

const char kTag[] = "AppSettingsKbd";
const char kSettingsContext[] = "[Mac] App Settings - selector";

// The selector's title and the mapper's name for one profile. The position in kProfiles is the
// profile's index everywhere in this class, so reordering the entries also changes what index 1
// means in setMappingProfile.
struct Profile {
  const char* item;
  const char* name;
};
const Profile kProfiles[] = {{"Mac - TEVO", "macTEVO"},
                             {"Mac - Screen Sharing", "macSS"},
                             {"Windows/Linux - TEVO", "winTEVO"},
                             {"Windows - RDP", "winRDP"},
                             {"Other - VNC", "other"}};
// Must equal the number of entries in kProfiles: it bounds both the search by name and the index
// check.
constexpr int32_t kProfileCount = 5;

// The position is the mode number the mapper stores: 0, 1 or 2.
const char* const kModeTitles[] = {"Smart keyboard", "Raw keys", "Raw keys with all shortcuts"};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A null name becomes the empty text, which matches no profile.
std::string profileName(const ZString* s) { return s ? s->stdString() : ""; }

using Pane = HVAppSettingsKeyboardPaneController;
Pane* paneOf(gpointer data) { return static_cast<Pane*>(data); }

// The enable column, whose check boxes the table view does not draw.
struct Column {
  // Borrowed: the column data holds no reference to the pane.
  Pane* pane;
  const char* identifier;
};

// The text columns: the row dictionaries' keys.
const char* const kTextColumns[] = {"ClientString", "ServerString"};

// Builds the check box of one list item. The view reuses list items for different rows, so the box
// remembers its item, not a row, and the handler asks for the position at the moment of the click.
void setupCheck(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
  GtkWidget* check = gtk_check_button_new();
  gtk_widget_set_halign(check, GTK_ALIGN_CENTER);
  gtk_list_item_set_child(item, check);
  g_object_set_data(G_OBJECT(check), "hv-list-item", item);
  g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkCheckButton* button, gpointer data) {
                     // Set while bindCheck fills in the state; without this test, scrolling a row
                     // into view would flip its mapping and save it.
                     if (g_object_get_data(G_OBJECT(button), "hv-binding")) return;
                     auto* listItem =
                         static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(button), "hv-list-item"));
                     const guint row = gtk_list_item_get_position(listItem);
                     // An item not bound to a row at the moment has no valid position, and its
                     // signal is dropped.
                     if (row != GTK_INVALID_LIST_POSITION) static_cast<Column*>(data)->pane->toggleEnabled(row);
                   }),
                   data);
}

// Shows the state of the row the item now stands for. The text "1" checks the box; "0" or a null
// text leaves it unchecked.
void bindCheck(GtkSignalListItemFactory*, GtkListItem* item, gpointer data) {
  auto* column = static_cast<Column*>(data);
  ZSmartPtr<ZString> text;
  column->pane->objectValue(text, column->identifier, gtk_list_item_get_position(item));
  GtkWidget* check = gtk_list_item_get_child(item);
  g_object_set_data(G_OBJECT(check), "hv-binding", GINT_TO_POINTER(1));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(check), profileName(text) == "1");
  g_object_set_data(G_OBJECT(check), "hv-binding", nullptr);
}

void addCheckColumn(GtkColumnView* view, Pane* pane, const char* identifier, const char* title,
                    const char* context) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  auto* data = new Column{pane, identifier};
  // The factory owns the column data and deletes it when it is finalized, so the pointer given to
  // both signals lives as long as they do.
  g_object_set_data_full(G_OBJECT(factory), "hv-column", data,
                         +[](gpointer p) { delete static_cast<Column*>(p); });
  g_signal_connect(factory, "setup", G_CALLBACK(setupCheck), data);
  g_signal_connect(factory, "bind", G_CALLBACK(bindCheck), data);
  GtkColumnViewColumn* result =
      gtk_column_view_column_new(hvdialog::uiText(title, context).c_str(), factory);
  gtk_column_view_append_column(view, result);
  // The view holds its own reference to the column, so the one from its creation is given up here.
  g_object_unref(result);
}

// Whether the widget lies in a row of the table (not in its header or
// below its last row).
bool inRow(GtkWidget* widget, GtkWidget* table) {
  // Climbs from the picked widget towards the table. A null widget, or reaching the table without
  // meeting a row, gives false.
  for (; widget && widget != table; widget = gtk_widget_get_parent(widget))
    if (std::string(gtk_widget_get_css_name(widget)) == "row") return true;
  return false;
}

}  // namespace

HVAppSettingsKeyboardPaneController::HVAppSettingsKeyboardPaneController(HVKeyMapper* mapper,
                                                                         HVPlatformHelper* helper)
    : m_mapper(mapper), m_helper(helper) {
  // A null argument means the shared mapper; passing one in lets the page work on another.
  if (!m_mapper) HVKeyMapper::shared(m_mapper);
  if (!m_helper) HVPlatformHelper::instance(m_helper);
}

HVAppSettingsKeyboardPaneController::~HVAppSettingsKeyboardPaneController() {
  // The table exists only if the view was ever loaded. Its delegate and signal handlers carry a
  // raw pointer to this object, and the widgets can outlive it if someone else holds a reference,
  // so they are detached before the view is released.
  if (m_keyMapTable) {
    m_keyMapTable->setDelegate(nullptr);
    g_signal_handlers_disconnect_by_data(gtk_column_view_get_model(m_keyMapTable->columnView()),
                                         this);
    g_signal_handlers_disconnect_by_data(m_keyMapTableView, this);
  }
  if (m_view) g_object_unref(m_view);
}

// Finds the index by exact comparison: "winRDP" gives 3. A null or unknown name gives 0, the
// macTEVO profile, so the result is a valid index in every case.
int32_t HVAppSettingsKeyboardPaneController::mappingProfileIndexForProfileName(const ZString* name) {
  ZAssertMainThread();
  const std::string text = profileName(name);
  for (int32_t i = 0; i < kProfileCount; ++i)
    if (text == kProfiles[i].name) return i;
  return 0;
}

// The widgets are built on the first request; later calls return the same view.
GtkWidget* HVAppSettingsKeyboardPaneController::view() {
  ZAssertMainThread();
  if (!m_view) loadView();
  return m_view;
}

// Builds the widget tree once. m_view is assigned before anything else because the last step,
// setMappingProfile, calls view() again and would otherwise start a second build.
void HVAppSettingsKeyboardPaneController::loadView() {
  m_view = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 12, 20);
  // Turns the floating reference into one this object owns; the destructor gives it back.
  g_object_ref_sink(m_view);
  gtk_widget_set_name(m_view, "keyboard-pane");

  std::vector<std::string> items;
  for (const Profile& p : kProfiles) items.push_back(hvdialog::uiText(p.item, kSettingsContext));
  m_keyboardProfileSelector = hvprefs::dropDown(items);
  gtk_widget_set_name(m_keyboardProfileSelector, "profile-selector");
  gtk_widget_set_halign(m_keyboardProfileSelector, GTK_ALIGN_CENTER);
  // Fires for changes made by code as well as by the user; mappingProfileSelectorAction tells them
  // apart by m_updating.
  g_signal_connect_swapped(m_keyboardProfileSelector, "notify::selected",
                           G_CALLBACK(+[](gpointer self) { paneOf(self)->mappingProfileSelectorAction(); }),
                           this);
  gtk_box_append(GTK_BOX(m_view), m_keyboardProfileSelector);

  m_keyboardProfileBox = gtk_frame_new(nullptr);
  gtk_widget_set_name(m_keyboardProfileBox, "profile-box");
  GtkWidget* inner = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 10, 12);
  gtk_frame_set_child(GTK_FRAME(m_keyboardProfileBox), inner);

  GtkWidget* modes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  m_keyboardModeLabel = gtk_label_new(hvdialog::uiText("Input mode:", "[Mac] App Settings - label").c_str());
  gtk_box_append(GTK_BOX(modes), m_keyboardModeLabel);
  for (int mode = 0; mode < 3; ++mode) {
    GtkWidget* button = gtk_check_button_new_with_label(
        hvdialog::uiText(kModeTitles[mode], "[Mac] App Settings - radio button").c_str());
    gtk_widget_set_name(button, ("mode-" + std::to_string(mode)).c_str());
    // Grouping makes the buttons exclusive. Button 0 leads the group, so it has to be created
    // first.
    if (mode > 0)
      gtk_check_button_set_group(GTK_CHECK_BUTTON(button), GTK_CHECK_BUTTON(m_keyboardModeButtons[0]));
    // The mode number the button stands for.
    g_object_set_data(G_OBJECT(button), "hv-mode", GINT_TO_POINTER(mode));
    g_signal_connect(button, "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer self) {
                       // A change of mode makes two buttons toggle, one off and one on; only the
                       // one switched on is passed on.
                       if (!gtk_check_button_get_active(b)) return;
                       paneOf(self)->keyboardModeAction(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "hv-mode")));
                     }),
                     this);
    m_keyboardModeButtons[mode] = button;
    gtk_box_append(GTK_BOX(modes), button);
  }
  gtk_box_append(GTK_BOX(inner), modes);
  m_keyboardModeHint = gtk_label_new(nullptr);
  gtk_widget_set_name(m_keyboardModeHint, "mode-hint");
  gtk_label_set_wrap(GTK_LABEL(m_keyboardModeHint), true);
  gtk_label_set_xalign(GTK_LABEL(m_keyboardModeHint), 0);
  gtk_label_set_max_width_chars(GTK_LABEL(m_keyboardModeHint), 70);
  gtk_widget_add_css_class(m_keyboardModeHint, "dim-label");
  gtk_box_append(GTK_BOX(inner), m_keyboardModeHint);

  m_modMappingButton = gtk_button_new_with_label(
      hvdialog::uiText("Modifier mappings", "[Mac] App Settings - button").c_str());
  gtk_widget_set_name(m_modMappingButton, "modifier-mappings");
  gtk_widget_set_halign(m_modMappingButton, GTK_ALIGN_END);
  hvprefs::onClicked<Pane, &Pane::modMappingsAction>(m_modMappingButton, this);
  gtk_box_append(GTK_BOX(inner), m_modMappingButton);

  ZoTableView::create(m_keyMapTable);
  m_keyMapTable->setDelegate(this);
  m_keyMapTableView = GTK_WIDGET(m_keyMapTable->columnView());
  gtk_widget_set_name(m_keyMapTableView, "mapping-table");
  // Added before the text columns, which puts the check boxes on the left.
  addCheckColumn(m_keyMapTable->columnView(), this, "On", "On",
                 "[Mac] App Settings - table column header");
  m_keyMapTable->addColumn(
      str(hvdialog::uiText("Local",
                           "[Mac] App Settings - table column header {shortcut on client side}")
              .c_str()),
      str(kTextColumns[0]));
  m_keyMapTable->addColumn(
      str(hvdialog::uiText("Remote",
                           "[Mac] App Settings - table column header {shortcut on server side}")
              .c_str()),
      str(kTextColumns[1]));
  // Handlers on the selection model and the table view get this object as their data, which is
  // what the destructor disconnects them by.
  g_signal_connect_swapped(gtk_column_view_get_model(m_keyMapTable->columnView()),
                           "selection-changed",
                           G_CALLBACK(+[](gpointer self) { paneOf(self)->tableViewSelectionDidChange(); }),
                           this);
  g_signal_connect(m_keyMapTableView, "activate", G_CALLBACK(+[](GtkColumnView*, guint row, gpointer self) {
                     paneOf(self)->tableViewDoubleAction(row);
                   }),
                   this);
  // A double click below the last row adds a mapping.
  GtkGesture* clicks = gtk_gesture_click_new();
  g_signal_connect(clicks, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int count, double x,
                                                     double y, gpointer self) {
                     // The gesture reports every press of a series with its count; the second one
                     // makes the double click.
                     if (count != 2) return;
                     GtkWidget* table = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                     // Double clicks on a row arrive through "activate" instead. Here -1 stands
                     // for no row, which editKeyMappingAtIndex takes as a request for a new
                     // mapping.
                     if (!inRow(gtk_widget_pick(table, x, y, GTK_PICK_DEFAULT), table))
                       paneOf(self)->tableViewDoubleAction(-1);
                   }),
                   this);
  gtk_widget_add_controller(m_keyMapTableView, GTK_EVENT_CONTROLLER(clicks));
  m_keyMapScroll = m_keyMapTable->widget();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_keyMapScroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(m_keyMapScroll), true);
  gtk_widget_set_size_request(m_keyMapScroll, -1, 200);
  gtk_widget_set_vexpand(m_keyMapScroll, true);
  gtk_box_append(GTK_BOX(inner), m_keyMapScroll);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* addRemove = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(addRemove, "linked");
  m_addButton = gtk_button_new_from_icon_name("list-add-symbolic");
  m_removeButton = gtk_button_new_from_icon_name("list-remove-symbolic");
  gtk_widget_set_name(m_addButton, "add-mapping");
  gtk_widget_set_name(m_removeButton, "remove-mapping");
  g_signal_connect_swapped(m_addButton, "clicked",
                           G_CALLBACK(+[](gpointer self) { paneOf(self)->keyMapAddRemoveAction(0); }), this);
  g_signal_connect_swapped(m_removeButton, "clicked",
                           G_CALLBACK(+[](gpointer self) { paneOf(self)->keyMapAddRemoveAction(1); }), this);
  gtk_box_append(GTK_BOX(addRemove), m_addButton);
  gtk_box_append(GTK_BOX(addRemove), m_removeButton);
  gtk_box_append(GTK_BOX(row), addRemove);
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, true);
  gtk_box_append(GTK_BOX(row), spacer);
  m_resetMappingsButton = gtk_button_new_with_label(
      hvdialog::uiText("Reset to defaults", "[Mac] App Settings - button").c_str());
  gtk_widget_set_name(m_resetMappingsButton, "reset-mappings");
  hvprefs::onClicked<Pane, &Pane::resetMappingsAction>(m_resetMappingsButton, this);
  gtk_box_append(GTK_BOX(row), m_resetMappingsButton);
  gtk_box_append(GTK_BOX(inner), row);
  gtk_box_append(GTK_BOX(m_view), m_keyboardProfileBox);

  // Comes last, since it fills the selector, the mode buttons, the hint and the table, all of
  // which must exist by now.
  setMappingProfile(0);
}

// Chooses the profile to open with. If the page is not the visible one, the index is only kept,
// and activatePane applies it when the page is turned to.
void HVAppSettingsKeyboardPaneController::setupWithMappingProfile(const ZString* name,
                                                                  bool isCurrentPane) {
  ZAssertMainThread();
  m_initialKeyMapperProfileIndex = mappingProfileIndexForProfileName(name);
  if (!isCurrentPane) return;
  setMappingProfile(m_initialKeyMapperProfileIndex);
  // -1 means that nothing is pending, so a later activatePane keeps the profile the user has
  // chosen since.
  m_initialKeyMapperProfileIndex = -1;
}

void HVAppSettingsKeyboardPaneController::activatePane() {
  ZAssertMainThread();
  if (m_initialKeyMapperProfileIndex == -1) return;
  setMappingProfile(m_initialKeyMapperProfileIndex);
  m_initialKeyMapperProfileIndex = -1;
}

// Shows the current profile again with fresh data from the mapper. Before a first profile has been
// set there is nothing to refresh, and the view is not built for it.
void HVAppSettingsKeyboardPaneController::updateMappingProfile() {
  ZAssertMainThread();
  if (!m_keyboardProfile) return;
  setMappingProfile(mappingProfileIndexForProfileName(m_keyboardProfile));
}

void HVAppSettingsKeyboardPaneController::updateLayout(int width) {
  ZAssertMainThread();
  view();
  gtk_widget_set_size_request(m_view, width, -1);
  // The group box is 34 points narrower than the pane, and the hint and
  // the table 46 narrower than the box.
  gtk_widget_set_size_request(m_keyboardProfileBox, width - 34 - 40, -1);
  // A width of 720 gives the box 646 (720 - 34 - 40) and the table 600 (720 - 34 - 46 - 40).
  gtk_widget_set_size_request(m_keyMapScroll, width - 34 - 46 - 40, 200);
}

// Makes the profile at this index the current one and brings every control in line with the
// mapper. Index 3, for example, selects winRDP, checks the button of its stored mode and lists its
// shortcuts. An index outside 0 to 4 changes nothing.
void HVAppSettingsKeyboardPaneController::setMappingProfile(int32_t index) {
  ZAssertMainThread();
  if (index < 0 || index >= kProfileCount) return;
  // Must come before m_keyboardProfile is set: a first call builds the view, and that build ends
  // by setting profile 0, which would overwrite the name.
  view();
  m_keyboardProfile = str(kProfiles[index].name);
  // Setting the selector and the mode buttons emits the same signals as a user's choice. While the
  // flag is up both actions return at once, so showing a profile neither starts a nested update
  // nor writes a mode back.
  m_updating = true;
  gtk_drop_down_set_selected(GTK_DROP_DOWN(m_keyboardProfileSelector), static_cast<guint>(index));
  // Index 1 is macSS. Its first two modes are greyed out, leaving only mode 2 to choose.
  const bool screenSharing = index == 1;
  gtk_widget_set_sensitive(m_keyboardModeButtons[0], !screenSharing);
  gtk_widget_set_sensitive(m_keyboardModeButtons[1], !screenSharing);
  gtk_widget_set_sensitive(m_keyboardModeButtons[2], true);
  const int32_t mode = m_mapper ? m_mapper->mode(m_keyboardProfile) : 0;
  // The stored mode is used as an array index, so it is checked against the three buttons first.
  if (mode >= 0 && mode <= 2)
    gtk_check_button_set_active(GTK_CHECK_BUTTON(m_keyboardModeButtons[mode]), true);
  m_updating = false;
  setHint(mode);
  reloadTable();
}

// Picks the text by mode number; whatever is not 0 or 1 gets the text of mode 2.
void HVAppSettingsKeyboardPaneController::setHint(int32_t mode) {
  const char* hint =
      mode == 0 ? "Use your local keyboard layout and input source to type on the remote computer. "
                  "The remote computer's keyboard layout and language settings are ignored. This "
                  "option might not work in certain situations, for example, in VMware Workstation "
                  "in RDP or TEVO session."
      : mode == 1 ? "Sends the raw codes of the pressed keys. The output on the remote computer will "
                    "depend on the remote keyboard layout. The local system shortcuts might work "
                    "only on the local computer."
                  : "Sends the raw codes of the pressed keys that work depending on the remote "
                    "keyboard layout, and also sends all system shortcuts to the remote computer.";
  gtk_label_set_text(GTK_LABEL(m_keyboardModeHint),
                     hvdialog::uiText(hint, "[Mac] App Settings - keyboard mode hint").c_str());
}

// Rebuilds all rows from the mapper instead of patching single ones, so that a row's number in the
// table equals its index in the shortcut array. The edit, remove and toggle actions rely on that.
void HVAppSettingsKeyboardPaneController::reloadTable() {
  if (!m_keyMapTable) return;
  const uint64_t count = numberOfRows();
  ZSmartPtr<ZMutableArray> rows;
  ZMutableArray::create(rows);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZMutableDictionary> row;
    ZMutableDictionary::dictionary(row);
    // Only the text columns go into the row dictionaries; the check boxes ask objectValue
    // themselves when they are bound.
    for (const char* key : kTextColumns) {
      ZSmartPtr<ZString> value;
      objectValue(value, key, i);
      if (value) row->setObjectForKey(value, str(key));
    }
    rows->addObject(row);
  }
  m_keyMapTable->setRows(rows);
  // New rows can change the selection, and the remove button depends on it.
  tableViewSelectionDidChange();
}

// Counts the shortcuts of the current profile; no mapper or no list counts as 0.
uint64_t HVAppSettingsKeyboardPaneController::numberOfRows() {
  ZAssertMainThread();
  ZSmartPtr<ZMutableArray> shortcuts;
  if (m_mapper) m_mapper->shortcuts(shortcuts, m_keyboardProfile);
  return shortcuts ? shortcuts->count() : 0;
}

void HVAppSettingsKeyboardPaneController::objectValue(ZSmartPtr<ZString>& out, const char* column,
                                                      uint64_t row) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZMutableArray> shortcuts;
  if (m_mapper) m_mapper->shortcuts(shortcuts, m_keyboardProfile);
  if (!shortcuts || row >= shortcuts->count()) return;
  auto* mapping = zCast<HVShortcutMapping>(shortcuts->objectAtIndexUnretained(row));
  if (!mapping) return;
  const std::string id = column;
  if (id == "On") {
    out = str(mapping->isEnabled ? "1" : "0");
    return;
  }
  const std::string profile = profileName(m_keyboardProfile);
  if (id == "ClientString") {
    out = str(hvprefs::localShortcutText(mapping->fromModifiers, mapping->fromXKeysym).c_str());
  } else if (id == "ServerString") {
    // False for the two Mac profiles, true for winTEVO, winRDP and other; the helper receives it
    // along with the key and its modifiers.
    const bool words = profile != "macTEVO" && profile != "macSS";
    if (m_helper) m_helper->shortcutDescription(out, mapping->toModifiers, mapping->toXKeysym, words);
  } else {
    return;
  }
  if (!out) out = str("???");
}

// Flips the mapping's own flag rather than taking the state of the check box, so it must be called
// exactly once for each click. The reload then binds the boxes to the stored value.
void HVAppSettingsKeyboardPaneController::toggleEnabled(uint64_t row) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableArray> shortcuts;
  if (m_mapper) m_mapper->shortcuts(shortcuts, m_keyboardProfile);
  if (!shortcuts || row >= shortcuts->count()) return;
  auto* mapping = zCast<HVShortcutMapping>(shortcuts->objectAtIndexUnretained(row));
  if (!mapping) return;
  mapping->isEnabled = !mapping->isEnabled;
  ignoreResult(m_mapper->save(), "the store logs a failed write; the mapping stays in memory");
  reloadTable();
}

void HVAppSettingsKeyboardPaneController::mappingProfileSelectorAction() {
  ZAssertMainThread();
  if (m_updating) return;
  const int32_t index =
      static_cast<int32_t>(gtk_drop_down_get_selected(GTK_DROP_DOWN(m_keyboardProfileSelector)));
  logAction(kTag, this, "mapping profile: %d.", index);
  setMappingProfile(index);
}

void HVAppSettingsKeyboardPaneController::keyboardModeAction(int32_t mode) {
  ZAssertMainThread();
  // Without the m_updating test, merely displaying a profile would store its mode again.
  if (m_updating || !m_mapper) return;
  m_mapper->setMode(m_keyboardProfile, mode, true);
  setHint(mode);
}

// Sorts the current profile by server system and protocol for the editors: macTEVO gives mac and
// tevo, winRDP gives win alone.
void HVAppSettingsKeyboardPaneController::profileFlags(bool& mac, bool& win, bool& tevo) const {
  const std::string profile = profileName(m_keyboardProfile);
  mac = profile == "macTEVO" || profile == "macSS";
  win = profile == "winTEVO" || profile == "winRDP";
  tevo = profile == "macTEVO" || profile == "winTEVO";
  // The profile "other" names no system, so it counts as both; tevo stays false.
  if (!mac && !win) mac = win = true;
}

// Opens the modifier editor on the current profile and stores its result when the sheet ends.
void HVAppSettingsKeyboardPaneController::modMappingsAction() {
  ZAssertMainThread();
  logAction(kTag, this, "edit modifier mappings.");
  // An editor held in the member means that its sheet is still open, so a second press opens no
  // other.
  if (!m_mapper || m_modMapEditor) return;
  ZSmartPtr<ZMutableDictionary> modifiers, params;
  m_mapper->modifiers(modifiers, m_keyboardProfile);
  m_mapper->params(params, m_keyboardProfile);
  bool mac = false, win = false, tevo = false;
  profileFlags(mac, win, tevo);
  ZSmartPtr<ZMutableDictionary> properties;
  ZMutableDictionary::dictionary(properties);
  properties->setObjectForKey(modifiers, str("mapping"));
  ZSmartPtr<ZNumber> yes;
  ZNumber::numberWithBool(yes, true);
  if (mac) properties->setObjectForKey(yes, str("isMacServer"));
  if (win) properties->setObjectForKey(yes, str("isWinServer"));
  m_modMapEditor = new HVModMapEditor(properties, m_helper);
  // The callback holds a reference to the pane, which therefore stays alive until the sheet has
  // ended.
  ZSmartPtr<Pane> self(this);
  // Kept apart from the member, so the result goes to the profile the sheet was opened for even if
  // another one is shown by then.
  ZSmartPtr<ZString> profile = m_keyboardProfile;
  m_modMapEditor->beginSheet(GTK_WINDOW(gtk_widget_get_root(view())),
                             [self, profile, params](int32_t code) {
                               // Moving the editor out empties the member, so the next press can
                               // open a new one, and keeps this one alive until its mapping has
                               // been read.
                               ZSmartPtr<HVModMapEditor> editor = std::move(self->m_modMapEditor);
                               if (code != 0) {
                                 zLog(kTag, self.get(), 3, "modmap editor: cancel.");
                                 return;
                               }
                               zLog(kTag, self.get(), 3, "modmap editor: set.");
                               ZSmartPtr<ZMutableDictionary> chosen;
                               editor->mapping(chosen);
                               // Both setters are passed false and a single save follows them;
                               // keyboardModeAction passes true and calls no save of its own.
                               self->m_mapper->setModifiers(profile, chosen, false);
                               self->m_mapper->setParams(profile, params, false);
                               ignoreResult(
                                   self->m_mapper->save(),
                                   "the store logs a failed write; the mapping stays in memory");
                             });
}

// Segment 0 adds a mapping; any other value removes the selected one.
void HVAppSettingsKeyboardPaneController::keyMapAddRemoveAction(int32_t segment) {
  ZAssertMainThread();
  logAction(kTag, this, "mapping: add/remove: %d.", segment);
  if (segment == 0)
    editKeyMappingAtIndex(-1);
  else
    removeSelectedKeyMapping();
}

void HVAppSettingsKeyboardPaneController::resetMappingsAction() {
  ZAssertMainThread();
  logAction(kTag, this, "reset mappings, profile: %s.",
            m_keyboardProfile ? m_keyboardProfile->UTF8String() : "(null)");
  if (!m_mapper) return;
  // A reference of its own, because setMappingProfile replaces m_keyboardProfile while the name is
  // still in use.
  ZSmartPtr<ZString> profile = m_keyboardProfile;
  m_mapper->resetProfile(profile);
  // Goes through the full update, since a reset can change the mode and its hint as well as the
  // table.
  setMappingProfile(mappingProfileIndexForProfileName(profile));
}

void HVAppSettingsKeyboardPaneController::tableViewDoubleAction(int64_t row) {
  ZAssertMainThread();
  editKeyMappingAtIndex(row);
}

void HVAppSettingsKeyboardPaneController::tableViewRemoveAction() {
  ZAssertMainThread();
  removeSelectedKeyMapping();
}

void HVAppSettingsKeyboardPaneController::tableViewRemoveAction(ZoTableView*) {
  ZAssertMainThread();
  tableViewRemoveAction();
}

void HVAppSettingsKeyboardPaneController::tableViewSelectionDidChange() {
  ZAssertMainThread();
  // The selection signal is connected before the buttons are created, so it can arrive while they
  // do not exist yet.
  if (!m_addButton) return;
  gtk_widget_set_sensitive(m_addButton, true);
  // Removing needs a row to act on, adding does not.
  gtk_widget_set_sensitive(m_removeButton, selectedRow() >= 0);
}

// Gives the first selected row, or -1 for no table or no selection. With rows 2 and 5 selected the
// result is 2.
int64_t HVAppSettingsKeyboardPaneController::selectedRow() const {
  ZAssertMainThread();
  if (!m_keyMapTable) return -1;
  ZSmartPtr<ZIndexSet> rows;
  m_keyMapTable->selectedRows(rows);
  if (!rows || rows->count() == 0) return -1;
  return static_cast<int64_t>(rows->firstIndex());
}

void HVAppSettingsKeyboardPaneController::selectRow(int64_t row) {
  ZAssertMainThread();
  if (!m_keyMapTable) return;
  ZSmartPtr<ZMutableIndexSet> rows;
  ZMutableIndexSet::indexSet(rows);
  // A negative row adds no index, and the empty set then clears the selection.
  if (row >= 0) rows->addIndex(static_cast<uint64_t>(row));
  m_keyMapTable->selectRows(rows);
}

// Removes the first selected mapping. The row is checked against the mapper's current list, which
// may be shorter than the rows on display.
void HVAppSettingsKeyboardPaneController::removeSelectedKeyMapping() {
  ZAssertMainThread();
  const int64_t row = selectedRow();
  if (row < 0 || !m_mapper) return;
  ZSmartPtr<ZMutableArray> shortcuts;
  m_mapper->shortcuts(shortcuts, m_keyboardProfile);
  if (!shortcuts || static_cast<uint64_t>(row) >= shortcuts->count()) return;
  // The array is treated as the mapper's own list: it is changed in place, and save() has no other
  // word of the change.
  shortcuts->removeObjectAtIndex(static_cast<uint64_t>(row));
  ignoreResult(m_mapper->save(), "the store logs a failed write; the mapping stays in memory");
  reloadTable();
}

// Opens the mapping editor, for a new mapping when the index is negative, otherwise for the one at
// that index. An index past the end of the list opens nothing.
void HVAppSettingsKeyboardPaneController::editKeyMappingAtIndex(int64_t index) {
  ZAssertMainThread();
  if (!m_mapper || m_keyMapEditor) return;
  bool mac = false, win = false, tevo = false;
  profileFlags(mac, win, tevo);
  ZSmartPtr<ZMutableDictionary> properties;
  ZMutableDictionary::dictionary(properties);
  ZSmartPtr<ZNumber> yes;
  ZNumber::numberWithBool(yes, true);
  if (mac) properties->setObjectForKey(yes, str("isMacServer"));
  if (win) properties->setObjectForKey(yes, str("isWinServer"));
  if (tevo) properties->setObjectForKey(yes, str("isTEVO"));
  ZSmartPtr<ZMutableArray> shortcuts;
  m_mapper->shortcuts(shortcuts, m_keyboardProfile);
  if (index >= 0) {
    if (!shortcuts || static_cast<uint64_t>(index) >= shortcuts->count()) return;
    // Only an existing mapping is handed over; without this entry the editor has none to start
    // from.
    properties->setObjectForKey(shortcuts->objectAtIndexUnretained(static_cast<uint64_t>(index)),
                                str("mapping"));
  }
  m_keyMapEditor = new HVKeyMapEditor(properties, m_helper);
  ZSmartPtr<Pane> self(this);
  // The sheet's parent is the root of the view, so the page has to sit in a window by now. The
  // callback keeps the pane and the shortcut array, and with the array the profile that was shown
  // when the sheet opened.
  m_keyMapEditor->beginSheet(GTK_WINDOW(gtk_widget_get_root(view())), [self, index,
                                                                       shortcuts](int32_t code) {
    // As with the modifier editor, this frees the member for the next sheet and keeps the editor
    // alive to the end of the callback.
    ZSmartPtr<HVKeyMapEditor> editor = std::move(self->m_keyMapEditor);
    if (code != 0) {
      zLog(kTag, self.get(), 3, "keymap editor: cancel.");
      return;
    }
    zLog(kTag, self.get(), 3, "keymap editor: ok.");
    if (!shortcuts) return;
    // The list may have changed while the sheet was open, so the index is checked again. If index
    // 2 was being edited and only two mappings are left, the result is dropped instead of being
    // written past the end.
    if (index < 0)
      shortcuts->addObject(editor->mapping());
    else if (static_cast<uint64_t>(index) < shortcuts->count())
      shortcuts->replaceObjectAtIndex(static_cast<uint64_t>(index), editor->mapping());
    ignoreResult(self->m_mapper->save(),
                 "the store logs a failed write; the mapping stays in memory");
    // Shows the profile current at this moment, which need not be the one just edited.
    self->reloadTable();
  });
}
