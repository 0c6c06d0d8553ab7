// The shared settings store: a local copy of every setting, taken from the
// user defaults when the store is made, with every change written through
// to the user defaults. This platform has no cloud key-value store, so cloud
// mirroring can be switched on but mirrors nothing; the change handler still
// turns an external change report into
// kZAppSettingsDidChangeExternallyNotification.
//
// Threading: no lock of its own (see ZAppSettings); the registry makes the
// shared instance under its lock.
#pragma once

#include "foundation/services/ZAppSettings.h"

class ZDictionary;
class ZMutableDictionary;
class ZUserDefaults;
class ZAppSettingsAppleNotificationHandler;

class ZAppSettingsApple : public ZAppSettings {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  // Also answers "ZCloudAppSettings", the registry name it serves.
  void* castTo(const char* name) const override;

  // Reads its values from the standard user defaults.
  static ZObject* createInstance();
  // Reads its values from the given user defaults and writes them there.
  explicit ZAppSettingsApple(ZUserDefaults* defaults);
  ~ZAppSettingsApple() override;

  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  void setObjectForKey(ZObject* value, const ZString* key) override;
  void removeObjectForKey(const ZString* key) override;
  // The user defaults' write result.
  ZResult synchronize() override;

  // False: there is no cloud key-value store here.
  virtual bool isCloudAvailable();
  // Stores the flag; without a cloud store nothing else changes. Always 0.
  virtual ZResult setCloudSyncEnabled(bool enabled);
  virtual int32_t reservedCloud() { return 0; }

  bool cloudSyncEnabled() const { return m_cloudSyncEnabled; }

 private:
  friend class ZAppSettingsAppleNotificationHandler;

  ZSmartPtr<ZMutableDictionary> m_values;
  ZSmartPtr<ZUserDefaults> m_defaults;
  bool m_cloudSyncEnabled = false;
  ZSmartPtr<ZAppSettingsAppleNotificationHandler> m_changeHandler;
};

// Turns a report of values changed elsewhere into the store's notification
// and copies the changed values into the store and the user defaults.
// Holds a plain pointer to the store that owns it.
class ZAppSettingsAppleNotificationHandler : public ZObject {
  Z_DECLARE_CLASS(ZAppSettingsAppleNotificationHandler, ZObject)

 public:
  // The keys of a change report, as the platform's key-value store names
  // them: the reason (a number: 0 server change, 1 initial sync, 2 quota
  // violation) and the changed keys (an array of strings).
  static const char kChangeReasonKey[];
  static const char kChangedKeysKey[];

  explicit ZAppSettingsAppleNotificationHandler(ZAppSettingsApple* settings);

  // Posts kZAppSettingsDidChangeExternallyNotification on the default
  // notification center (observers run during the post), then copies each
  // changed key's value into the store's values and the user defaults, and
  // writes the user defaults when any key changed.
  void didChangeExternally(const ZDictionary* report);

 private:
  ZAppSettingsApple* m_settings;
};
