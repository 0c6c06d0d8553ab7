/*
 * Keeps the main menu as a tree of HVMenuItem values and renders it into one GMenu for GTK.
 * Methods find items by menu position and tag, change them in the tree, then have refresh rebuild
 * the GMenu; a change without a refresh stays unseen. Items dispatched by tag come back through
 * GActions on the application and go to the key window or to HVActionsController. The active
 * window decides the toolbar and title entries, while the View and Actions menus are handed in
 * from outside. The tree must be loaded before other methods use it.
 */
#include "app/shell/HVCocoaMenuController.h"

#include <gtk/gtk.h>

#include "app/actions/HVActionsController.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "platform/appkit/HVMenuWindow.h"

Z_CLASS_NAME_DEF(HVCocoaMenuController);

namespace {

const char kTag[] = "Menu";
const char kProductName[] = "Wendrow Client";
// An action no widget offers: its items show insensitive.
const char kDisabledAction[] = "menu.disabled";
HVCocoaMenuController* gShared = nullptr;
const char kViewMenuContext[] = "[Mac] Main Menu - view menu title";
const char kActionsMenuContext[] = "[Mac] Main Menu - actions menu title";
const char kShowTitleSetting[] = "mac.showMainWindowTitle";

// Leaves the action at the item's default. "Close" (210) is built this way and gets its action
// later, when menuItemSetEnabled recognises its tag.
HVMenuItem entry(int32_t tag, const char* title, int section = 0) {
  HVMenuItem item;
  item.tag = tag;
  item.title = title;
  item.section = section;
  return item;
}

// An item the controller dispatches by its tag.
HVMenuItem command(int32_t tag, const char* title, int section = 0) {
  HVMenuItem item = entry(tag, title, section);
  item.action = HVMenuAction::kMenuAction;
  item.hasTarget = true;
  // Outlasts a disable: menuItemSetEnabled drops the action to kNone and reads this flag to know
  // that kMenuAction is the one to put back.
  item.targetIsController = true;
  return item;
}

// An item with a standard action of the toolkit or the application.
HVMenuItem standard(int32_t tag, const char* title, const char* action, int section = 0) {
  HVMenuItem item = entry(tag, title, section);
  item.action = HVMenuAction::kStandard;
  item.standardAction = action;
  return item;
}

HVMenuItem topLevel(const char* title, std::vector<HVMenuItem> items) {
  HVMenuItem item = entry(0, title);
  item.hasSubmenu = true;
  item.submenu = std::move(items);
  return item;
}

HVMenuItem withSubmenu(HVMenuItem item, std::vector<HVMenuItem> items) {
  item.hasSubmenu = true;
  item.submenu = std::move(items);
  return item;
}

// Depth-first search, parent before children, first match wins. It reaches nested entries such as
// 571 inside the Toolbar submenu. The pointer refers into the vector and dies when that vector is
// reassigned or resized.
HVMenuItem* findTag(std::vector<HVMenuItem>& items, int32_t tag) {
  for (HVMenuItem& item : items) {
    if (item.tag == tag) return &item;
    if (HVMenuItem* inner = findTag(item.submenu, tag)) return inner;
  }
  return nullptr;
}

// The English text is both the lookup key and the fallback when the lookup yields no string.
std::string text(const char* english, const char* context) {
  ZSmartPtr<ZString> out;
  localizedString(out, english, context);
  return out ? out->stdString() : english;
}

// The looked-up text with "%@" replaced by the argument.
std::string formatted(const char* english, const char* context, const char* argument) {
  ZSmartPtr<ZString> format, value, out;
  localizedString(format, english, context);
  ZString::stringWithUTF8String(value, argument);
  ZString::stringWithFormat(out, format, value.get());
  return out ? out->stdString() : english;
}

// Menu labels read "_" as a mnemonic mark.
std::string label(const std::string& title) {
  std::string out;
  for (char c : title) {
    // Doubling the character makes GTK show it literally: "a_b" becomes "a__b" and reads "a_b" on
    // screen.
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

bool hasVisibleItem(const std::vector<HVMenuItem>& items) {
  for (const HVMenuItem& item : items)
    if (!item.hidden) return true;
  return false;
}

// Declared ahead because appendItem and fill call each other, one level of submenu at a time.
void fill(GMenu* menu, const std::vector<HVMenuItem>& items, bool sensitive);

// One item as the model shows it; the action only when the item and its
// menu are enabled.
void appendItem(GMenu* section, const HVMenuItem& item, bool sensitive) {
  // A disabled menu passes false down, so its items show insensitive whatever their own flags say.
  sensitive = sensitive && item.enabled;
  const std::string shown = label(item.title);
  // A submenu opens only if it has its action, is enabled and has something visible directly
  // inside. Otherwise the item falls through to a plain insensitive row, which is how an empty
  // "Recent connections" would appear.
  if (item.action == HVMenuAction::kSubmenuAction && sensitive && hasVisibleItem(item.submenu)) {
    GMenu* submenu = g_menu_new();
    fill(submenu, item.submenu, true);
    g_menu_append_submenu(section, shown.c_str(), G_MENU_MODEL(submenu));
    // The parent menu took its own reference when the submenu was appended, so the one from
    // g_menu_new is given back here. The same holds for each section and item below.
    g_object_unref(submenu);
    return;
  }
  GMenuItem* entry = g_menu_item_new(shown.c_str(), nullptr);
  if (!item.accel.empty()) g_menu_item_set_attribute(entry, "accel", "s", item.accel.c_str());
  // An item without an action would show as if it could be chosen.
  g_menu_item_set_action_and_target_value(entry, kDisabledAction, nullptr);
  if (sensitive) {
    switch (item.action) {
      case HVMenuAction::kMenuAction:
        // The int32 target must match the parameter type that attachToApplication gives the
        // action, or GTK treats the item as unusable. The new variant is floating and the menu
        // item takes it over, so it needs no unref.
        g_menu_item_set_action_and_target_value(entry, "app.menuAction",
                                                g_variant_new_int32(item.tag));
        break;
      case HVMenuAction::kPerformClose:
        g_menu_item_set_action_and_target_value(entry, "window.close", nullptr);
        break;
      case HVMenuAction::kStandard:
        g_menu_item_set_action_and_target_value(entry, item.standardAction.c_str(), nullptr);
        break;
      case HVMenuAction::kDisplaySelector:
        g_menu_item_set_action_and_target_value(entry, "app.displaySelectorAction",
                                                g_variant_new_int32(item.tag));
        break;
      // Both keep the disabled action set above. A submenu item gets this far when it is sensitive
      // but has no visible child.
      case HVMenuAction::kNone:
      case HVMenuAction::kSubmenuAction:
        break;
    }
  }
  g_menu_append_item(section, entry);
  g_object_unref(entry);
}

// Starts a new section whenever the section number differs from that of the previous visible item,
// so items of a group must stand next to each other; nothing is sorted. The application menu's
// numbers 0, 0, 1, 1, 2, 3, 3, 3, 4, 5 give six sections, between which GTK draws separators.
void fill(GMenu* menu, const std::vector<HVMenuItem>& items, bool sensitive) {
  GMenu* section = nullptr;
  int current = -1;
  for (const HVMenuItem& item : items) {
    // Skipped before the section number is looked at, so a group whose items are all hidden leaves
    // no empty section behind.
    if (item.hidden) continue;
    if (!section || item.section != current) {
      if (section) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
      }
      section = g_menu_new();
      current = item.section;
    }
    appendItem(section, item, sensitive);
  }
  // The loop appends a section when the next one begins, so the last one is still pending here.
  // With no visible item there is none.
  if (section) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
}

}  // namespace

HVCocoaMenuController::HVCocoaMenuController() {
  // The order matters: awakeFromNib ends in refresh, which needs the model, and it dereferences
  // items that loadResource has to create first.
  m_model = g_menu_new();
  gShared = this;
  loadResource();
  awakeFromNib();
}

HVCocoaMenuController::~HVCocoaMenuController() {
  // A controller built later has replaced the pointer and must stay shared, so it is cleared only
  // by the one it names.
  if (gShared == this) gShared = nullptr;
  if (m_application) {
    // The callbacks carry this controller as a raw pointer, so they are cut off before it goes
    // away. The names below have to match the actions that attachToApplication adds.
    g_signal_handlers_disconnect_by_data(m_application, this);
    for (const char* name :
         {"menuAction", "displaySelectorAction", "showHelp", "toggleFullScreen"}) {
      // Whoever still holds the action must not reach this controller.
      if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(m_application), name))
        g_signal_handlers_disconnect_by_data(action, this);
      g_action_map_remove_action(G_ACTION_MAP(m_application), name);
    }
    g_object_unref(m_application);
  }
  g_object_unref(m_model);
}

