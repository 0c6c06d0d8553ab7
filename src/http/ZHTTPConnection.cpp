/*
 * Chooses the engine for a request and works out where a redirect leads. Both engines register
 * themselves at load time; createFrom() tries them in registry order, keeps the first that suits
 * the proxy settings and the flags, and then configures it. For a redirect, proposeRedirect()
 * resolves the Location through redirectURL() and builds a changed copy of the request, or leaves
 * the result null when it is not to be followed. It does not test whether the status is a
 * redirect, which isFollowedRedirect() answers.
 */
#include "http/ZHTTPConnection.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPAuthChallenge.h"
#include "http/ZHTTPConnectionApple.h"
#include "http/ZHTTPConnectionGeneric.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPText.h"
#include "net/ZProxySettings.h"
#include "net/ZSocket.h"

Z_CLASS_NAME_DEF(ZHTTPConnection);

// The engines in one place, so that their order is the order of these
// lines: the registry keeps the first registration of equal priority
// first, and the own engine comes before the platform's.
static const ZClassRegistration gGenericEngine(ZHTTPConnectionGeneric::kClassName,
                                               ZHTTPConnection::kClassName,
                                               &ZHTTPConnectionGeneric::createInstance, 1);
static const ZClassRegistration gPlatformEngine(ZHTTPConnectionApple::kClassName,
                                                ZHTTPConnection::kClassName,
                                                &ZHTTPConnectionApple::createInstance, 1);

namespace {

const char kTag[] = "ZHTTPConnection";

// Reads one part of a URL through a pointer to its getter. A null URL and a missing part both give
// an empty string, so callers cannot tell them apart.
std::string partOf(const ZURL* url, void (ZURL::*part)(ZSmartPtr<ZString>&) const) {
  ZSmartPtr<ZString> value;
  if (url) (url->*part)(value);
  return value ? zhttp::utf8(value) : std::string();
}

// Gives -1 when the URL is null or reports no port; no default port is filled in here.
int64_t portOf(const ZURL* url) {
  ZSmartPtr<ZNumber> port;
  if (url) url->port(port);
  return port ? port->longLongValue() : -1;
}

// Scheme and host are compared without regard to case. Ports are compared as portOf() gives them,
// so a reported port never equals a missing one, even if it is the scheme's default.
bool sameOrigin(const ZURL* a, const ZURL* b) {
  return zhttp::equalsIgnoringCase(partOf(a, &ZURL::scheme), partOf(b, &ZURL::scheme)) &&
         zhttp::equalsIgnoringCase(partOf(a, &ZURL::host), partOf(b, &ZURL::host)) &&
         portOf(a) == portOf(b);
}

// The path with its "." and ".." segments taken out (RFC 3986, 5.2.4).
std::string removeDotSegments(const std::string& path) {
  // Segments are kept on a stack that ".." pops: "/a/b/../c" keeps a and b, drops b, adds c and
  // gives "/a/c". A ".." with nothing left to pop is ignored, so "/../x" gives "/x".
  std::vector<std::string> kept;
  size_t at = 0;
  bool directory = false;  // the result ends in "/"
  // The bound includes path.size() so that a trailing "/" yields one last empty segment, which
  // keeps the slash in "/a/".
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string segment = path.substr(at, end - at);
    const bool last = end >= path.size();
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      // A path ending in a dot segment names a directory: "/a/b/.." gives "/a/". A later ordinary
      // segment clears the flag.
      directory = true;
    } else if (segment == ".") {
      // Nothing is kept for ".", but as the last segment it leaves a closing slash.
      directory = true;
    } else if (!(segment.empty() && at == 0)) {
      kept.push_back(segment);
      directory = false;
    }
    if (last) break;
    at = end + 1;
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  if (directory || out.empty()) out += "/";
  return out;
}

}  // namespace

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
  // Stays false under kNoProxy, where the settings are not read at all; missing settings count as
  // the system's.
  bool wantSystem = false;
  if (!(flags & kNoProxy)) {
    ZSmartPtr<ZProxySettings> settings;
    ZProxySettings::current(settings);
    wantSystem = !settings || settings->isSystem();
  }
  if (!registry) return;
  const uint64_t count = registry->implementationCount(ZClassFactory::kCompareAddress, kClassName);
  // An engine has to be created before it can be asked which stack it uses; one that does not fit
  // is dropped when its references go.
  for (uint64_t n = 0; n < count && !out; ++n) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareAddress, kClassName, n);
    ZSmartPtr<ZHTTPConnection> candidate = object.cast<ZHTTPConnection>();
    if (!candidate) continue;
    // A lone engine is taken whatever it uses. Otherwise kOwnEngine outranks the proxy settings,
    // and without that flag the engine's stack must match wantSystem.
    const bool fits = count == 1 || ((flags & kOwnEngine) ? !candidate->usesSystemStack()
                                                          : candidate->usesSystemStack() ==
                                                                wantSystem);
    if (fits) out = candidate;
  }
  // With no fitting engine the result stays null, so the caller has to check it.
  if (!out) return;
  out->setRequest(request);
  out->setKeepAlive(!(flags & kNoKeepAlive));
  out->setUseProxy(!(flags & kNoProxy));
  out->setValidatesCertificate(!(flags & kNoCertificateValidation));
}

