// A settings store that works straight on the user defaults, with no copy
// of its own: every read sees the defaults' current value.
//
// Threading: no lock of its own; the user defaults guard themselves.
#pragma once

#include "foundation/services/ZAppSettings.h"

class ZUserDefaults;

class ZAppSettingsLocalApple : public ZAppSettings {
  Z_DECLARE_CLASS(ZAppSettingsLocalApple, ZAppSettings)

 public:
  // Works on the standard user defaults.
  static ZObject* createInstance();
  explicit ZAppSettingsLocalApple(ZUserDefaults* defaults);
  ~ZAppSettingsLocalApple() override;

  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  void setObjectForKey(ZObject* value, const ZString* key) override;
  void removeObjectForKey(const ZString* key) override;
  // The user defaults' write result.
  ZResult synchronize() override;

 private:
  ZSmartPtr<ZUserDefaults> m_defaults;
};
