/*
 * Carries settings changes to the observers in this process, whichever side they start from. The
 * two setters write into the store, synchronize it and then post; an outside change comes in as
 * the store's own notification and leads to the same post with no write. The window and the
 * dispatcher are reached only through the registry by name and interface, so this code does not
 * depend on their classes. Either may be absent, and showPreferences copes with both cases.
 */
#include "ui/preferences/HVAppSettingsController.h"
#include "foundation/ZThread.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNull.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"

Z_CLASS_NAME_DEF(HVAppSettingsController);
Z_CLASS_NAME_DEF(MHVAppSettingsWindowController);
Z_CLASS_NAME_DEF(MHVActiveKeyMapperProfile);
const char kHVAppSettingsChangedNotification[] = "HVAppSettingsChanged";
const char MHVAppSettingsWindowController::kImplementationName[] =
    "HVAppSettingsWindowController";
const char MHVActiveKeyMapperProfile::kDispatcherName[] = "HVDispatcher";

namespace {

const char kTag[] = "AppSettings";

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The lambda looks up the shared store when it is run, so static initialization hands over no more
// than a name and a function.
const ZClassRegistration gRegistration(HVAppSettingsController::kClassName, []() -> ZObject* {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  return new HVAppSettingsController(settings);
});

}  // namespace

HVAppSettingsController::HVAppSettingsController(ZAppSettings* settings) : m_settings(settings) {
  zLog(kTag, this, 3, "constructor.");
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->addObserver(newSelector(this, &HVAppSettingsController::settingsChangedExternally),
                      str(kZAppSettingsDidChangeExternallyNotification), nullptr);

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> window;
  // The window is optional: without a registry the pointer stays null, and showPreferences and
  // cleanup test m_windowController before using it.
  if (registry)
    registry->createImplementation(window, ZClassFactory::kCompareCharacters,
                                   MHVAppSettingsWindowController::kImplementationName, 0);
  m_windowController = zCast<MHVAppSettingsWindowController>(window.get());
}

HVAppSettingsController::~HVAppSettingsController() {
  // The center does not hold its observers: one destroyed uncancelled
  // must not be called.
  ignoreResult(cancel(), "cancelling reports nothing the caller acts on");
}

void HVAppSettingsController::shared(ZSmartPtr<HVAppSettingsController>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}

void HVAppSettingsController::postSettingsChanged() {
  ZAssertMainThread();
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  center->postNotificationName(str(kHVAppSettingsChangedNotification), null, nullptr);
}

void HVAppSettingsController::setBoolAndNotify(const ZString* key, bool value) {
  ZAssertMainThread();
  // Without a store nothing is saved, but the notification still goes out.
  if (m_settings) m_settings->setBoolForKey(value, key);
  synchronizeAndNotify();
}

void HVAppSettingsController::setIntAndNotify(const ZString* key, int32_t value) {
  ZAssertMainThread();
  if (m_settings) m_settings->setIntForKey(value, key);
  synchronizeAndNotify();
}

// The order matters: observers run inside postSettingsChanged and read the settings again, so the
// store is synchronized first. A failed write does not hold the notification back.
void HVAppSettingsController::synchronizeAndNotify() {
  if (m_settings)
    ignoreResult(m_settings->synchronize(),
                 "a settings write that fails is logged by the store and retried on the next save");
  postSettingsChanged();
}

void HVAppSettingsController::showPreferences() {
  ZAssertMainThread();
  ZSmartPtr<ZString> profile;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> dispatcher;
  if (registry)
    registry->singleton(dispatcher, ZClassFactory::kCompareCharacters,
                        MHVActiveKeyMapperProfile::kDispatcherName);
  // The profile stays null when there is no dispatcher or it lacks this interface; the window is
  // then shown without one.
  if (auto* active = zCast<MHVActiveKeyMapperProfile>(dispatcher.get()))
    active->activeKeyMapperProfile(profile);
  if (!m_windowController) {
    zLog(kTag, this, 1, "no preferences window to show.");
    return;
  }
  m_windowController->showWithKeyMapperProfile(profile);
}

void HVAppSettingsController::cleanup() {
  ZAssertMainThread();
  if (m_windowController) m_windowController->cleanup();
}

// May run more than once, since the destructor calls it again after a cancel at shutdown. The
// center is tested for null here because the call can come late in the life of the process.
ZResult HVAppSettingsController::cancel() {
  ZAssertMainThread();
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  return kZResultOK;
}

void HVAppSettingsController::settingsChangedExternally(ZNotification*) {
  zLog(kTag, this, 3,
       "notification: app settings changed externally, resend internal notification.");
  postSettingsChanged();
}