bool ZHTTPConnection::isFollowedRedirect(int32_t status) {
  // Any other status, 308 among them, is not followed.
  return status == 301 || status == 302 || status == 303 || status == 307;
}

void ZHTTPConnection::redirectURL(ZSmartPtr<ZURL>& out, const ZURL* current,
                                  const ZString* location) {
  out = nullptr;
  if (!location || !current) return;
  // Tried as a URL of its own first; the steps below run only when that gives none.
  ZURL::URLWithString(out, location);
  if (out) return;
  // A reference relative to the current URL, resolved as RFC 3986 has it:
  // "//host/p" names another host, "?q" keeps the path, "../" climbs.
  std::string value = zhttp::utf8(location);
  const std::string scheme = partOf(current, &ZURL::scheme);
  // Has to come before the test for a single leading "/", which such a reference would also pass.
  if (value.rfind("//", 0) == 0) {
    ZURL::URLWithString(out, zhttp::string(scheme + ":" + value));
    return;
  }
  // Rebuilt from host and port alone, so user information in the current URL is not carried over.
  std::string authority = partOf(current, &ZURL::host);
  const int64_t port = portOf(current);
  if (port >= 0) authority += ":" + std::to_string(port);
  std::string suffix;  // the reference's query and fragment
  // Cut off before the path is resolved, so slashes and dots in a query are left alone: against
  // "/a/b/c", "../x?y=/../z" gives "/a/x?y=/../z".
  if (const size_t at = value.find_first_of("?#"); at != std::string::npos) {
    suffix = value.substr(at);
    value.erase(at);
  }
  const std::string currentPath = partOf(current, &ZURL::path);
  std::string path;
  if (value.empty()) {
    path = currentPath.empty() ? std::string("/") : currentPath;
    // A fragment alone keeps the current query too.
    if (suffix.empty() || suffix[0] == '#') {
      const std::string query = partOf(current, &ZURL::query);
      if (!query.empty()) path += "?" + query;
    }
  } else {
    if (value[0] == '/') {
      path = value;
    } else {
      // The reference replaces everything after the last slash: "/a/b/c" with "../d" becomes
      // "/a/b/../d", and then "/a/d".
      const size_t slash = currentPath.rfind('/');
      path = (slash == std::string::npos ? std::string("/") : currentPath.substr(0, slash + 1)) +
             value;
    }
    path = removeDotSegments(path);
  }
  ZURL::URLWithString(out, zhttp::string(scheme + "://" + authority + path + suffix));
}


// A null result covers every reason not to go on: no Location, a target that cannot be resolved, a
// step down from https, too many redirects, or a failed copy.
void ZHTTPConnection::proposeRedirect(ZSmartPtr<ZMutableHTTPRequest>& out,
                                      const ZHTTPRequest* current, const ZHTTPResponse* response,
                                      int redirects) {
  out = nullptr;
  if (!current || !response) return;
  ZSmartPtr<ZString> location;
  response->headers()->field(location, zhttp::string("location"));
  if (!location) return;
  const ZURL* currentURL = current->url();
  ZSmartPtr<ZURL> target;
  redirectURL(target, currentURL, location);
  if (!target) return;
  // Only leaving https is refused; going from http to https passes.
  if (zhttp::equalsIgnoringCase(partOf(currentURL, &ZURL::scheme), "https") &&
      !zhttp::equalsIgnoringCase(partOf(target, &ZURL::scheme), "https")) {
    zLog(kTag, current, 3, "refusing redirect from https to %s",
         partOf(target, &ZURL::scheme).c_str());
    return;
  }
  // The caller keeps the count; a value equal to kMaxRedirects is already refused.
  if (redirects >= kMaxRedirects) {
    zLog(kTag, current, 3, "too many redirects (%d), failing", redirects);
    return;
  }
  ZSmartPtr<ZObject> copy;
  // The changes below are made to a copy, which starts with the current request's fields.
  current->mutableCopy(copy);
  ZSmartPtr<ZMutableHTTPRequest> proposed = copy.cast<ZMutableHTTPRequest>();
  if (!proposed) return;
  proposed->setURL(target);
  const int32_t status = response->statusCode();
  // A missing method counts as GET. A 307, or a 301 or 302 to a PUT, skips the next block and
  // keeps its method and body.
  const std::string verb = current->method() ? zhttp::utf8(current->method()) : "GET";
  // 303 asks for a GET (a HEAD stays one), and 301 and 302 after a POST are
  // followed with a GET as every browser does; neither carries the body on.
  if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
    if (verb != "HEAD") proposed->setMethod(zhttp::string("GET"));
    proposed->setBody(nullptr);
    proposed->setParts(nullptr);
    // These two fields describe the body that was just removed and would be false without it.
    proposed->headers()->removeField(zhttp::string("Content-Length"));
    proposed->headers()->removeField(zhttp::string("Content-Type"));
  }
  // Credentials and cookies were meant for the first origin; left in place, they would be sent to
  // another host, scheme or port.
  if (!sameOrigin(currentURL, target)) {
    proposed->headers()->removeField(zhttp::string("Authorization"));
    proposed->headers()->removeField(zhttp::string("Cookie"));
    proposed->headers()->removeField(zhttp::string("Proxy-Authorization"));
  }
  out = proposed;
}
