/*
 * Describes the viewer's toolbar, the player's toolbar and playback state, and the viewer's main
 * menus as plain data; nothing here carries out an action, the entries just name one or carry a
 * tag. The viewer toolbar and the main menus each start by reading the viewer into a State, and
 * the helpers then append nodes to arrays in the order in which they are to appear. Toolbar groups
 * also carry a "menuForm", the same choices written as menu items, built from the same flags so
 * that the two agree. No state is kept between calls, so a model shows the moment it was built and
 * has to be built again after a change.
 */
#include "viewer/core/HVViewerActionsModel.h"

#include <cmath>
#include <string>

#include "app/control/HVServerConnectionController.h"
#include "connection/MHVPlaybackControl.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "viewer/core/HVViewerWithActions.h"

Z_CLASS_NAME_DEF(HVViewerActionsModel);

namespace {

// Contexts handed to localizedString beside each text, so the same words, such as "Zoom to fit",
// are asked for separately for a button, a menu form and the menu bar. They have to match the
// translations character for character.
const char kButton[] = "[Desktop] Viewer Toolbar - button";
const char kMenuForm[] = "[Desktop] Viewer Toolbar - menuForm item";
const char kMenuItem[] = "[Desktop] Viewer Toolbar - menuitem";
const char kSelector[] = "[Desktop] Viewer Toolbar - selector";
const char kSlider[] = "[Desktop] Viewer Toolbar - slider";
const char kResolution[] = "[Desktop] Viewer Toolbar - submenu; display number";
const char kPlayerButton[] = "[Desktop] Player Toolbar - button";
const char kPlayerMenuForm[] = "[Desktop] Player Toolbar - menuForm item";
const char kViewItem[] = "[Mac] Main Menu (viewer) - view menuitem";
const char kActionsItem[] = "[Mac] Main Menu (viewer) - actions menuitem";
const char kViewSubmenu[] = "[Mac] Main Menu (viewer) - view menu";
const char kScaleItem[] = "[Mac] Main Menu (viewer) - scale menuitem";
const char kScaleSubmenuItem[] = "[Mac] Main Menu (viewer) - scale submenu menuitem";

ZSmartPtr<ZString> ui(const char* text, const char* context) {
  ZSmartPtr<ZString> out;
  localizedString(out, text, context);
  return out;
}

ZSmartPtr<ZNumber> number(int64_t value) {
  ZSmartPtr<ZNumber> out;
  ZNumber::numberWithInteger(out, value);
  return out;
}

ZSmartPtr<ZMutableArray> newArray() {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  return out;
}

std::string utf8(const ZString* text) { return text ? text->stdString() : std::string(); }

// Null equals nothing, not even null, so a setting without a value marks no item as active.
bool equalObjects(const ZObject* a, const ZObject* b) { return a && b && a->isEqual(b); }

// One node of a model, written key by key.
class Node {
 public:
  // A node without a type: a slider step or a state dictionary.
  Node() { ZMutableDictionary::createEmpty(m_dictionary); }
  explicit Node(const char* type) : Node() { set("type", hvKey(type)); }
  // A null value leaves the key out altogether, which is how optional entries such as "param",
  // "children" and "menuForm" are skipped. Flags, in contrast, are written even when false.
  Node& set(const char* key, ZObject* value) {
    if (value) m_dictionary->setObjectForKey(value, hvKey(key));
    return *this;
  }
  Node& flag(const char* key, bool value) {
    m_dictionary->setBoolForKey(value, hvKey(key));
    return *this;
  }
  // A borrowed pointer: the node holds the reference, so the receiver has to take its own before
  // the node goes away. A temporary Node lives to the end of the full expression, which is long
  // enough for addObject.
  ZMutableDictionary* get() const { return m_dictionary; }

