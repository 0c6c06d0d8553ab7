// The viewer's View and Actions menus as the application's main menu shows
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/HVCocoaMenuController.h"
#include "app/shell/MenuTesting_test.h"
#include "foundation/ZArray.h"
#include "settings/RFBServerSettings.h"
#include "viewer/core/ViewerModelTesting_test.h"

namespace {

using namespace modeltest;

TEST_F(ModelTest, MenusShowInTheMainMenu) {
  start("connectionTypeVNC", [](RFBServerSettings* r) {
    EXPECT_EQ(r->setObjectForKey(hvKey("apple"), hvKey("serverType")), kZResultOK);
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    // The entry with id 0xFFFFFFFF is the one shown as "Combined"; its 3840 by 1080 is the size of
    // the two 1920 by 1080 displays side by side.
    list->addObject(display(0xFFFFFFFF, 3840, 1080));
    list->addObject(display(11, 1920, 1080));
    list->addObject(display(12, 1920, 1080));
    r->setDisplayList(list);
    EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.canUserRequest")), kZResultOK);
  });
  // The two flags show up as "Actual size" with its action and "Zoom to fit" without one.
  viewer->setZoomControlStates(true, false);
  std::vector<HVMenuItem> view, actions;
  model->mainMenus(viewer, view, actions);
  ZSmartPtr<HVCocoaMenuController> menu(new HVCocoaMenuController);
  // A disabled top-level menu shows all its items insensitive, so the menus are enabled before the
  // viewer's items go in.
  menu->enableMenuItems();
  menu->setViewMenu(view);
  menu->setActionsMenu(actions);
  // Display tags count from 550 in list order, not by display id: the combined entry is 550, id 11
  // is 551 and id 12 is 552. The last line is not among the model's items; setViewMenu adds it.
  EXPECT_EQ(
      menutest::shownItems(menu, "View"),
      (std::vector<std::string>{"Actual size -> app.menuAction(512)", "Zoom to fit", "Displays >",
                                "  Combined: 3840x1080 -> app.displaySelectorAction(550)",
                                "  Display 1: 1920x1080 -> app.displaySelectorAction(551)",
                                "  Display 2: 1920x1080 -> app.displaySelectorAction(552)",
                                "Show connection info -> app.menuAction(598)",
                                "Enter Full Screen -> app.toggleFullScreen"}));
  EXPECT_EQ(
      menutest::shownItems(menu, "Actions"),
      (std::vector<std::string>{
          "Switch to Observe mode -> app.menuAction(502)", "Send clipboard",
          "Get Clipboard -> app.menuAction(311)", "Lock screen -> app.menuAction(528)",
          "Send force quit -> app.menuAction(527)", "Take screenshot -> app.menuAction(597)"}));
}

}  // namespace
