/*
 * Builds and runs the preferences window: a toolbar of three linked buttons over a content box
 * that holds one pane at a time. The General and Viewer panes are generated from the kSettings
 * table, while the keyboard pane comes from its own controller. A user's change goes from the
 * widget's signal through a Trigger to an action method, which reads the control by its key and
 * writes the setting. In the other direction updateControlsState() fills the controls from the
 * store. m_updating is set during such programmatic changes so that the signal handlers ignore
 * them. The window is built on the first call of window() and hidden, not destroyed, on close.
 */
#include "ui/preferences_window/HVAppSettingsWindowController.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZKeychain.h"
#include "platform/appkit/controls/ZWindowMenuBar.h"
#include "ui/dialog/HVDialogWidgets.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences_window/HVAppSettingsKeyboardPaneController.h"
#include "ui/preferences_window/HVPreferencesWidgets.h"
#include "ui/preferences_window/HVProxySettingsEditor.h"

Z_CLASS_NAME_DEF(HVAppSettingsWindowController);

namespace {

const char kTag[] = "AppSettingsWndL";
const char kSwitch[] = "[Mac] App Settings - switch";
const char kLabel[] = "[Mac] App Settings - label";

// The constructor of this global runs during static initialization, so the class is registered
// with createInstance() before main() starts.
const ZClassRegistration gRegistration(HVAppSettingsWindowController::kClassName,
                                       MHVAppSettingsWindowController::kImplementationName,
                                       &HVAppSettingsWindowController::createInstance, 1);

using Window = HVAppSettingsWindowController;
using Action = void (Window::*)();

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// One check box or pop-up and the setting it shows.
struct Setting {
  // Index into grids and rows in window(): 0 is the General pane, 1 the Viewer pane.
  int pane;
  // A row with a label starts a new group and gets extra space above it; a null label continues
  // the group of the row before.
  const char* label;        // the row's label, or null
  const char* labelContext;
  const char* text;         // a check box's text; null for a pop-up
  const char* context;
  const char* items[2];     // a pop-up's items (item 1 is true)
  const char* itemContext;
  // Serves as the settings key, the widget's name and the name that active(), selected() and
  // control() look up. The action methods repeat it as a literal, so a renamed key must be changed
  // in both places.
  const char* key;
  Action action;
};

// The order here is the order of the rows in each pane. A new entry needs an action method that
// reads its control by the same key, and the type of control must fit: active() for a check box,
// selected() for a pop-up.
const Setting kSettings[] = {
    {0, "Cloud connections:", "[Mac] Settings - label", "Enable UDP", "[Mac] Settings - switch",
     {}, nullptr, "isP2PUDPEnabled", &Window::p2pUDPAction},
    {0, nullptr, nullptr, "Enable local TCP", "[Mac] Settings - switch", {}, nullptr,
     "isP2PLocalTCPEnabled", &Window::p2pLocalTCPAction},
    {0, "Logging:", kLabel, "Write verbose logs", kSwitch, {}, nullptr, "verboseLogs",
     &Window::verboseLogsAction},
    {1, nullptr, nullptr, "Open new viewers as tabs", kSwitch, {}, nullptr,
     "isAutoMergingViewerWindows", &Window::autoMergeViewerWindowsAction},
    {1, nullptr, nullptr, "Ask for confirmation when closing a viewer", kSwitch, {}, nullptr,
     "shouldConfirmViewerClose", &Window::shouldConfirmViewerCloseAction},
    {1, "When minimized:", kLabel, nullptr, nullptr, {"Do nothing", "Suspend connection"},
     "[Mac] App Settings - selector", "pauseViewerOnHide", &Window::pauseViewerOnHideAction},
    {1, "Indicators:", kLabel, "Clipboard transfer", kSwitch, {}, nullptr,
     "isClipboardNotifierEnabled", &Window::enableClipboardNotifierAction},
    {1, nullptr, nullptr, "Keyboard mode", kSwitch, {}, nullptr, "isInputLockIndicatorEnabled",
     &Window::enableLockIndicatorAction},
    {1, "Send keyboard events:", kLabel, nullptr, nullptr,
     {"When the window is focused", "When the mouse is over the focused window"},
     "[Mac] App Settings - keyboard focus selector", "isViewerAutofocusEnabled",
     &Window::enableAutofocusAction},
    {1, "Background color:", kLabel, nullptr, nullptr, {"Gray", "Black"},
     "[Mac] App Settings - background color selector", "viewer.blackBackground",
     &Window::backgroundColorAction},
};

// The user data of one control's signal. The window pointer is plain and holds no reference, so a
// Trigger does not keep the controller alive.
struct Trigger {
  Window* window;
  Action action;
};

// Called by GLib when the signal's closure goes away, at the latest with its widget, so each
// Trigger is freed without the window keeping a list of them.
void freeTrigger(gpointer data, GClosure*) { delete static_cast<Trigger*>(data); }

// A null text still yields an empty label, so the grid cell is filled and the row can be laid out
// like the labelled ones. The size group gives the label column the same width in both panes.
GtkWidget* rowLabel(const char* text, const char* context, GtkSizeGroup* labels) {
  GtkWidget* label = gtk_label_new(text ? hvdialog::uiText(text, context).c_str() : "");
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  gtk_widget_set_valign(label, GTK_ALIGN_BASELINE);
  gtk_size_group_add_widget(labels, label);
  return label;
}

}  // namespace

