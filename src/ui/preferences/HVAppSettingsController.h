// The application-settings controller: owns the preferences window, turns
// changes of the settings made outside the process into
// "HVAppSettingsChanged", stores settings for the main menu's actions with
// that notification, and opens the preferences on request. One instance,
// the registry's singleton "HVAppSettingsController"; the registry cancels
// it at shutdown, which ends its observation.
//
// "HVAppSettingsChanged" is posted synchronously on the default
// notification center, with the shared null object as sender and no user
// info; its observers re-read the settings they use.
//
// Threading: main thread only. Notifications are posted and the window is
// called with no lock held.
#pragma once

#include <cstdint>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"

class ZAppSettings;
class ZNotification;
class ZString;

extern const char kHVAppSettingsChangedNotification[];

// What the controller asks of the preferences window. The window lives in
// the toolkit's tier and registers as the first implementation of
// "HVAppSettingsWindowController".
class MHVAppSettingsWindowController : public MObject {
  Z_DECLARE_INTERFACE(MHVAppSettingsWindowController)

 public:
  static const char kImplementationName[];

  // Shows the window, with the keyboard settings of the profile when one
  // is given (null otherwise).
  virtual void showWithKeyMapperProfile(const ZString* profile) = 0;
  virtual void cleanup() = 0;
};

// What the controller asks of the dispatcher, the registry's singleton
// "HVDispatcher".
class MHVActiveKeyMapperProfile : public MObject {
  Z_DECLARE_INTERFACE(MHVActiveKeyMapperProfile)

 public:
  static const char kDispatcherName[];

  // The keyboard profile name of the active connection; null when there is
  // none.
  virtual void activeKeyMapperProfile(ZSmartPtr<ZString>& out) = 0;
};

class HVAppSettingsController : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVAppSettingsController, ZObject, MCancellable)

 public:
  // Works on the given settings store; observes the store's outside
  // changes and creates the preferences window controller (none when no
  // window is registered).
  explicit HVAppSettingsController(ZAppSettings* settings);
  ~HVAppSettingsController() override;

  // The registry's singleton, on the shared settings store.
  static void shared(ZSmartPtr<HVAppSettingsController>& out);
  // Posts "HVAppSettingsChanged".
  static void postSettingsChanged();

  // Store the value, synchronize the store and post "HVAppSettingsChanged".
  void setBoolAndNotify(const ZString* key, bool value);
  void setIntAndNotify(const ZString* key, int32_t value);

  // Shows the preferences for the active connection's keyboard profile.
  void showPreferences();
  // Lets the window controller clean up; the application calls it when it
  // quits.
  void cleanup();

  // Removes every observation of this object from the default center.
  ZResult cancel() override;

 private:
  void settingsChangedExternally(ZNotification* notification);
  void synchronizeAndNotify();

  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<MHVAppSettingsWindowController> m_windowController;
};