HVCocoaMenuController* HVCocoaMenuController::shared() {
  ZAssertMainThread();
  return gShared;
}

GMenuModel* HVCocoaMenuController::menuModel() const {
  ZAssertMainThread();
  return G_MENU_MODEL(m_model);
}

// Positions follow the order of the list in loadResource. The pointer refers into m_menu and is
// valid until that vector is reassigned; a position out of range gives null.
HVMenuItem* HVCocoaMenuController::menu(int position) {
  ZAssertMainThread();
  if (position < 0 || static_cast<size_t>(position) >= m_menu.size()) return nullptr;
  return &m_menu[static_cast<size_t>(position)];
}

// The search stays inside one top-level menu because tags repeat between menus: Window and Help
// both use 1, 2 and 3. An unknown position or tag gives null.
HVMenuItem* HVCocoaMenuController::item(int position, int32_t tag) {
  ZAssertMainThread();
  HVMenuItem* top = menu(position);
  return top ? findTag(top->submenu, tag) : nullptr;
}

// The menu as its resource gives it, in English; the texts are set again
// by localizeThis.
void HVCocoaMenuController::loadResource() {
  HVMenuItem recent = withSubmenu(entry(20000, "Recent connections", 1), {});
  HVMenuItem newConnection =
      withSubmenu(entry(200, "New connection"),
                  {command(251, "VNC..."), command(252, "RDP..."), command(253, "TEVO...")});
  HVMenuItem import = withSubmenu(
      entry(205, "Import", 1),
      {command(206, "Import .rdp or .vncloc..."), command(220, "Import legacy storage")});
  HVMenuItem services = withSubmenu(entry(104, "Services", 2), {});
  HVMenuItem toolbar = withSubmenu(entry(5667, "Toolbar", 1),
                                   {command(571, "Show toolbar"), command(572, "Hide toolbar"),
                                    command(575, "Customize toolbar...")});
  // Set here because no call passes this item through menuItemSetEnabled, which gives "New
  // connection" and "Import" the same action when the File menu is enabled.
  toolbar.action = HVMenuAction::kSubmenuAction;
  // The order fixes the positions: localizeThis expects "File" at 1 through "Help" at 7. Many
  // callers dereference a looked-up tag without a check, so removing or retagging an entry means
  // changing them too.
  m_menu = {
      topLevel(kProductName,
               {command(101, "About"), command(102, "Send feedback..."),
                command(103, "Preferences...", 1), command(109, "Contact the Support team...", 1),
                services, standard(105, "Hide", "app.hide", 3),
                standard(106, "Hide others", "app.hideOthers", 3),
                standard(107, "Show all", "app.unhideAll", 3),
                command(123, "Check for updates...", 4), standard(108, "Quit", "app.quit", 5)}),
      topLevel("File",
               {newConnection, command(202, "New scanner"), command(203, "New group..."), recent,
                import, entry(210, "Close", 2), standard(211, "Print...", "win.print", 2),
                command(260, "Play recording...", 3)}),
      topLevel(
          "Edit",
          {standard(321, "Undo", "text.undo"), standard(322, "Redo", "text.redo"),
           standard(301, "Cut", "clipboard.cut", 1), standard(302, "Copy", "clipboard.copy", 1),
           standard(303, "Paste", "clipboard.paste", 1),
           standard(304, "Delete", "selection.delete", 1),
           standard(305, "Select all", "selection.select-all", 1), entry(306, "Rename group", 2),
           entry(307, "Edit computer...", 2), entry(308, "Rename computer", 2)}),
      topLevel("View", {}),
      topLevel("Actions", {}),
      topLevel(
          "Window",
          {standard(1, "Minimize", "window.minimize"),
           standard(2, "Zoom", "window.toggle-maximized"), command(573, "Show window title", 1),
           command(574, "Hide window title", 1), toolbar, command(412, "Computer list", 2),
           command(411, "File transfer", 2), command(425, "Chat", 2),
           standard(3, "Bring all to front", "app.arrangeInFront", 3)}),
      topLevel("Account", {command(111, "Log in"), command(112, "Log out"),
                           command(113, "Open the management console")}),
      topLevel("Help", {standard(1, "Help", "app.showHelp"), command(2, "Like on Facebook"),
                        command(3, "Follow")}),
  };
}