ZObject* HVAppSettingsWindowController::createInstance() {
  ZAssertMainThread();
  return static_cast<ZObject*>(new HVAppSettingsWindowController);
}

// Settings, mapper and helper fall back to the shared objects when null. The keychain has no
// fallback here: whatever was passed is handed to the proxy editor.
HVAppSettingsWindowController::HVAppSettingsWindowController(ZAppSettings* settings,
                                                             HVKeyMapper* mapper,
                                                             HVPlatformHelper* helper,
                                                             ZKeychain* keychain)
    : m_settings(settings), m_mapper(mapper), m_helper(helper), m_keychain(keychain) {
  zLog(kTag, this, 3, "init.");
  if (!m_settings) ZAppSettings::shared(m_settings);
  if (!m_mapper) HVKeyMapper::shared(m_mapper);
  if (!m_helper) HVPlatformHelper::instance(m_helper);
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->addObserver(newSelector(this, &HVAppSettingsWindowController::appSettingsChanged),
                      str(kHVAppSettingsChangedNotification), nullptr);
  // Created after the fallbacks above, so the pane works on the same mapper and helper as this
  // window.
  m_keyboardPaneController = new HVAppSettingsKeyboardPaneController(m_mapper, m_helper);
}

HVAppSettingsWindowController::~HVAppSettingsWindowController() {
  zLog(kTag, this, 3, "fini.");
  // The center does not hold its observers.
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  // The member is cleared before the window is destroyed, so code that runs during the destruction
  // finds no window; updateControlsState(), for one, then returns at once.
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_window_destroy(std::exchange(m_window, nullptr));
  }
  // The panes not shown are held here only.
  if (m_generalPane) g_object_unref(m_generalPane);
  if (m_viewerPane) g_object_unref(m_viewerPane);
}

