#include "ui/preferences_window/HVPreferencesWidgets.h"

#include "foundation/ZString.h"

namespace hvprefs {

GtkWidget* dropDown(const std::vector<std::string>& items) {
  GtkWidget* dropDown = gtk_drop_down_new(nullptr, nullptr);
  setDropDownItems(dropDown, items);
  return dropDown;
}

void setDropDownItems(GtkWidget* dropDown, const std::vector<std::string>& items) {
  GtkStringList* list = gtk_string_list_new(nullptr);
  for (const std::string& item : items) gtk_string_list_append(list, item.c_str());
  // The drop-down takes the list's reference.
  gtk_drop_down_set_model(GTK_DROP_DOWN(dropDown), G_LIST_MODEL(list));
  g_object_unref(list);
}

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
