/*
 * Keeps a dictionary of settings in step with the user defaults and turns outside change reports
 * into notifications. Reads are answered from m_values, which the constructor fills once; a set or
 * remove changes m_values and then m_defaults, and synchronize has m_defaults write them out. The
 * notification handler is a friend of the store: it posts first, then brings both sides to the
 * same value for the reported keys. The static registration puts the store under the name
 * ZAppSettings::shared asks for first.
 */
#include "foundation/services/ZAppSettingsApple.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZUserDefaults.h"

Z_CLASS_NAME_DEF(ZAppSettingsApple);
Z_CLASS_NAME_DEF(ZAppSettingsAppleNotificationHandler);
const char ZAppSettingsAppleNotificationHandler::kChangeReasonKey[] =
    "NSUbiquitousKeyValueStoreChangeReasonKey";
const char ZAppSettingsAppleNotificationHandler::kChangedKeysKey[] =
    "NSUbiquitousKeyValueStoreChangedKeysKey";

namespace {

const ZClassRegistration gRegistration(ZAppSettingsApple::kClassName,
                                       ZCloudAppSettings::kClassName,
                                       &ZAppSettingsApple::createInstance);

ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

}  // namespace

void* ZAppSettingsApple::castTo(const char* name) const {
  // Names are compared by address, not by text. ZAppSettings::shared accepts this store only
  // because the cloud name is answered here.
  if (name == kClassName || name == ZCloudAppSettings::kClassName)
    return const_cast<ZAppSettingsApple*>(this);
  return ZAppSettings::castTo(name);
}

ZObject* ZAppSettingsApple::createInstance() {
  ZSmartPtr<ZUserDefaults> defaults;
  ZUserDefaults::standardUserDefaults(defaults);
  // The constructor calls through its argument at once, so no store is made without user defaults.
  return defaults ? new ZAppSettingsApple(defaults) : nullptr;
}

ZAppSettingsApple::ZAppSettingsApple(ZUserDefaults* defaults) : m_defaults(defaults) {
  ZSmartPtr<ZDictionary> stored;
  m_defaults->dictionaryRepresentation(stored);
  mutableDictionaryCopy(m_values, stored.get());
  // An empty dictionary stands in when there is no copy, because the other methods use m_values
  // without a check.
  if (!m_values) ZMutableDictionary::dictionary(m_values);
}

ZAppSettingsApple::~ZAppSettingsApple() = default;

void ZAppSettingsApple::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  out = nullptr;
  if (key) m_values->objectForKey(out, key);
}

void ZAppSettingsApple::setObjectForKey(ZObject* value, const ZString* key) {
  if (!key) return;
  if (!value) {
    removeObjectForKey(key);
    return;
  }
  // A copy, as the user defaults keep one: a later change to a mutable
  // value would show here but never reach the file.
  ZSmartPtr<ZObject> stored;
  value->copy(stored);
  if (!stored) stored = value;
  ZSmartPtr<ZObject> storedKey;
  key->copy(storedKey);
  // The key is copied as well, since a caller may pass a mutable string and edit it later; the
  // cast only serves the fallback to the caller's own key.
  m_values->setObjectForKey(stored, storedKey ? storedKey.get() : const_cast<ZString*>(key));
  m_defaults->setObjectForKey(value, key);
}

void ZAppSettingsApple::removeObjectForKey(const ZString* key) {
  if (!key) return;
  m_values->removeObjectForKey(key);
  m_defaults->removeObjectForKey(key);
}

ZResult ZAppSettingsApple::synchronize() { return m_defaults->synchronize(); }

bool ZAppSettingsApple::isCloudAvailable() { return false; }

// The flag lives in this object only and is not stored, so a new store starts with it off.
ZResult ZAppSettingsApple::setCloudSyncEnabled(bool enabled) {
  m_cloudSyncEnabled = enabled;
  if (!enabled) m_changeHandler = nullptr;
  // Enabling needs a cloud key-value store, which this platform lacks.
  return kZResultOK;
}

// The pointer is not counted, since the store can hold this handler and a counted pointer back
// would keep both alive. The handler must not be called after the store is gone.
ZAppSettingsAppleNotificationHandler::ZAppSettingsAppleNotificationHandler(
    ZAppSettingsApple* settings)
    : m_settings(settings) {}

void ZAppSettingsAppleNotificationHandler::didChangeExternally(const ZDictionary* report) {
  ZSmartPtr<ZNumber> reasonNumber;
  ZSmartPtr<ZArray> changedKeys;
  if (report) {
    ZSmartPtr<ZString> key = literal(kChangeReasonKey);
    report->numberForKey(reasonNumber, key);
    key = literal(kChangedKeysKey);
    report->arrayForKey(changedKeys, key);
  }
  // Stays null for a missing or unknown number, such as 3; the notification is then posted without
  // a reason entry.
  const char* reason = nullptr;
  if (reasonNumber) {
    switch (reasonNumber->longLongValue()) {
      case 0:
        reason = kZAppSettingsReasonServerChange;
        break;
      case 1:
        reason = kZAppSettingsChangeReasonInitialSyncChange;
        break;
      case 2:
        reason = kZAppSettingsReasonQuotaViolationChange;
        break;
      default:
        break;
    }
  }

  ZSmartPtr<ZMutableDictionary> userInfo;
  ZMutableDictionary::dictionary(userInfo);
  if (reason) userInfo->setObjectForKey(literal(reason), literal(kZAppSettingsChangeReason));
  if (changedKeys) userInfo->setObjectForKey(changedKeys, literal(kZAppSettingsChangedKeysKey));
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->postNotificationName(literal(kZAppSettingsDidChangeExternallyNotification), m_settings,
                               userInfo);

  uint64_t count = changedKeys ? changedKeys->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    ZString* key = zCast<ZString>(changedKeys->objectAtIndexUnretained(i));
    if (!key) continue;
    ZSmartPtr<ZObject> value;
    // Read from the store's own copy after the observers ran, so a value an observer has just set
    // is the one that counts. A key the copy lacks is removed from the user defaults too.
    m_settings->objectForKey(value, key);
    if (value) {
      m_settings->m_values->setObjectForKey(value, key);
      m_settings->m_defaults->setObjectForKey(value, key);
    } else {
      m_settings->m_values->removeObjectForKey(key);
      m_settings->m_defaults->removeObjectForKey(key);
    }
  }
  // One write after the loop covers all keys; a report without keys writes nothing.
  if (count > 0)
    ignoreResult(m_settings->m_defaults->synchronize(),
                 "a settings write that fails is logged by the store and retried on the next save");
}
