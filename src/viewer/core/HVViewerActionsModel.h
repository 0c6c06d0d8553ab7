// The controls of a viewer's windows as data, built anew from the viewer's
// state on every change: the toolbar models of a live session and of a
// played recording (trees of item dictionaries whose controls send their
// "action" and "param" to HVViewerWithActions::performAction), the
// playback panel's state dictionary, the recording label, and the View and
// Actions menus of the main menu (items carrying action codes for the
// application's menu controller).
//
// Item dictionary keys: "type" ("menuitem", "button", "submenu",
// "separator" or a toolbar item's identifier), "title", "isActive",
// "isDisabled", "isExclusive", "action", "param", "children", "items",
// "menuForm", and for a slider "values", "valueMin", "valueMax",
// "valueSelected". A model is a dictionary with "items" and "isDisabled".
//
// Threading: main thread. One model object is made per refresh; it keeps
// no state.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ports/HVMenuItem.h"
#include "foundation/ZObject.h"

class HVViewerWithActions;
class MHVPlaybackControl;
class ZDictionary;
class ZString;

class HVViewerActionsModel : public ZObject {
  Z_DECLARE_CLASS(HVViewerActionsModel, ZObject)

 public:
  static void create(ZSmartPtr<HVViewerActionsModel>& out);

  // The toolbar of a live session. zoomParameter (the window controller
  // the model is for) goes with the zoom actions.
  void viewerToolbarModel(ZSmartPtr<ZDictionary>& out, HVViewerWithActions* viewer,
                          ZObject* zoomParameter);
  // The toolbar of a recording played back.
  void playerToolbarModel(ZSmartPtr<ZDictionary>& out, HVViewerWithActions* viewer,
                          ZObject* zoomParameter);
  // "isPlaying", "isFinished", "volume", "speedString", "position" (the
  // fraction played), "positionString", "durationString".
  void playerState(ZSmartPtr<ZDictionary>& out, MHVPlaybackControl* control, bool finished,
                   ZString* speedName);
  // "REC: " and the time since the recording started, with hours.
  void recordingLabel(ZSmartPtr<ZString>& out, HVViewerWithActions* viewer);
  // The View and Actions menus of the main menu.
  void mainMenus(HVViewerWithActions* viewer, std::vector<HVMenuItem>& view,
                 std::vector<HVMenuItem>& actions);

  // "h:mm:ss" with hours, else "mm:ss" (the hours dropped).
  static void durationText(ZSmartPtr<ZString>& out, int32_t seconds, bool hours);

 private:
  HVViewerActionsModel() = default;
};