void HVCocoaMenuController::awakeFromNib() {
  ZAssertMainThread();
  // The menu starts out restricted, with File, View and Actions insensitive, until localizeThis
  // ends in updateMenuItems and enables them.
  disableMenuItems(true);
  // No window is key yet.
  updateWindowControls(nullptr);
}

void HVCocoaMenuController::localizeThis() {
  ZAssertMainThread();
  static const char kTopContext[] = "[Mac] Main Menu - menu";
  static const char* const kTopTitles[] = {"File",   "Edit",    "View", "Actions",
                                           "Window", "Account", "Help"};
  // Entry i belongs to menu position i + 1, so "File" (0) goes to position 1 and "Help" (6) to 7.
  // Position 0 carries the product name, which is not looked up.
  for (int i = 0; i < 7; ++i)
    m_menu[static_cast<size_t>(i + 1)].title = text(kTopTitles[i], kTopContext);

  struct Text {
    int position;
    int32_t tag;
    const char* english;
    const char* context;
  };
  static const char kApp[] = "[Mac] Main Menu - app menuitem";
  static const char kFile[] = "[Mac] Main Menu - file menuitem";
  static const char kEdit[] = "[Mac] Main Menu - edit menuitem";
  static const char kWindow[] = "[Mac] Main Menu - window menuitem";
  static const char kCloud[] = "[Mac] Main Menu - cloud menuitem";
  // Pairs each item with its lookup key and context. A pair with no item in the tree is skipped by
  // the loop below. Titles that contain the product name are not listed, since they need
  // formatting.
  static const Text kTexts[] = {
      {kApplicationMenu, 102, "Send feedback...", kApp},
      {kApplicationMenu, 103, "Preferences...", kApp},
      {kApplicationMenu, 109, "Contact the Support team...", kApp},
      {kApplicationMenu, 104, "Services", kApp},
      {kApplicationMenu, 106, "Hide others", kApp},
      {kApplicationMenu, 107, "Show all", kApp},
      {kApplicationMenu, 123, "Check for updates...", kApp},
      {kFileMenu, 200, "New connection", "[Mac] Main Menu - file submenu"},
      {kFileMenu, 202, "New scanner", kFile},
      {kFileMenu, 203, "New group...", kFile},
      {kFileMenu, 205, "Import", "[Mac] Main Menu - "},
      {kFileMenu, 206, "Import .rdp or .vncloc...", kFile},
      {kFileMenu, 210, "Close", kFile},
      {kFileMenu, 211, "Print...", kFile},
      {kFileMenu, 220, "Import legacy storage", kFile},
      {kFileMenu, 260, "Play recording...", kFile},
      {kFileMenu, 20000, "Recent connections", kFile},
      {kEditMenu, 321, "Undo", kEdit},
      {kEditMenu, 322, "Redo", kEdit},
      {kEditMenu, 301, "Cut", kEdit},
      {kEditMenu, 302, "Copy", kEdit},
      {kEditMenu, 303, "Paste", kEdit},
      {kEditMenu, 304, "Delete", kEdit},
      {kEditMenu, 305, "Select all", kEdit},
      {kEditMenu, 306, "Rename group", kEdit},
      {kEditMenu, 307, "Edit computer...", kEdit},
      {kEditMenu, 308, "Rename computer", kEdit},
      {kWindowMenu, 1, "Minimize", kWindow},
      {kWindowMenu, 2, "Zoom", kWindow},
      {kWindowMenu, 3, "Bring all to front", kWindow},
      {kWindowMenu, 573, "Show window title", kWindow},
      {kWindowMenu, 574, "Hide window title", kWindow},
      {kWindowMenu, 412, "Computer list", kWindow},
      {kWindowMenu, 411, "File transfer", kWindow},
      {kWindowMenu, 425, "Chat", kWindow},
      {kAccountMenu, 111, "Log in", kCloud},
      {kAccountMenu, 112, "Log out", kCloud},
      {kAccountMenu, 113, "Open the management console", kCloud},
  };
  for (const Text& t : kTexts)
    if (HVMenuItem* found = item(t.position, t.tag)) found->title = text(t.english, t.context);

  static const char kProduct[] = "[Mac] Main Menu - app menuitem; product name";
  // From here on the items are dereferenced unchecked, so their tags must exist in loadResource.
  // Should formatting give no string, the title is the English pattern with its "%@" still in it.
  item(kApplicationMenu, 101)->title = formatted("About %@", kProduct, kProductName);
  item(kHelpMenu, 1)->title = formatted("%@ Help", kProduct, kProductName);
  item(kHelpMenu, 2)->title =
      formatted("Like %@ on Facebook", "[Mac] Main Menu - help menuitem", kProductName);
  item(kHelpMenu, 3)->title = formatted(
      "Follow %@", "[Mac] Main Menu - help menuitem; twitter, follow Pellum", kProductName);
  updateAppMenuLocalization();
  // Comes last since it also enables the menus: localizing is what takes the menu out of its
  // restricted starting state.
  updateMenuItems();
}

