// The viewer toolbar in a real GTK window on a private Xvfb: models that
// keep their layout update the controls in place, new layouts build a new
// row, the top-level "isDisabled" disables everything, and clicks made with
// xdotool end in the viewer's actions (which the real controller carries
// out). The row built from the viewer's own model is kept as a PNG to look
// at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "viewer/core/HVViewerActionsModel.h"
#include "viewer/core/ViewerTesting_test.h"
#include "viewer/window/HVViewerToolbarController.h"
#include "viewer/window/WindowTesting_test.h"

namespace {

using viewertest::JournalledController;
using viewertest::TestRemote;
using viewertest::TestViewer;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A model item or entry built from key and value pairs.
struct Node {
  // A copied Node shares this dictionary instead of duplicating it, so a key set through one copy
  // shows up in the other.
  ZSmartPtr<ZMutableDictionary> d;
  Node() { ZMutableDictionary::createEmpty(d); }
  // Answers the node itself, so calls chain even on a temporary; the result is copied out before
  // the temporary ends with its full expression.
  Node& set(const char* key, const char* value) {
    d->setObjectForKey(str(value), hvKey(key));
    return *this;
  }
  Node& flag(const char* key, bool value) {
    d->setBoolForKey(value, hvKey(key));
    return *this;
  }
  Node& number(const char* key, int64_t value) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithLongLong(n, value);
    d->setObjectForKey(n, hvKey(key));
    return *this;
  }
  // The array keeps the order of the given nodes. For the top "items" list that order decides the
  // index under which the toolbar knows a control.
  Node& list(const char* key, std::vector<Node> nodes) {
    ZSmartPtr<ZMutableArray> a;
    ZMutableArray::create(a);
    for (Node& n : nodes) a->addObject(n.d);
    d->setObjectForKey(a, hvKey(key));
    return *this;
  }
};

// The three keys that group buttons and menu entries have in common; callers chain what is special
// to one of them, such as "param" or "isActive".
Node entry(const char* type, const char* title, const char* action) {
  return Node().set("type", type).set("title", title).set("action", action);
}

// A toolbar: a group of two modes, a screenshot button, a selector menu, a
// BPP slider of five stops and the recording label; extra items appended.
ZSmartPtr<ZDictionary> model(bool observeActive, bool disabled, std::vector<Node> extra = {}) {
  // The tests address items by position: 0 is the mode group, 1 the space, 2 the screenshot group,
  // 3 the selector, 4 the slider, 5 the recording label. Extra items start at 6, so adding one
  // leaves the other indexes alone.
  std::vector<Node> values;
  const int bpp[] = {8, 15, 16, 24, 32};
  // A slider position is an index into these five entries, hence valueMax 4. Position 2, the
  // selected one, stands for 16, and position 3 for 24.
  for (int v : bpp) values.push_back(entry("menuitem", std::to_string(v).c_str(), "bppSet").number("param", v));
  std::vector<Node> items = {
      Node().set("type", "controlObserveButtons")
          .list("items", {entry("button", "Control", "controlMode").flag("isActive", !observeActive),
                          entry("button", "Observe", "observeMode").flag("isActive", observeActive)}),
      Node().set("type", "space"),
      Node().set("type", "screenshotButton")
          .list("items", {entry("button", "Take screenshot", "screenshot")}),
      Node().set("type", "otherSelector").set("title", "Other")
          .list("children",
                {entry("menuitem", "Send clipboard", "clipboardSend"),
                 Node().set("type", "submenu").set("title", "Sound")
                     .list("children", {entry("menuitem", "Remote sound", "soundToggle")}),
                 Node().set("type", "separator"),
                 entry("nonsense", "Never shown", "screenshot")}),
      Node().set("type", "bppSlider").number("valueMin", 0).number("valueMax", 4)
          .number("valueSelected", 2).list("values", values),
      Node().set("type", "recLabel"),
  };
  for (Node& n : extra) items.push_back(n);
  Node top;
  top.list("items", items).flag("isDisabled", disabled);
  // The returned pointer takes its own reference while the local node still holds the dictionary.
  return ZSmartPtr<ZDictionary>(top.d.get());
}