 private:
  ZSmartPtr<ZMutableDictionary> m_dictionary;
};

// The title is owned, but param and children are raw pointers. Whoever fills them in has to keep
// the objects alive until menuItem() has put them into the dictionary, hence the local smart
// pointers around the callers' numbers and arrays.
struct MenuItem {
  ZSmartPtr<ZString> title;
  bool active = false;
  bool disabled = false;
  bool exclusive = false;
  const char* action = nullptr;
  ZObject* param = nullptr;
  ZArray* children = nullptr;
};

ZSmartPtr<ZMutableDictionary> menuItem(const MenuItem& m) {
  Node node("menuitem");
  node.set("title", m.title)
      .flag("isActive", m.active)
      .flag("isDisabled", m.disabled)
      .flag("isExclusive", m.exclusive);
  // Tested here because hvKey would otherwise be given a null name; items that just open a list of
  // children have no action.
  if (m.action) node.set("action", hvKey(m.action));
  node.set("param", m.param).set("children", m.children);
  return node.get();
}

void appendMenuItem(ZMutableArray* to, const MenuItem& m) {
  // Works on a copy, so the caller's item keeps its children. Nested lists get into a model
  // through appendSubmenu, or through menuItem() called directly for a menu form.
  MenuItem leaf = m;
  leaf.children = nullptr;
  to->addObject(menuItem(leaf));
}

// Adds nothing when the last entry is already a separator, so callers can end each optional block
// with one and a block that turns out empty leaves no double line.
void appendSeparator(ZMutableArray* to) {
  uint64_t count = to->count();
  if (count > 0) {
    auto* last = zCast<ZDictionary>(to->objectAtIndexUnretained(count - 1));
    ZSmartPtr<ZString> type;
    if (last) last->stringForKey(type, hvKey("type"));
    if (utf8(type) == "separator") return;
  }
  to->addObject(Node("separator").get());
}

// As with MenuItem, param is borrowed. The action is not optional here: appendButton passes it to
// hvKey untested, so each button has to name one.
struct Button {
  ZSmartPtr<ZString> title;
  bool active = false;
  bool disabled = false;
  const char* action = nullptr;
  ZObject* param = nullptr;
};

void appendButton(ZMutableArray* to, const Button& b) {
  Node node("button");
  node.set("title", b.title).flag("isActive", b.active).flag("isDisabled", b.disabled);
  node.set("action", hvKey(b.action)).set("param", b.param);
  to->addObject(node.get());
}

// With no menu form just the type is written, as for the "space" and "flex" entries.
void appendTyped(ZMutableArray* to, const char* type, ZDictionary* menuForm = nullptr) {
  to->addObject(Node(type).set("menuForm", menuForm).get());
}

void appendGroup(ZMutableArray* to, const char* type, ZArray* buttons, ZDictionary* menuForm) {
  to->addObject(Node(type).set("items", buttons).set("menuForm", menuForm).get());
}

void appendSelector(ZMutableArray* to, const char* type, ZString* title, ZArray* children) {
  // The selector and its menu form get the same title and children, so both offer the same
  // choices. The form goes through menuItem() because appendMenuItem would strip the children.
  MenuItem form{title};
  form.children = children;
  to->addObject(Node(type)
                    .set("title", title)
                    .set("children", children)
                    .set("menuForm", menuItem(form))
                    .get());
}

void appendSubmenu(ZMutableArray* to, ZString* title, ZArray* children) {
  to->addObject(Node("submenu").set("title", title).set("children", children).get());
}

// Reads the steps back from their menu items.
void appendSlider(ZMutableArray* to, const char* type, ZString* title, ZArray* steps) {
  // The slider's values are taken from the finished menu items, so the titles, actions and
  // parameters of the slider and of its menu form cannot differ.
  ZSmartPtr<ZMutableArray> values = newArray();
  int64_t selected = 0;
  for (uint64_t i = 0; i < steps->count(); ++i) {
    auto* step = zCast<ZDictionary>(steps->objectAtIndexUnretained(i));
    if (!step) continue;
    ZSmartPtr<ZObject> action, stepTitle, param;
    step->objectForKey(action, hvKey("action"));
    step->objectForKey(stepTitle, hvKey("title"));
    step->objectForKey(param, hvKey("param"));
    values->addObject(
        Node().set("action", action).set("title", stepTitle).set("param", param).get());
    // The slider's position is the index of the active step. Of the steps 8, 16 and 32 with 16
    // active, the range is 0 to 2 and the selection 1; with no active step it stays 0.
    if (step->boolForKey(hvKey("isActive"))) selected = static_cast<int64_t>(i);
  }
  MenuItem form{title};
  form.exclusive = true;
  form.children = steps;
  Node node(type);
  node.set("title", title).set("values", values);
  node.set("valueMin", number(0));
  // Made signed before the subtraction, so an empty list gives -1 and not a huge unsigned number.
  node.set("valueMax", number(static_cast<int64_t>(steps->count()) - 1));
  node.set("valueSelected", number(selected)).set("menuForm", menuItem(form));
  to->addObject(node.get());
}

// The state the models read.
struct State {
  // Holds the reference that keeps vnc, rdp and hvp valid: these are casts of the same object,
  // null where the type does not match. Without settings all three are null and the flags read
  // from the settings stay false, so code that uses settings has to test it or one of the three
  // first.
  ZSmartPtr<RFBServerSettings> settings;
  RFBSettings* vnc = nullptr;
  RDPSettings* rdp = nullptr;
  HVPSettings* hvp = nullptr;
  bool apple = false;
  std::string hostOS;
  std::string connectionType;
  bool resizeable = false;
  bool syncAvailable = false;
  bool syncEnabled = false;
  bool canSend = false;
  bool canRequest = false;
  bool recordingDisabled = false;

