/*
 * Holds an HTTP request and turns it into bytes, a dictionary of form parameters or printable
 * text. Method, target and version are first checked in serialize(), which then gives a
 * ZHTTPMessage the header set and body to write. A list in m_parts takes the place of m_body, both
 * on the wire and in parameters(). Content-Type must be set before setBody(), as that call reads
 * it to decide whether to split the body into parts.
 */
#include "http/ZHTTPRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZJSON.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPText.h"
#include "http/ZMIMENode.h"

Z_CLASS_NAME_DEF(ZHTTPRequest);
Z_CLASS_NAME_DEF(ZMutableHTTPRequest);

namespace {

const char kTag[] = "ZHTTPRequest";

// An empty text fails too, which is how a request without a URL is refused. The cast matters where
// char is signed: a UTF-8 byte such as 0xC3 would be negative and count as a control character.
bool fitsRequestLine(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

ZSmartPtr<ZString> orDefault(const ZString* text, const char* fallback) {
  return text ? ZSmartPtr<ZString>(const_cast<ZString*>(text)) : zhttp::string(fallback);
}

// "+" as a space, then percent escapes as UTF-8; null when that fails.
ZSmartPtr<ZString> formDecoded(std::string_view text) {
  // The plus signs go first: "a+b%21" becomes "a b%21", then "a b!". The other way round, a "%2B"
  // would decode to a plus and end up as a space.
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  ZSmartPtr<ZString> raw = zhttp::string(spaced);
  ZSmartPtr<ZString> out;
  if (raw) raw->stringByRemovingPercentEscapes(out);
  return out;
}


// A path for the request line: RFC 3986's path characters as they are,
// every other byte (a space, "#", "?", "%", controls, UTF-8) escaped. With
// a query, a "?" in the path is the URL's own: the query starts at the
// last "?", so the ones before it stay in the path and go out as written.
std::string escapedPath(const std::string& path, bool keepQuestionMarks) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // strchr also finds the terminating NUL of its string, so without the c != 0 test a NUL byte
    // would pass as a path character.
    if (std::isalnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c)) ||
        (keepQuestionMarks && c == '?')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A host for the authority form: an IPv6 literal (a URL made from parts
// holds it bare) gets its brackets, or its port could not be told apart.
std::string authorityHost(const ZString* host) {
  std::string text = zhttp::utf8(host);
  // A colon means the text is not empty, so front() may be read. "::1" becomes "[::1]"; a host
  // already in brackets stays as it is.
  if (text.find(':') != std::string::npos && text.front() != '[') text = "[" + text + "]";
  return text;
}

}  // namespace

// URL, method, version and body are held as the caller's own objects. Header set and part list get
// new containers, so fields or parts the caller adds to its own later do not reach this request.
ZHTTPRequest::ZHTTPRequest(const ZURL* url, const ZString* method, const ZString* version,
                           const ZHTTPHeader* headers, const ZData* body, const ZArray* parts)
    : m_url(const_cast<ZURL*>(url)),
      m_method(const_cast<ZString*>(method)),
      m_version(const_cast<ZString*>(version)),
      m_body(const_cast<ZData*>(body)) {
  if (headers) {
    ZSmartPtr<ZObject> copy;
    headers->mutableCopy(copy);
    m_headers = zCast<ZHTTPHeader>(copy.get());
  } else {
    ZHTTPHeader::create(m_headers);
    ZSmartPtr<ZString> host;
    hostValue(host, url);
    if (host)
      ignoreResult(m_headers->setField(zhttp::string("Host"), host),
                   "a header set only refuses a null name");
  }
  if (parts) {
    ZMutableArray::create(m_parts);
    m_parts->addObjectsFromArray(parts);
  }
}

void ZHTTPRequest::create(ZSmartPtr<ZHTTPRequest>& out, const ZURL* url, const ZString* method) {
  out = new ZHTTPRequest(url, orDefault(method, "GET"), zhttp::string("HTTP/1.1"), nullptr, nullptr,
                         nullptr);
}

void ZHTTPRequest::hostValue(ZSmartPtr<ZString>& out, const ZURL* url) {
  out = nullptr;
  if (!url) return;
  ZSmartPtr<ZString> host;
  url->host(host);
  if (!host) return;
  ZSmartPtr<ZNumber> port;
  url->port(port);
  std::string text = authorityHost(host);
  // The URL parser fills in the scheme's default port; only another one
  // is named.
  ZSmartPtr<ZString> scheme;
  url->scheme(scheme);
  ZSmartPtr<ZNumber> defaultPort;
  ZURL::defaultPortForScheme(defaultPort, scheme);
  // A scheme without a known default leaves defaultPort null, and any port is then named. With
  // http, 443 is written since it is not 80.
  if (port && !(defaultPort && port->isEqual(defaultPort)))
    (text += ":") += std::to_string(port->intValue());
  out = zhttp::string(text);
}

void ZHTTPRequest::createFromMessage(ZSmartPtr<ZHTTPRequest>& out, const ZHTTPMessage* message) {
  out = nullptr;
  if (!message || (message->kind() != ZHTTPMessage::kParsingRequest &&
                   message->kind() != ZHTTPMessage::kRequest))
    return;
  const std::string target = zhttp::utf8(message->target());
  std::string text = target;
  if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0) {
    ZSmartPtr<ZString> host;
    message->headers()->field(host, zhttp::string("Host"));
    if (!host) return;
    text = "http://" + zhttp::utf8(host) + target;
  }
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, zhttp::string(text));
  if (!url) return;
  out = new ZHTTPRequest(url, message->method(), message->version(), message->headers(),
                         message->body(), nullptr);
}

