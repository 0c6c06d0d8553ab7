// A hostile server's redirect: the Location value is resolved against the
// request's URL and the follow-up request proposed. Byte 0 picks the status
// (301, 302, 303, 307) and whether the request was a POST with
// credentials; the rest, split at the first NUL, is the request's URL and
// the Location value. Checked: a reference without a host of its own stays
// on the request's scheme, host and port; HTTPS never leads to another
// scheme; credentials and cookies go on only to the same origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPConnection.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"

#include "FuzzSupport.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string part(const ZURL* url, void (ZURL::*get)(ZSmartPtr<ZString>&) const) {
  ZSmartPtr<ZString> value;
  if (url) (url->*get)(value);
  return value ? value->stdString() : std::string();
}

int64_t portOf(const ZURL* url) {
  ZSmartPtr<ZNumber> port;
  if (url) url->port(port);
  return port ? port->longLongValue() : -1;
}

bool sameOrigin(const ZURL* a, const ZURL* b) {
  return lower(part(a, &ZURL::scheme)) == lower(part(b, &ZURL::scheme)) &&
         lower(part(a, &ZURL::host)) == lower(part(b, &ZURL::host)) && portOf(a) == portOf(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int32_t kStatus[4] = {301, 302, 303, 307};
  const int32_t status = kStatus[data[0] & 3];
  const bool post = (data[0] & 4) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  if (nul == std::string::npos) return 0;
  ZSmartPtr<ZString> currentText, location;
  ZString::stringWithStdString(currentText, rest.substr(0, nul));
  ZString::stringWithStdString(location, rest.substr(nul + 1));
  if (!currentText || !location) return 0;
  ZSmartPtr<ZURL> current;
  ZURL::URLWithString(current, currentText);
  if (!current) return 0;
  const std::string scheme = lower(part(current, &ZURL::scheme));
  if (scheme != "http" && scheme != "https") return 0;
  if (part(current, &ZURL::host).empty()) return 0;

  ZSmartPtr<ZURL> target;
  ZHTTPConnection::redirectURL(target, current, location);
  ZSmartPtr<ZURL> absolute;
  ZURL::URLWithString(absolute, location);
  const std::string value = location->stdString();
  if (target && !absolute && value.rfind("//", 0) != 0) {
    // A reference relative to the request stays where the request went.
    if (lower(part(target, &ZURL::scheme)) != scheme ||
        lower(part(target, &ZURL::host)) != lower(part(current, &ZURL::host)) ||
        portOf(target) != portOf(current))
      std::abort();
  }

  ZSmartPtr<ZHTTPHeader> headers;
  ZHTTPHeader::create(headers);
  if (post) {
    headers->setField(wzfuzz::str("Authorization"), wzfuzz::str("Basic dTpw"));
    headers->setField(wzfuzz::str("Cookie"), wzfuzz::str("a=b"));
  }
  ZSmartPtr<ZData> body;
  ZData::dataWithBytes(body, "x=1", 3);
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, current, wzfuzz::str(post ? "POST" : "GET"), nullptr,
                              headers, post ? body.get() : nullptr);
  ZSmartPtr<ZHTTPHeader> answerHeaders;
  ZHTTPHeader::create(answerHeaders);
  if (answerHeaders->setField(wzfuzz::str("Location"), location).failed()) return 0;
  ZSmartPtr<ZHTTPResponse> response = new ZHTTPResponse(status, nullptr, nullptr, answerHeaders);
  ZSmartPtr<ZMutableHTTPRequest> proposed;
  ZHTTPConnection::proposeRedirect(proposed, request, response, 0);
  if (!proposed) return 0;
  const ZURL* next = proposed->url();
  if (!next) std::abort();
  if (scheme == "https" && lower(part(next, &ZURL::scheme)) != "https") std::abort();
  ZSmartPtr<ZString> field;
  proposed->headers()->field(field, wzfuzz::str("Authorization"));
  const bool carriesAuthorization = field != nullptr;
  proposed->headers()->field(field, wzfuzz::str("Cookie"));
  if ((carriesAuthorization || field) && !sameOrigin(current, next)) std::abort();
  ZSmartPtr<ZString> host;
  proposed->headers()->field(host, wzfuzz::str("Host"));
  ZSmartPtr<ZString> written;
  next->absoluteString(written);
  return 0;
}