// Builds the window once and returns the same one afterwards. m_window is set before the rest is
// built, and that ends the recursion: awakeFromNib() calls switchToPane(), which calls window()
// again and gets the pointer straight back.
GtkWindow* HVAppSettingsWindowController::window() {
  ZAssertMainThread();
  if (m_window) return m_window;
  m_window = GTK_WINDOW(gtk_window_new());
  gtk_widget_set_name(GTK_WIDGET(m_window), "preferences-window");
  // Closing only hides the window, so m_window and the control pointers stay valid and the next
  // show reuses them.
  gtk_window_set_hide_on_close(m_window, true);
  gtk_window_set_resizable(m_window, false);
  // A window of the application, so the program lives while it is open.
  GApplication* application = g_application_get_default();
  if (application && GTK_IS_APPLICATION(application))
    gtk_window_set_application(m_window, GTK_APPLICATION(application));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The application's menu, where the desktop does not show it.
  if (GtkWidget* menuBar = zWindowMenuBarNew()) gtk_box_append(GTK_BOX(box), menuBar);
  m_toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(m_toolbar, "linked");
  gtk_widget_set_halign(m_toolbar, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(m_toolbar, 10);
  gtk_widget_set_margin_bottom(m_toolbar, 4);
  const char* items[] = {"General", "Viewer", "Keyboard"};
  const char* identifiers[] = {"PaneGeneral", "PaneViewer", "PaneKeyboard"};
  for (int32_t tag = 0; tag < 3; ++tag) {
    GtkWidget* item = gtk_toggle_button_new_with_label(
        hvdialog::uiText(items[tag], "[Mac] App Settings - toolbar item").c_str());
    gtk_widget_set_name(item, identifiers[tag]);
    // Grouping with the first button makes the three exclusive, like radio buttons. The first has
    // no group to join yet and is skipped.
    if (tag > 0)
      gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(item), GTK_TOGGLE_BUTTON(m_toolbarItems[0]));
    // The index travels with the button as a pointer-sized integer. Tag 0 is stored as a null
    // pointer and reads back as 0, which is General.
    g_object_set_data(G_OBJECT(item), "hv-tag", GINT_TO_POINTER(tag));
    // In a group "toggled" fires for the button going off as well as for the one coming on. Only
    // the latter may switch panes, and only when a user caused it.
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                       if (!gtk_toggle_button_get_active(button)) return;
                       auto* window = static_cast<Window*>(self);
                       if (window->m_updating) return;
                       window->toolbarAction(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "hv-tag")));
                     }),
                     this);
    m_toolbarItems[tag] = item;
    gtk_box_append(GTK_BOX(m_toolbar), item);
  }
  gtk_box_append(GTK_BOX(box), m_toolbar);
  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  m_content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), m_content);
  gtk_window_set_child(m_window, box);
  gtk_window_set_title(m_window,
                       hvdialog::uiText("Preferences", "[Mac] App Settings - window title").c_str());

  // The two panes of settings: labels in one right-aligned column,
  // controls in a left-aligned one.
  GtkSizeGroup* labels = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  GtkWidget* grids[2];
  int rows[2] = {0, 0};
  for (int pane = 0; pane < 2; ++pane) {
    grids[pane] = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grids[pane]), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grids[pane]), 4);
    gtk_widget_set_halign(grids[pane], GTK_ALIGN_CENTER);
    GtkWidget* holder = hvprefs::paddedBox(GTK_ORIENTATION_VERTICAL, 0, 20);
    gtk_box_append(GTK_BOX(holder), grids[pane]);
    // Takes ownership of the floating reference. A pane is not always in the window, and without
    // this reference removing it from the content box in switchToPane() would free it. The
    // destructor gives the reference back.
    g_object_ref_sink(holder);
    (pane == 0 ? m_generalPane : m_viewerPane) = holder;
    gtk_widget_set_name(holder, pane == 0 ? "general-pane" : "viewer-pane");
  }
  // General: the proxy first.
  GtkWidget* proxy = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  m_proxyStatusLabel = gtk_label_new(nullptr);
  gtk_widget_set_name(m_proxyStatusLabel, "proxyStatus");
  m_proxyConfigureButton =
      gtk_button_new_with_label(hvdialog::uiText("Configure", "[Mac] Settings - button").c_str());
  gtk_widget_set_name(m_proxyConfigureButton, "configure");
  hvprefs::onClicked<Window, &Window::proxyConfigureAction>(m_proxyConfigureButton, this);
  gtk_box_append(GTK_BOX(proxy), m_proxyStatusLabel);
  gtk_box_append(GTK_BOX(proxy), m_proxyConfigureButton);
  gtk_grid_attach(GTK_GRID(grids[0]), rowLabel("Proxy:", "[Mac] Settings - label", labels), 0,
                  rows[0], 1, 1);
  // Both cells of the proxy row use row 0; the increment here comes after the label has been
  // attached, so the first General setting lands in row 1.
  gtk_grid_attach(GTK_GRID(grids[0]), proxy, 1, rows[0]++, 1, 1);
  for (const Setting& s : kSettings) {
    GtkWidget* grid = grids[s.pane];
    // A reference, so the increments below carry over to the next entry of the same pane. In
    // General the proxy takes row 0, the two connection boxes rows 1 and 2, verbose logs row 3 and
    // the logs button row 4.
    int& row = rows[s.pane];
    GtkWidget* label = rowLabel(s.label, s.labelContext, labels);
    // A new group of rows begins with some space.
    if (s.label && row > 0) gtk_widget_set_margin_top(label, 10);
    GtkWidget* widget;
    if (s.text) {
      widget = gtk_check_button_new_with_label(hvdialog::uiText(s.text, s.context).c_str());
      g_signal_connect_data(widget, "toggled", G_CALLBACK(+[](GtkCheckButton*, gpointer data) {
                              auto* trigger = static_cast<Trigger*>(data);
                              if (!trigger->window->m_updating) (trigger->window->*trigger->action)();
                            }),
                            new Trigger{this, s.action}, freeTrigger, GConnectFlags(0));
    } else {
      widget = hvprefs::dropDown(
          {hvdialog::uiText(s.items[0], s.itemContext), hvdialog::uiText(s.items[1], s.itemContext)});
      gtk_widget_set_halign(widget, GTK_ALIGN_START);
      // "notify::selected" also fires when code changes the selection, so the handler checks
      // m_updating just as the check boxes do.
      g_signal_connect_data(widget, "notify::selected",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                              auto* trigger = static_cast<Trigger*>(data);
                              if (!trigger->window->m_updating) (trigger->window->*trigger->action)();
                            }),
                            new Trigger{this, s.action}, freeTrigger, GConnectFlags(0));
    }
    if (s.label && row > 0) gtk_widget_set_margin_top(widget, 10);
    gtk_widget_set_name(widget, s.key);
    // Takes one slot per entry of kSettings, ten at present, so m_controls must have room for at
    // least as many as the table has.
    m_controls[m_controlCount++] = Control{s.key, widget};
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), widget, 1, row++, 1, 1);
    // The folder button is no setting, so it is not in the table. It is added right after its
    // related check box, in the control column of the next row.
    if (std::string(s.key) == "verboseLogs") {
      m_openLogsDirButton = gtk_button_new_with_label(
          hvdialog::uiText("Open logs folder", "[Mac] App Settings - button").c_str());
      gtk_widget_set_name(m_openLogsDirButton, "openLogs");
      gtk_widget_set_halign(m_openLogsDirButton, GTK_ALIGN_START);
      hvprefs::onClicked<Window, &Window::openLogsFolderAction>(m_openLogsDirButton, this);
      gtk_grid_attach(GTK_GRID(grid), m_openLogsDirButton, 1, row++, 1, 1);
    }
  }
  g_object_unref(labels);
  // Must come last: it fills, measures and shows the widgets created above.
  awakeFromNib();
  return m_window;
}