// Sets up a session on a test remote, a viewer on that session and the toolbar under test on that
// viewer. Two journals are kept apart: what the controller carries out lands in "actions", which
// the tests wait on, while the viewer writes to "journal". A test that needs real input calls
// show() after setting a model, because the row shown is the one current at that moment.
class ViewerToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion leaves SetUp early with the members still null. TearDown runs
    // all the same, which is why it tests window and viewer before using them.
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(windowtest::startDisplay()) << "no X server or GTK: " << gtkwindowtest::displayLog();
    viewertest::registerTestRemote();
    services = std::make_unique<windowtest::Services>();
    delegate = new controltest::FakeDelegate;
    ZSmartPtr<RFBServerSettings> record =
        connectiontest::record("connectionTypeVNC", "viewer.test", 5900);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.viewer")), kZResultOK);
    controller = new JournalledController(delegate, record);
    controller->setAppSettings(services->store);
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(services->store));
    mapper->load();
    controller->setKeyMapper(mapper);
    controller->journal = &actions;
    controller->establish(false, false, false);
    // The remote is reached through a static pointer right after establish(), so the test remote
    // has to be registered before the controller connects.
    TestRemote::last->notifyAuthentication(0);
    TestRemote::last->notifyFramebufferValidated();
    // Work posted by the two notifications runs here, so the viewer is built on a session that has
    // already taken them in.
    viewertest::drainPosted();
    viewer = new TestViewer(controller, &journal);
    viewer->initialize(false);
    toolbar = new HVViewerToolbarController(viewer, services->platform);
  }
  void TearDown() override {
    // The window goes first, as it holds the row as its child. The toolbar follows before the
    // viewer is cleaned up, since it only borrows the viewer.
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    toolbar = nullptr;
    if (viewer) viewer->cleanup();
    windowtest::settle(0.05);
  }

  // Shows the current row in a window of its own.
  void show() {
    // The window is made once and kept; a later call puts the then current row in place of the old
    // child.
    if (!window) window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), toolbar->toolbar());
    gtk_window_set_default_size(GTK_WINDOW(window), 760, -1);
    gtk_window_present(GTK_WINDOW(window));
    // Clicks need real positions on the screen, so wait until the window is mapped and the row has
    // been given a width.
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return gtk_widget_get_mapped(window) && gtk_widget_get_width(toolbar->toolbar()) > 0; }, 10));
    windowtest::settle();
  }
  bool waitForAction(const std::string& entry) {
    // Searches the whole journal, not just its end: an entry written earlier in the same test
    // satisfies the wait at once. Wait for a different action after each click.
    return ZMainThreadLoop::runUntil(
        [&] {
          for (const std::string& e : actions)
            if (e == entry) return true;
          return false;
        },
        5);
  }
  // The toggle buttons of the group of item i.
  std::vector<GtkWidget*> buttonsOf(uint64_t i) {
    std::vector<GtkWidget*> out;
    // Takes the direct children of the group box in their order, so index 0 is the first segment.
    for (GtkWidget* w = gtk_widget_get_first_child(toolbar->control(i)); w; w = gtk_widget_get_next_sibling(w))
      out.push_back(w);
    return out;
  }
  // Depth first, and the root itself counts: given a plain button it answers that button, given a
  // container the first match inside it.
  static GtkWidget* find(GtkWidget* root, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
    for (GtkWidget* w = gtk_widget_get_first_child(root); w; w = gtk_widget_get_next_sibling(w))
      if (GtkWidget* found = find(w, type)) return found;
    return nullptr;
  }
  static bool active(GtkWidget* button) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
  }

  // Members are destroyed from the bottom up: the toolbar before the viewer, the viewer before the
  // controller, and the services last.
  std::unique_ptr<windowtest::Services> services;
  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<JournalledController> controller;
  viewertest::Journal actions, journal;
  ZSmartPtr<TestViewer> viewer;
  ZSmartPtr<HVViewerToolbarController> toolbar;
  GtkWidget* window = nullptr;
};