// Kept apart from localizeThis so that appLaunched can set these two titles again without touching
// the rest of the menu.
void HVCocoaMenuController::updateAppMenuLocalization() {
  ZAssertMainThread();
  static const char kProduct[] = "[Mac] Main Menu - app menuitem; product name";
  item(kApplicationMenu, 105)->title = formatted("Hide %@", kProduct, kProductName);
  item(kApplicationMenu, 108)->title = formatted("Quit %@", kProduct, kProductName);
  refresh();
}

// Expresses "disabled" as the action kNone rather than through the item's enabled flag, then works
// out on enabling which action to restore. Item 103, for example, goes from kMenuAction to kNone
// and back, because its controller flag survives. Each call with an item rebuilds the whole model.
void HVCocoaMenuController::menuItemSetEnabled(HVMenuItem* item, bool enabled) {
  ZAssertMainThread();
  // Callers may pass the result of a failed lookup: disableMenuItems asks the Edit menu for 310
  // and 311, which loadResource does not create.
  if (!item) return;
  if (!enabled) {
    item->action = HVMenuAction::kNone;
  } else if (item->action != HVMenuAction::kNone) {
    // It keeps the action it has.
  } else if (item->tag == 210) {
    item->action = HVMenuAction::kPerformClose;
  } else if (item->targetIsController) {
    item->action = HVMenuAction::kMenuAction;
  } else if (item->hasSubmenu && !item->submenu.empty()) {
    item->action = HVMenuAction::kSubmenuAction;
    item->enabled = true;
  } else if (item->hasTarget && item->tag >= 1) {
    zLog(kTag, this, 3, "unknown menu action [%s].", item->title.c_str());
  }
  refresh();
}