// Fills the controls before measuring, because the proxy status text is set there and counts
// towards the General pane's width. The button is activated under m_updating so that its handler
// stays quiet; the pane is then shown by the explicit call.
void HVAppSettingsWindowController::awakeFromNib() {
  updateControlsState();
  updateLayout();
  m_updating = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_toolbarItems[kGeneral]), true);
  m_updating = false;
  switchToPane(kGeneral);
}

// Measures all three panes before giving any of them the result. With natural widths of 420, 510
// and 480 each pane gets 510, so the window keeps its width when the pane changes. A size request
// is a minimum, so a pane can still grow beyond it.
void HVAppSettingsWindowController::updateLayout() {
  // All three panes share one width: the widest of them.
  int width = 0;
  GtkWidget* panes[] = {m_generalPane, m_viewerPane, m_keyboardPaneController->view()};
  for (GtkWidget* pane : panes) {
    int natural = 0;
    gtk_widget_measure(pane, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
    width = std::max(width, natural);
  }
  gtk_widget_set_size_request(m_generalPane, width, -1);
  gtk_widget_set_size_request(m_viewerPane, width, -1);
  m_keyboardPaneController->updateLayout(width);
}

// False for an unknown key and for a key whose control is a pop-up, so a mistyped key reads as a
// box that is off.
bool HVAppSettingsWindowController::active(const char* key) const {
  for (int i = 0; i < m_controlCount; ++i)
    if (std::string(m_controls[i].key) == key)
      return GTK_IS_CHECK_BUTTON(m_controls[i].widget) &&
             gtk_check_button_get_active(GTK_CHECK_BUTTON(m_controls[i].widget));
  return false;
}

// Item 0 is the answer for an unknown key or a check box too. A pop-up with nothing selected gives
// GTK_INVALID_LIST_POSITION, which becomes -1 here; callers test for item 1, so that counts as
// false.
int32_t HVAppSettingsWindowController::selected(const char* key) const {
  for (int i = 0; i < m_controlCount; ++i)
    if (std::string(m_controls[i].key) == key && GTK_IS_DROP_DOWN(m_controls[i].widget))
      return static_cast<int32_t>(gtk_drop_down_get_selected(GTK_DROP_DOWN(m_controls[i].widget)));
  return 0;
}

// Looks through the fixed names first, then the toolbar buttons by widget name, then the settings
// by key; null when none matches. The buttons are checked for null because this does not build the
// window.
GtkWidget* HVAppSettingsWindowController::control(const std::string& name) const {
  ZAssertMainThread();
  if (name == "proxyStatus") return m_proxyStatusLabel;
  if (name == "configure") return m_proxyConfigureButton;
  if (name == "openLogs") return m_openLogsDirButton;
  for (int tag = 0; tag < 3; ++tag)
    if (m_toolbarItems[tag] && name == gtk_widget_get_name(m_toolbarItems[tag]))
      return m_toolbarItems[tag];
  for (int i = 0; i < m_controlCount; ++i)
    if (name == m_controls[i].key) return m_controls[i].widget;
  return nullptr;
}

// Copies the stored values into the controls and does nothing before the window exists; window()
// calls it, through awakeFromNib(), once the controls are there. Without a settings store every
// box is off and every pop-up shows its first item.
void HVAppSettingsWindowController::updateControlsState() {
  ZAssertMainThread();
  if (!m_window) return;
  // Setting a control emits the same signal as a click. Unguarded, each refresh would run the
  // action methods and write the values back.
  m_updating = true;
  // Types 2 and 3 have their own texts; any other value, including 0, reads as the system
  // settings.
  const int32_t type = m_settings ? m_settings->intForKey(str("proxyType")) : 0;
  const char* status = type == 2 ? "Custom SOCKS" : type == 3 ? "Custom HTTPS" : "Use system settings";
  gtk_label_set_text(GTK_LABEL(m_proxyStatusLabel),
                     hvdialog::uiText(status, "[Mac] Settings - label").c_str());
  for (int i = 0; i < m_controlCount; ++i) {
    const bool value = m_settings && m_settings->boolForKey(str(m_controls[i].key));
    if (GTK_IS_CHECK_BUTTON(m_controls[i].widget))
      gtk_check_button_set_active(GTK_CHECK_BUTTON(m_controls[i].widget), value);
    else
      gtk_drop_down_set_selected(GTK_DROP_DOWN(m_controls[i].widget), value ? 1 : 0);
  }
  // Clears the flag instead of restoring it, so a caller's own guard does not outlast this call.
  // awakeFromNib() sets its guard only afterwards.
  m_updating = false;
}

// Writes first and posts last, so that whoever reacts to the change reads the new value. The post
// happens even without a settings store.
void HVAppSettingsWindowController::setBoolSetting(bool value, const char* key) {
  ZAssertMainThread();
  if (m_settings) {
    m_settings->setBoolForKey(value, str(key));
    ignoreResult(m_settings->synchronize(),
                 "a settings write that fails is logged by the store and retried on the next save");
  }
  HVAppSettingsController::postSettingsChanged();
}

// Works without a window as well: the controls are then skipped, but the keyboard pane's
// controller exists from the constructor on and is still updated.
void HVAppSettingsWindowController::appSettingsChanged(ZNotification*) {
  ZAssertMainThread();
  updateControlsState();
  m_keyboardPaneController->updateMappingProfile();
}

// Gets the window first, because building it sets m_currentPane, which the keyboard pane is told
// about. A null profile leaves the keyboard pane as it is. The pane on show is not changed here; a
// hidden window comes back with the one it had.
void HVAppSettingsWindowController::showWithKeyMapperProfile(const ZString* profile) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing, keyMapper profile: %s.", profile ? profile->UTF8String() : "(null)");
  GtkWindow* shown = window();
  if (profile)
    m_keyboardPaneController->setupWithMappingProfile(profile, m_currentPane == kKeyboard);
  // The window manager places the window; GTK 4 has no call to centre it.
  gtk_window_present(shown);
}

