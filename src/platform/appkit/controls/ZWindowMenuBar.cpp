#include "platform/appkit/controls/ZWindowMenuBar.h"

#include <gtk/gtk.h>

namespace {

constexpr char kApplicationKey[] = "wz-menu-bar-application";

// The bar keeps the last menu it had while the application has none (the
// bar takes no empty menu), hidden.
void update(GtkWidget* bar) {
  auto* application =
      static_cast<GtkApplication*>(g_object_get_data(G_OBJECT(bar), kApplicationKey));
  GMenuModel* model = gtk_application_get_menubar(application);
  if (model && gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)) != model)
    gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(bar), model);
  gboolean shellShows = FALSE;
  g_object_get(gtk_widget_get_settings(bar), "gtk-shell-shows-menubar", &shellShows, nullptr);
  gtk_widget_set_visible(bar, model && !shellShows);
}

void changed(GObject*, GParamSpec*, gpointer bar) { update(GTK_WIDGET(bar)); }

}  // namespace

GtkWidget* zWindowMenuBarNew() {
  GApplication* application = g_application_get_default();
  if (!application || !GTK_IS_APPLICATION(application)) return nullptr;
  GtkWidget* bar = GTK_WIDGET(g_object_new(GTK_TYPE_POPOVER_MENU_BAR, nullptr));
  gtk_widget_set_name(bar, "window-menu-bar");
  // A window that is not the application's has no "app" actions of its own;
  // the group holds the application as long as the bar lives.
  gtk_widget_insert_action_group(bar, "app", G_ACTION_GROUP(application));
  g_object_set_data(G_OBJECT(bar), kApplicationKey, application);
  // Both handlers go with the bar.
  g_signal_connect_object(application, "notify::menubar", G_CALLBACK(changed), bar,
                          GConnectFlags(0));
  g_signal_connect_object(gtk_widget_get_settings(bar), "notify::gtk-shell-shows-menubar",
                          G_CALLBACK(changed), bar, GConnectFlags(0));
  update(bar);
  return bar;
}

int zWindowMenuBarHeight(GtkWidget* bar) {
  if (!bar || !gtk_widget_get_visible(bar)) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
  return natural;
}
