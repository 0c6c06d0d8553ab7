// The toolbar of a viewer window: a row of GTK controls built from the
// viewer's toolbar model (HVViewerActionsModel), one control per model
// item chosen by its "type": groups of toggle buttons, selector buttons
// that pop a menu up, sliders with their end icons, the recording label
// with its stop button, spaces. Every click, slider move or menu choice
// becomes the viewer's performAction with the action and parameter the
// model carries; a control's state changes only through the next model.
// A model with the same layout updates the controls in place; a new
// layout builds a new row. The controls never take the keyboard focus; a
// selector's open menu has it until it closes. Logs under "ViewerToolbar".
//
// Threading: main thread only. The viewer is borrowed and outlives the
// controller (its window controller owns it). performAction runs with no
// lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZObject.h"

typedef struct _GtkWidget GtkWidget;

class HVViewerWithActions;
class HVPlatformHelper;
class ZArray;
class ZDictionary;
class ZString;

class HVViewerToolbarController : public ZObject {
  Z_DECLARE_CLASS(HVViewerToolbarController, ZObject)

 public:
  // Makes the first (empty) toolbar row. The platform helper gives the
  // images; null means the registry's.
  explicit HVViewerToolbarController(HVViewerWithActions* viewer,
                                     HVPlatformHelper* platform = nullptr);
  ~HVViewerToolbarController() override;

  // The current row (a horizontal GtkBox), owned by the controller until a
  // window takes it.
  GtkWidget* toolbar() const { return m_toolbar; }
  // False when the model equals the current one. Otherwise updates the
  // controls in place (same layout) or builds a new row, and answers true.
  bool setModel(ZDictionary* model);
  // The recording label's text.
  void updateRecControl(ZString* text);
  // Runs after every action a control performs and whenever a menu
  // closes: where the keyboard focus goes back to.
  void setAfterUse(std::function<void()> afterUse) { m_afterUse = std::move(afterUse); }

  // Item identifiers: "flex", "space", or the item's index in "items".
  static void itemIdentifiers(std::vector<std::string>& out, const ZDictionary* model);
  // "VT<word>Template" for an action with a picture, else empty.
  static std::string imageNameForAction(const std::string& action);

  // ---- The actions (the GTK handlers end here) ----
  // Segment `segment` of the group of item `tag` was clicked.
  void buttonAction(uint64_t tag, uint64_t segment);
  // The selector button of item `tag` was clicked: pops its menu up.
  void selectorAction(uint64_t tag);
  // The slider of item `tag` stopped at a position.
  void sliderAction(uint64_t tag, int64_t position);
  // A menu entry (an item dictionary) was chosen.
  void menuItemAction(ZDictionary* entry);
  void recordingStopAction();

  // ---- For tests ----
  // The control of item i (a group box, button, slider container ...), or
  // null.
  GtkWidget* control(uint64_t index) const;
  // The popover open under a selector, or null.
  GtkWidget* openMenu() const { return m_openMenu; }
  GtkWidget* recLabel() const { return m_recControlLabel; }

 private:
  struct Item {
    std::string identifier;
    GtkWidget* control = nullptr;
    // Group buttons, the slider, or the stop button.
    std::vector<GtkWidget*> parts;
  };

  void buildToolbar();
  // Unparents the selectors' menus, open or waiting to be dropped.
  void dropMenus();
  void setupViewForItem(Item& item, uint64_t index);
  void updateViewForItem(Item& item, uint64_t index);
  // The popover menu of entries, for the button.
  GtkWidget* generateMenu(const ZArray* entries, GtkWidget* parent);
  void appendMenuEntries(GtkWidget* box, const ZArray* entries, int depth);
  GtkWidget* image(const std::string& name, const char* fallbackIcon);
  void itemAt(ZSmartPtr<ZDictionary>& out, uint64_t index) const;
  bool isDisabled() const;
  void perform(const ZString* action, ZObject* parameter);

  HVViewerWithActions* m_viewer;
  ZSmartPtr<HVPlatformHelper> m_platform;
  GtkWidget* m_toolbar = nullptr;
  ZSmartPtr<ZDictionary> m_model;
  std::vector<Item> m_items;
  GtkWidget* m_recControlLabel = nullptr;
  GtkWidget* m_openMenu = nullptr;
  std::function<void()> m_afterUse;
  // Set while the controls are set from the model: their signals are not
  // the user's.
  bool m_updating = false;
};
