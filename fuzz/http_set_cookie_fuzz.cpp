// Set-Cookie parsing and the cookie jar against a hostile server: the
// input is a Set-Cookie value from the host "www.example.org" for the
// path "/a/b"; a parsed cookie is stored and looked up again, and written
// back in both forms.
#include <cstddef>
#include <cstdint>

#include "foundation/ZString.h"
#include "http/ZHTTPCookie.h"
#include "http/ZHTTPCookieManager.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZString> value;
  ZString::stringWithBytes(value, data, size, kZStringEncodingUTF8);
  if (!value) return 0;
  ZSmartPtr<ZString> host;
  ZString::stringWithUTF8String(host, "www.example.org");
  ZSmartPtr<ZString> path;
  ZString::stringWithUTF8String(path, "/a/b");
  ZSmartPtr<ZHTTPCookie> cookie;
  ZHTTPCookie::createFromHeader(cookie, value, host, path);
  if (!cookie) return 0;
  ZSmartPtr<ZString> text;
  cookie->setCookieHeader(text);
  cookie->cookieHeader(text);
  cookie->description(text);
  ZSmartPtr<ZHTTPCookieManager> jar = new ZHTTPCookieManager;
  jar->setCookie(cookie);
  ZSmartPtr<ZHTTPCookie> found;
  jar->cookieFor(found, host, path, true);
  return 0;
}
