// The application's main menu: the eight top-level menus (application,
// File, Edit, View, Actions, Window, Account, Help) with their items found
// by position and tag, each item's user-interface text, which items this
// client hides, and which are enabled. An item is enabled by giving it an
// action and disabled by taking its action away; an item dispatched by tag
// has the controller as target and the action "menuAction". The menu is
// shown as a GMenu model (the application's menu bar) that the controller
// keeps in step with every change: hidden items are left out, an item
// without action shows insensitive (its action in the model is
// "menu.disabled", which nothing offers), a disabled top-level menu shows
// all its items insensitive. Action names in the model: "app.menuAction" with
// the tag as an int32 target, "window.close", and the standard actions of
// the Edit, Window and application items. Logs under "Menu".
//
// Its working side: items chosen through the application's "app.menuAction"
// action (an int32 tag) go to the action codes, except the key window's
// toolbar and title items; "app.displaySelectorAction" selects a remote
// display. The View and Actions menus are the key viewer's own while it is
// key and placeholders otherwise, and the Window menu's toolbar and title
// items follow the key window.
//
// One controller exists per process; shared() reaches it while it lives.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ports/HVMenuItem.h"
#include "foundation/ZObject.h"

typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;
typedef struct _GtkApplication GtkApplication;
class MHVMenuWindow;

class HVCocoaMenuController : public ZObject {
  Z_DECLARE_CLASS(HVCocoaMenuController, ZObject)

 public:
  enum Position : int {
    kApplicationMenu = 0,
    kFileMenu,
    kEditMenu,
    kViewMenu,
    kActionsMenu,
    kWindowMenu,
    kAccountMenu,
    kHelpMenu,
  };

  // Loads the menu resource, then sets the start-up state (awakeFromNib).
  HVCocoaMenuController();
  ~HVCocoaMenuController() override;
  // The living controller, or null.
  static HVCocoaMenuController* shared();

  // ---- Start-up and texts ----
  void awakeFromNib();
  // Every item's text, the top-level titles included; then updateMenuItems.
  void localizeThis();
  // The texts of Hide (105) and Quit (108).
  void updateAppMenuLocalization();

  // ---- Enabling ----
  void disableMenuItems(bool all);
  void enableMenuItems();
  void updateMenuItems();
  void menuItemSetEnabled(HVMenuItem* item, bool enabled);
  // Item 20000 gets a new empty submenu and is disabled.
  void reloadRecentConnections();
  // The View and Actions menus become placeholders with one disabled item.
  void clearDynamicMenus();

  // ---- Choosing items ----
  // The key window's toolbar and title for tags 571 to 575; any other tag
  // goes to the action codes.
  void menuAction(int32_t tag);
  // Selects the remote display numbered by the tag from 550.
  void displaySelectorAction(int32_t tag);
  void openHelpPage();
  void openFacebookPage();
  void openTwitterPage();

  // ---- Dynamic menus ----
  // A viewer's View menu (with "Enter Full Screen" added) and Actions menu.
  void setViewMenu(std::vector<HVMenuItem> items);
  void setActionsMenu(std::vector<HVMenuItem> items);
  // The Window menu's toolbar and title items for the window (null: none).
  void updateWindowControls(MHVMenuWindow* window);

  // ---- What the controller observes ----
  void appLaunched();
  void windowDidBecomeKey(MHVMenuWindow* window);
  // Puts the placeholders back, unless a pop-up menu's window resigned.
  void windowDidResignKey(MHVMenuWindow* window);
  void menuDidBeginTracking();
  // The window that became key last and has not resigned, or null.
  MHVMenuWindow* keyWindow() const { return m_keyWindow; }

  // ---- Help search ----
  // Always the one result: the search text itself.
  std::vector<std::string> searchForItems(const std::string& searchText, int resultLimit);
  std::vector<std::string> localizedTitlesForItem(const std::string& item);
  // Searches the online help for the item's text.
  void performActionForItem(const std::string& item);

  // ---- The application ----
  // Offers "app.menuAction", "app.displaySelectorAction", "app.showHelp"
  // and "app.toggleFullScreen" (for the active window) on the application,
  // follows its active window as the key window and localizes the
  // application menu when the application activates; all of it ends with
  // the controller.
  void attachToApplication(GtkApplication* application);

  // ---- The menu ----
  // The top-level menu's own item at the position, or null.
  HVMenuItem* menu(int position);
  // The first item with the tag in the top-level menu (searching its
  // submenus too), or null.
  HVMenuItem* item(int position, int32_t tag);
  // The model shown as the menu bar; the same object for the controller's
  // life, refilled on every change.
  GMenuModel* menuModel() const;

 private:
  void loadResource();
  // Refills the model from the items.
  void refresh();

  void installDynamicMenu(int position, const char* title, const char* context,
                          std::vector<HVMenuItem> items);
  void activeWindowChanged();

  std::vector<HVMenuItem> m_menu;
  GMenu* m_model = nullptr;
  ZSmartPtr<MHVMenuWindow> m_keyWindow;
  GtkApplication* m_application = nullptr;
};
