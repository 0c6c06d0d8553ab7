// The application-wide settings store: string keys, foundation values,
// persisted in the user defaults. One shared store serves the program; the
// typed getters read absent keys and values of another class as false, 0,
// 0.0 or null, and the setters do not persist by themselves: callers call
// synchronize() after a change.
//
// Threading: the store takes no lock of its own; the user defaults behind it
// do.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZNumber;
class ZString;

// Posted by the cloud-capable store when values changed elsewhere; the user
// info holds the reason and the changed keys under the keys below.
extern const char kZAppSettingsDidChangeExternallyNotification[];
extern const char kZAppSettingsChangeReason[];
extern const char kZAppSettingsChangedKeysKey[];
extern const char kZAppSettingsReasonServerChange[];
extern const char kZAppSettingsChangeReasonInitialSyncChange[];
extern const char kZAppSettingsReasonQuotaViolationChange[];

// The registry name of the cloud-capable store.
struct ZCloudAppSettings {
  static const char kClassName[];
};

class ZAppSettings : public ZObject {
  Z_DECLARE_CLASS(ZAppSettings, ZObject)

 public:
  // The registry's singleton under "ZCloudAppSettings", else under
  // "ZAppSettings"; null when neither is registered.
  static void shared(ZSmartPtr<ZAppSettings>& out);

  virtual int32_t reserved() { return -1; }
  // Start-up registers a default only when this is false.
  virtual bool hasObjectForKey(const ZString* key);
  // Null when absent.
  virtual void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) = 0;
  // A null value removes the key.
  virtual void setObjectForKey(ZObject* value, const ZString* key) = 0;
  virtual void setOrRemoveObjectForKey(ZObject* value, const ZString* key);
  virtual void removeObjectForKey(const ZString* key) = 0;
  virtual ZResult synchronize() = 0;

  // Null when absent or not a number.
  void numberForKey(ZSmartPtr<ZNumber>& out, const ZString* key);
  bool boolForKey(const ZString* key);
  int32_t intForKey(const ZString* key);
  int64_t longLongForKey(const ZString* key);
  // longLongForKey under its other name.
  int64_t integerForKey(const ZString* key) { return longLongForKey(key); }
  double doubleForKey(const ZString* key);
  // Null when absent or not a string.
  void stringForKey(ZSmartPtr<ZString>& out, const ZString* key);

  void setBoolForKey(bool value, const ZString* key);
  void setIntForKey(int32_t value, const ZString* key);
  void setIntegerForKey(int64_t value, const ZString* key);
  void setDoubleForKey(double value, const ZString* key);
};