// Stops the settings notifications and passes the cleanup on to an open proxy editor. The window
// itself stays until the destructor.
void HVAppSettingsWindowController::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup.");
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  if (m_proxyEditor) m_proxyEditor->cleanup();
}

// Shows the pane, building the window if needed. Any value other than kKeyboard or kViewer means
// General. The content box holds at most one child, so the first child is the pane on show.
void HVAppSettingsWindowController::switchToPane(int32_t pane) {
  ZAssertMainThread();
  window();
  GtkWidget* view = pane == kKeyboard ? m_keyboardPaneController->view()
                    : pane == kViewer ? m_viewerPane
                                      : m_generalPane;
  // Done before the early return below, so the keyboard pane is activated again even when it is
  // already showing.
  if (pane == kKeyboard) m_keyboardPaneController->activatePane();
  if (GtkWidget* current = gtk_widget_get_first_child(m_content)) {
    if (current == view) return;
    // Drops only the box's reference. The panes survive because this class, or the keyboard pane's
    // controller, holds one of its own.
    gtk_box_remove(GTK_BOX(m_content), current);
  }
  gtk_box_append(GTK_BOX(m_content), view);
  m_currentPane = pane == kKeyboard || pane == kViewer ? pane : kGeneral;
  m_updating = true;
  // Brings the toolbar in line when the switch did not come from a click. After a click the button
  // is already active and this changes nothing.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_toolbarItems[m_currentPane]), true);
  m_updating = false;
}

