/*
 * Passes each read, write, removal and synchronize straight to one ZUserDefaults, and registers
 * the class under the name ZAppSettings::shared tries second.
 */
#include "foundation/services/ZAppSettingsLocalApple.h"

#include "foundation/ZClassFactory.h"
#include "foundation/services/ZUserDefaults.h"

Z_CLASS_NAME_DEF(ZAppSettingsLocalApple);

namespace {

const ZClassRegistration gRegistration(ZAppSettingsLocalApple::kClassName,
                                       ZAppSettings::kClassName,
                                       &ZAppSettingsLocalApple::createInstance);

}  // namespace

ZObject* ZAppSettingsLocalApple::createInstance() {
  ZSmartPtr<ZUserDefaults> defaults;
  ZUserDefaults::standardUserDefaults(defaults);
  return defaults ? new ZAppSettingsLocalApple(defaults) : nullptr;
}

// defaults must not be null: no method here checks it before calling through it.
ZAppSettingsLocalApple::ZAppSettingsLocalApple(ZUserDefaults* defaults)
    : m_defaults(defaults) {}

ZAppSettingsLocalApple::~ZAppSettingsLocalApple() = default;

void ZAppSettingsLocalApple::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_defaults->objectForKey(out, key);
}

// Null values and null keys are passed on unchecked; removing the key on a null value is left to
// the user defaults.
void ZAppSettingsLocalApple::setObjectForKey(ZObject* value, const ZString* key) {
  m_defaults->setObjectForKey(value, key);
}

void ZAppSettingsLocalApple::removeObjectForKey(const ZString* key) {
  m_defaults->removeObjectForKey(key);
}

ZResult ZAppSettingsLocalApple::synchronize() { return m_defaults->synchronize(); }
