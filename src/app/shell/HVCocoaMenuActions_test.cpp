// The main menu's working side: chosen items, the dynamic View and Actions
// menus, the Window menu's toolbar and title items, the help search and the
// menu bridge.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/actions/HVActionsController.h"
#include "app/dispatch/HVViewer.h"
#include "foundation/ZData.h"
#include "app/shell/HVCocoaMenuBridge.h"
#include "app/shell/HVCocoaMenuController.h"
#include "app/shell/MenuTesting_test.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/HVMenuWindow.h"
#include "support/GtkWindowTesting.h"

namespace {

using Journal = std::vector<std::string>;
using gtkwindowtest::savePicture;
using gtkwindowtest::spin;
using gtkwindowtest::spinUntil;
using menutest::shownItems;

// A null string is written as "(null)" and an empty one as nothing, so the journal tells them
// apart: a help search for "" gives "help ", a null one gives "help (null)".
std::string text(const ZString* s) { return s ? s->stdString() : "(null)"; }

// A window made of plain fields: a test sets them to describe the window, the controller reads
// them through the interface, and its setters write back to the same fields, so a test can read
// the outcome there.
class FakeMenuWindow : public ZObject, public MHVMenuWindow {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeMenuWindow, ZObject, MHVMenuWindow)

 public:
  bool viewer = false;
  bool multiViewer = false;
  bool popup = false;
  bool toolbar = false;
  bool toolbarVisible = false;
  bool titleVisible = true;
  // Borrowed, and may stay null: the journal must outlive the window, and without one a palette
  // request passes unrecorded.
  Journal* journal = nullptr;

  bool isViewerWindow() override { return viewer; }
  bool isMultiViewerWindow() override { return multiViewer; }
  bool isPopupMenuWindow() override { return popup; }
  bool hasToolbar() override { return toolbar; }
  bool isToolbarVisible() override { return toolbarVisible; }
  void setToolbarVisible(bool visible) override { toolbarVisible = visible; }
  // The palette changes none of the fields, so the journal entry is the only trace of the call.
  void runToolbarCustomizationPalette() override {
    if (journal) journal->push_back("customize toolbar");
  }
  bool isTitleVisible() override { return titleVisible; }
  void setTitleVisible(bool visible) override { titleVisible = visible; }
};

// The viewer end of an action code: it does nothing but write the action's name, and its number if
// there is one, into a journal owned by someone else, which must outlive it.
class FakeMenuViewer : public ZObject, public MHVViewerActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeMenuViewer, ZObject, MHVViewerActions)

 public:
  explicit FakeMenuViewer(Journal* journal) : m_journal(journal) {}
  void performAction(const ZString* name, ZObject* parameter) override {
    std::string entry = "viewer " + text(name);
    // Only a ZNumber is written after the name: display 2 gives "viewer displaySelect 2", while an
    // action without a number gives just "viewer zoomFit".
    if (auto* number = zCast<ZNumber>(parameter))
      entry += " " + std::to_string(number->unsignedIntValue());
    m_journal->push_back(entry);
  }
  void setFocused(bool) override {}
  void connectionInfoChanged() override {}

 private:
  Journal* m_journal;
};

// Receives what the action codes ask of the application. Its journal is shared with the viewers it
// hands out, and with the windows the fixture makes, so one list shows the order of calls across
// all of them.
class FakeMenuTargets : public ZObject, public MHVActionTargets {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeMenuTargets, ZObject, MHVActionTargets)

 public:
  Journal journal;

  void showAboutPanel() override { journal.push_back("about panel"); }
  void openForumPage() override { journal.push_back("forum page"); }
  void openSupportPage() override { journal.push_back("support page"); }
  void openDocumentationPage() override { journal.push_back("documentation page"); }
  void openTwitterPage() override { journal.push_back("twitter page"); }
  void openFacebookPage() override { journal.push_back("facebook page"); }
  void openHelp(const ZString* searchText) override {
    journal.push_back("help " + text(searchText));
  }
  void checkForUpdates() override { journal.push_back("update check"); }
  void showPreferences() override { journal.push_back("preferences"); }
  void showFileTransferWindow() override { journal.push_back("file transfer window"); }
  // Reads false for any key, even after a store: the setter below records the write but keeps no
  // value.
  bool appSettingBool(const ZString*) override { return false; }
  void setAppSettingBoolAndNotify(const ZString* key, bool value) override {
    journal.push_back("store " + text(key) + " " + (value ? "true" : "false") + " and notify");
  }
  // Makes a new viewer on each call, whatever window the menu controller holds as key. Viewer
  // actions therefore reach the journal even in tests that never make a window key.
  void keyWindowViewer(ZSmartPtr<MHVViewerActions>& out) override {
    out = static_cast<MHVViewerActions*>(new FakeMenuViewer(&journal));
  }
};

