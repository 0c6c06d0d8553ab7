/*
 * Counts the live helpers under one mutex and runs OpenSSL's initialisation whenever the count
 * rises from zero. The destructor only lowers the count and releases nothing in the library.
 */
#include "net/ZOpenSSLHelper.h"

#include <openssl/ssl.h>
#include <pthread.h>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZOpenSSLHelper);

namespace {

const ZClassRegistration gRegistration(ZOpenSSLHelper::kClassName, &ZOpenSSLHelper::createInstance);

pthread_mutex_t gMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t gCount = 0;

}  // namespace

ZObject* ZOpenSSLHelper::createInstance() { return new ZOpenSSLHelper; }

void ZOpenSSLHelper::create(ZSmartPtr<ZOpenSSLHelper>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, 0);
  out = object.cast<ZOpenSSLHelper>();
}

ZOpenSSLHelper::ZOpenSSLHelper() {
  pthread_mutex_lock(&gMutex);
  // Initialising with the mutex held makes a second thread's constructor wait until the library is
  // ready. After counts 1, 0 the next helper comes here again, which OpenSSL allows.
  if (gCount == 0) {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  }
  ++gCount;
  pthread_mutex_unlock(&gMutex);
}

ZOpenSSLHelper::~ZOpenSSLHelper() {
  pthread_mutex_lock(&gMutex);
  --gCount;
  pthread_mutex_unlock(&gMutex);
}

int32_t ZOpenSSLHelper::instanceCount() {
  pthread_mutex_lock(&gMutex);
  // A snapshot: other threads may change the count once the mutex is released.
  int32_t count = gCount;
  pthread_mutex_unlock(&gMutex);
  return count;
}
