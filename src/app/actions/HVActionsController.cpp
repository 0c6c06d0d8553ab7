/*
 * Turns numeric command codes into actions, either on the viewer of the key window or on the
 * program's own services. A command is logged first and then goes through m_targets, an interface
 * whose default implementation looks up the live objects at the moment of the call. Viewer
 * commands travel as an action name with an optional parameter object, while the others call a
 * method of the targets directly. Replacing the targets redirects this work without touching the
 * dispatch. The controller is reached as a singleton of the class registry, and its entry points
 * assert the main thread.
 */
#include "app/actions/HVActionsController.h"

#include "app/dispatch/HVViewer.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "ui/preferences/HVAppSettingsController.h"

Z_CLASS_NAME_DEF(MHVActionTargets);
Z_CLASS_NAME_DEF(MHVFileTransferWindow);
Z_CLASS_NAME_DEF(HVActionsController);

namespace {

const char kTag[] = "Actions";

// Runs during static initialization and ties the class name to createInstance, so that instance()
// can ask the registry for the object by kClassName.
const ZClassRegistration gRegistration(HVActionsController::kClassName,
                                       &HVActionsController::createInstance);

// The returned pointer holds the string, so a temporary made in a call's argument list lives until
// that call has returned.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The program's own objects, looked up at each command: any of them may be
// missing (a test program, or a part not built in), and a command then does
// nothing.
class ProgramTargets : public ZObject, public MHVActionTargets {
  Z_DECLARE_CLASS_WITH_INTERFACES(ProgramTargets, ZObject, MHVActionTargets)

 public:
  void showAboutPanel() override {
    if (auto helper = platformHelper()) helper->showAboutPanel();
  }
  void openForumPage() override {
    if (auto helper = platformHelper()) helper->openForumPage();
  }
  void openSupportPage() override {
    if (auto helper = platformHelper()) helper->openSupportPage();
  }
  void openDocumentationPage() override {
    if (auto helper = platformHelper()) helper->openDocumentationPage();
  }
  void openTwitterPage() override {
    if (auto helper = platformHelper()) helper->openTwitterPage();
  }
  void openFacebookPage() override {
    if (auto helper = platformHelper()) helper->openFacebookPage();
  }
  void openHelp(const ZString* searchText) override {
    if (auto helper = platformHelper()) helper->openHelp(searchText);
  }
  void checkForUpdates() override {
    if (auto helper = platformHelper()) helper->checkForUpdates();
  }
  void showPreferences() override {
    ZSmartPtr<HVAppSettingsController> controller;
    HVAppSettingsController::shared(controller);
    if (controller) controller->showPreferences();
  }
  // The window is found by its registered name and used through its interface, so this code needs
  // no knowledge of the class behind it. An object that does not implement the interface is
  // ignored.
  void showFileTransferWindow() override {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    if (!registry) return;
    ZSmartPtr<ZObject> supervisor;
    registry->singleton(supervisor, ZClassFactory::kCompareCharacters,
                        MHVFileTransferWindow::kRegistryName);
    if (auto* window = zCast<MHVFileTransferWindow>(supervisor.get())) window->showWindow();
  }
  // Without a settings object the answer is false, the same as for a setting that is switched off.
  bool appSettingBool(const ZString* key) override {
    ZSmartPtr<ZAppSettings> settings;
    ZAppSettings::shared(settings);
    return settings && settings->boolForKey(key);
  }
  // Reads come straight from ZAppSettings, but writes go through the preferences controller, which
  // also does the notifying.
  void setAppSettingBoolAndNotify(const ZString* key, bool value) override {
    ZSmartPtr<HVAppSettingsController> controller;
    HVAppSettingsController::shared(controller);
    if (controller) controller->setBoolAndNotify(key, value);
  }
  // Leaves out null when there is no helper, no viewer for the key window, or a viewer that does
  // not implement MHVViewerActions. Callers have to test it.
  void keyWindowViewer(ZSmartPtr<MHVViewerActions>& out) override {
    out = nullptr;
    ZSmartPtr<ZObject> viewer;
    if (auto helper = platformHelper()) helper->keyWindowViewer(viewer);
    out = zCast<MHVViewerActions>(viewer.get());
  }

 private:
  // Returns a smart pointer rather than a raw one, so the helper stays referenced for the whole if
  // statement that uses it.
  static ZSmartPtr<HVPlatformHelper> platformHelper() {
    ZSmartPtr<HVPlatformHelper> helper;
    HVPlatformHelper::instance(helper);
    return helper;
  }
};

}  // namespace

Z_CLASS_NAME_DEF(ProgramTargets);

HVActionsController::HVActionsController() : m_targets(new ProgramTargets) {
  logMessage(kTag, this, 3, "constructor.");
}

ZObject* HVActionsController::createInstance() {
  ZAssertMainThread();
  return new HVActionsController;
}

// out is cleared before the lookup, so a caller never keeps an earlier pointer when the registry
// is missing.
void HVActionsController::instance(ZSmartPtr<HVActionsController>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareCharacters, kClassName);
  out = zCast<HVActionsController>(object.get());
}

// Null brings back the default targets instead of clearing them. That keeps m_targets set at all
// times, and the command methods use it without a check.
void HVActionsController::setTargets(MHVActionTargets* targets) {
  ZAssertMainThread();
  if (targets)
    m_targets = targets;
  else
    m_targets = new ProgramTargets;
}

