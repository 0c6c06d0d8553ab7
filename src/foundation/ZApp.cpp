/*
 * Looks up the shared application object in the class registry, and keeps one flag behind a mutex
 * that lives as long as the object.
 */
#include "foundation/ZApp.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZApp);

ZApp::ZApp() { initRecursiveMutex(&m_mutex); }

ZApp::~ZApp() { pthread_mutex_destroy(&m_mutex); }

void ZApp::sharedApp(ZSmartPtr<ZApp>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> app;
  registry->singleton(app, ZClassFactory::kCompareAddress, kClassName);
  out = app.cast<ZApp>();
}

void ZApp::setFlag() {
  pthread_mutex_lock(&m_mutex);
  m_flag = true;
  pthread_mutex_unlock(&m_mutex);
}

bool ZApp::isFlagSet() {
  pthread_mutex_lock(&m_mutex);
  // The local copy lets the lock go before the answer is returned.
  bool flag = m_flag;
  pthread_mutex_unlock(&m_mutex);
  return flag;
}