// Builds an item as a viewer would hand it over. A disallowed item differs only in its action,
// kNone; it stays in the menu but is listed by its title alone, as "Actual size" rather than
// "Actual size -> app.menuAction(512)".
HVMenuItem viewerItem(int32_t tag, const char* title, bool allowed, int section = 0) {
  HVMenuItem item;
  item.tag = tag;
  item.title = title;
  item.section = section;
  item.hasTarget = true;
  item.targetIsController = true;
  item.action = allowed ? HVMenuAction::kMenuAction : HVMenuAction::kNone;
  return item;
}

// The tag carries the display's index on top of 550, so index 1 becomes tag 551. Section 2 keeps
// displays apart from the items of sections 0 and 1, and the action set by viewerItem is replaced
// because displays go through their own application action.
HVMenuItem displayItem(int32_t index, const char* title) {
  HVMenuItem item = viewerItem(550 + index, title, true, 2);
  item.action = HVMenuAction::kDisplaySelector;
  return item;
}

// A launched menu, with the action codes' targets replaced by a fake.
class HVCocoaMenuActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The actions controller is fetched, not created, so what is set on it here has to be taken
    // back in TearDown.
    HVActionsController::instance(m_actions);
    ASSERT_TRUE(m_actions);
    m_targets = new FakeMenuTargets;
    m_actions->setTargets(m_targets);
    m_menu = new HVCocoaMenuController;
    m_menu->localizeThis();
  }
  void TearDown() override {
    // The menu goes first, then the targets are taken off the actions controller while m_targets
    // still holds the fake.
    m_menu = nullptr;
    // TearDown also runs after a fatal failure in SetUp, when m_actions may be null.
    if (m_actions) m_actions->setTargets(nullptr);
  }

  // Makes a window that writes to the fixture's journal. A toolbar that doesn't exist is never
  // visible: window(true, false) leaves toolbarVisible false although the parameter defaults to
  // true.
  ZSmartPtr<FakeMenuWindow> window(bool viewer, bool toolbar, bool toolbarVisible = true) {
    ZSmartPtr<FakeMenuWindow> out = new FakeMenuWindow;
    out->viewer = viewer;
    out->toolbar = toolbar;
    out->toolbarVisible = toolbar && toolbarVisible;
    out->journal = &m_targets->journal;
    return out;
  }
  // The Window menu's toolbar and title items as shown: "tag" when it
  // can be chosen, "tag-" when it shows insensitive, absent when hidden.
  std::vector<std::string> windowControls() {
    std::vector<std::string> out;
    // The result follows the order of this list, not that of the menu, so expected lists must name
    // 575 before 573 and 574.
    for (int32_t tag : {5667, 571, 572, 575, 573, 574}) {
      HVMenuItem* item = m_menu->item(HVCocoaMenuController::kWindowMenu, tag);
      // An item missing from the menu is treated like a hidden one.
      if (!item || item->hidden) continue;
      // 5667 is the parent of a submenu and counts as live with the submenu action; the others
      // need the ordinary menu action.
      const bool live = tag == 5667 ? item->action == HVMenuAction::kSubmenuAction
                                    : item->action == HVMenuAction::kMenuAction;
      out.push_back(std::to_string(tag) + (live ? "" : "-"));
    }
    return out;
  }

  ZSmartPtr<HVActionsController> m_actions;
  ZSmartPtr<FakeMenuTargets> m_targets;
  ZSmartPtr<HVCocoaMenuController> m_menu;
};

