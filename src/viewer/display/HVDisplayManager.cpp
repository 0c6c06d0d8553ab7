/*
 * Keeps the state that every platform's manager shares: the current configuration and the modes to
 * go back to. A subclass builds configurations and hands them to replaceConfiguration(), and calls
 * rememberMode() before it switches a display. restoreModes() later sends the remembered
 * identifiers back through the subclass's own applyMode().
 */
#include "viewer/display/HVDisplayManager.h"

#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "viewer/display/HVDisplayConfig.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

Z_CLASS_NAME_DEF(HVDisplayManager);

void HVDisplayManager::create(ZSmartPtr<HVDisplayManager>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<HVDisplayManager>();
}

HVDisplayManager::HVDisplayManager() {
  initRecursiveMutex(&m_mutex);
  ZMutableDictionary::dictionary(m_savedModes);
}

HVDisplayManager::~HVDisplayManager() { pthread_mutex_destroy(&m_mutex); }

void HVDisplayManager::currentConfiguration(ZSmartPtr<HVDisplayConfig>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_configuration;
}

void HVDisplayManager::replaceConfiguration(HVDisplayConfig* configuration) {
  // Declared ahead of the guard, so it is destroyed after it: the old configuration is let go once
  // the mutex is free again.
  ZSmartPtr<HVDisplayConfig> old;
  ZLockGuard guard(&m_mutex);
  old = std::exchange(m_configuration, ZSmartPtr<HVDisplayConfig>(configuration));
}

void HVDisplayManager::rememberMode(uint32_t displayId) {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithUnsignedInt(key, displayId);
  ZSmartPtr<ZObject> saved;
  m_savedModes->objectForKey(saved, key);
  // The first entry wins: after switches from A to B to C the table still holds A, the mode to go
  // back to.
  if (saved || !m_configuration) return;
  HVDisplayInfo* display = m_configuration->displayById(displayId);
  if (!display) return;
  ZSmartPtr<ZNumber> mode;
  ZNumber::numberWithUnsignedInt(mode, display->currentModeId());
  m_savedModes->setObjectForKey(mode, key);
}

int32_t HVDisplayManager::restoreModes() {
  // Under the mutex, as the remembered modes are read; applyMode takes the
  // same (recursive) mutex and calls out to no one.
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZMutableArray> keys;
  m_savedModes->allKeys(keys);
  for (uint64_t i = 0, n = keys ? keys->count() : 0; i < n; ++i) {
    ZNumber* key = zCast<ZNumber>(keys->objectAtIndexUnretained(i));
    ZSmartPtr<ZNumber> saved;
    m_savedModes->numberForKey(saved, key);
    if (!key || !saved || !m_configuration) continue;
    const uint32_t displayId = key->unsignedIntValue();
    ZSmartPtr<HVDisplayMode> mode(m_configuration->modeById(displayId, saved->unsignedIntValue()));
    // applyMode() comes back to rememberMode(), which finds this key present and so leaves the
    // table unchanged while the loop runs.
    if (mode) applyMode(displayId, mode);
  }
  return 0;
}
