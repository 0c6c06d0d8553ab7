#include "http/ZHTTPConnection.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "net/ZProxySettings.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZHTTPConnection);

ZHTTPConnection::~ZHTTPConnection() = default;

bool ZHTTPConnection::usesSystemStack() const { return false; }

ZResult ZHTTPConnection::setSocketEndpoint(ZSocketEndpoint*) { return kZResultFail; }

void ZHTTPConnection::create(ZSmartPtr<ZHTTPConnection>& out, ZHTTPRequest* request,
                             uint32_t flags) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  createFrom(out, registry, request, flags);
}

void ZHTTPConnection::createFrom(ZSmartPtr<ZHTTPConnection>& out, ZClassFactory* registry,
                                 ZHTTPRequest* request, uint32_t flags) {
  out = nullptr;
  bool wantSystem = false;
  if (!(flags & kNoProxy)) {
    ZSmartPtr<ZProxySettings> settings;
    ZProxySettings::current(settings);
    wantSystem = !settings || settings->isSystem();
  }
  if (!registry) return;
  const uint64_t count = registry->implementationCount(ZClassFactory::kCompareAddress, kClassName);
  for (uint64_t n = 0; n < count && !out; ++n) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, n);
    ZSmartPtr<ZHTTPConnection> candidate = object.cast<ZHTTPConnection>();
    if (!candidate) continue;
    const bool fits = count == 1 || ((flags & kOwnEngine) ? !candidate->usesSystemStack()
                                                          : candidate->usesSystemStack() ==
                                                                wantSystem);
    if (fits) out = candidate;
  }
  if (!out) return;
  out->setRequest(request);
  out->setKeepAlive(!(flags & kNoKeepAlive));
  out->setUseProxy(!(flags & kNoProxy));
  out->setValidatesCertificate(!(flags & kNoCertificateValidation));
}
