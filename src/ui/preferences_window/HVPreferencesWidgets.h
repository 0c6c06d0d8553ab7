// Small GTK helpers shared by the preferences window, its pane and its
// editors. Included only by this folder's .cpp files, so GTK's headers stay
// out of every other header.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

class ZString;

namespace hvprefs {

// A drop-down of the texts; the selected item is its position.
GtkWidget* dropDown(const std::vector<std::string>& items);
void setDropDownItems(GtkWidget* dropDown, const std::vector<std::string>& items);
// A modal window, transient for the parent, that stands for a sheet.
GtkWindow* sheetWindow(GtkWindow* parent, const char* name);
// A box with the usual margins on every side.
GtkWidget* paddedBox(GtkOrientation orientation, int spacing, int margin);
// Connects the button's "clicked" to the owner's method.
template <class T, void (T::*Method)()>
void onClicked(GtkWidget* button, T* owner) {
  g_signal_connect_swapped(button, "clicked",
                           G_CALLBACK(+[](gpointer self) { (static_cast<T*>(self)->*Method)(); }),
                           owner);
}
std::string text(const ZString* s);

// The display name of a key symbol, "Unknown (N)" for one without.
std::string keyName(uint32_t keysym);
// The keys of this computer's keyboard go by the names they have here,
// whatever the remote side calls them: a profile modifier's local name
// ("Super" for modifier_cmd, "Alt" for modifier_alt), localised.
std::string localModifierName(const std::string& name);
// A shortcut of this keyboard as the desktop writes one: the modifier
// mask (1 Shift, 2 Alt, 4 Ctrl, 8 and 16 Super) in the order Shift, Ctrl,
// Alt, Super, then the key, joined with "+" ("Alt+Super+Enter").
std::string localShortcutText(uint32_t modifiers, uint32_t keysym);

}  // namespace hvprefs
