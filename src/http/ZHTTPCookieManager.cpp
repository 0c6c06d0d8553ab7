/*
 * Keeps the jar as an array in order of first insertion, each entry holding one name/value pair.
 * setCookie() splits a parsed cookie into such entries and replaces, deletes or appends each one;
 * an append is followed by enforceLimits(), which drops entries from the front of the array.
 * cookieFor() purges expired entries, gathers those that fit the request and merges their pairs
 * into a fresh cookie. The private helpers take no lock themselves and rely on their caller
 * holding m_mutex.
 */
#include "http/ZHTTPCookieManager.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPCookieManager);

static const ZClassRegistration gRegistration(ZHTTPCookieManager::kClassName,
                                              &ZHTTPCookieManager::createInstance);

namespace {

const char kTag[] = "ZHTTPCookieManager";

ZHTTPCookie* cookieAt(const ZMutableArray* list, uint64_t i) {
  return zCast<ZHTTPCookie>(list->objectAtIndexUnretained(i));
}

// The one name of a stored cookie.
std::string nameOf(const ZHTTPCookie* cookie) {
  ZDictionaryIterator it(cookie->values(), true);
  ZSmartPtr<ZString> name;
  return it.nextString(name) ? zhttp::utf8(name) : std::string();
}

// The name last: it costs an iterator and two strings per stored cookie.
bool sameSlot(const ZHTTPCookie* a, const ZHTTPCookie* b) {
  // The host-only flag is part of the key because the stored domain looks alike in both cases: a=1
  // from h.org and a=2 with Domain=h.org both carry .h.org, yet stay two entries.
  return a->isHostOnly() == b->isHostOnly() && ZString::equalStrings(a->domain(), b->domain()) &&
         ZString::equalStrings(a->path(), b->path()) && nameOf(a) == nameOf(b);
}

}  // namespace

ZObject* ZHTTPCookieManager::createInstance() { return new ZHTTPCookieManager; }

void ZHTTPCookieManager::shared(ZSmartPtr<ZHTTPCookieManager>& out) {
  ZClassFactory::sharedSingleton(out);
}

ZHTTPCookieManager::ZHTTPCookieManager() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_cookies);
}