// The viewer is looked up for each command, so the action follows the key window. With no viewer
// the command is dropped, although the caller has already logged it.
void HVActionsController::viewerAction(const char* name, ZObject* parameter) {
  ZSmartPtr<MHVViewerActions> viewer;
  m_targets->keyWindowViewer(viewer);
  if (viewer) viewer->performAction(str(name), parameter);
}

// Reads the setting, inverts it and stores the result: a stored false logs 1 and is written as
// true. logText is used as the format string and must hold exactly one %d.
void HVActionsController::toggleSetting(const char* key, const char* logText) {
  const ZSmartPtr<ZString> name = str(key);
  const bool value = !m_targets->appSettingBool(name);
  logAction(kTag, this, logText, value ? 1 : 0);
  m_targets->setAppSettingBoolAndNotify(name, value);
}

// Tries the two tables, then the scale range, then the switch; the first match returns. The code
// sets do not overlap, and a new code must not repeat one handled earlier, or the later entry
// would never be reached.
void HVActionsController::performAction(int32_t code) {
  ZAssertMainThread();
  // Commands sent to the key window's viewer without a parameter.
  struct ViewerCommand {
    int32_t code;
    const char* log;
    const char* action;
  };
  static const ViewerCommand kViewerCommands[] = {
      {310, "send clipboard.", "clipboardSend"},
      {311, "get clipboard.", "clipboardGet"},
      {501, "control mode.", "controlMode"},
      {502, "observe mode.", "observeMode"},
      {511, "zoom to fit.", "zoomFit"},
      {512, "actual size.", "zoomActual"},
      {527, "send Force Quit sequence.", "forceQuitSequenceSend"},
      {528, "lock screen.", "screenLock"},
      {529, "unlock screen.", "screenUnlock"},
      {547, "send Ctrl+Alt+Del sequence.", "cadSequenceSend"},
      {551, "enable automatic clipboard sync.", "clipboardAutosyncEnable"},
      {552, "disable automatic clipboard sync.", "clipboardAutosyncDisable"},
      {597, "take screenshot.", "screenshot"},
      {598, "show connection info.", "connectionInfoShow"},
      {599, "hide connection info.", "connectionInfoHide"},
  };
  for (const ViewerCommand& command : kViewerCommands) {
    if (command.code != code) continue;
    // The table text is passed as an argument to "%s", so a percent sign in it would not be taken
    // as a format.
    logAction(kTag, this, "%s", command.log);
    viewerAction(command.action, nullptr);
    return;
  }

  // These codes share one viewer action and differ only in its parameter: 542 sends "serverOSSet"
  // with "windows".
  struct OSCommand {
    int32_t code;
    const char* log;
    const char* os;
  };
  static const OSCommand kOSCommands[] = {
      {541, "set HostOS to macOS.", "macosx"},
      {542, "set HostOS to Windows.", "windows"},
      {543, "set HostOS to Linux.", "linux"},
      {544, "set HostOS to Other.", "other"},
  };
  for (const OSCommand& command : kOSCommands) {
    if (command.code != code) continue;
    logAction(kTag, this, "%s", command.log);
    viewerAction("serverOSSet", str(command.os));
    return;
  }

  // 561 is the automatic scale, sent as 0.
  if (code >= 561 && code <= 566) {
    // The range check above keeps the index within the six entries: 564 gives index 3, a scale of
    // 150. Widening the range means extending this table too.
    static const int32_t kScales[] = {0, 100, 125, 150, 175, 200};
    const int32_t scale = kScales[code - 561];
    // Zero changes only the log text; it is still sent to the viewer as a number.
    if (scale == 0)
      logAction(kTag, this, "set RDP scale to AUTO.");
    else
      logAction(kTag, this, "set RDP scale to %d.", scale);
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, scale);
    viewerAction("scaleSet", number);
    return;
  }

  // The remaining codes concern the program itself and need no viewer.
  switch (code) {
    case 101:
      logAction(kTag, this, "about.");
      m_targets->showAboutPanel();
      return;
    case 102:
      logAction(kTag, this, "leave feedback.");
      m_targets->openForumPage();
      return;
    case 103:
      logAction(kTag, this, "preferences.");
      m_targets->showPreferences();
      return;
    case 109:
      logAction(kTag, this, "contact support.");
      m_targets->openSupportPage();
      return;
    case 123:
      logAction(kTag, this, "check for updates.");
      m_targets->checkForUpdates();
      return;
    case 151:
      logAction(kTag, this, "twitter.");
      m_targets->openTwitterPage();
      return;
    case 152:
      logAction(kTag, this, "facebook.");
      m_targets->openFacebookPage();
      return;
    case 411:
      logAction(kTag, this, "show FT window.");
      m_targets->showFileTransferWindow();
      return;
    case 421:
      toggleSetting("isShowingOSColumn", "show OS column: %d");
      return;
    case 422:
      toggleSetting("isShowingUsernameColumn", "show username column: %d.");
      return;
    case 423:
      toggleSetting("isShowingProtocolsColumn", "show protocols column: %d.");
      return;
    // An unknown code is ignored without a log entry.
    default:
      return;
  }
}

// The display index is a parameter of its own rather than part of a command code. It is passed on
// unchanged, boxed as an unsigned number.
void HVActionsController::selectDisplay(uint32_t index) {
  ZAssertMainThread();
  logAction(kTag, this, "set Apple Display index to %u.", index);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithUnsignedInt(number, index);
  viewerAction("displaySelect", number);
}