// With all set, the File menu as a whole turns insensitive while most of its items keep their
// actions. Without it, File stays usable but each entry except "Close" (210) loses its action.
// View, Actions and the hidden entries further down are treated alike in both cases.
void HVCocoaMenuController::disableMenuItems(bool all) {
  ZAssertMainThread();
  menuItemSetEnabled(item(kApplicationMenu, 103), !all);
  HVMenuItem* file = menu(kFileMenu);
  file->enabled = !all;
  if (!all)
    for (HVMenuItem& entry : file->submenu)
      if (entry.tag != 210) menuItemSetEnabled(&entry, false);
  for (int32_t tag : {306, 310, 311}) menuItemSetEnabled(item(kEditMenu, tag), false);
  menu(kViewMenu)->enabled = false;
  menu(kActionsMenu)->enabled = false;
  menuItemSetEnabled(item(kWindowMenu, 411), false);
  menuItemSetEnabled(item(kWindowMenu, 412), !all);
  menuItemSetEnabled(item(kWindowMenu, 425), false);

  item(kApplicationMenu, 102)->hidden = true;
  // enableMenuItems restores actions but leaves the hidden flags alone, so these entries stay out
  // of the model after it. "Import" (205) is not hidden itself, but both its children are, so
  // appendItem shows it as an insensitive row.
  for (int32_t tag : {200, 202, 203, 20000, 206, 260, 220}) item(kFileMenu, tag)->hidden = true;
  for (int32_t tag : {412, 411, 425}) item(kWindowMenu, tag)->hidden = true;
  menu(kAccountMenu)->hidden = true;
  // Also publishes the hidden flags set above, through its closing refresh. It preserves the
  // enabled flags, so View and Actions remain insensitive.
  clearDynamicMenus();
}

void HVCocoaMenuController::enableMenuItems() {
  ZAssertMainThread();
  menuItemSetEnabled(item(kApplicationMenu, 103), true);
  HVMenuItem* file = menu(kFileMenu);
  file->enabled = true;
  // Covers the submenu items "New connection" and "Import" as well, which gain kSubmenuAction here
  // because they have children.
  for (HVMenuItem& entry : file->submenu) menuItemSetEnabled(&entry, true);
  menuItemSetEnabled(item(kEditMenu, 306), true);
  menu(kViewMenu)->enabled = true;
  menu(kActionsMenu)->enabled = true;
  // These calls come after the enabled flags are set for File, View and Actions, and their refresh
  // brings those flags into the model.
  for (int32_t tag : {411, 412, 425}) menuItemSetEnabled(item(kWindowMenu, tag), true);
}

void HVCocoaMenuController::updateMenuItems() {
  ZAssertMainThread();
  item(kApplicationMenu, 109)->hidden = false;
  item(kFileMenu, 260)->title = text("Play recording...", "[Mac] Main Menu - file menuitem");
  item(kWindowMenu, 425)->title = text("Chat", "[Mac] Main Menu - window menuitem");
  enableMenuItems();
  item(kHelpMenu, 2)->hidden = true;
  item(kHelpMenu, 3)->hidden = true;
  // enableMenuItems refreshed before the two Help entries were hidden, so another rebuild is
  // needed to make them disappear.
  refresh();
}

// Empties the list and takes the item's action away, which leaves an insensitive row. The refresh
// happens inside menuItemSetEnabled.
void HVCocoaMenuController::reloadRecentConnections() {
  ZAssertMainThread();
  HVMenuItem* recent = item(kFileMenu, 20000);
  recent->submenu.clear();
  recent->hasSubmenu = true;
  menuItemSetEnabled(recent, false);
}

// Gives View and Actions one placeholder row each. The row has no action and so shows insensitive.
void HVCocoaMenuController::clearDynamicMenus() {
  ZAssertMainThread();
  static const char* const kContexts[] = {kViewMenuContext, kActionsMenuContext};
  const int positions[] = {kViewMenu, kActionsMenu};
  const char* const titles[] = {"View", "Actions"};
  for (int i = 0; i < 2; ++i) {
    HVMenuItem* placeholder = menu(positions[i]);
    // Saved because the assignment below replaces the whole item, the enabled flag included;
    // without this a disabled menu would come back with the default flag.
    const bool enabled = placeholder->enabled;
    *placeholder = topLevel("", {entry(0, "")});
    placeholder->title = text(titles[i], kContexts[i]);
    placeholder->submenu[0].title = text("No actions", "");
    placeholder->enabled = enabled;
  }
  refresh();
}

