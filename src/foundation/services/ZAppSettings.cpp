/*
 * Finds the shared store in the class registry and builds typed access on top of the storage calls
 * a subclass supplies. A typed getter fetches an object through objectForKey, casts it and
 * converts it; a typed setter wraps its value in a ZNumber and hands it to setObjectForKey. Where
 * a value lives and when it reaches the disk is thus left to the subclass.
 */
#include "foundation/services/ZAppSettings.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZAppSettings);
// ZAppSettingsApple::castTo matches this array by address, so an equal text stored elsewhere does
// not match there.
const char ZCloudAppSettings::kClassName[] = "ZCloudAppSettings";

const char kZAppSettingsDidChangeExternallyNotification[] =
    "kZAppSettingsDidChangeExternallyNotification";
const char kZAppSettingsChangeReason[] = "kZAppSettingsChangeReason";
const char kZAppSettingsChangedKeysKey[] = "kZAppSettingsChangedKeysKey";
const char kZAppSettingsReasonServerChange[] = "kZAppSettingsReasonServerChange";
const char kZAppSettingsChangeReasonInitialSyncChange[] =
    "kZAppSettingsChangeReasonInitialSyncChange";
const char kZAppSettingsReasonQuotaViolationChange[] = "kZAppSettingsReasonQuotaViolationChange";

void ZAppSettings::shared(ZSmartPtr<ZAppSettings>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareAddress, ZCloudAppSettings::kClassName);
  // The object is used only if it answers to the cloud name and is a ZAppSettings; otherwise the
  // plain registration below gets its turn.
  if (object && object->castTo(ZCloudAppSettings::kClassName)) {
    out = object.cast<ZAppSettings>();
    if (out) return;
  }
  registry->singleton(object, ZClassFactory::kCompareAddress, kClassName);
  out = object.cast<ZAppSettings>();
}

// Tests presence, not truth: a stored 0 or false still counts.
bool ZAppSettings::hasObjectForKey(const ZString* key) {
  ZSmartPtr<ZObject> object;
  objectForKey(object, key);
  return static_cast<bool>(object);
}

void ZAppSettings::setOrRemoveObjectForKey(ZObject* value, const ZString* key) {
  if (value)
    setObjectForKey(value, key);
  else
    removeObjectForKey(key);
}

void ZAppSettings::numberForKey(ZSmartPtr<ZNumber>& out, const ZString* key) {
  ZSmartPtr<ZObject> object;
  objectForKey(object, key);
  // A string stored under the key casts to null, so the getters below need one check for both an
  // absent key and a wrong class.
  out = object.cast<ZNumber>();
}

bool ZAppSettings::boolForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  return number ? number->boolValue() : false;
}

// Larger values are cut to 32 bits: 1 << 40 reads as 0.
int32_t ZAppSettings::intForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  return number ? number->intValue() : 0;
}

int64_t ZAppSettings::longLongForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  return number ? number->longLongValue() : 0;
}

double ZAppSettings::doubleForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  return number ? number->doubleValue() : 0.0;
}

void ZAppSettings::stringForKey(ZSmartPtr<ZString>& out, const ZString* key) {
  ZSmartPtr<ZObject> object;
  objectForKey(object, key);
  out = object.cast<ZString>();
}

// Stores the boolean numbers, so the value read back equals ZNumber::trueNumber or falseNumber.
void ZAppSettings::setBoolForKey(bool value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  if (value)
    ZNumber::trueNumber(number);
  else
    ZNumber::falseNumber(number);
  setObjectForKey(number, key);
}

void ZAppSettings::setIntForKey(int32_t value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, value);
  setObjectForKey(number, key);
}

void ZAppSettings::setIntegerForKey(int64_t value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithLongLong(number, value);
  setObjectForKey(number, key);
}

void ZAppSettings::setDoubleForKey(double value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, value);
  setObjectForKey(number, key);
}
