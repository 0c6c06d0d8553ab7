// Small GTK helpers shared by the preferences window, its pane and its
// editors. Included only by this folder's .cpp files, so GTK's headers stay
// out of every other header.
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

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

}  // namespace hvprefs