// The table fixes these rules: 5667 shows for a viewer, a multi-viewer or a window with a toolbar;
// 571 or 572 only for the two viewer kinds, by whether the toolbar is visible; 575 only with a
// toolbar; 573 or 574 by whether the title is visible, with 574 choosable only for a plain viewer.
TEST_F(HVCocoaMenuActionsTest, WindowControlsFollowTheKeyWindow) {
  struct Case {
    const char* name;
    bool hasWindow, viewer, multiViewer, toolbar, toolbarVisible, titleVisible;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"no window", false, false, false, false, false, true, {"574-"}},
      {"plain window", true, false, false, false, false, true, {"574-"}},
      {"plain window with a toolbar",
       true,
       false,
       false,
       true,
       true,
       true,
       {"5667", "575", "574-"}},
      {"viewer, toolbar shown", true, true, false, true, true, true, {"5667", "572", "575", "574"}},
      {"viewer, toolbar hidden",
       true,
       true,
       false,
       true,
       false,
       true,
       {"5667", "571", "575", "574"}},
      {"viewer without toolbar, title hidden",
       true,
       true,
       false,
       false,
       false,
       false,
       {"5667", "571", "573"}},
      {"multi-viewer, toolbar shown",
       true,
       false,
       true,
       true,
       true,
       true,
       {"5667", "572", "575", "574-"}},
  };
  // One controller goes through all the cases in turn, so each update must also undo what the case
  // before it left shown, hidden or insensitive.
  for (const Case& c : cases) {
    ZSmartPtr<FakeMenuWindow> w = window(c.viewer, c.toolbar, c.toolbarVisible);
    w->multiViewer = c.multiViewer;
    w->titleVisible = c.titleVisible;
    // The first case passes null, so the fields of the window built for it play no part.
    m_menu->updateWindowControls(c.hasWindow ? w.get() : nullptr);
    EXPECT_EQ(windowControls(), c.shown) << c.name;
  }
}

TEST_F(HVCocoaMenuActionsTest, HidingTheTitleOfAViewerStoresItAndOffersShowing) {
  ZSmartPtr<FakeMenuWindow> viewer = window(true, true);
  // Items 573 and 574 act on the key window, so the viewer must be key before one is chosen.
  m_menu->windowDidBecomeKey(viewer);
  const std::vector<std::string> before = shownItems(m_menu, "Window");
  EXPECT_NE(std::find(before.begin(), before.end(), "Hide window title -> app.menuAction(574)"),
            before.end());
  ZLogCapture capture;
  m_menu->menuAction(574);
  EXPECT_FALSE(viewer->titleVisible);
  EXPECT_EQ(m_targets->journal, Journal{"store mac.showMainWindowTitle false and notify"});
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"menu action: 574."});
  const std::vector<std::string> after = shownItems(m_menu, "Window");
  EXPECT_NE(std::find(after.begin(), after.end(), "Show window title -> app.menuAction(573)"),
            after.end());
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& line) { return line.find("(574)") != line.npos; }),
            0);

  // Emptied so that the comparison below sees only what choosing 573 writes.
  m_targets->journal.clear();
  m_menu->menuAction(573);
  EXPECT_TRUE(viewer->titleVisible);
  EXPECT_EQ(m_targets->journal, Journal{"store mac.showMainWindowTitle true and notify"});
}