// Empties and refills the same GMenu rather than making a new one, so whoever got it from
// menuModel keeps seeing the current menu. A disabled top-level menu still appears, with
// insensitive items; a hidden one is left out.
void HVCocoaMenuController::refresh() {
  g_menu_remove_all(m_model);
  for (const HVMenuItem& top : m_menu) {
    if (top.hidden) continue;
    GMenu* submenu = g_menu_new();
    fill(submenu, top.submenu, top.enabled);
    const std::string shown = label(top.title);
    g_menu_append_submenu(m_model, shown.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
}

namespace {

ZSmartPtr<ZString> zstr(const std::string& value) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, value.c_str());
  return s;
}

// Leaves out null when there is no actions controller, so callers test it before use.
void actionTargets(ZSmartPtr<MHVActionTargets>& out) {
  out = nullptr;
  ZSmartPtr<HVActionsController> actions;
  HVActionsController::instance(actions);
  if (actions) actions->targets(out);
}

// A window that carries no menu-window object: no toolbar, its title
// shown with its decoration. The window keeps one as its own object data,
// so that it is the same object each time the window becomes active; it
// holds the window weakly.
class PlainMenuWindow : public ZObject, public MHVMenuWindow {
  Z_DECLARE_CLASS_WITH_INTERFACES(PlainMenuWindow, ZObject, MHVMenuWindow)

 public:
  static constexpr const char kDataKey[] = "wz-plain-menu-window";

  static MHVMenuWindow* of(GtkWindow* window) {
    // Stored as the class's own pointer: the interface sits at another
    // address inside it.
    auto* own = static_cast<PlainMenuWindow*>(g_object_get_data(G_OBJECT(window), kDataKey));
    if (own) return own;
    own = new PlainMenuWindow(window);
    // This reference belongs to the window's object data; the destroy callback below releases it
    // when the window is finalized or the data is replaced.
    own->retain();
    g_object_set_data_full(G_OBJECT(window), kDataKey, own,
                           [](gpointer data) { static_cast<PlainMenuWindow*>(data)->release(); });
    return own;
  }

  ~PlainMenuWindow() override {
    // A non-null m_window means the weak pointer is still registered and would otherwise write
    // into freed memory later. If the window went first, GObject has already set the member to
    // null.
    if (m_window) g_object_remove_weak_pointer(G_OBJECT(m_window), weakSlot());
  }
  bool isViewerWindow() override { return false; }
  bool isMultiViewerWindow() override { return false; }
  bool isPopupMenuWindow() override { return false; }
  bool hasToolbar() override { return false; }
  bool isToolbarVisible() override { return false; }
  void setToolbarVisible(bool) override {}
  void runToolbarCustomizationPalette() override {}
  // A window that is gone counts as showing its title, the same answer updateWindowControls
  // assumes for no window at all.
  bool isTitleVisible() override { return !m_window || gtk_window_get_decorated(m_window); }
  void setTitleVisible(bool visible) override {
    if (m_window) gtk_window_set_decorated(m_window, visible);
  }

 private:
  explicit PlainMenuWindow(GtkWindow* window) : m_window(window) {
    // Registers the address of the member itself, so the object has to stay where it was allocated
    // for as long as the window lives.
    g_object_add_weak_pointer(G_OBJECT(m_window), weakSlot());
  }
  gpointer* weakSlot() { return reinterpret_cast<gpointer*>(&m_window); }

  GtkWindow* m_window;
};

// Fills the active window of the application (its GtkApplicationWindow's
// own window or the application's) into and out of full screen.
void toggleFullScreen(GtkApplication* application) {
  GtkWindow* window = gtk_application_get_active_window(application);
  if (!window) return;
  if (gtk_window_is_fullscreen(window))
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

}  // namespace

Z_CLASS_NAME_DEF(PlainMenuWindow);

// Tags 571 to 575 act on the key window right here; all others are passed on to
// HVActionsController.
void HVCocoaMenuController::menuAction(int32_t tag) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "menu action: %d.", tag);
  if (tag >= 571 && tag <= 575) {
    // Held: the window may resign key while it changes.
    ZSmartPtr<MHVMenuWindow> window = m_keyWindow;
    switch (tag) {
      case 571:
      case 572:
        // 571 shows the toolbar and 572 hides it, so the comparison yields the wanted state.
        if (window) window->setToolbarVisible(tag == 571);
        break;
      case 573:
      case 574: {
        const bool visible = tag == 573;
        if (window) window->setTitleVisible(visible);
        ZSmartPtr<MHVActionTargets> targets;
        actionTargets(targets);
        // Stored even when no window is key, so the setting follows the choice although nothing
        // changes on screen.
        if (targets) targets->setAppSettingBoolAndNotify(zstr(kShowTitleSetting), visible);
        break;
      }
      default:
        if (window) window->runToolbarCustomizationPalette();
        break;
    }
    // Swaps the paired entries: once the window reports its toolbar as visible, "Show toolbar"
    // gives way to "Hide toolbar". A null window is accepted.
    updateWindowControls(window);
    return;
  }
  ZSmartPtr<HVActionsController> actions;
  HVActionsController::instance(actions);
  if (actions) actions->performAction(tag);
}