// Built on serialize(), so it shows the computed length and the multipart body. A request refused
// there ends as the bare class name.
void ZHTTPRequest::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZData> bytes;
  serialize(bytes, false);
  out = nullptr;
  if (bytes) ZString::stringWithData(out, bytes, kZStringEncodingASCII);
  if (out) out = zhttp::string(zhttp::redactedHead(zhttp::utf8(out)));
  if (!out) ZString::stringWithUTF8String(out, "ZHTTPRequest");
}

void ZHTTPRequest::copy(ZSmartPtr<ZObject>& out) const {
  out = new ZHTTPRequest(m_url, m_method, m_version, m_headers, m_body, m_parts);
}

// Unlike copy(), this does not keep a Host field that differs from the URL's host: the mutable
// constructor replaces it.
void ZHTTPRequest::mutableCopy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZMutableHTTPRequest> request =
      new ZMutableHTTPRequest(m_url, m_method, m_version, m_headers, m_body, m_parts);
  out = request.get();
}

// Checks the head, strips the framing fields, then settles and measures the body. The order
// counts: the length is known only once the parts have become bytes. out is null on refusal and
// when the parts yield no body.
void ZHTTPRequest::serialize(ZSmartPtr<ZData>& out, bool proxied) const {
  out = nullptr;
  const std::string method = zhttp::utf8(m_method);
  std::string target;
  if (zhttp::equalsIgnoringCase(method, "CONNECT")) {
    ZSmartPtr<ZString> host;
    ZSmartPtr<ZNumber> port;
    if (m_url) m_url->host(host);
    if (m_url) m_url->port(port);
    target = authorityHost(host) + ":" + std::to_string(port ? port->intValue() : 0);
  } else if (m_url) {
    target = wireTarget(proxied);
  }
  if (!zhttp::isToken(method) || !fitsRequestLine(target) ||
      !fitsRequestLine(zhttp::utf8(m_version)) || !m_headers->isWellFormed()) {
    zLog(kTag, this, 3, "refusing to write a request with an unsafe start line or header");
    return;
  }

  ZSmartPtr<ZHTTPMessage> message;
  ZHTTPMessage::createRequest(message, m_method, zhttp::string(target), m_version);
  message->setHeaders(m_headers);
  ZHTTPHeader* headers = message->headers();
  // Read now because the next call drops the field. It only feeds the log line below, which zero
  // and negative values skip.
  const int64_t given = headers->contentLength();
  headers->removeField(zhttp::string("Content-Length"));
  headers->removeField(zhttp::string("Transfer-Encoding"));

  ZSmartPtr<ZData> body = m_body;
  if (m_parts) {
    ZSmartPtr<ZString> boundary;
    ZMIMENode::multipartBody(body, m_parts, boundary);
    if (!body) return;
    // The boundary belongs to the bytes just made, so a Content-Type set by the caller, in any
    // letter case, has to go: it would name another boundary or none.
    headers->removeField(zhttp::string("Content-Type"));
    ignoreResult(headers->setContentType(
                     zhttp::string("multipart/form-data; boundary=" + zhttp::utf8(boundary))),
                 "a header set only refuses a null name");
  }
  if (body) {
    if (given > 0 && static_cast<uint64_t>(given) != body->length())
      zLog(kTag, this, 3, "mismatched content length %lld vs %llu", static_cast<long long>(given),
           static_cast<unsigned long long>(body->length()));
    message->setBody(body);
    headers->setContentLength(static_cast<int64_t>(body->length()));
  }
  message->data(out);
}

