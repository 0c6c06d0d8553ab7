#include "ui/preferences_window/HVModMapEditor.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "ui/preferences_window/PreferencesTesting_test.h"

namespace {

using namespace prefstest;

class HVModMapEditorTest : public PreferencesTest {
 protected:
  // An editor on the profile's stored map with the flags, shown.
  ZSmartPtr<HVModMapEditor> open(const char* profile, bool mac, bool win) {
    ZSmartPtr<ZMutableDictionary> modifiers;
    m_mapper->modifiers(modifiers, str(profile));
    return openWith(modifiers, mac, win);
  }
  ZSmartPtr<HVModMapEditor> openWith(ZDictionary* map, bool mac, bool win) {
    ZSmartPtr<ZMutableDictionary> properties;
    ZMutableDictionary::dictionary(properties);
    properties->setObjectForKey(map, str("mapping"));
    ZSmartPtr<ZNumber> yes;
    ZNumber::numberWithBool(yes, true);
    if (mac) properties->setObjectForKey(yes, str("isMacServer"));
    if (win) properties->setObjectForKey(yes, str("isWinServer"));
    ZSmartPtr<HVModMapEditor> editor(new HVModMapEditor(properties, m_helper));
    m_code = -1;
    editor->beginSheet(m_parent, [this](int32_t code) { m_code = code; });
    EXPECT_TRUE(shown(editor->window()));
    return editor;
  }
  static std::string entries(ZDictionary* map) {
    ZSmartPtr<ZMutableArray> keys;
    map->allKeys(keys);
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < keys->count(); ++i) {
      auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
      ZSmartPtr<ZString> value;
      map->stringForKey(value, key);
      lines.push_back(text(key) + "=" + text(value));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + " ";
    return out;
  }
  std::string shownNames(HVModMapEditor* editor) {
    std::string out;
    for (int i = 0; i < HVModMapEditor::kSelectorCount; ++i) out += editor->selectedName(i) + " ";
    return out;
  }
  int32_t m_code = -1;
};

// The labels and the hint name this keyboard's keys as they are called
// here; the pop-ups keep the remote computer's names.
TEST_F(HVModMapEditorTest, LocalKeysCarryThisKeyboardsNames) {
  ZSmartPtr<HVModMapEditor> editor = open("macTEVO", true, false);
  const struct {
    int selector;
    const char* label;
    const char* remote;
  } rows[] = {{HVModMapEditor::kLeftCmd, "Left Super:", "\u2318 Cmd"},
              {HVModMapEditor::kRightCmd, "Right Super:", "None"},
              {HVModMapEditor::kLeftAlt, "Left Alt:", "\u2325 Alt"},
              {HVModMapEditor::kLeftCtrl, "Left Ctrl:", "\u2303 Ctrl"},
              {HVModMapEditor::kRightShift, "Right Shift:", "\u21E7 Shift"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    GtkWidget* selector = editor->selector(row.selector);
    // The label in front of the pop-up, in the grid's column before it.
    GtkWidget* grid = gtk_widget_get_parent(selector);
    int column = 0, line = 0;
    gtk_grid_query_child(GTK_GRID(grid), selector, &column, &line, nullptr, nullptr);
    GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), column - 1, line);
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), row.label);
    EXPECT_EQ(dropDownText(selector), row.remote);
  }
  // The hint's first label in the sheet.
  GtkWidget* hint = gtk_widget_get_first_child(gtk_window_get_child(editor->window()));
  ASSERT_TRUE(GTK_IS_LABEL(hint));
  const std::string text = gtk_label_get_text(GTK_LABEL(hint));
  EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
  EXPECT_NE(text.find("Super+Tab"), std::string::npos) << text;
  EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-modmap-editor-local-names"), "");
  editor->cancelAction();
}