void HVCocoaMenuController::displaySelectorAction(int32_t tag) {
  ZAssertMainThread();
  // Unsigned arithmetic: no tag can overflow it.
  const uint32_t index = static_cast<uint32_t>(tag) - 550u;
  // Tag 550 gives index 0 and 553 gives 3. A tag of 549 wraps to 4294967295, which is logged as -1
  // and handed on unchanged.
  logAction(kTag, this, "display selector: %d.", static_cast<int32_t>(index));
  ZSmartPtr<HVActionsController> actions;
  HVActionsController::instance(actions);
  if (actions) actions->selectDisplay(index);
}

void HVCocoaMenuController::openHelpPage() {
  ZAssertMainThread();
  ZSmartPtr<MHVActionTargets> targets;
  actionTargets(targets);
  if (targets) targets->openDocumentationPage();
}

void HVCocoaMenuController::openFacebookPage() {
  ZAssertMainThread();
  ZSmartPtr<MHVActionTargets> targets;
  actionTargets(targets);
  if (targets) targets->openFacebookPage();
}

void HVCocoaMenuController::openTwitterPage() {
  ZAssertMainThread();
  ZSmartPtr<MHVActionTargets> targets;
  actionTargets(targets);
  if (targets) targets->openTwitterPage();
}

// Replaces title and submenu but leaves the enabled flag alone, so a menu installed while disabled
// shows insensitive until enableMenuItems runs.
void HVCocoaMenuController::installDynamicMenu(int position, const char* title, const char* context,
                                               std::vector<HVMenuItem> items) {
  HVMenuItem* top = menu(position);
  std::string shown = text(title, context);
  // A viewer hands its menus again on every change of its state, its
  // window's size included: the same menus leave the model as it is, which
  // a menu bar in the window would otherwise lay out anew.
  if (top->hasSubmenu && top->title == shown && top->submenu == items) return;
  top->title = std::move(shown);
  top->hasSubmenu = true;
  top->submenu = std::move(items);
  refresh();
}

void HVCocoaMenuController::setViewMenu(std::vector<HVMenuItem> items) {
  ZAssertMainThread();
  // Finds the highest section in use so that the full-screen entry lands in a section of its own
  // at the end: sections 0 to 2 put it in 3, and an empty list puts it in 1.
  int section = 0;
  for (const HVMenuItem& item : items) section = std::max(section, item.section);
  HVMenuItem fullScreen = standard(0, "Enter Full Screen", "app.toggleFullScreen", section + 1);
  fullScreen.accel = "<Control><Super>f";
  items.push_back(std::move(fullScreen));
  // The full-screen entry is already part of the list here, so handing in the same items again
  // compares equal to what is installed and skips the rebuild.
  installDynamicMenu(kViewMenu, "View", kViewMenuContext, std::move(items));
}

void HVCocoaMenuController::setActionsMenu(std::vector<HVMenuItem> items) {
  ZAssertMainThread();
  installDynamicMenu(kActionsMenu, "Actions", kActionsMenuContext, std::move(items));
}

// Derives the toolbar and title entries from the window's current state. For a viewer with a
// visible toolbar, 571 is hidden and 572 shown. With no window, the toolbar entries and 573 are
// hidden and 574 remains as an insensitive row.
void HVCocoaMenuController::updateWindowControls(MHVMenuWindow* window) {
  ZAssertMainThread();
  const bool viewer = window && window->isViewerWindow();
  const bool viewerLike = viewer || (window && window->isMultiViewerWindow());
  const bool toolbar = window && window->hasToolbar();
  const bool toolbarVisible = window && window->isToolbarVisible();
  const bool titleVisible = !window || window->isTitleVisible();
  item(kWindowMenu, 571)->hidden = !viewerLike || toolbarVisible;
  item(kWindowMenu, 572)->hidden = !viewerLike || !toolbarVisible;
  item(kWindowMenu, 575)->hidden = !toolbar;
  item(kWindowMenu, 573)->hidden = titleVisible;
  item(kWindowMenu, 574)->hidden = !titleVisible;
  // Only a single viewer enables the title entries; a multi-viewer window counts for the toolbar
  // entries but not for these.
  menuItemSetEnabled(item(kWindowMenu, 573), viewer);
  menuItemSetEnabled(item(kWindowMenu, 574), viewer);
  // A window that has a toolbar without being a viewer still shows the submenu, with the customize
  // entry as its one visible child.
  item(kWindowMenu, 5667)->hidden = !(viewerLike || toolbar || viewer);
  refresh();
}

void HVCocoaMenuController::appLaunched() {
  ZAssertMainThread();
  updateAppMenuLocalization();
}

void HVCocoaMenuController::windowDidBecomeKey(MHVMenuWindow* window) {
  ZAssertMainThread();
  m_keyWindow = window;
  updateWindowControls(window);
}

