/*
 * Holds idle connections in one array ordered by the time of return, and finds one for a request
 * by walking it from the front and comparing keys. returnEntryAt stamps and appends; takeEntryAt
 * removes either the entry it hands out or the stale matches it passes, so expiry costs no timer
 * or thread. The array is the shared state, and the mutex covers each read and change of it. The
 * forms without a time argument pass in now(), so that the rest works on whatever clock value it
 * is given.
 */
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

ZHTTPConnectionEntry::ZHTTPConnectionEntry(ZString* scheme, ZHostEndpoint* endpoint,
                                           ZProxyInfo* proxy, bool verifiesCertificate,
                                           ZInputStream* input, ZOutputStream* output,
                                           bool proxyForm)
    : m_scheme(scheme),
      m_endpoint(endpoint),
      m_proxy(proxy),
      m_verifiesCertificate(verifiesCertificate),
      m_input(input),
      m_output(output),
      m_proxyForm(proxyForm) {
  touch();
}

ZHTTPConnectionEntry::~ZHTTPConnectionEntry() = default;

void ZHTTPConnectionEntry::touch() { touchAt(ZHTTPConnectionManager::now()); }

bool ZHTTPConnectionEntry::matches(const ZString* scheme, const ZHostEndpoint* endpoint,
                                   const ZProxyInfo* proxy, bool verifiesCertificate) const {
  if (!ZString::equalStrings(m_scheme, scheme)) return false;
  // A null endpoint on either side matches nothing, not even another null one.
  if (!endpoint || !m_endpoint || !m_endpoint->isEqual(endpoint)) return false;
  // Exactly one null proxy is a mismatch. Past this test both are null or both are set, so isEqual
  // below gets a real proxy.
  if ((m_proxy == nullptr) != (proxy == nullptr)) return false;
  if (m_proxy && !m_proxy->isEqual(proxy)) return false;
  return m_verifiesCertificate == verifiesCertificate;
}

void ZHTTPConnectionEntry::socketInfo(ZSmartPtr<ZSocket>& out) const {
  out = nullptr;
  // The stream is looked at as a plain object and asked for the socket interface; if the cast
  // yields null, out stays null.
  MStreamSocketInfo* info =
      m_input ? zCast<MStreamSocketInfo>(static_cast<ZObject*>(m_input.get())) : nullptr;
  if (info) info->socket(out);
}

ZObject* ZHTTPConnectionManager::createInstance() { return new ZHTTPConnectionManager; }

void ZHTTPConnectionManager::shared(ZSmartPtr<ZHTTPConnectionManager>& out) {
  ZClassFactory::sharedSingleton(out);
}

ZHTTPConnectionManager::ZHTTPConnectionManager() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_idle);
}

ZHTTPConnectionManager::~ZHTTPConnectionManager() {
  m_idle = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

double ZHTTPConnectionManager::now() {
  return static_cast<double>(monotonicMicroseconds()) / 1e6;
}

void ZHTTPConnectionManager::takeEntry(ZSmartPtr<ZHTTPConnectionEntry>& out,
                                       const ZString* scheme, const ZHostEndpoint* endpoint,
                                       const ZProxyInfo* proxy, bool verifiesCertificate) {
  takeEntryAt(out, scheme, endpoint, proxy, verifiesCertificate, now());
}

void ZHTTPConnectionManager::takeEntryAt(ZSmartPtr<ZHTTPConnectionEntry>& out,
                                         const ZString* scheme, const ZHostEndpoint* endpoint,
                                         const ZProxyInfo* proxy, bool verifiesCertificate,
                                         double now) {
  out = nullptr;
  // Stale entries are released after the lock is let go: closing their
  // streams may block on a peer.
  ZSmartPtr<ZMutableArray> stale;
  ZMutableArray::create(stale);
  ZLockGuard guard(&m_mutex);
  // The index moves on only past an entry that stays. Removing slot i shifts the next entry into
  // it, so i must not be raised then.
  for (uint64_t i = 0; i < m_idle->count();) {
    ZHTTPConnectionEntry* entry = zCast<ZHTTPConnectionEntry>(m_idle->objectAtIndexUnretained(i));
    if (!entry || !entry->matches(scheme, endpoint, proxy, verifiesCertificate)) {
      ++i;
      continue;
    }
    // The array's pointer is unretained, so a reference is taken before the removal can drop the
    // last one.
    ZSmartPtr<ZHTTPConnectionEntry> taken(entry);
    m_idle->removeObjectAtIndex(i);
    // The bound is strict: an age of 59 seconds is handed out, an age of exactly 60 goes to the
    // stale list and the walk continues.
    if (now - taken->lastUsed() < kIdleSeconds) {
      out = taken;
      break;
    }
    stale->addObject(taken);
  }
  guard.unlock();
}

void ZHTTPConnectionManager::returnEntry(ZHTTPConnectionEntry* entry) {
  returnEntryAt(entry, now());
}

void ZHTTPConnectionManager::returnEntryAt(ZHTTPConnectionEntry* entry, double now) {
  if (!entry) return;
  ZLockGuard guard(&m_mutex);
  entry->touchAt(now);
  m_idle->addObject(entry);
}

uint64_t ZHTTPConnectionManager::idleCount() {
  ZLockGuard guard(&m_mutex);
  return m_idle->count();
}