  explicit State(HVViewerWithActions* viewer) {
    viewer->currentSettings(settings);
    ZSmartPtr<ZString> text;
    if (settings) {
      vnc = zCast<RFBSettings>(settings.get());
      rdp = zCast<RDPSettings>(settings.get());
      hvp = zCast<HVPSettings>(settings.get());
      apple = vnc && vnc->isAppleServer();
      settings->hostOS(text);
      hostOS = utf8(text);
      settings->connectionType(text);
      connectionType = utf8(text);
      resizeable = settings->boolForKey("isViewResizeable");
      syncAvailable = settings->isClipboardAutoSyncAvailable();
      syncEnabled = settings->isClipboardAutoSyncEnabled();
      canSend = settings->boolForKey("clipboard.canUserSend");
      canRequest = settings->boolForKey("clipboard.canUserRequest");
    } else {
      // Without settings the viewer itself still knows its connection type, which lets mainMenus
      // offer the mode entries for it.
      viewer->connectionType(text);
      connectionType = utf8(text);
    }
    ZSmartPtr<ZAppSettings> app;
    // The connection's own application settings come first; the shared ones are used when there is
    // no connection or it has none.
    if (viewer->connection()) app = viewer->connection()->appSettings();
    if (!app) ZAppSettings::shared(app);
    recordingDisabled = app && app->boolForKey(hvKey("adv.disableSessionRecording"));
  }
};

void displayItems(ZMutableArray* to, const State& s) {
  // Goes on for VNC and HVP alone, and needs more than two entries in the display list. Otherwise
  // the array stays empty, and viewerToolbarModel then leaves the display selector out.
  if (!s.settings || !(s.vnc || s.hvp)) return;
  ZSmartPtr<ZArray> list, titles;
  s.settings->displayList(list);
  if (!list || list->count() <= 2) return;
  s.settings->displayTitles(titles);
  if (!titles) return;
  // Where the numbered displays start in both lists. For HVP, list index 2 is display 0, and its
  // submenu reads "Display 1 resolution".
  const uint64_t first = s.hvp ? 2 : 1;
  const uint64_t current = s.settings->activeDisplayIndex();
  // With no more than one title from `first` on there is nothing to choose, so that title is shown
  // alone and disabled. For HVP three titles give this single item, while four give a selectable
  // item for each of the four.
  if (titles->count() <= first + 1) {
    if (titles->count() > first) {
      MenuItem item{zCast<ZString>(titles->objectAtIndexUnretained(first))};
      item.disabled = true;
      item.action = "displaySelect";
      appendMenuItem(to, item);
    }
  } else {
    for (uint64_t i = 0; i < titles->count(); ++i) {
      ZSmartPtr<ZNumber> index;
      ZNumber::numberWithUnsignedInt(index, static_cast<uint32_t>(i));
      MenuItem item{zCast<ZString>(titles->objectAtIndexUnretained(i))};
      item.action = "displaySelect";
      // The parameter is the index in the whole title list, counting the entries before `first`,
      // and is on the same scale as activeDisplayIndex. The displayNum sent with a resolution
      // counts from `first` instead.
      item.param = index;
      item.active = i == current;
      appendMenuItem(to, item);
    }
  }
  if (!s.hvp) return;
  for (uint64_t i = first; i < list->count(); ++i) {
    auto* entry = zCast<ZDictionary>(list->objectAtIndexUnretained(i));
    ZSmartPtr<ZArray> modes;
    if (entry) entry->arrayForKey(modes, hvKey("modes"));
    if (!modes || modes->count() == 0) continue;
    ZSmartPtr<ZMutableArray> sorted;
    // Sorts a new array, so the order of the list held by the settings does not change.
    ZMutableArray::arrayWithArray(sorted, modes);
    RFBServerSettings::sortDisplayModes(sorted);
    const int32_t display = static_cast<int32_t>(i - first);
    ZSmartPtr<ZNumber> stored;
    // If no mode is stored for this display the value is null, and equalObjects then leaves every
    // resolution unmarked.
    s.hvp->displayModeID(stored, display);
    ZSmartPtr<ZMutableArray> children = newArray();
    for (uint64_t m = 0; m < sorted->count(); ++m) {
      auto* mode = zCast<ZDictionary>(sorted->objectAtIndexUnretained(m));
      if (!mode) continue;
      ZSmartPtr<ZObject> modeId;
      mode->objectForKey(modeId, hvKey("modeId"));
      ZSmartPtr<ZDictionary> param;
      // The arguments come as value, then key. Both numbers are needed because the action has to
      // know the display as well as the mode.
      ZDictionary::createWithTwoEntries(param, number(display), hvKey("displayNum"), modeId,
                                        hvKey("modeID"));
      MenuItem item;
      RFBServerSettings::displayModeTitle(item.title, mode, s.hostOS == "macosx");
      item.action = "displayModeSelect";
      item.param = param;
      item.exclusive = true;
      item.active = equalObjects(modeId, stored);
      appendMenuItem(children, item);
    }
    // The translated text is itself the C format, so each translation has to keep exactly one %d.
    // The number shown counts from 1, while displayNum counts from 0.
    ZSmartPtr<ZString> format = ui("Display %d resolution", kResolution), formatted;
    ZString::stringWithCFormat(formatted, format->UTF8String(), display + 1);
    appendSubmenu(to, formatted, children);
  }
}

void otherItems(ZMutableArray* to, const State& s, HVViewerWithActions* viewer) {
  auto item = [&](const char* title, const char* action) {
    MenuItem m{ui(title, kMenuItem)};
    m.action = action;
    return m;
  };
  if (s.hvp) {
    // Asked before the setting is looked at, so a recording that is already running can still be
    // stopped when new recordings are disabled.
    if (viewer->isRecording())
      appendMenuItem(to, item("Stop recording", "recordingStop"));
    else if (!s.recordingDisabled)
      appendMenuItem(to, item("Start recording...", "recordingStart"));
    appendSeparator(to);
  }
  // For RDP this switch is left out because viewerToolbarModel gives it a toolbar button of its
  // own.
  if (!s.rdp && s.syncAvailable) {
    MenuItem m = item("Clipboard auto sync", "clipboardAutosyncToggle");
    m.active = s.syncEnabled;
    appendMenuItem(to, m);
  }
  MenuItem send = item("Send clipboard", "clipboardSend");
  // Sending is also blocked while the viewer just observes; fetching the remote clipboard depends
  // on canRequest alone.
  send.disabled = !s.canSend || viewer->isObserving();
  appendMenuItem(to, send);
  MenuItem get = item("Get clipboard", "clipboardGet");
  get.disabled = !s.canRequest;
  appendMenuItem(to, get);
  appendSeparator(to);
  // The position in this array is the mode number that is sent as the parameter and compared with
  // keyboardMode(), so the order must not change on its own.
  const char* modes[] = {"Smart keyboard", "Raw keys", "Raw keys with all shortcuts"};
  for (int32_t mode = 0; mode < 3; ++mode) {
    MenuItem m = item(modes[mode], "keyboardModeSet");
    // Kept in a local because m.param does not own it; a temporary number would be gone before
    // appendMenuItem reads it.
    ZSmartPtr<ZNumber> param = number(mode);
    m.param = param;
    m.exclusive = true;
    m.active = viewer->keyboardMode() == mode;
    // An Apple server leaves just mode 2, "Raw keys with all shortcuts", selectable.
    m.disabled = s.apple && mode < 2;
    appendMenuItem(to, m);
  }
  appendSeparator(to);
  MenuItem autofocus = item("Keyboard focus on mouse hover", "autofocusSet");
  // The action sets a value and does not toggle, so the item carries the state a click should lead
  // to: while autofocus is on, the item is active and its parameter is false.
  ZSmartPtr<ZNumber> opposite;
  ZNumber::numberWithBool(opposite, !viewer->isAutofocusEnabled());
  autofocus.param = opposite;
  autofocus.active = viewer->isAutofocusEnabled();
  appendMenuItem(to, autofocus);
  appendSeparator(to);
  if (s.hostOS == "macosx") {
    appendMenuItem(to, item("Send force quit", "forceQuitSequenceSend"));
    appendSeparator(to);
  }
  if (viewer->isConnectionInfoShown())
    appendMenuItem(to, item("Hide connection info", "connectionInfoHide"));
  else
    appendMenuItem(to, item("Show connection info", "connectionInfoShow"));
  if (s.hvp) {
    MenuItem sound = item("Remote sound", "soundToggle");
    sound.active = s.settings->boolForKey("hvp.enableSound");
    appendMenuItem(to, sound);
  }
  appendSeparator(to);
}

// A step's parameter is its text when there is one and its number otherwise; the 0 beside a text
// is never read.
struct Step {
  const char* title;
  int64_t number;
  const char* text;
};

void sliderSteps(ZMutableArray* to, const Step* steps, size_t count, const char* action,
                 ZObject* current) {
  for (size_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> param;
    if (steps[i].text)
      param = hvKey(steps[i].text).get();
    else
      param = number(steps[i].number).get();
    MenuItem m{ui(steps[i].title, kMenuItem)};
    m.action = action;
    m.param = param;
    m.exclusive = true;
    // Compares objects, so the current value has to be of the same kind as the parameter, a number
    // for the bit depths and a string for the quality levels.
    m.active = equalObjects(current, param);
    appendMenuItem(to, m);
  }
}

// The slider's type and steps; null without one.
const char* slider(ZMutableArray* steps, const State& s) {
  static const Step kBpp[] = {{"8 bits per pixel", 8, nullptr},
                              {"16 bits per pixel", 16, nullptr},
                              {"32 bits per pixel", 32, nullptr}};
  static const Step kApple[] = {{"Black & white", 0, "apple.qualityLevelBlackAndWhite"},
                                {"Grayscale", 0, "apple.qualityLevelGrayscale"},
                                {"Adaptive", 0, "apple.qualityLevelHigh"},
                                {"Medium", 0, "apple.qualityLevelMedium"},
                                {"Full", 0, "apple.qualityLevelHighest"}};
  static const Step kHVP[] = {{"Smooth", 0, "hvp.qualityLevel.smooth"},
                              {"Balanced", 0, "hvp.qualityLevel.balanced"},
                              {"Sharp", 0, "apple.qualityLevel.sharp"}};
  // Fills the steps and names the slider for plain VNC, Apple VNC or HVP, in that order. For RDP,
  // or without settings, the steps stay empty and the null result makes the caller leave the
  // slider out.
  ZSmartPtr<ZObject> current;
  if (s.vnc && !s.apple) {
    // A stored depth that is not among the steps, such as 24, marks no item as active, and
    // appendSlider then selects position 0.
    current = number(s.settings->intForKey("generic.preferredBpp")).get();
    sliderSteps(steps, kBpp, 3, "bppSet", current);
    return "bppSlider";
  }
  if (s.vnc) {
    s.settings->objectForKey(current, "apple.qualityLevel");
    sliderSteps(steps, kApple, 5, "appleQualitySet", current);
    return "ssQualitySlider";
  }
  if (s.hvp) {
    s.settings->objectForKey(current, "hvp.qualityLevel");
    sliderSteps(steps, kHVP, 3, "tevoQualitySet", current);
    return "qualitySlider";
  }
  return nullptr;
}

ZSmartPtr<ZDictionary> model(ZArray* items, bool disabled) {
  return ZSmartPtr<ZDictionary>(Node().set("items", items).flag("isDisabled", disabled).get());
}

// The two disabled flags are read from the viewer once and reused for the menu form, so button and
// menu item agree. The zoom parameter is passed on unchanged to all four entries, and left out of
// them when it is null.
void zoomGroup(ZMutableArray* to, HVViewerWithActions* viewer, ZObject* zoom, const char* button,
               const char* form) {
  // The menu form's children carry the menu form's texts.
  Button buttons[] = {
      {ui("Actual size", button), false, !viewer->canZoomActual(), "zoomActual", zoom},
      {ui("Zoom to fit", button), false, !viewer->canZoomFit(), "zoomFit", zoom},
  };
  ZSmartPtr<ZMutableArray> items = newArray(), children = newArray();
  for (const Button& b : buttons) appendButton(items, b);
  MenuItem actual{ui("Actual size", form)};
  actual.disabled = buttons[0].disabled;
  actual.action = "zoomActual";
  actual.param = zoom;
  MenuItem fit{ui("Zoom to fit", form)};
  fit.disabled = buttons[1].disabled;
  fit.action = "zoomFit";
  fit.param = zoom;
  appendMenuItem(children, actual);
  appendMenuItem(children, fit);
  MenuItem m{ui("Zoom", form)};
  m.children = children;
  appendGroup(to, "zoomButtons", items, menuItem(m));
}

// Buttons whose menu form holds the same items under the menu-form texts.
void choiceGroup(ZMutableArray* to, const char* type, const char* formTitle,
                 std::initializer_list<Button> buttons, std::initializer_list<const char*> titles) {
  // The menu-form texts are matched to the buttons by position and the iterator is not checked
  // against the end, so titles needs at least as many entries as buttons.
  ZSmartPtr<ZMutableArray> items = newArray(), children = newArray();
  auto title = titles.begin();
  for (const Button& b : buttons) {
    appendButton(items, b);
    MenuItem child{ui(*title++, kMenuForm)};
    child.active = b.active;
    child.disabled = b.disabled;
    child.action = b.action;
    child.param = b.param;
    appendMenuItem(children, child);
  }
  MenuItem m{ui(formTitle, kMenuForm)};
  m.children = children;
  appendGroup(to, type, items, menuItem(m));
}

// One button whose menu form is a leaf item with its action and state.
void singleGroup(ZMutableArray* to, const char* type, const char* title, const char* action,
                 bool active = false) {
  // The menu form has no children: choosing it runs the action directly, where choiceGroup's form
  // opens a list.
  ZSmartPtr<ZMutableArray> items = newArray();
  appendButton(items, {ui(title, kButton), active, false, action, nullptr});
  MenuItem m{ui(title, kMenuForm)};
  m.active = active;
  m.action = action;
  appendGroup(to, type, items, menuItem(m));
}

HVMenuItem menuEntry(int32_t tag, const char* title, const char* context, bool enabled,
                     int section) {
  HVMenuItem item;
  item.tag = tag;
  item.title = utf8(ui(title, context));
  // An entry that cannot be used is marked by the action kNone alone; it keeps its tag and its
  // target.
  item.action = enabled ? HVMenuAction::kMenuAction : HVMenuAction::kNone;
  item.hasTarget = true;
  item.targetIsController = true;
  item.section = section;
  return item;
}

}  // namespace