// Starts with the toolbar hidden. The window is made key only once, so the swap between 571 and
// 572 has to come from menuAction itself refreshing the items after each change.
TEST_F(HVCocoaMenuActionsTest, ToolbarItemsActOnTheKeyWindowAndSwapOver) {
  ZSmartPtr<FakeMenuWindow> viewer = window(true, true, false);
  m_menu->windowDidBecomeKey(viewer);
  m_menu->menuAction(571);
  EXPECT_TRUE(viewer->toolbarVisible);
  EXPECT_EQ(windowControls(), (std::vector<std::string>{"5667", "572", "575", "574"}));
  m_menu->menuAction(572);
  EXPECT_FALSE(viewer->toolbarVisible);
  EXPECT_EQ(windowControls(), (std::vector<std::string>{"5667", "571", "575", "574"}));
  m_menu->menuAction(575);
  // None of them is an action code, and none stores a setting.
  EXPECT_EQ(m_targets->journal, Journal{"customize toolbar"});
}

// No window is key here. Tag 412 is logged but reaches no target, while 511 passes through the
// action codes to the viewer from keyWindowViewer, as "zoomFit" without a number.
TEST_F(HVCocoaMenuActionsTest, OtherTagsGoToTheActionCodes) {
  ZLogCapture capture;
  m_menu->menuAction(412);
  EXPECT_TRUE(m_targets->journal.empty());
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"menu action: 412."});
  m_menu->menuAction(511);
  EXPECT_EQ(m_targets->journal, Journal{"viewer zoomFit"});
}

TEST_F(HVCocoaMenuActionsTest, DisplayItemsSelectByTheirTag) {
  ZLogCapture capture;
  // The tag is turned back into an index: 552 - 550 = 2, which is the number the viewer receives.
  m_menu->displaySelectorAction(552);
  EXPECT_EQ(m_targets->journal, Journal{"viewer displaySelect 2"});
  const std::vector<std::string> lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  // Only the first line is compared; the test leaves open what may be logged after it.
  EXPECT_EQ(lines.front(), "action: display selector: 2.");
}

// A viewer hands its menus again on every change of its state (its
// window's size included): the same menus leave the model as it is, since a
// menu bar showing it lays itself out anew on each change, and a change of
// an item's state refills it.
TEST_F(HVCocoaMenuActionsTest, TheSameViewerMenusHandedAgainLeaveTheModelAsItIs) {
  int changes = 0;
  // The handler sits on the top-level model, so only changes announced there are counted. The
  // unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs; the counter
  // travels as user data because such a lambda can't capture.
  const gulong handler = g_signal_connect(
      m_menu->menuModel(), "items-changed",
      G_CALLBACK(+[](GMenuModel*, int, int, int, gpointer data) { ++*static_cast<int*>(data); }),
      &changes);
  const auto hand = [&](bool fitAllowed) {
    m_menu->setViewMenu({viewerItem(511, "Zoom to fit", fitAllowed), viewerItem(512, "Actual size", true)});
    m_menu->setActionsMenu({viewerItem(310, "Send clipboard", true)});
  };
  hand(true);
  const int first = changes;
  // Shows that the handler does count changes; without this, the equality after the second call
  // would also hold for a signal that never arrives.
  EXPECT_GT(first, 0);
  hand(true);
  EXPECT_EQ(changes, first);
  hand(false);
  EXPECT_GT(changes, first);
  EXPECT_EQ(shownItems(m_menu, "View"),
            (std::vector<std::string>{"Zoom to fit", "Actual size -> app.menuAction(512)",
                                      "Enter Full Screen -> app.toggleFullScreen"}));
  // The counter is a local variable and the model lives until TearDown, so the handler must be
  // gone before this body returns.
  g_signal_handler_disconnect(m_menu->menuModel(), handler);
}

