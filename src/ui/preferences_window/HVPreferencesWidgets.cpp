/*
 * Builds the small GTK pieces the preferences code shares and turns key symbols and modifier masks
 * into display text. localModifierName and localShortcutText walk the same table, kLocalModifiers,
 * so one entry decides both the wording and the place of a modifier in a shortcut.
 * localShortcutText ends with keyName, which asks the shared keymap strings. No function here
 * keeps state between calls.
 */
#include "ui/preferences_window/HVPreferencesWidgets.h"

#include "foundation/ZString.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/keys/RFBKeymapStrings.h"

namespace {

const char kLocalKeyContext[] = "Preferences - key of the local keyboard";

struct LocalModifier {
  const char* name;
  // A mask that may hold several bits: with 8 | 16, either bit or both give a single "Super".
  uint32_t bits;
  const char* text;
};
// In the order the desktop writes them.
constexpr LocalModifier kLocalModifiers[] = {{"modifier_shift", 1, "Shift"},
                                             {"modifier_ctrl", 4, "Ctrl"},
                                             {"modifier_alt", 2, "Alt"},
                                             {"modifier_cmd", 8 | 16, "Super"}};

}  // namespace

namespace hvprefs {

// name stays null both when there is no shared table and when the table has no name for the
// symbol, so both cases end in the "Unknown (N)" text.
std::string keyName(uint32_t keysym) {
  ZSmartPtr<RFBKeymapStrings> names;
  RFBKeymapStrings::shared(names);
  ZSmartPtr<ZString> name;
  if (names) names->nameOfKeysym(name, keysym);
  return name ? name->stdString() : "Unknown (" + std::to_string(keysym) + ")";
}

// A name that is not in the table comes back unchanged and untranslated.
std::string localModifierName(const std::string& name) {
  for (const LocalModifier& modifier : kLocalModifiers)
    if (name == modifier.name) return hvdialog::uiText(modifier.text, kLocalKeyContext);
  return name;
}

std::string localShortcutText(uint32_t modifiers, uint32_t keysym) {
  std::string out;
  // Table order decides the output, not bit order: mask 6 (2 | 4) gives "Ctrl+Alt+". Bits outside
  // the table add nothing.
  for (const LocalModifier& modifier : kLocalModifiers)
    if (modifiers & modifier.bits) out += hvdialog::uiText(modifier.text, kLocalKeyContext) + "+";
  return out + keyName(keysym);
}

GtkWidget* dropDown(const std::vector<std::string>& items) {
  GtkWidget* dropDown = gtk_drop_down_new(nullptr, nullptr);
  setDropDownItems(dropDown, items);
  return dropDown;
}

// Replaces the whole model, so positions read earlier refer to the old items.
void setDropDownItems(GtkWidget* dropDown, const std::vector<std::string>& items) {
  GtkStringList* list = gtk_string_list_new(nullptr);
  for (const std::string& item : items) gtk_string_list_append(list, item.c_str());
  // The drop-down takes the list's reference.
  gtk_drop_down_set_model(GTK_DROP_DOWN(dropDown), G_LIST_MODEL(list));
  // The drop-down holds a reference of its own by now; without this release each refill would leak
  // a list.
  g_object_unref(list);
}

// The window is returned without being shown: the caller fills it and presents it.
GtkWindow* sheetWindow(GtkWindow* parent, const char* name) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_widget_set_name(GTK_WIDGET(window), name);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_modal(window, true);
  gtk_window_set_destroy_with_parent(window, true);
  gtk_window_set_resizable(window, false);
  return window;
}

GtkWidget* paddedBox(GtkOrientation orientation, int spacing, int margin) {
  GtkWidget* box = gtk_box_new(orientation, spacing);
  gtk_widget_set_margin_top(box, margin);
  gtk_widget_set_margin_bottom(box, margin);
  gtk_widget_set_margin_start(box, margin);
  gtk_widget_set_margin_end(box, margin);
  return box;
}

std::string text(const ZString* s) { return s ? s->stdString() : std::string(); }

}  // namespace hvprefs