void HVViewerActionsModel::create(ZSmartPtr<HVViewerActionsModel>& out) {
  out = new HVViewerActionsModel;
}

void HVViewerActionsModel::viewerToolbarModel(ZSmartPtr<ZDictionary>& out,
                                              HVViewerWithActions* viewer, ZObject* zoomParameter) {
  State s(viewer);
  // These lists are filled before the toolbar is laid out, because whether there are displays and
  // a slider type decides which entries follow.
  ZSmartPtr<ZMutableArray> steps = newArray(), displays = newArray(), other = newArray();
  const char* sliderType = slider(steps, s);
  displayItems(displays, s);
  otherItems(other, s, viewer);

  ZSmartPtr<ZMutableArray> items = newArray();
  if (s.rdp && s.syncAvailable)
    singleGroup(items, "clipboardButton", "Clipboard auto sync", "clipboardAutosyncToggle",
                s.syncEnabled);
  // A view that can be resized gets no zoom buttons; with RDP it gets the scale selector further
  // down instead.
  if (!s.resizeable) {
    zoomGroup(items, viewer, zoomParameter, kButton, kMenuForm);
    appendTyped(items, "space");
  }
  if (s.vnc || s.hvp) {
    // When observing is forced both buttons are disabled, but the active flag still shows the
    // current mode.
    const bool observing = viewer->isObserving(), forced = viewer->isObserveForced();
    choiceGroup(items, "controlObserveButtons", "Mode",
                {{ui("Control", kButton), !observing, forced, "controlMode", nullptr},
                 {ui("Observe", kButton), observing, forced, "observeMode", nullptr}},
                {"Control", "Observe"});
    appendTyped(items, "space");
  }
  if (viewer->isScreenLockSupported()) {
    // Both buttons are shown, the active one standing for the present state, and both are disabled
    // when the viewer may not change the lock.
    const bool locked = viewer->isScreenLocked(), fixed = !viewer->canChangeScreenLock();
    choiceGroup(items, "lockButtons", "Lock",
                {{ui("Lock screen", kButton), locked, fixed, "screenLock", nullptr},
                 {ui("Unlock screen", kButton), !locked, fixed, "screenUnlock", nullptr}},
                {"Lock screen", "Unlock screen"});
    appendTyped(items, "space");
  }
  if (displays->count() > 0) {
    appendSelector(items, "displaySelector", ui("Displays", kSelector), displays);
    appendTyped(items, "space");
  }
  if (s.hvp) {
    singleGroup(items, "ftButton", "File transfer", "fileTransfer");
    appendTyped(items, "space");
  }
  // The setting that disables session recording removes the screenshot button as well.
  if (!s.recordingDisabled) singleGroup(items, "screenshotButton", "Take screenshot", "screenshot");
  // An unknown host system has an empty name and so gets this button too; for "macosx" the "Other"
  // list has "Send force quit" in its place.
  if (s.hostOS != "macosx") singleGroup(items, "cadButton", "Send Ctrl+Alt+Del", "cadSequenceSend");
  appendTyped(items, "flex");
  if (sliderType) appendSlider(items, sliderType, ui("Quality", kSlider), steps);
  if (viewer->isRecording()) {
    MenuItem stop{ui("Stop recording", kMenuItem)};
    stop.action = "recordingStop";
    // The entry holds just its type and the menu form that stops the recording. The running time
    // is not part of the model; recordingLabel makes that text.
    appendTyped(items, "recLabel", menuItem(stop));
  }
  if (s.rdp && s.resizeable) {
    ZSmartPtr<ZDictionary> description;
    s.settings->fieldDescriptionForKey(description, hvKey("rdp.desktopScaleProfile"));
    ZSmartPtr<ZArray> values, titles;
    if (description) {
      description->arrayForKey(values, hvKey("values"));
      description->arrayForKey(titles, hvKey("friendlyValues"));
    }
    ZSmartPtr<ZObject> current;
    s.settings->objectForKey(current, "rdp.desktopScaleProfile");
    ZSmartPtr<ZMutableArray> scales = newArray();
    // Values and titles are paired by index, so the loop ends with the shorter list. Without a
    // field description both are null and the selector is added with no choices.
    for (uint64_t i = 0; values && titles && i < values->count() && i < titles->count(); ++i) {
      MenuItem m{zCast<ZString>(titles->objectAtIndexUnretained(i))};
      m.action = "scaleSet";
      // Borrowed from the values array, which outlives the append below.
      m.param = values->objectAtIndexUnretained(i);
      m.active = equalObjects(current, m.param);
      appendMenuItem(scales, m);
    }
    appendSelector(items, "scaleSelector", ui("Scale", kSelector), scales);
  }
  appendSelector(items, "otherSelector", ui("Other", kSelector), other);
  // While the viewer reconnects the flag is set on the model as a whole; the single entries keep
  // their own state.
  out = model(items, viewer->isReconnecting());
}

