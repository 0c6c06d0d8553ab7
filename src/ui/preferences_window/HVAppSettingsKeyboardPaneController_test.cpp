/*
 * Tests the keyboard pane against a real mapper in a live GTK window, driving it partly through
 * its methods and partly through simulated clicks and key presses. The fixture puts the pane's
 * view into the window, selects profile 0 and waits until the table is on screen before a test
 * body runs. The tests then compare what the pane shows with what the mapper holds, and check
 * which actions save. They count on the default mappings, so a change to the defaults' order or
 * number can break them.
 */
#include "ui/preferences_window/HVAppSettingsKeyboardPaneController.h"

#include "foundation/ZArray.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences_window/HVKeyMapEditor.h"
#include "ui/preferences_window/HVModMapEditor.h"
#include "ui/preferences_window/PreferencesTesting_test.h"

namespace {

using namespace prefstest;

class HVKeyboardPaneTest : public PreferencesTest {
 protected:
  // A fatal failure or skip in the base SetUp returns only from that function, so it is checked
  // here before the pane is built on members that may not be set. The wait at the end matters
  // because clicks and key presses need a mapped table.
  void SetUp() override {
    PreferencesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_pane = new HVAppSettingsKeyboardPaneController(m_mapper, m_helper);
    gtk_window_set_child(m_parent, m_pane->view());
    m_pane->setMappingProfile(0);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(m_pane->tableView()); }));
  }
  // Also runs after a skipped SetUp, hence the null check. The view leaves the window before the
  // pane is released, and the base tears down its own members last.
  void TearDown() override {
    if (m_parent) gtk_window_set_child(m_parent, nullptr);
    m_pane = nullptr;
    PreferencesTest::TearDown();
  }
  // Counts the mapper's rows after reopen() instead of asking the pane, so it checks the stored
  // profile and not the table. No array counts as 0 rows.
  uint64_t storedRows(const char* profile) {
    reopen();
    ZSmartPtr<ZMutableArray> shortcuts;
    m_mapper->shortcuts(shortcuts, str(profile));
    return shortcuts ? shortcuts->count() : 0;
  }
  ZSmartPtr<HVAppSettingsKeyboardPaneController> m_pane;
};