void HVAppSettingsWindowController::toolbarAction(int32_t tag) {
  ZAssertMainThread();
  logAction(kTag, this, "toolbar: %d.", tag);
  switchToPane(tag == 1 ? kViewer : tag == 2 ? kKeyboard : kGeneral);
}

void HVAppSettingsWindowController::p2pUDPAction() {
  ZAssertMainThread();
  const bool on = active("isP2PUDPEnabled");
  logAction(kTag, this, "P2P UDP: %d.", on ? 1 : 0);
  setBoolSetting(on, "isP2PUDPEnabled");
}

void HVAppSettingsWindowController::p2pLocalTCPAction() {
  ZAssertMainThread();
  const bool on = active("isP2PLocalTCPEnabled");
  logAction(kTag, this, "P2P local TCP: %d.", on ? 1 : 0);
  setBoolSetting(on, "isP2PLocalTCPEnabled");
}

// Unlike setBoolSetting() this posts no change notification. The new setting takes effect through
// the helper instead, which gets level 3 for on and 2 for off right away.
void HVAppSettingsWindowController::verboseLogsAction() {
  ZAssertMainThread();
  const bool on = active("verboseLogs");
  logAction(kTag, this, "write verbose logs: %d.", on ? 1 : 0);
  m_settings->setBoolForKey(on, str("verboseLogs"));
  ignoreResult(m_settings->synchronize(),
               "a settings write that fails is logged by the store and retried on the next save");
  if (m_helper) m_helper->setFileLoggerLevel(on ? 3 : 2);
}