void HVViewerActionsModel::playerToolbarModel(ZSmartPtr<ZDictionary>& out,
                                              HVViewerWithActions* viewer, ZObject* zoomParameter) {
  ZSmartPtr<ZMutableArray> items = newArray();
  zoomGroup(items, viewer, zoomParameter, kPlayerButton, kPlayerMenuForm);
  appendTyped(items, "flex");
  // Read once, so the active flag and the action agree: the title stays the same while the action
  // switches between hiding and showing.
  const bool shown = viewer->isConnectionInfoShown();
  const char* action = shown ? "connectionInfoHide" : "connectionInfoShow";
  ZSmartPtr<ZMutableArray> buttons = newArray();
  appendButton(buttons, {ui("Connection info", kPlayerButton), shown, false, action, nullptr});
  MenuItem form{ui("Connection info", kMenuForm)};
  form.active = shown;
  form.action = action;
  appendGroup(items, "connectionInfoButton", buttons, menuItem(form));
  out = model(items, false);
}

void HVViewerActionsModel::playerState(ZSmartPtr<ZDictionary>& out, MHVPlaybackControl* control,
                                       bool finished, ZString* speedName) {
  // Cleared first, so without a playback control the caller gets null and not the state of an
  // earlier call.
  out = nullptr;
  if (!control) return;
  const double position = control->position(), duration = control->duration();
  // One decision for both times, so they are written alike: at position 75 of 4000 seconds they
  // read "0:01:15" and "1:06:40".
  const bool hours = position >= 3600 || duration >= 3600;
  ZSmartPtr<ZString> positionText, durationText;
  // The class name is needed because the local variable durationText hides the method. The casts
  // drop fractions, so 59.9 seconds shows as 59.
  HVViewerActionsModel::durationText(positionText, static_cast<int32_t>(position), hours);
  HVViewerActionsModel::durationText(durationText, static_cast<int32_t>(duration), hours);
  ZSmartPtr<ZNumber> volume, fraction;
  ZNumber::numberWithFloat(volume, control->volume());
  // A recording of no length has played nothing.
  ZNumber::numberWithFloat(fraction, duration > 0 ? static_cast<float>(position / duration) : 0.0f);
  Node node;
  node.flag("isPlaying", control->isPlaying()).flag("isFinished", finished);
  node.set("volume", volume).set("speedString", speedName).set("position", fraction);
  node.set("positionString", positionText).set("durationString", durationText);
  out = node.get();
}