TEST_F(HVCocoaMenuActionsTest, AViewersMenusStayForAPopUpAndLeaveWithItsWindow) {
  ZSmartPtr<FakeMenuWindow> viewer = window(true, true);
  m_menu->windowDidBecomeKey(viewer);
  // The full-screen item isn't among those handed over; the controller adds it after them, which
  // is why it ends the expected list.
  m_menu->setViewMenu({viewerItem(511, "Zoom to fit", true), viewerItem(512, "Actual size", false),
                       displayItem(0, "Display 1"), displayItem(1, "Display 2")});
  m_menu->setActionsMenu({viewerItem(310, "Send clipboard", true)});
  const std::vector<std::string> view = {"Zoom to fit -> app.menuAction(511)", "Actual size",
                                         "Display 1 -> app.displaySelectorAction(550)",
                                         "Display 2 -> app.displaySelectorAction(551)",
                                         "Enter Full Screen -> app.toggleFullScreen"};
  const std::vector<std::string> actions = {"Send clipboard -> app.menuAction(310)"};
  EXPECT_EQ(shownItems(m_menu, "View"), view);
  EXPECT_EQ(shownItems(m_menu, "Actions"), actions);
  // A pointer into the submenu's own list, read before the next menu change, which may replace the
  // items.
  HVMenuItem* fullScreen = &m_menu->menu(HVCocoaMenuController::kViewMenu)->submenu.back();
  EXPECT_EQ(fullScreen->accel, "<Control><Super>f");
  // The displays are in section 2, so a higher section puts the full-screen item in a group of its
  // own below them.
  EXPECT_GT(fullScreen->section, 2);

  ZSmartPtr<FakeMenuWindow> popup = window(false, false);
  // Set before the window becomes key, since that call is where the controller has to tell a
  // pop-up from a window that replaces the viewer.
  popup->popup = true;
  m_menu->windowDidBecomeKey(popup);
  m_menu->windowDidResignKey(popup);
  EXPECT_EQ(shownItems(m_menu, "View"), view);
  EXPECT_EQ(shownItems(m_menu, "Actions"), actions);

  // The viewer still counts as the key window after the pop-up came and went, so its own resigning
  // is what clears both menus. The full-screen item goes too, leaving "No actions" alone in View.
  m_menu->windowDidResignKey(viewer);
  EXPECT_EQ(shownItems(m_menu, "View"), std::vector<std::string>{"No actions"});
  EXPECT_EQ(shownItems(m_menu, "Actions"), std::vector<std::string>{"No actions"});
  EXPECT_EQ(m_menu->keyWindow(), nullptr);
}

// The search text itself serves as the found item and must come back unchanged: empty, with its
// outer spaces, or outside ASCII. A limit of 0 still yields the one entry.
TEST_F(HVCocoaMenuActionsTest, HelpSearchOffersOneEntryForAnyText) {
  for (const std::string searched : {"", "clipboard", "  zoom to fit  ", "ünïcödé"}) {
    EXPECT_EQ(m_menu->searchForItems(searched, 5), std::vector<std::string>{searched});
    EXPECT_EQ(m_menu->searchForItems(searched, 0).size(), 1u);
    EXPECT_EQ(m_menu->localizedTitlesForItem(searched),
              std::vector<std::string>{"Search Halvane help online"});
    m_targets->journal.clear();
    m_menu->performActionForItem(searched);
    EXPECT_EQ(m_targets->journal, Journal{"help " + searched});
  }
}

TEST_F(HVCocoaMenuActionsTest, HelpPagesOpenThroughThePlatform) {
  // The help page ends in openDocumentationPage, not in openHelp, which takes a search text.
  m_menu->openHelpPage();
  m_menu->openFacebookPage();
  m_menu->openTwitterPage();
  EXPECT_EQ(m_targets->journal, (Journal{"documentation page", "facebook page", "twitter page"}));
}

TEST_F(HVCocoaMenuActionsTest, TheBridgeLocalizesTheSharedMenu) {
  // A wrong title is planted first. The bridge isn't given m_menu, so the title can only be put
  // right if the bridge works on the same menu items.
  m_menu->item(HVCocoaMenuController::kWindowMenu, 573)->title = "stale";
  // Must start before the bridge is made, or the constructor's log line would be missed.
  ZLogCapture capture;
  ZSmartPtr<HVCocoaMenuBridge> bridge = new HVCocoaMenuBridge;
  EXPECT_TRUE(capture.contains("constructor."));
  EXPECT_EQ(m_menu->item(HVCocoaMenuController::kWindowMenu, 573)->title, "Show window title");
  EXPECT_TRUE(bridge->cancel().succeeded());
}