// Compares widget addresses to tell an update from a rebuild: the same pointers with new states
// mean that the controls were kept.
TEST_F(ViewerToolbarTest, SameLayoutUpdatesInPlaceNewLayoutBuildsANewRow) {
  std::vector<std::string> ids;
  HVViewerToolbarController::itemIdentifiers(ids, model(false, false, {Node().set("type", "flex")}));
  // A space takes up an index without showing it, so the item after "space" is "2" and not "1".
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "space", "2", "3", "4", "5", "flex"}));

  EXPECT_TRUE(toolbar->setModel(model(false, false)));
  GtkWidget* row = toolbar->toolbar();
  std::vector<GtkWidget*> modes = buttonsOf(0);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_TRUE(active(modes[0]));
  EXPECT_FALSE(active(modes[1]));

  // An equal model, built anew: nothing to do.
  EXPECT_FALSE(toolbar->setModel(model(false, false)));

  // Only a segment's state changed: the same row and buttons, new states.
  EXPECT_TRUE(toolbar->setModel(model(true, false)));
  EXPECT_EQ(toolbar->toolbar(), row);
  EXPECT_EQ(buttonsOf(0), modes);
  EXPECT_FALSE(active(modes[0]));
  EXPECT_TRUE(active(modes[1]));
  EXPECT_TRUE(actions.empty()) << "setting states from the model is no click";

  // Disabled: every control at once.
  EXPECT_TRUE(toolbar->setModel(model(true, true)));
  EXPECT_EQ(toolbar->toolbar(), row);
  // Index 1 is left out because a space has nothing to disable. Sensitivity is asked of the inner
  // button or scale, and GTK counts the parents in, so disabling a container is enough to pass.
  for (uint64_t i : {0, 2, 3, 4, 5}) {
    GtkWidget* control = toolbar->control(i);
    std::vector<GtkWidget*> parts;
    if (GtkWidget* b = find(control, GTK_TYPE_BUTTON)) parts.push_back(b);
    if (GtkWidget* s = find(control, GTK_TYPE_SCALE)) parts.push_back(s);
    ASSERT_FALSE(parts.empty()) << i;
    for (GtkWidget* p : parts) EXPECT_FALSE(gtk_widget_is_sensitive(p)) << i;
  }
  EXPECT_TRUE(toolbar->setModel(model(true, false)));
  EXPECT_TRUE(gtk_widget_is_sensitive(find(toolbar->control(4), GTK_TYPE_SCALE)));

  // A flexible space added: a new row.
  EXPECT_TRUE(toolbar->setModel(model(true, false, {Node().set("type", "flex")})));
  EXPECT_NE(toolbar->toolbar(), row);
  // Index 6 is the appended flexible space, the first one after the six fixed items.
  EXPECT_TRUE(gtk_widget_get_hexpand(toolbar->control(6)));
}

