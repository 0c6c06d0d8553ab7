/*
 * Checks the main menu mostly through the GMenu model that the controller publishes, which dump
 * and shownItems flatten to text lines, and reaches single items with item() and menu() where the
 * state behind a line matters. Tests that need the running program's menu start from
 * launchedMenu(); the start-up test constructs the controller alone, to see the state before
 * localisation. Each test holds its controller in a smart pointer, so the one instance behind
 * shared() ends with the test. The last test hangs the same model in a real GTK window and saves
 * pictures of it.
 */
#include "app/shell/HVCocoaMenuController.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/shell/MenuTesting_test.h"
#include "foundation/ZLog.h"
#include "support/GtkWindowTesting.h"

namespace {

using gtkwindowtest::savePicture;
using gtkwindowtest::spin;
using gtkwindowtest::spinUntil;
using menutest::dump;
using menutest::shownItems;

// As the program brings the menu up: the resource, then the delegate's
// localisation and the end of launching.
ZSmartPtr<HVCocoaMenuController> launchedMenu() {
  ZSmartPtr<HVCocoaMenuController> controller(new HVCocoaMenuController);
  // This does more than set texts: it ends in updateMenuItems, which takes the menu out of its
  // start-up state. Close, for example, shows no action before this call and "window.close" after
  // it.
  controller->localizeThis();
  controller->updateAppMenuLocalization();
  return controller;
}

TEST(HVCocoaMenuControllerTest, AfterLaunchTheApplicationAndHelpMenusShowTheirItems) {
  ZSmartPtr<HVCocoaMenuController> controller = launchedMenu();
  EXPECT_EQ(HVCocoaMenuController::shared(), controller.get());
  const std::vector<std::string> app = {
      "About Wendrow Client -> app.menuAction(101)",
      "Preferences... -> app.menuAction(103)",
      "Contact the Support team... -> app.menuAction(109)",
      "Services",
      "Hide Wendrow Client -> app.hide",
      "Hide others -> app.hideOthers",
      "Show all -> app.unhideAll",
      "Check for updates... -> app.menuAction(123)",
      "Quit Wendrow Client -> app.quit",
  };
  EXPECT_EQ(shownItems(controller, "Wendrow Client"), app);
  EXPECT_EQ(shownItems(controller, "Help"),
            std::vector<std::string>{"Wendrow Client Help -> app.showHelp"});
  // A line without an arrow is an item that is shown but insensitive, since dump leaves out the
  // action "menu.disabled". Import is therefore expected to be visible and not choosable, while
  // Close and Print carry their actions.
  const std::vector<std::string> file = {"Import", "Close -> window.close",
                                         "Print... -> win.print"};
  EXPECT_EQ(shownItems(controller, "File"), file);
  // No viewer window is key here, so both dynamic menus hold their placeholder, one disabled item.
  EXPECT_EQ(shownItems(controller, "View"), std::vector<std::string>{"No actions"});
  EXPECT_EQ(shownItems(controller, "Actions"), std::vector<std::string>{"No actions"});
  std::vector<std::string> top;
  dump(controller->menuModel(), top, "");
  std::vector<std::string> titles;
  // dump indents a submenu's items by two spaces, so the lines that do not start with two spaces
  // are the top-level titles.
  for (const std::string& line : top)
    if (line.rfind("  ", 0) != 0) titles.push_back(line);
  // Seven titles for eight positions: the Account menu is hidden, and hidden items are left out of
  // the model.
  const std::vector<std::string> expected = {"Wendrow Client >", "File >",   "Edit >", "View >",
                                             "Actions >",        "Window >", "Help >"};
  EXPECT_EQ(titles, expected);
  // Dropping the last reference destroys the controller, and shared() must then answer null
  // instead of the old pointer.
  controller = nullptr;
  EXPECT_EQ(HVCocoaMenuController::shared(), nullptr);
}

TEST(HVCocoaMenuControllerTest, TheStartUpStateDisablesPreferencesAndTheFileMenu) {
  ZSmartPtr<HVCocoaMenuController> controller(new HVCocoaMenuController);
  EXPECT_EQ(controller->item(HVCocoaMenuController::kApplicationMenu, 103)->action,
            HVMenuAction::kNone);
  EXPECT_FALSE(controller->menu(HVCocoaMenuController::kFileMenu)->enabled);
  EXPECT_TRUE(controller->menu(HVCocoaMenuController::kAccountMenu)->hidden);
  // Close keeps its state under a disabled File menu, which shows it insensitive.
  const std::vector<std::string> file = {"Import", "Close", "Print..."};
  EXPECT_EQ(shownItems(controller, "File"), file);
  // The search includes the arrow, so Preferences may be listed but must not carry an action.
  for (const std::string& line : shownItems(controller, "Wendrow Client"))
    EXPECT_EQ(line.find("Preferences... ->"), std::string::npos) << line;
}

TEST(HVCocoaMenuControllerTest, TheEnablingRule) {
  // The items below are local and belong to no menu, so each result depends only on the fields set
  // here: tag, target, present action and submenu.
  ZSmartPtr<HVCocoaMenuController> controller = launchedMenu();
  struct Case {
    const char* name;
    HVMenuItem item;
    HVMenuAction expected;
    bool logged;
  };
  // Tag 210 is enough for the close action; this item has no target set and still gets
  // kPerformClose.
  HVMenuItem close;
  close.tag = 210;
  HVMenuItem own;
  own.tag = 5;
  own.hasTarget = true;
  own.targetIsController = true;
  // A copy of the controller's own item with an action already set. Without the rule that a
  // present action is kept, it would end as kMenuAction like the item it was copied from.
  HVMenuItem withAction = own;
  withAction.action = HVMenuAction::kStandard;
  HVMenuItem parent;
  parent.hasSubmenu = true;
  parent.submenu.push_back(own);
  HVMenuItem emptyParent;
  emptyParent.hasSubmenu = true;
  // An item with a target that is not marked as the controller gets no action. With tag 7 this is
  // logged by title; the copy with tag 0 below is refused silently.
  HVMenuItem stranger;
  stranger.tag = 7;
  stranger.title = "Stranger";
  stranger.hasTarget = true;
  HVMenuItem untagged = stranger;
  untagged.tag = 0;
  Case cases[] = {
      {"close without action", close, HVMenuAction::kPerformClose, false},
      {"an action is kept", withAction, HVMenuAction::kStandard, false},
      {"the controller's item", own, HVMenuAction::kMenuAction, false},
      {"a submenu with items", parent, HVMenuAction::kSubmenuAction, false},
      {"an empty submenu", emptyParent, HVMenuAction::kNone, false},
      {"another target", stranger, HVMenuAction::kNone, true},
      {"another target, no tag", untagged, HVMenuAction::kNone, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that a message logged by an earlier case cannot count for
    // this one.
    ZLogCapture capture;
    controller->menuItemSetEnabled(&c.item, true);
    EXPECT_EQ(c.item.action, c.expected);
    EXPECT_EQ(capture.contains("unknown menu action [Stranger]."), c.logged);
    // Disabling clears the action whichever way it came about, including the kStandard one that
    // enabling had kept.
    controller->menuItemSetEnabled(&c.item, false);
    EXPECT_EQ(c.item.action, HVMenuAction::kNone);
  }
}

TEST(HVCocoaMenuControllerTest, LocalizingTwiceGivesTheSameMenu) {
  ZSmartPtr<HVCocoaMenuController> controller = launchedMenu();
  std::vector<std::string> once, twice;
  dump(controller->menuModel(), once, "");
  // The second pass starts from texts that are already localised, so it would show a title built
  // from its own earlier result or an item added twice.
  controller->localizeThis();
  dump(controller->menuModel(), twice, "");
  EXPECT_EQ(once, twice);
}

TEST(HVCocoaMenuControllerTest, RecentConnectionsAreEmptiedAndDisabled) {
  ZSmartPtr<HVCocoaMenuController> controller = launchedMenu();
  // The pointer is used again after the reload, so reloadRecentConnections has to change this item
  // in place and not replace it.
  HVMenuItem* recent = controller->item(HVCocoaMenuController::kFileMenu, 20000);
  EXPECT_TRUE(recent->hidden);
  // An empty submenu cannot be enabled, so one item is added first. The kSubmenuAction check then
  // proves that the later kNone comes from the reload.
  recent->submenu.push_back(HVMenuItem{});
  controller->menuItemSetEnabled(recent, true);
  EXPECT_EQ(recent->action, HVMenuAction::kSubmenuAction);
  controller->reloadRecentConnections();
  EXPECT_TRUE(recent->submenu.empty());
  EXPECT_EQ(recent->action, HVMenuAction::kNone);
}

// The menu bar in a real window on a private X server, and the application
// menu opened from it, written as PNGs for a person to look at.
TEST(HVCocoaMenuControllerTest, TheMenuBarInAWindow) {
  if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
      << "no X server or GTK: " << gtkwindowtest::displayLog();

  ZSmartPtr<HVCocoaMenuController> controller = launchedMenu();
  GSimpleActionGroup* group = g_simple_action_group_new();
  // Only these three actions exist in the group, so application items with other actions appear
  // insensitive in the pictures. menuAction must take an int32, because GTK enables an item only
  // when its target matches the action's parameter type.
  for (const char* name : {"menuAction", "quit", "hide"}) {
    GSimpleAction* action = g_simple_action_new(
        name, std::string(name) == "menuAction" ? G_VARIANT_TYPE_INT32 : nullptr);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
    g_object_unref(action);
  }
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 300);
  // The prefix "app" makes the group answer to the model's names, such as "app.quit", without a
  // GtkApplication.
  gtk_widget_insert_action_group(window, "app", G_ACTION_GROUP(group));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_popover_menu_bar_new_from_model(controller->menuModel());
  gtk_box_append(GTK_BOX(box), bar);
  gtk_window_set_child(GTK_WINDOW(window), box);
  // The application menu as the bar opens it.
  GMenuModel* appMenu = g_menu_model_get_item_link(controller->menuModel(), 0, G_MENU_LINK_SUBMENU);
  GtkWidget* popover = gtk_popover_menu_new_from_model(appMenu);
  // A popover parented by hand is not removed by the bar, so it is unparented below before the
  // window is destroyed.
  gtk_widget_set_parent(popover, bar);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), false);
  gtk_window_present(GTK_WINDOW(window));
  // A mapped widget may still have no size, so the wait also asks for a width before anything is
  // pictured.
  ASSERT_TRUE(
      spinUntil([&] { return gtk_widget_get_mapped(bar) && gtk_widget_get_width(bar) > 0; }));
  gtk_popover_popup(GTK_POPOVER(popover));
  ASSERT_TRUE(spinUntil(
      [&] { return gtk_widget_get_mapped(popover) && gtk_widget_get_height(popover) > 0; }));
  EXPECT_NE(savePicture(window, "main-menu-bar"), "");
  EXPECT_NE(savePicture(popover, "main-menu-application"), "");
  gtk_popover_popdown(GTK_POPOVER(popover));
  gtk_widget_unparent(popover);
  gtk_window_destroy(GTK_WINDOW(window));
  spin();
  // g_menu_model_get_item_link returned a reference that belongs to the caller.
  g_object_unref(appMenu);
  g_object_unref(group);
}

}  // namespace

// fontconfig's caches live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