void HVViewerActionsModel::recordingLabel(ZSmartPtr<ZString>& out, HVViewerWithActions* viewer) {
  ZSmartPtr<ZString> time;
  // Hours are written from the start, so the label keeps its form when a recording passes one
  // hour; 75 seconds gives "REC: 0:01:15".
  durationText(time, static_cast<int32_t>(viewer->recordingDuration()), true);
  ZString::stringWithCFormat(out, "REC: %s", time->UTF8String());
}

// Without hours the minutes wrap at 60, so callers have to ask for hours from 3600 seconds on:
// 3675 gives "1:01:15" with them but "01:15" without. The value must not be negative, because it
// is converted to unsigned.
void HVViewerActionsModel::durationText(ZSmartPtr<ZString>& out, int32_t seconds, bool hours) {
  const uint32_t s = static_cast<uint32_t>(seconds);
  if (hours)
    ZString::stringWithCFormat(out, "%u:%02u:%02u", s / 3600, (s / 60) % 60, s % 60);
  else
    ZString::stringWithCFormat(out, "%02u:%02u", (s / 60) % 60, s % 60);
}

void HVViewerActionsModel::mainMenus(HVViewerWithActions* viewer, std::vector<HVMenuItem>& view,
                                     std::vector<HVMenuItem>& actions) {
  // Both lists are emptied first, so the caller can pass the same vectors each time the menus are
  // rebuilt.
  view.clear();
  actions.clear();
  State s(viewer);
  int viewSection = 0, actionsSection = 0;
  const bool observing = viewer->isObserving();

  if (!s.resizeable) {
    view.push_back(menuEntry(512, "Actual size", kViewItem, viewer->canZoomActual(), viewSection));
    view.push_back(menuEntry(511, "Zoom to fit", kViewItem, viewer->canZoomFit(), viewSection));
    ++actionsSection;
  }
  // Tests the type's name and not s.vnc or s.hvp, because the name is also known when there are no
  // settings yet.
  if (s.connectionType == "connectionTypeVNC" || s.connectionType == "connectionTypeHVP") {
    if (viewer->isObserveForced()) {
      // A plain line of text: tag 0, no action and no target, since a forced mode cannot be
      // switched.
      HVMenuItem label = menuEntry(0, "Observe mode", kActionsItem, false, actionsSection);
      label.hasTarget = false;
      label.targetIsController = false;
      actions.push_back(label);
    } else if (observing) {
      // The entry offers the mode that is not in effect, so it changes with each switch.
      actions.push_back(
          menuEntry(501, "Switch to Control mode", kActionsItem, true, actionsSection));
    } else {
      actions.push_back(
          menuEntry(502, "Switch to Observe mode", kActionsItem, true, actionsSection));
    }
    ++actionsSection;
  }
  if (s.syncAvailable) {
    // Switching the synchronization either way needs the right to send and a viewer that is not
    // observing. The state picks the tag: 552 turns it off, 551 turns it on.
    const bool enabled = !observing && s.canSend;
    actions.push_back(s.syncEnabled ? menuEntry(552, "Disable automatic clipboard synchronization",
                                                kActionsItem, enabled, actionsSection)
                                    : menuEntry(551, "Enable automatic clipboard synchronization",
                                                kActionsItem, enabled, actionsSection));
  }
  actions.push_back(
      menuEntry(310, "Send clipboard", kActionsItem, !observing && s.canSend, actionsSection));
  actions.push_back(menuEntry(311, "Get Clipboard", kActionsItem, s.canRequest, actionsSection));
  ++actionsSection;

  ZSmartPtr<ZArray> titles;
  // Asked for Apple servers alone, so titles stays null for the others and the submenu is skipped.
  // s.apple can be true only when settings is set, which makes the call valid.
  if (s.apple) s.settings->displayTitles(titles);
  if (titles && titles->count() >= 3) {
    HVMenuItem displays;
    displays.title = utf8(ui("Displays", kViewSubmenu));
    displays.hasSubmenu = true;
    displays.section = viewSection;
    displays.action = HVMenuAction::kSubmenuAction;
    for (uint64_t i = 0; i < titles->count(); ++i) {
      HVMenuItem item;
      // The tag carries the title's index, so the third title gets 552. These entries have the
      // action kDisplaySelector, not kMenuAction, so the tag has to be read together with the
      // action.
      item.tag = 550 + static_cast<int32_t>(i);
      item.title = utf8(zCast<ZString>(titles->objectAtIndexUnretained(i)));
      item.action = HVMenuAction::kDisplaySelector;
      item.hasTarget = true;
      item.targetIsController = true;
      displays.submenu.push_back(item);
    }
    view.push_back(displays);
  }
  if (s.rdp && s.resizeable) {
    HVMenuItem scale;
    scale.title = utf8(ui("Scale", kViewSubmenu));
    scale.hasSubmenu = true;
    scale.section = viewSection;
    scale.action = HVMenuAction::kSubmenuAction;
    scale.submenu.push_back(menuEntry(561, "Auto", kScaleItem, true, 0));
    // The tags follow the array order: 561 is "Auto", and "150 %" at index 2 gets 564. Reordering
    // the texts would change which tag each one sends.
    const char* percentages[] = {"100 %", "125 %", "150 %", "175 %", "200 %"};
    for (int32_t i = 0; i < 5; ++i)
      scale.submenu.push_back(menuEntry(562 + i, percentages[i], kScaleSubmenuItem, true, 0));
    view.push_back(scale);
  }
  // One entry that offers the opposite of the present state, where the toolbar shows both buttons.
  if (viewer->isScreenLockSupported())
    actions.push_back(viewer->isScreenLocked()
                          ? menuEntry(529, "Unlock screen", kActionsItem, true, actionsSection)
                          : menuEntry(528, "Lock screen", kActionsItem, true, actionsSection));
  // Left out while observing. Otherwise the host system picks one of the two key sequences, and an
  // unknown system gets Ctrl+Alt+Del.
  if (!observing)
    actions.push_back(
        s.hostOS == "macosx"
            ? menuEntry(527, "Send force quit", kActionsItem, true, actionsSection)
            : menuEntry(547, "Send Ctrl+Alt+Del", kActionsItem, true, actionsSection));
  view.push_back(viewer->isConnectionInfoShown()
                     ? menuEntry(599, "Hide connection info", kViewItem, true, viewSection)
                     : menuEntry(598, "Show connection info", kViewItem, true, viewSection));
  // Follows the same setting as the toolbar's screenshot button, so the two appear and disappear
  // together.
  if (!s.recordingDisabled)
    actions.push_back(menuEntry(597, "Take screenshot", kActionsItem, true, actionsSection));
}