void HVCocoaMenuController::windowDidResignKey(MHVMenuWindow* window) {
  ZAssertMainThread();
  // Asked before m_keyWindow is cleared, since that may drop the last reference to the window and
  // leave the pointer dangling.
  const bool popup = window && window->isPopupMenuWindow();
  // A resign that arrives after another window has become key must not clear the newer one.
  if (m_keyWindow.get() == window) m_keyWindow = nullptr;
  if (popup) return;
  // The viewer's menus leave with its window; the next key viewer installs
  // its own.
  clearDynamicMenus();
}

void HVCocoaMenuController::menuDidBeginTracking() {
  ZAssertMainThread();
  reloadRecentConnections();
}

// Offers the typed text itself as the single result, whatever it is, and ignores the limit. Passed
// on to performActionForItem, that text is what the help is opened with.
std::vector<std::string> HVCocoaMenuController::searchForItems(const std::string& searchText, int) {
  ZAssertMainThread();
  return {searchText};
}

std::vector<std::string> HVCocoaMenuController::localizedTitlesForItem(const std::string&) {
  ZAssertMainThread();
  return {text("Search Halvane help online", "[Mac] Help Menu - search item")};
}

void HVCocoaMenuController::performActionForItem(const std::string& item) {
  ZAssertMainThread();
  ZSmartPtr<MHVActionTargets> targets;
  actionTargets(targets);
  if (targets) targets->openHelp(zstr(item));
}

void HVCocoaMenuController::activeWindowChanged() {
  GtkWindow* active = gtk_application_get_active_window(m_application);
  MHVMenuWindow* window = nullptr;
  if (active) {
    // The data comes back as an untyped pointer, so it must have been stored as an MHVMenuWindow
    // pointer. One stored as the derived class could point at the wrong address inside the object.
    window = static_cast<MHVMenuWindow*>(
        g_object_get_data(G_OBJECT(active), MHVMenuWindow::kObjectDataKey));
    if (!window) window = PlainMenuWindow::of(active);
  }
  // The application says so again when the window comes back from its own
  // pop-ups; the viewer's menus stay.
  if (m_keyWindow && m_keyWindow.get() == window) return;
  // The old window resigns before the new one becomes key, because resigning resets the View and
  // Actions menus and would otherwise wipe what the new window installs.
  if (m_keyWindow) windowDidResignKey(m_keyWindow);
  if (!window) return;
  windowDidBecomeKey(window);
}

void HVCocoaMenuController::attachToApplication(GtkApplication* application) {
  ZAssertMainThread();
  // Attaches once; a second call, even with another application, does nothing. The reference taken
  // next keeps the application alive until the destructor has disconnected from it.
  if (!application || m_application) return;
  m_application = GTK_APPLICATION(g_object_ref(application));
  struct Tagged {
    const char* name;
    void (HVCocoaMenuController::*handler)(int32_t);
  };
  // Static so that the callback below can read the table without capturing it; a lambda with a
  // capture could not be turned into the plain function pointer GObject needs.
  static const Tagged kTagged[] = {
      {"menuAction", &HVCocoaMenuController::menuAction},
      {"displaySelectorAction", &HVCocoaMenuController::displaySelectorAction},
  };
  for (const Tagged& tagged : kTagged) {
    GSimpleAction* action = g_simple_action_new(tagged.name, G_VARIANT_TYPE_INT32);
    // Both tagged actions share this callback, which finds its handler by comparing the action's
    // name with the table. A further tagged action needs a row there and its name in the
    // destructor's list.
    g_signal_connect(action, "activate",
                     G_CALLBACK(+[](GSimpleAction* self, GVariant* tag, gpointer data) {
                       auto* controller = static_cast<HVCocoaMenuController*>(data);
                       const char* name = g_action_get_name(G_ACTION(self));
                       for (const Tagged& t : kTagged)
                         if (g_str_equal(name, t.name))
                           (controller->*t.handler)(g_variant_get_int32(tag));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
  }
  // Its callback receives the application instead of the controller, since it needs nothing but
  // the active window. The menu refers to it as "app.toggleFullScreen", the prefix being GTK's
  // name for the application's actions.
  GSimpleAction* fullScreen = g_simple_action_new("toggleFullScreen", nullptr);
  g_signal_connect(fullScreen, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     toggleFullScreen(static_cast<GtkApplication*>(data));
                   }),
                   application);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(fullScreen));
  g_object_unref(fullScreen);

  GSimpleAction* help = g_simple_action_new("showHelp", nullptr);
  g_signal_connect(help, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     static_cast<HVCocoaMenuController*>(data)->openHelpPage();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(help));
  g_object_unref(help);

  // Reports changes from now on; a window that is already active is not picked up until the
  // property changes again.
  g_signal_connect(application, "notify::active-window",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     static_cast<HVCocoaMenuController*>(data)->activeWindowChanged();
                   }),
                   this);
  // GApplication can emit this more than once, for instance when the program is started again
  // while running; each time the two titles are set anew and the model rebuilt.
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     static_cast<HVCocoaMenuController*>(data)->appLaunched();
                   }),
                   this);
}
