// The window's menu bar on a real X display: its menus opened and their
// items chosen with clicks through xdotool, as a person does.
#include "platform/appkit/controls/ZWindowMenuBar.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/appkit/controls/ControlsTesting_test.h"

namespace {

// The menu item (a button in an open menu) that shows the text, or null.
GtkWidget* menuItemShowing(GtkWidget* root, const std::string& text) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(child), "text") &&
        gtk_widget_get_mapped(child)) {
      char* shown = nullptr;
      g_object_get(child, "text", &shown, nullptr);
      const bool same = shown && text == shown;
      g_free(shown);
      if (same) return child;
    }
    if (GtkWidget* found = menuItemShowing(child, text)) return found;
  }
  return nullptr;
}

// The bar's top-level entry titled so, or null.
GtkWidget* topLevelEntry(GtkWidget* bar, const std::string& title) {
  for (GtkWidget* entry = gtk_widget_get_first_child(bar); entry;
       entry = gtk_widget_get_next_sibling(entry)) {
    for (GtkWidget* child = gtk_widget_get_first_child(entry); child;
         child = gtk_widget_get_next_sibling(child))
      if (GTK_IS_LABEL(child) && title == gtk_label_get_text(GTK_LABEL(child))) return entry;
  }
  return nullptr;
}

class ZWindowMenuBarTest : public controlstest::DisplayTest {
 public:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_application =
        gtk_application_new("com.halvane.WindowMenuBarTest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(m_application), nullptr, nullptr));
    g_application_set_default(G_APPLICATION(m_application));
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       ++*static_cast<int*>(data);
                     }),
                     &m_quits);
    g_action_map_add_action(G_ACTION_MAP(m_application), G_ACTION(quit));
    g_object_unref(quit);

    m_menu = g_menu_new();
    GMenu* program = g_menu_new();
    g_menu_append(program, "Quit", "app.quit");
    g_menu_append_submenu(m_menu, "Program", G_MENU_MODEL(program));
    g_object_unref(program);
    GMenu* window = g_menu_new();
    g_menu_append(window, "Close", "window.close");
    g_menu_append_submenu(m_menu, "Window", G_MENU_MODEL(window));
    g_object_unref(window);
  }

  void TearDown() override {
    if (m_window) gtk_window_destroy(m_window);
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-shell-shows-menubar", FALSE, nullptr);
    if (m_application) {
      g_application_set_default(nullptr);
      g_object_unref(m_application);
    }
    if (m_menu) g_object_unref(m_menu);
  }

  // A window that is not the application's, the bar above a label.
  GtkWidget* showBar() {
    GtkWidget* bar = zWindowMenuBarNew();
    EXPECT_TRUE(bar);
    if (!bar) return nullptr;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), gtk_label_new("content"));
    m_window = show(box, 320, 160, "menu bar");
    return bar;
  }

  // Opens the top-level menu and clicks its item.
  bool choose(GtkWidget* bar, const std::string& menu, const std::string& item) {
    GtkWidget* entry = topLevelEntry(bar, menu);
    if (!entry || !gtkwindowtest::clickWidget(entry)) return false;
    GtkWidget* button = nullptr;
    if (!gtkwindowtest::spinUntil([&] { return (button = menuItemShowing(entry, item)); }, 5))
      return false;
    return gtkwindowtest::clickWidget(button);
  }

  GtkApplication* m_application = nullptr;
  GMenu* m_menu = nullptr;
  GtkWindow* m_window = nullptr;
  int m_quits = 0;
};

// Chosen in a window that is not the application's, the application's own
// items reach the application and the window's items the window.
TEST_F(ZWindowMenuBarTest, ItsItemsReachTheApplicationAndTheWindow) {
  gtk_application_set_menubar(m_application, G_MENU_MODEL(m_menu));
  GtkWidget* bar = showBar();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(gtk_widget_get_visible(bar));
  EXPECT_GT(zWindowMenuBarHeight(bar), 0);
  EXPECT_FALSE(gtkwindowtest::savePicture(GTK_WIDGET(m_window), "wz-window-menu-bar").empty());

  ASSERT_TRUE(choose(bar, "Program", "Quit"));
  EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return m_quits == 1; }, 5));

  bool closeAsked = false;
  g_signal_connect(m_window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                     return TRUE;
                   }),
                   &closeAsked);
  ASSERT_TRUE(choose(bar, "Window", "Close"));
  EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return closeAsked; }, 5));
  EXPECT_EQ(m_quits, 1);
}

// Shown only while the application has a menu bar and the desktop does not
// show it; it takes no room while hidden.
TEST_F(ZWindowMenuBarTest, ItShowsOnlyWhereTheDesktopDoesNot) {
  GtkWidget* bar = showBar();
  ASSERT_TRUE(bar);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  EXPECT_EQ(zWindowMenuBarHeight(bar), 0);

  gtk_application_set_menubar(m_application, G_MENU_MODEL(m_menu));
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  EXPECT_EQ(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)), G_MENU_MODEL(m_menu));
  EXPECT_GT(zWindowMenuBarHeight(bar), 0);

  GtkSettings* settings = gtk_widget_get_settings(bar);
  g_object_set(settings, "gtk-shell-shows-menubar", TRUE, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  EXPECT_EQ(zWindowMenuBarHeight(bar), 0);
  g_object_set(settings, "gtk-shell-shows-menubar", FALSE, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(bar));

  gtk_application_set_menubar(m_application, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
}

// A bar outlives nothing it follows: the settings' changes after it is
// gone reach no one.
TEST_F(ZWindowMenuBarTest, AGoneBarNoLongerFollowsTheDesktop) {
  gtk_application_set_menubar(m_application, G_MENU_MODEL(m_menu));
  GtkWidget* bar = showBar();
  ASSERT_TRUE(bar);
  gtk_window_destroy(m_window);
  m_window = nullptr;
  g_object_set(gtk_settings_get_default(), "gtk-shell-shows-menubar", TRUE, nullptr);
  gtk_application_set_menubar(m_application, nullptr);
}

TEST_F(ZWindowMenuBarTest, WithoutAnApplicationThereIsNoBar) {
  g_application_set_default(nullptr);
  EXPECT_EQ(zWindowMenuBarNew(), nullptr);
}

}  // namespace