std::string ZHTTPRequest::wireTarget(bool absolute) const {
  if (!m_url) return std::string();
  ZSmartPtr<ZString> path, query, fragment;
  m_url->path(path);
  m_url->query(query);
  m_url->fragment(fragment);
  // A space, "#", "?" or "%" left in the path would cut the target or
  // change what it names.
  const std::string rawPath = zhttp::utf8(path);
  const std::string rawQuery = query && query->length() > 0 ? zhttp::utf8(query) : std::string();
  // For "/login?next=/a?b=1" the path is "/login?next=/a" and the query "b=1"; the first "?" is
  // kept and the text comes out unchanged. Without a query, a "?" is taken for a decoded "%3F" and
  // escaped again.
  std::string target = rawPath.empty() ? "/" : escapedPath(rawPath, query != nullptr);
  if (!rawQuery.empty()) target += "?" + rawQuery;
  if (!absolute) return target;
  ZSmartPtr<ZString> text;
  m_url->absoluteString(text);
  const std::string whole = zhttp::utf8(text);
  size_t tail = rawPath.size() + (rawQuery.empty() ? 0 : 1 + rawQuery.size());
  if (fragment && fragment->length() > 0) tail += 1 + zhttp::utf8(fragment).size();
  // The fragment belongs to the client; it is never sent (RFC 9110 4.2.4).
  return whole.substr(0, whole.size() - std::min(tail, whole.size())) + target;
}

// JSON members are written first, then the pairs of query and form body from left to right, then
// the parts; for a key given twice, the later source is set last.
void ZHTTPRequest::parameters(ZSmartPtr<ZMutableDictionary>& out) const {
  ZMutableDictionary::dictionary(out);
  ZSmartPtr<ZString> queryText;
  if (m_url) m_url->query(queryText);
  std::string query = zhttp::utf8(queryText);
  bool hasQuery = static_cast<bool>(queryText);
  // With parts present the body is skipped, as serialize() does not send it then.
  if (m_method && m_method->compareCString("POST", kZStringEncodingUTF8) == 0 && !m_parts &&
      m_body) {
    ZSmartPtr<ZString> bodyText;
    ZString::stringWithData(bodyText, m_body, kZStringEncodingUTF8);
    ZSmartPtr<ZString> mime;
    m_headers->mimeType(mime);
    if (mime && mime->compareCString("application/json", kZStringEncodingUTF8) == 0) {
      ZSmartPtr<ZObject> parsed;
      if (bodyText && ZJSON::parse(bodyText, parsed).succeeded())
        if (auto* dictionary = zCast<ZDictionary>(parsed.get()))
          out->addEntriesFromDictionary(dictionary);
    } else if (bodyText) {
      query = hasQuery ? query + "&" + bodyText->stdString() : bodyText->stdString();
      hasQuery = true;
    }
  }
  if (hasQuery) {
    size_t start = 0;
    // start moves past the separator before a piece can be skipped, so continue cannot stall the
    // loop. After the last piece start is size + 1, which ends it.
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string_view piece = std::string_view(query).substr(start, end - start);
      start = end + 1;
      const size_t equals = piece.find('=');
      // Split before decoding and at the first "=" only: "a=b=c" gives "b=c" under "a", and an
      // escaped "%26" or "%3D" stays part of its text. A key that fails to decode drops the pair.
      ZSmartPtr<ZString> key = formDecoded(piece.substr(0, equals));
      if (!key) continue;
      if (equals == std::string_view::npos) {
        ZSmartPtr<ZNull> null;
        ZNull::null(null);
        out->setObjectForKey(null, key);
      } else if (ZSmartPtr<ZString> value = formDecoded(piece.substr(equals + 1))) {
        out->setObjectForKey(value, key);
      }
    }
  }
  // A null list ends the loop at once. A part without a name has no key and is left out; one with
  // a file name goes in as the node, since its bytes need not be text.
  for (uint64_t i = 0; m_parts && i < m_parts->count(); ++i) {
    auto* part = zCast<ZMIMENode>(m_parts->objectAtIndexUnretained(i));
    if (!part || !part->name()) continue;
    if (part->filename()) {
      out->setObjectForKey(part, part->name());
    } else if (part->data()) {
      ZSmartPtr<ZString> text;
      ZString::stringWithData(text, part->data(), kZStringEncodingUTF8);
      if (text) out->setObjectForKey(text, part->name());
    }
  }
}