// The menu bar of a real application on a private X server: its actions
// reach the controller, its active window drives the Window, View and
// Actions menus, and the menus of a viewer are written as PNGs for a person
// to look at.
TEST(HVCocoaMenuApplicationTest, TheApplicationsMenusWithAViewerInFront) {
  // A machine without the X tools skips the test; a display that fails to start although they are
  // installed is a failure.
  if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
      << "no X server or GTK: " << gtkwindowtest::displayLog();

  // This test has no fixture, so it sets the targets itself and has to clear them at its end.
  ZSmartPtr<HVActionsController> actions;
  HVActionsController::instance(actions);
  ASSERT_TRUE(actions);
  ZSmartPtr<FakeMenuTargets> targets = new FakeMenuTargets;
  actions->setTargets(targets);

  // Non-unique, so registering doesn't hand over to another running instance with the same id.
  GtkApplication* application =
      gtk_application_new("org.wendrow.MenuActionsTest", G_APPLICATION_NON_UNIQUE);
  // Registration comes first because GTK accepts a menu bar only on a registered application.
  ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
  ZSmartPtr<HVCocoaMenuController> menu = new HVCocoaMenuController;
  menu->localizeThis();
  gtk_application_set_menubar(application, menu->menuModel());
  menu->attachToApplication(application);

  // The viewer: its window carries the menu-window object and installs its
  // menus when it is key.
  ZSmartPtr<FakeMenuWindow> viewer = new FakeMenuWindow;
  viewer->viewer = true;
  viewer->toolbar = true;
  viewer->toolbarVisible = true;
  GtkWidget* window = gtk_application_window_new(application);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), true);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  // The data slot holds an untyped pointer, so the cast to the interface matters: its address may
  // differ from the object's. The slot takes no reference, so viewer must outlive the window.
  g_object_set_data(G_OBJECT(window), MHVMenuWindow::kObjectDataKey,
                    static_cast<MHVMenuWindow*>(viewer.get()));
  // At the top, as the menu bar is: the menus open downwards in full.
  GtkWidget* anchor = gtk_label_new("remote screen");
  gtk_widget_set_valign(anchor, GTK_ALIGN_START);
  gtk_window_set_child(GTK_WINDOW(window), anchor);
  gtk_window_present(GTK_WINDOW(window));
  // Presenting a window takes effect only as events are handled. The menus below belong to the key
  // viewer, and the popovers need a mapped parent, so both are awaited.
  ASSERT_TRUE(spinUntil([&] {
    return menu->keyWindow() == static_cast<MHVMenuWindow*>(viewer.get()) &&
           gtk_widget_get_mapped(anchor);
  }));
  menu->setViewMenu({viewerItem(511, "Zoom to fit", true), viewerItem(512, "Actual size", true),
                     displayItem(0, "Display 1"), displayItem(1, "Display 2")});
  menu->setActionsMenu(
      {viewerItem(310, "Send clipboard", true), viewerItem(311, "Get clipboard", false),
       viewerItem(547, "Send Ctrl+Alt+Del", true, 1), viewerItem(597, "Take screenshot", true, 1)});

  // Choosing items through the application's own actions.
  g_action_group_activate_action(G_ACTION_GROUP(application), "menuAction",
                                 g_variant_new_int32(310));
  g_action_group_activate_action(G_ACTION_GROUP(application), "displaySelectorAction",
                                 g_variant_new_int32(551));
  g_action_group_activate_action(G_ACTION_GROUP(application), "showHelp", nullptr);
  spin();
  EXPECT_EQ(targets->journal,
            (Journal{"viewer clipboardSend", "viewer displaySelect 1", "documentation page"}));

  // Each menu as the bar opens it, pictured.
  struct Shot {
    int position;
    const char* name;
  };
  for (const Shot& shot : {Shot{HVCocoaMenuController::kViewMenu, "view"},
                           Shot{HVCocoaMenuController::kActionsMenu, "actions"},
                           Shot{HVCocoaMenuController::kWindowMenu, "window"}}) {
    // Returns a new reference, released at the end of each round.
    GMenuModel* model =
        g_menu_model_get_item_link(menu->menuModel(), shot.position, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(model);
    GtkWidget* popover = gtk_popover_menu_new_from_model(model);
    // The label doesn't manage the popover as a child of its own, so it is attached by hand here
    // and must be unparented by hand below.
    gtk_widget_set_parent(popover, anchor);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), false);
    gtk_popover_popup(GTK_POPOVER(popover));
    // The condition does work as well as testing: it runs again and again, and may close and
    // reopen the popover before it finally returns true.
    EXPECT_TRUE(spinUntil([&] {
      if (!gtk_widget_get_mapped(popover)) return false;
      // The first frames may come before the menu has its whole height.
      int minimum = 0, natural = 0;
      // The -1 asks for the height without fixing a width; the natural height is the one the
      // popover has to reach.
      gtk_widget_measure(popover, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr,
                         nullptr);
      if (gtk_widget_get_height(popover) < natural) {
        // Items whose actions resolve after the first layout make the menu
        // taller than its first size; opened again, it takes its height.
        gtk_popover_popdown(GTK_POPOVER(popover));
        gtk_popover_popup(GTK_POPOVER(popover));
        return false;
      }
      return true;
    })) << shot.name
        << " " << gtk_widget_get_height(popover) << " " << [&] {
             int minimum = 0, natural = 0;
             gtk_widget_measure(popover, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr,
                                nullptr);
             return std::to_string(minimum) + "/" + std::to_string(natural);
           }();
    EXPECT_NE(savePicture(popover, std::string("main-menu-") + shot.name), "");
    gtk_popover_popdown(GTK_POPOVER(popover));
    gtk_widget_unparent(popover);
    g_object_unref(model);
    // Lets the closing popover finish and the focus return before the next menu opens or the key
    // window is checked.
    spin();
  }

  // The menus' own pop-ups took the focus and gave it back: the viewer's
  // menus stayed.
  EXPECT_EQ(menu->keyWindow(), static_cast<MHVMenuWindow*>(viewer.get()));
  // All four handed items count, the insensitive "Get clipboard" included.
  EXPECT_EQ(shownItems(menu, "Actions").size(), 4u);

  // Another window in front: the viewer's menus leave with its window.
  GtkWidget* other = gtk_application_window_new(application);
  // This window carries no menu-window object, yet the controller still reports a key window for
  // it, one that isn't a viewer.
  gtk_window_present(GTK_WINDOW(other));
  // Waits for a window other than the viewer, not just for a change: the key window may be null
  // while the focus moves.
  ASSERT_TRUE(spinUntil([&] {
    return menu->keyWindow() && menu->keyWindow() != static_cast<MHVMenuWindow*>(viewer.get());
  }));
  EXPECT_EQ(shownItems(menu, "Actions"), std::vector<std::string>{"No actions"});
  EXPECT_FALSE(menu->keyWindow()->isViewerWindow());
  // The same window told again as active is no change of key window, for
  // a plain window too.
  menu->setActionsMenu({viewerItem(310, "Send clipboard", true)});
  // The item just handed over serves as a marker: were the repeated notice taken as a change of
  // window, the menu would fall back to "No actions".
  g_object_notify(G_OBJECT(application), "active-window");
  EXPECT_EQ(shownItems(menu, "Actions"),
            std::vector<std::string>{"Send clipboard -> app.menuAction(310)"});

  // The windows go while viewer and the controller still exist, since the window's data slot
  // points at the one and the other follows the active window. Pending events are then handled
  // before the controller and the application are released.
  gtk_window_destroy(GTK_WINDOW(other));
  gtk_window_destroy(GTK_WINDOW(window));
  spin();
  menu = nullptr;
  g_object_unref(application);
  actions->setTargets(nullptr);
}

}  // namespace

Z_CLASS_NAME_DEF(FakeMenuWindow);
Z_CLASS_NAME_DEF(FakeMenuViewer);
Z_CLASS_NAME_DEF(FakeMenuTargets);
