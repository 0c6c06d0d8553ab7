// The Keyboard pane of the preferences window: for the keyboard profile
// chosen in a pop-up it shows and sets the input mode, lists the shortcut
// mappings in a table (enable, add, edit, remove), opens the modifier-map
// editor and resets the profile to its defaults. Every change goes to the
// key mapper, which saves it at once. The table is the project's table view,
// whose Delete key removes the selected mapping. Logs under "AppSettingsKbd".
//
// Threading: main thread only; no lock. The editors' completions and the
// table's requests run on the main thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "platform/appkit/controls/ZoTableView.h"

class HVKeyMapEditor;
class HVKeyMapper;
class HVModMapEditor;
class HVPlatformHelper;
class ZString;
typedef struct _GtkWidget GtkWidget;

class HVAppSettingsKeyboardPaneController : public ZObject, public ZoTableViewDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVAppSettingsKeyboardPaneController, ZObject,
                                  ZoTableViewDelegate)

 public:
  // The shared key mapper and platform helper when null.
  explicit HVAppSettingsKeyboardPaneController(HVKeyMapper* mapper = nullptr,
                                               HVPlatformHelper* helper = nullptr);
  ~HVAppSettingsKeyboardPaneController() override;

  // The pane's view, built on first use (the pane keeps a reference).
  GtkWidget* view();
  // The group box around everything below the pop-up.
  GtkWidget* profileBox() { view(); return m_keyboardProfileBox; }

  // The profile index of a name; 0 for a name none of the five has.
  static int32_t mappingProfileIndexForProfileName(const ZString* name);

  void setupWithMappingProfile(const ZString* name, bool isCurrentPane);
  void activatePane();
  void updateMappingProfile();
  void updateLayout(int width);
  // Selects the profile of the index (0 to 4; others change nothing).
  void setMappingProfile(int32_t index);

  void mappingProfileSelectorAction();
  void keyboardModeAction(int32_t mode);
  void modMappingsAction();
  void keyMapAddRemoveAction(int32_t segment);
  void resetMappingsAction();
  // -1 (not on a row) adds a mapping.
  void tableViewDoubleAction(int64_t row);
  void tableViewRemoveAction();
  void tableViewRemoveAction(ZoTableView* table) override;
  void tableViewSelectionDidChange();
  uint64_t numberOfRows();
  // "On", "ClientString", "ServerString": the cell's text ("1"/"0" for On).
  void objectValue(ZSmartPtr<ZString>& out, const char* column, uint64_t row);
  // Flips the row's enabled flag and saves.
  void toggleEnabled(uint64_t row);
  void editKeyMappingAtIndex(int64_t index);
  void removeSelectedKeyMapping();

  const ZString* keyboardProfile() const { return m_keyboardProfile; }
  int32_t initialKeyMapperProfileIndex() const { return m_initialKeyMapperProfileIndex; }
  // The open editors (null when none), for tests.
  HVKeyMapEditor* keyMapEditor() const { return m_keyMapEditor; }
  HVModMapEditor* modMapEditor() const { return m_modMapEditor; }
  // The selected row (the first when several are), or -1.
  int64_t selectedRow() const;
  void selectRow(int64_t row);
  GtkWidget* tableView() const { return m_keyMapTableView; }

 private:
  void loadView();
  void reloadTable();
  void setHint(int32_t mode);
  void profileFlags(bool& mac, bool& win, bool& tevo) const;

  ZSmartPtr<HVKeyMapper> m_mapper;
  ZSmartPtr<HVPlatformHelper> m_helper;
  ZSmartPtr<HVKeyMapEditor> m_keyMapEditor;
  ZSmartPtr<HVModMapEditor> m_modMapEditor;
  ZSmartPtr<ZString> m_keyboardProfile;
  int32_t m_initialKeyMapperProfileIndex = 0;
  bool m_updating = false;

  GtkWidget* m_view = nullptr;
  GtkWidget* m_keyboardProfileBox = nullptr;
  GtkWidget* m_keyboardProfileSelector = nullptr;
  GtkWidget* m_keyboardModeLabel = nullptr;
  GtkWidget* m_keyboardModeButtons[3] = {};
  GtkWidget* m_keyboardModeHint = nullptr;
  GtkWidget* m_modMappingButton = nullptr;
  ZSmartPtr<ZoTableView> m_keyMapTable;
  GtkWidget* m_keyMapTableView = nullptr;  // the table's column view
  GtkWidget* m_keyMapScroll = nullptr;
  GtkWidget* m_addButton = nullptr;
  GtkWidget* m_removeButton = nullptr;
  GtkWidget* m_resetMappingsButton = nullptr;
};
