#include "net/ZProxySettings.h"

#include <pthread.h>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZProxySettings);

namespace {

struct CurrentSettings {
  CurrentSettings() { initRecursiveMutex(&mutex); }
  // Process exit releases the installed settings; the mutex stays, since a
  // late caller on another thread may still reach it.
  pthread_mutex_t mutex;
  ZSmartPtr<ZProxySettings> settings;
};

CurrentSettings& currentSettings() {
  static CurrentSettings instance;
  return instance;
}

// Made at start-up, before any thread could race its construction.
[[maybe_unused]] const CurrentSettings& gStartUp = currentSettings();

}  // namespace

void ZProxySettings::current(ZSmartPtr<ZProxySettings>& out) {
  CurrentSettings& current = currentSettings();
  pthread_mutex_lock(&current.mutex);
  out = current.settings;
  pthread_mutex_unlock(&current.mutex);
}

void ZProxySettings::setCurrent(ZProxySettings* settings) {
  CurrentSettings& current = currentSettings();
  ZSmartPtr<ZProxySettings> old;
  pthread_mutex_lock(&current.mutex);
  old = current.settings;
  current.settings = settings;
  pthread_mutex_unlock(&current.mutex);
  // The old settings go after the lock is dropped, so their destruction
  // can call anything.
  old = nullptr;
}

void ZProxySettings::createSystem(ZSmartPtr<ZProxySettings>& out) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = zCast<ZProxySettings>(object.get());
}