ZHTTPCookieManager::~ZHTTPCookieManager() {
  m_cookies = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZHTTPCookieManager::cookies(ZSmartPtr<ZMutableArray>& out) {
  ZLockGuard guard(&m_mutex);
  // Expired cookies may still be in the array, since the purge runs in cookieFor() and not here.
  out = m_cookies;
}

void ZHTTPCookieManager::removeExpired(double now) {
  // Walking from the end keeps the indexes still to visit valid after a removal, and testing
  // before the decrement ends the loop at once for an empty array.
  for (uint64_t i = m_cookies->count(); i-- > 0;)
    if (cookieAt(m_cookies, i)->isExpiredAt(now)) m_cookies->removeObjectAtIndex(i);
}

void ZHTTPCookieManager::setCookie(const ZHTTPCookie* cookie) {
  if (!cookie) return;
  // A cookie built by hand skips the parser's check: a domain cookie for a
  // public suffix would go to every site under it.
  if (!cookie->isHostOnly() && cookie->domain()) {
    std::string domain = zhttp::utf8(cookie->domain());
    // isPublicSuffix() takes the domain without its leading dot: .co.uk is looked up as co.uk.
    if (domain.starts_with('.')) domain.erase(0, 1);
    if (ZHTTPCookie::isPublicSuffix(domain)) {
      zLog(kTag, this, 3, "refusing cookie for public suffix %s", domain.c_str());
      return;
    }
  }
  ZLockGuard guard(&m_mutex);
  const double now = currentTimeSince1970();
  ZDictionaryIterator it(cookie->values(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  uint64_t taken = 0;
  while (it.nextKeyAndValue(name, value)) {
    // No more pairs from one field than its domain may keep: the rest would
    // only push out those before them, each after a walk over the jar.
    if (++taken > kMaxPerDomain) {
      zLog(kTag, this, 3, "ignoring cookies beyond %llu in one field",
           static_cast<unsigned long long>(kMaxPerDomain));
      break;
    }
    auto* nameText = zCast<ZString>(name.get());
    if (!nameText) continue;
    ZSmartPtr<ZHTTPCookie> single;
    cookie->copyWithPair(single, nameText, value);
    // Name and value count in UTF-8 bytes, without the "=". An oversized pair leaves an older
    // cookie in its slot untouched.
    const std::string pair = zhttp::utf8(nameText) + zhttp::utf8(zCast<ZString>(value.get()));
    if (pair.size() > kMaxPairBytes) {
      zLog(kTag, this, 3, "ignoring a cookie above %llu bytes",
           static_cast<unsigned long long>(kMaxPairBytes));
      continue;
    }
    bool replaced = false;
    for (uint64_t i = 0; i < m_cookies->count(); ++i) {
      if (!sameSlot(cookieAt(m_cookies, i), single)) continue;
      // Replacing in place keeps the old index, so an updated cookie does not become younger for
      // enforceLimits().
      if (single->isExpiredAt(now))
        m_cookies->removeObjectAtIndex(i);
      else
        m_cookies->replaceObjectAtIndex(i, single);
      replaced = true;
      break;
    }
    // An expired cookie that found no slot has nothing to delete and is dropped.
    if (!replaced && !single->isExpiredAt(now)) {
      m_cookies->addObject(single);
      enforceLimits(single->domain());
    }
  }
}

void ZHTTPCookieManager::enforceLimits(const ZString* domain) {
  uint64_t inDomain = 0;
  for (uint64_t i = 0; i < m_cookies->count(); ++i)
    if (ZString::equalStrings(cookieAt(m_cookies, i)->domain(), domain)) ++inDomain;
  // After a removal the next entry slides into index i, so i advances only past entries of other
  // domains. Host-only and domain cookies share the count, as their stored domains are equal text.
  for (uint64_t i = 0; inDomain > kMaxPerDomain && i < m_cookies->count();) {
    if (ZString::equalStrings(cookieAt(m_cookies, i)->domain(), domain)) {
      m_cookies->removeObjectAtIndex(i);
      --inDomain;
    } else {
      ++i;
    }
  }
  while (m_cookies->count() > kMaxCookies) m_cookies->removeObjectAtIndex(0);
}

void ZHTTPCookieManager::cookieFor(ZSmartPtr<ZHTTPCookie>& out, const ZString* host,
                                   const ZString* path, bool secure) {
  out = nullptr;
  const std::string requestPath = zhttp::utf8(path);
  const std::string requestHost = zhttp::utf8(host);
  if (requestPath.empty() || requestHost.empty()) return;
  ZLockGuard guard(&m_mutex);
  removeExpired(currentTimeSince1970());
  ZSmartPtr<ZHTTPCookie> found;
  // Longest paths first (RFC 6265 5.4): a name already taken keeps its value.
  std::vector<std::pair<size_t, ZHTTPCookie*>> matches;
  for (uint64_t i = 0; i < m_cookies->count(); ++i) {
    ZHTTPCookie* cookie = cookieAt(m_cookies, i);
    if ((cookie->isSecure() && !secure) || !cookie->matchesHost(requestHost) ||
        !cookie->matchesPath(requestPath))
      continue;
    // A raw pointer is enough: m_cookies keeps the cookie alive, and the guard stops other threads
    // from removing it before the merge below.
    matches.emplace_back(zhttp::utf8(cookie->path()).size(), cookie);
  }
  // The sort must be stable: among paths of equal length the cookie stored first stays in front,
  // and its value wins.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& match : matches) {
    ZHTTPCookie* cookie = match.second;
    if (!found) {
      found = new ZHTTPCookie;
      found->setDomain(cookie->domain());
      found->setPath(cookie->path());
    }
    ZDictionaryIterator it(cookie->values(), true);
    ZSmartPtr<ZObject> name;
    ZSmartPtr<ZObject> value;
    while (it.nextKeyAndValue(name, value)) {
      // With a=1 at / and a=2 at /x, a request for /x meets a=2 first; a=1 then finds the name
      // taken and is skipped.
      ZSmartPtr<ZObject> taken;
      found->values()->objectForKey(taken, name);
      if (!taken) found->values()->setObjectForKey(value, name);
    }
  }
  out = found;
}