TEST_F(HVKeyboardPaneTest, ScreenSharingOffersOnlyRawKeysWithAllShortcuts) {
  // Index 7 is outside 0 to 4 and must change nothing, so it expects the "other" profile left by
  // the case before it. The order of the cases therefore matters.
  struct Case {
    int32_t index;
    const char* profile;
    bool smartAndRaw;
  } cases[] = {{0, "macTEVO", true}, {1, "macSS", false}, {2, "winTEVO", true},
               {3, "winRDP", true},  {4, "other", true},  {7, "other", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    m_pane->setMappingProfile(c.index);
    EXPECT_EQ(text(m_pane->keyboardProfile()), c.profile);
    EXPECT_EQ(gtk_widget_get_sensitive(find(m_pane->view(), "mode-0")), c.smartAndRaw);
    EXPECT_EQ(gtk_widget_get_sensitive(find(m_pane->view(), "mode-1")), c.smartAndRaw);
    EXPECT_TRUE(gtk_widget_get_sensitive(find(m_pane->view(), "mode-2")));
  }
  EXPECT_EQ(HVAppSettingsKeyboardPaneController::mappingProfileIndexForProfileName(str("x")), 0);
}

// A double click below the last row opens the editor for a new mapping;
// cancelling it and the modifier editor changes nothing, confirming the
// modifier editor saves once.
TEST_F(HVKeyboardPaneTest, EditorsChangeTheProfileOnlyWhenConfirmed) {
  const uint64_t rows = m_pane->numberOfRows();
  GtkWidget* table = m_pane->tableView();
  // Ten pixels above the table's bottom edge lies below the last row as long as the rows do not
  // fill the table; a click on a row would edit that mapping instead.
  ASSERT_TRUE(clickWidget(table, 2, gtk_widget_get_width(table) / 2.0, gtk_widget_get_height(table) - 10));
  ASSERT_TRUE(spinUntil([&] { return m_pane->keyMapEditor() != nullptr; }));
  HVKeyMapEditor* editor = m_pane->keyMapEditor();
  EXPECT_EQ(editor->mapping()->fromXKeysym, 0) << "a new mapping";
  // Counts from here to the end of the test. Both cancels must leave it at 0, so the 1 expected
  // later comes from okAction() alone.
  uitest::ChangeCounter changes;
  editor->cancelAction();
  EXPECT_EQ(m_pane->keyMapEditor(), nullptr);
  m_pane->modMappingsAction();
  ASSERT_TRUE(m_pane->modMapEditor());
  m_pane->modMapEditor()->cancelAction();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(m_pane->numberOfRows(), rows);

  m_pane->modMappingsAction();
  ASSERT_TRUE(dropDownSelect(m_pane->modMapEditor()->selector(HVModMapEditor::kRightShift), 4));
  m_pane->modMapEditor()->okAction();
  EXPECT_EQ(changes.count(), 1);

  // Double-clicking a row edits that row; confirming replaces it.
  m_pane->tableViewDoubleAction(0);
  ASSERT_TRUE(m_pane->keyMapEditor());
  // 0xFFC2 is the X keysym of F5 (F1 is 0xFFBE, plus 4), which is why the remote text must contain
  // "F5" afterwards.
  m_pane->keyMapEditor()->keyBoxKeyDown(true, 0xFFC2);
  g_signal_emit_by_name(m_pane->keyMapEditor()->okButton(), "clicked");
  EXPECT_EQ(m_pane->numberOfRows(), rows);
  ZSmartPtr<ZString> remote;
  m_pane->objectValue(remote, "ServerString", 0);
  EXPECT_NE(text(remote).find("F5"), std::string::npos) << text(remote);
  EXPECT_EQ(m_pane->selectedRow(), -1);
}

// Delete on the table removes the selected row and saves; with no row
// selected it removes nothing.
// The Local column names this keyboard's keys as they are called here
// (Super, Alt, Ctrl, Shift); the Remote column keeps the remote side's
// names: symbols for a Mac, words for a PC.
TEST_F(HVKeyboardPaneTest, LocalShortcutsCarryThisKeyboardsNames) {
  struct Case {
    int32_t index;
    uint64_t row;
    const char* local;
    const char* remote;
  } cases[] = {{0, 0, "Alt+Super+Tab", "\u2318Tab"},
               {0, 1, "Alt+Super+Space", "\u2318Space"},
               {2, 0, "Super+A", "Ctrl A"},
               {2, 5, "Shift+Super+Z", "Ctrl Y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.row));
    m_pane->setMappingProfile(c.index);
    ZSmartPtr<ZString> local, remote;
    m_pane->objectValue(local, "ClientString", c.row);
    m_pane->objectValue(remote, "ServerString", c.row);
    EXPECT_EQ(text(local), c.local);
    EXPECT_EQ(text(remote), c.remote);
  }
  // Back to the profile that SetUp chose, so the picture shows the Mac mappings.
  m_pane->setMappingProfile(0);
  EXPECT_NE(savePicture(GTK_WIDGET(m_parent), "wz-keyboard-pane-local-names"), "");
}

TEST_F(HVKeyboardPaneTest, DeleteRemovesTheSelectedRow) {
  const uint64_t rows = m_pane->numberOfRows();
  ASSERT_GE(rows, 2u);
  gtk_widget_grab_focus(m_pane->tableView());
  ASSERT_TRUE(pressKeys(m_parent, "Delete"));
  // Nothing is expected to happen, so there is no condition to wait for: pending events are run
  // once and the count must be unchanged.
  spin();
  EXPECT_EQ(m_pane->numberOfRows(), rows);
  m_pane->selectRow(1);
  gtk_widget_grab_focus(m_pane->tableView());
  EXPECT_TRUE(gtk_widget_get_sensitive(find(m_pane->view(), "remove-mapping")));
  EXPECT_NE(savePicture(GTK_WIDGET(m_parent), "wz-keyboard-pane-selected"), "");
  ASSERT_TRUE(pressKeys(m_parent, "Delete"));
  ASSERT_TRUE(spinUntil([&] { return m_pane->numberOfRows() == rows - 1; }));
  EXPECT_EQ(m_pane->selectedRow(), -1);
  EXPECT_FALSE(gtk_widget_get_sensitive(find(m_pane->view(), "remove-mapping")));
  // Comes last because storedRows() reopens the store; the checks before it look at the pane as
  // the key press left it.
  EXPECT_EQ(storedRows("macTEVO"), rows - 1);
}

}  // namespace
