#include "http/ZHTTPConnectionManager.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/MStreamSocketInfo.h"
#include "net/ZHostEndpoint.h"
#include "net/ZProxyInfo.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZHTTPConnectionEntry);
Z_CLASS_NAME_DEF(ZHTTPConnectionManager);

static const ZClassRegistration gRegistration(ZHTTPConnectionManager::kClassName,
                                              &ZHTTPConnectionManager::createInstance);

ZHTTPConnectionEntry::ZHTTPConnectionEntry(const ZString* scheme, const ZHostEndpoint* endpoint,
                                           const ZProxyInfo* proxy, bool verifiesCertificate,
                                           ZInputStream* input, ZOutputStream* output,
                                           bool proxyForm)
    : m_scheme(const_cast<ZString*>(scheme)),
      m_endpoint(const_cast<ZHostEndpoint*>(endpoint)),
      m_proxy(const_cast<ZProxyInfo*>(proxy)),
      m_verifiesCertificate(verifiesCertificate),
      m_input(input),
      m_output(output),
      m_proxyForm(proxyForm) {
  touch();
}

ZHTTPConnectionEntry::~ZHTTPConnectionEntry() = default;

void ZHTTPConnectionEntry::touch() { m_lastUsed = monotonicMicroseconds(); }

double ZHTTPConnectionEntry::idleSeconds() const {
  return static_cast<double>(monotonicMicroseconds() - m_lastUsed) / 1e6;
}

bool ZHTTPConnectionEntry::matches(const ZString* scheme, const ZHostEndpoint* endpoint,
                                   const ZProxyInfo* proxy, bool verifiesCertificate) const {
  return m_verifiesCertificate == verifiesCertificate && ZString::equalStrings(m_scheme, scheme) &&
         ZObject::equalObjects(m_endpoint, endpoint) && ZObject::equalObjects(m_proxy, proxy);
}

void ZHTTPConnectionEntry::socketInfo(ZSmartPtr<ZSocket>& out) const {
  out = nullptr;
  if (auto* info = zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_input.get())))
    info->socket(out);
}

ZObject* ZHTTPConnectionManager::createInstance() { return new ZHTTPConnectionManager; }

void ZHTTPConnectionManager::shared(ZSmartPtr<ZHTTPConnectionManager>& out) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry) registry->singleton(object, ZClassFactory::kCompareAddress, kClassName);
  out = object.cast<ZHTTPConnectionManager>();
}

ZHTTPConnectionManager::ZHTTPConnectionManager() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_idle);
}

ZHTTPConnectionManager::~ZHTTPConnectionManager() {
  m_idle = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZHTTPConnectionManager::takeEntry(ZSmartPtr<ZHTTPConnectionEntry>& out, const ZString* scheme,
                                       const ZHostEndpoint* endpoint, const ZProxyInfo* proxy,
                                       bool verifiesCertificate) {
  out = nullptr;
  // Dropped entries close their streams after the lock is let go.
  ZSmartPtr<ZMutableArray> dropped;
  ZMutableArray::create(dropped);
  ZLockGuard guard(&m_mutex);
  for (uint64_t i = 0; i < m_idle->count();) {
    auto* entry = zCast<ZHTTPConnectionEntry>(m_idle->objectAtIndexUnretained(i));
    if (!entry || !entry->matches(scheme, endpoint, proxy, verifiesCertificate)) {
      ++i;
      continue;
    }
    ZSmartPtr<ZHTTPConnectionEntry> found(entry);
    m_idle->removeObjectAtIndex(i);
    if (found->idleSeconds() < kMaxIdleSeconds) {
      out = found;
      break;
    }
    dropped->addObject(found);
  }
  guard.unlock();
}

void ZHTTPConnectionManager::returnEntry(ZHTTPConnectionEntry* entry) {
  if (!entry) return;
  ZSmartPtr<ZHTTPConnectionEntry> oldest;
  ZLockGuard guard(&m_mutex);
  entry->touch();
  m_idle->addObject(entry);
  if (m_idle->count() > kMaxIdle) {
    oldest = zCast<ZHTTPConnectionEntry>(m_idle->objectAtIndexUnretained(0));
    m_idle->removeObjectAtIndex(0);
  }
  guard.unlock();
}

uint64_t ZHTTPConnectionManager::idleCount() {
  ZLockGuard guard(&m_mutex);
  return m_idle->count();
}