// The default maps open on their own choices, and OK without a change
// gives back exactly the entries that are not a key's own modifier.
TEST_F(HVModMapEditorTest, DefaultMapsRoundTripUnchanged) {
  struct Case {
    const char* profile;
    bool mac, win;
    const char* shown;
    const char* result;
  } cases[] = {
      {"winTEVO", false, true,
       "modifier_win modifier_null modifier_alt modifier_null modifier_ctrl modifier_null "
       "modifier_shift modifier_shift ",
       "modifier_alt_right=modifier_null modifier_cmd=modifier_win "
       "modifier_cmd_right=modifier_null modifier_ctrl_right=modifier_null "},
      {"macTEVO", true, false,
       "modifier_cmd modifier_null modifier_alt modifier_null modifier_ctrl modifier_null "
       "modifier_shift modifier_shift ",
       "modifier_alt_right=modifier_null modifier_cmd_right=modifier_null "
       "modifier_ctrl_right=modifier_null "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ZSmartPtr<HVModMapEditor> editor = open(c.profile, c.mac, c.win);
    EXPECT_EQ(shownNames(editor), c.shown);
    editor->okAction();
    EXPECT_EQ(m_code, 0);
    ZSmartPtr<ZMutableDictionary> result;
    editor->mapping(result);
    EXPECT_EQ(entries(result), c.result);
  }
}

// Choosing Alt for left Command adds that entry; Cmd again removes it; for
// right Command, Cmd is its own modifier too.
TEST_F(HVModMapEditorTest, AKeyOnItsOwnModifierAddsNoEntry) {
  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  ZSmartPtr<HVModMapEditor> editor = openWith(empty, true, false);
  ASSERT_EQ(editor->choices(), (std::vector<std::string>{"modifier_cmd", "modifier_alt",
                                                         "modifier_ctrl", "modifier_shift",
                                                         "modifier_null"}));
  GtkWidget* leftCmd = editor->selector(HVModMapEditor::kLeftCmd);
  GtkWidget* rightCmd = editor->selector(HVModMapEditor::kRightCmd);
  // Chosen as a person does: the pop-up opened with a click, the next item
  // with the keys.
  ASSERT_TRUE(openDropDown(leftCmd));
  wztest::XdotoolInput input(display());
  ASSERT_TRUE(input.run({"key", "--delay", "60", "Down", "Return"}));
  ASSERT_TRUE(spinUntil([&] { return gtk_drop_down_get_selected(GTK_DROP_DOWN(leftCmd)) == 1; }));
  ASSERT_TRUE(dropDownSelect(rightCmd, 0));
  EXPECT_EQ(dropDownText(leftCmd), "\u2325 Alt");
  ZSmartPtr<ZMutableDictionary> result;
  editor->mapping(result);
  EXPECT_EQ(entries(result), "modifier_cmd=modifier_alt ");
  ASSERT_TRUE(dropDownSelect(leftCmd, 0));
  editor->mapping(result);
  EXPECT_EQ(entries(result), "");
  EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-modmap-editor"), "");
  editor->cancelAction();
  EXPECT_EQ(m_code, 1);
}

// A value the list does not offer (Win with only the Mac key) stays: it is
// shown as itself and OK gives it back, rather than the first item.
TEST_F(HVModMapEditorTest, AValueTheListDoesNotOfferIsKept) {
  ZSmartPtr<ZMutableDictionary> map;
  ZMutableDictionary::dictionary(map);
  map->setObjectForKey(str("modifier_win"), str("modifier_cmd"));
  ZSmartPtr<HVModMapEditor> editor = openWith(map, true, false);
  EXPECT_EQ(editor->indexForMapping("modifier_win"), -1);
  EXPECT_EQ(editor->selectedName(HVModMapEditor::kLeftCmd), "modifier_win");
  EXPECT_EQ(dropDownText(editor->selector(HVModMapEditor::kLeftCmd)), "Win");
  editor->okAction();
  ZSmartPtr<ZMutableDictionary> result;
  editor->mapping(result);
  EXPECT_EQ(entries(result), "modifier_cmd=modifier_win ");
}

TEST_F(HVModMapEditorTest, PositionsAndNamesOfTheChoices) {
  ZSmartPtr<ZMutableDictionary> empty;
  ZMutableDictionary::dictionary(empty);
  ZSmartPtr<HVModMapEditor> both = openWith(empty, true, true);
  EXPECT_EQ(both->indexForMapping("modifier_win"), 4);
  EXPECT_EQ(both->mappingForIndex(5), "modifier_null");
  EXPECT_EQ(both->mappingForIndex(9), "modifier_null");
  both->cancelAction();
  ZSmartPtr<HVModMapEditor> win = openWith(empty, false, true);
  EXPECT_EQ(win->choices().back(), "modifier_null");
  EXPECT_EQ(win->indexForMapping("modifier_cmd"), -1);
  win->cancelAction();
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
#endif