ZMutableHTTPRequest::ZMutableHTTPRequest(const ZURL* url, const ZString* method,
                                         const ZString* version, const ZHTTPHeader* headers,
                                         const ZData* body, const ZArray* parts)
    : ZHTTPRequest(url, method, version, headers, body, parts) {
  ZSmartPtr<ZString> host;
  hostValue(host, url);
  if (host) {
    // Names differing only in case are separate fields, so a given "host" would stay beside the
    // new "Host". m_headers is already this request's own copy, so the caller's set does not
    // change.
    m_headers->removeField(zhttp::string("Host"));
    ignoreResult(m_headers->setField(zhttp::string("Host"), host),
                 "a header set only refuses a null name");
  }
}

void ZMutableHTTPRequest::create(ZSmartPtr<ZMutableHTTPRequest>& out, const ZURL* url,
                                 const ZString* method, const ZString* version,
                                 const ZHTTPHeader* headers, const ZData* body) {
  out = new ZMutableHTTPRequest(url, orDefault(method, "GET"), orDefault(version, "HTTP/1.1"),
                                headers, body, nullptr);
}

void ZMutableHTTPRequest::setURL(const ZURL* url) { m_url = const_cast<ZURL*>(url); }
void ZMutableHTTPRequest::setMethod(const ZString* method) {
  m_method = const_cast<ZString*>(method);
}
void ZMutableHTTPRequest::setVersion(const ZString* version) {
  m_version = const_cast<ZString*>(version);
}

// Null takes the list away, and serialize() goes back to m_body. An empty array does not: the list
// exists, and the multipart branch is taken.
void ZMutableHTTPRequest::setParts(const ZArray* parts) {
  m_parts = nullptr;
  if (!parts) return;
  ZMutableArray::create(m_parts);
  m_parts->addObjectsFromArray(parts);
}

void ZMutableHTTPRequest::setBody(const ZData* body) {
  // Stored in any case, but parts already present still win in serialize(); a body of another type
  // does not clear them.
  m_body = const_cast<ZData*>(body);
  ZSmartPtr<ZString> type;
  m_headers->field(type, zhttp::string("Content-Type"));
  const std::string text = zhttp::utf8(type);
  const size_t semicolon = text.find(';');
  if (semicolon == std::string::npos || text.substr(0, semicolon) != "multipart/form-data") return;
  // The boundary may come quoted, as it must when it holds a space.
  std::string_view boundary;
  if (!zhttp::parameterValue(std::string_view(text).substr(semicolon + 1), "boundary", &boundary))
    return;
  ZSmartPtr<ZMutableArray> parts;
  ZMIMENode::parseMultipart(parts, body, zhttp::string(boundary));
  if (parts) m_parts = parts;
}

void ZMutableHTTPRequest::addPart(ZMIMENode* node) {
  // Returns before the list is made, since even an empty list would switch serialize() to
  // multipart.
  if (!node) return;
  if (!m_parts) ZMutableArray::create(m_parts);
  m_parts->addObject(node);
}

void ZMutableHTTPRequest::addFormPart(const ZString* key, const ZString* text) {
  ZSmartPtr<ZMIMENode> node;
  ZMIMENode::createTextPart(node, key, text);
  addPart(node);
}

// Defined here because the header only forward-declares the member types, which must be complete
// when the smart pointers release them.
ZHTTPRequest::~ZHTTPRequest() = default;