void HVAppSettingsWindowController::openLogsFolderAction() {
  ZAssertMainThread();
  logAction(kTag, this, "open logs folder.");
  if (m_helper) m_helper->showLogsFolder();
}

void HVAppSettingsWindowController::autoMergeViewerWindowsAction() {
  ZAssertMainThread();
  const bool on = active("isAutoMergingViewerWindows");
  logAction(kTag, this, "automatically merge viewer windows: %d.", on ? 1 : 0);
  setBoolSetting(on, "isAutoMergingViewerWindows");
  // GTK windows have no tabs to merge into: the setting is stored for the
  // viewer windows to read.
}

// Stores the value without posting a change notification, so a viewer has to read the setting when
// it needs it.
void HVAppSettingsWindowController::shouldConfirmViewerCloseAction() {
  ZAssertMainThread();
  const bool on = active("shouldConfirmViewerClose");
  logAction(kTag, this, "should confirm viewer close: %d.", on ? 1 : 0);
  m_settings->setBoolForKey(on, str("shouldConfirmViewerClose"));
  ignoreResult(m_settings->synchronize(),
               "a settings write that fails is logged by the store and retried on the next save");
}

// The item's index is the value: item 1, "Suspend connection", stores true and item 0, "Do
// nothing", stores false. The other two pop-ups work the same way.
void HVAppSettingsWindowController::pauseViewerOnHideAction() {
  ZAssertMainThread();
  const int32_t item = selected("pauseViewerOnHide");
  logAction(kTag, this, "pause viewer on hide: %d.", item == 1 ? 1 : 0);
  setBoolSetting(item == 1, "pauseViewerOnHide");
}

void HVAppSettingsWindowController::enableClipboardNotifierAction() {
  ZAssertMainThread();
  logAction(kTag, this, "clipboard notifier.");
  setBoolSetting(active("isClipboardNotifierEnabled"), "isClipboardNotifierEnabled");
}

void HVAppSettingsWindowController::enableLockIndicatorAction() {
  ZAssertMainThread();
  logAction(kTag, this, "keyboard mode indicator.");
  setBoolSetting(active("isInputLockIndicatorEnabled"), "isInputLockIndicatorEnabled");
}

void HVAppSettingsWindowController::enableAutofocusAction() {
  ZAssertMainThread();
  const int32_t item = selected("isViewerAutofocusEnabled");
  logAction(kTag, this, "autofocus: %d.", item == 1 ? 1 : 0);
  setBoolSetting(item == 1, "isViewerAutofocusEnabled");
}

void HVAppSettingsWindowController::backgroundColorAction() {
  ZAssertMainThread();
  const int32_t item = selected("viewer.blackBackground");
  logAction(kTag, this, "background color: %d.", item == 1 ? 1 : 0);
  setBoolSetting(item == 1, "viewer.blackBackground");
}

// The completion holds references to this controller and to the editor, so both live at least as
// long as the completion does.
void HVAppSettingsWindowController::proxyConfigureAction() {
  ZAssertMainThread();
  logAction(kTag, this, "configure proxy.");
  m_proxyEditor = new HVProxySettingsEditor(m_settings, m_keychain);
  ZSmartPtr<Window> self(this);
  ZSmartPtr<HVProxySettingsEditor> editor = m_proxyEditor;
  m_proxyEditor->beginSheet(window(), [self, editor](int32_t code) {
    zLog(kTag, self.get(), 3, "proxy editor done: %d.", code);
    // Clears the member only if it still holds this editor; a later call may have put a new one
    // there, which must stay reachable for cleanup().
    if (self->m_proxyEditor == editor) self->m_proxyEditor = nullptr;
    // Runs whatever the result code, so the proxy status label follows the store after a cancel as
    // well.
    self->updateControlsState();
  });
}