// Input travels through the X server and comes back as events, so each step waits for its journal
// entry before looking at any control.
TEST_F(ViewerToolbarTest, ClicksAndMovesEndInTheViewersActions) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(toolbar->setModel(model(false, false)));
  show();

  // A group button: the action runs, the button keeps its state until a
  // model says otherwise.
  std::vector<GtkWidget*> modes = buttonsOf(0);
  ASSERT_TRUE(gtkwindowtest::clickWidget(modes[1]));
  ASSERT_TRUE(waitForAction("observe 1"));
  // By now the action has run, yet no new model has been set: the click alone must not have
  // switched the segments.
  EXPECT_FALSE(active(modes[1]));
  EXPECT_TRUE(active(modes[0]));
  ASSERT_TRUE(gtkwindowtest::clickWidget(buttonsOf(2)[0]));
  ASSERT_TRUE(waitForAction("screenshot"));

  // The selector's menu: entries, a submenu's entries, no unknown ones.
  ASSERT_TRUE(gtkwindowtest::clickWidget(toolbar->control(3)));
  // The pointer is set before the popover is on the screen, so both are waited for; a click on an
  // unmapped menu would hit nothing.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return toolbar->openMenu() && gtk_widget_get_mapped(toolbar->openMenu()); }, 5));
  windowtest::settle();
  GtkWidget* menu = toolbar->openMenu();
  EXPECT_TRUE(gtkwindowtest::find(menu, "Send clipboard"));
  EXPECT_TRUE(gtkwindowtest::find(menu, "Remote sound"));
  EXPECT_FALSE(gtkwindowtest::find(menu, "Never shown"));
  wztest::XvncPicture shot;
  ASSERT_TRUE(gtkwindowtest::serverPicture(shot, gtkwindowtest::xid(GTK_NATIVE(menu))));
  EXPECT_NE(gtkwindowtest::savePicture(shot, "wz-window-menu"), "");
  // The submenu's entry is clicked with no step in between, so it has to be visible in the same
  // popover.
  ASSERT_TRUE(gtkwindowtest::clickWidget(gtkwindowtest::find(menu, "Remote sound")));
  ASSERT_TRUE(waitForAction("sound toggle"));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return toolbar->openMenu() == nullptr; }, 5));

  // The slider stops on its marks; each stop is its "values" entry.
  GtkWidget* slider = find(toolbar->control(4), GTK_TYPE_SCALE);
  ASSERT_TRUE(slider);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(slider)), 2);
  // The value 2.7 has to snap to 3 at once, and entry 3 of the values carries 24, hence "bpp 24".
  gtk_range_set_value(GTK_RANGE(slider), 2.7);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(slider)), 3);
  EXPECT_TRUE(waitForAction("bpp 24"));
  ASSERT_TRUE(gtkwindowtest::clickWidget(slider));
  // Where a click moves the slider depends on its width, so just the snapping is checked: the
  // value equals its own rounding.
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(slider)), std::round(gtk_range_get_value(GTK_RANGE(slider))));

  // The recording label's stop button.
  ASSERT_TRUE(gtkwindowtest::clickWidget(find(toolbar->control(5), GTK_TYPE_BUTTON)));
  EXPECT_TRUE(waitForAction("stop recording"));
}

// Uses the model the application itself builds, so an item type without a working control shows up
// here as a width of zero.
TEST_F(ViewerToolbarTest, TheViewersModelShowsEveryItem) {
  ZSmartPtr<HVViewerActionsModel> actionsModel;
  HVViewerActionsModel::create(actionsModel);
  ZSmartPtr<ZDictionary> m;
  actionsModel->viewerToolbarModel(m, viewer, nullptr);
  ASSERT_TRUE(toolbar->setModel(m));
  show();
  std::vector<std::string> ids;
  HVViewerToolbarController::itemIdentifiers(ids, m);
  ASSERT_FALSE(ids.empty());
  for (uint64_t i = 0; i < ids.size(); ++i) {
    // Spaces may be given no width at all, so they are passed over; identifiers and controls share
    // one index.
    if (ids[i] == "flex" || ids[i] == "space") continue;
    EXPECT_GT(gtk_widget_get_width(toolbar->control(i)), 0) << "item " << ids[i];
  }
  wztest::XvncPicture shot;
  ASSERT_TRUE(gtkwindowtest::serverPicture(shot, gtkwindowtest::xid(GTK_WINDOW(window))));
  ASSERT_NE(gtkwindowtest::savePicture(shot, "wz-window-toolbar"), "");
  EXPECT_GT(shot.width, 0);
}

}  // namespace
