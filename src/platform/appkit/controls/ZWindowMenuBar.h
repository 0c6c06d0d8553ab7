// The application's menu bar inside a window, for desktops that do not show
// it themselves (GtkSettings' "gtk-shell-shows-menubar" false: openbox,
// GNOME and most X11 desktops). It is what a GtkApplicationWindow's
// "show-menubar" does, for windows that are not application windows too.
//
// The bar shows the default GtkApplication's "menubar" model and follows
// it when the application's menu bar changes; it is shown only while the
// application has a menu bar and the desktop does not show it. Its items'
// "app." actions reach the application also from a window that does not
// belong to it. The bar is an ordinary widget: the caller places it at the
// top of the window's content and owns it like any child.
//
// Threading: main thread only.
#pragma once

typedef struct _GtkWidget GtkWidget;

// A new menu bar (a floating reference), or null when there is no default
// GtkApplication.
GtkWidget* zWindowMenuBarNew();

// The height the bar takes in its window: 0 while it is hidden (or null).
int zWindowMenuBarHeight(GtkWidget* bar);
