// An HTTP request as the program builds it: URL, method, version, header
// set, and a body or a list of form-data parts. serialize() writes its exact
// wire form for a connection, a proxy handshake or a WebSocket handshake.
//
// The wire form never lies about the body: Content-Length is always the
// length of the body written (and absent without a body), any other
// spelling of it and any Transfer-Encoding are dropped, since no chunked
// body is ever written. A request whose method is no token, whose target
// or version holds a space or control character, or whose header set is
// not well formed (see ZHTTPHeader) is not written at all.
//
// Log lines use the tag "ZHTTPRequest", level 3.
//
// Threading: no lock; one thread at a time, or shared read-only.
#pragma once

#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZData;
class ZHTTPHeader;
class ZHTTPMessage;
class ZMIMENode;
class ZMutableArray;
class ZMutableDictionary;
class ZString;
class ZURL;

class ZHTTPRequest : public ZObject {
  Z_DECLARE_CLASS(ZHTTPRequest, ZObject)

 public:
  ~ZHTTPRequest() override;
  // Keeps a mutable copy of a given header set as it is; without one, a new
  // set holding only "Host". The parts are copied into a new array.
  ZHTTPRequest(const ZURL* url, const ZString* method, const ZString* version,
               const ZHTTPHeader* headers, const ZData* body, const ZArray* parts);
  // GET (method null) HTTP/1.1 with only "Host".
  static void create(ZSmartPtr<ZHTTPRequest>& out, const ZURL* url, const ZString* method);
  // From a request message (kinds 0 and 2): an absolute target, or "http://"
  // + Host + target; null without either or when that is no URL.
  static void createFromMessage(ZSmartPtr<ZHTTPRequest>& out, const ZHTTPMessage* message);

  // The request as written, the values of Authorization, Proxy-Authorization
  // and Cookie shown as "<REDACTED>".
  void description(ZSmartPtr<ZString>& out) const override;
  void copy(ZSmartPtr<ZObject>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  ZURL* url() const { return m_url.get(); }
  ZString* method() const { return m_method.get(); }
  ZString* version() const { return m_version.get(); }
  ZHTTPHeader* headers() const { return m_headers.get(); }
  ZData* body() const { return m_body.get(); }
  ZMutableArray* parts() const { return m_parts.get(); }

  // The whole request; the target in absolute form when proxied (for a
  // plain HTTP proxy), in authority form for CONNECT. Null when refused.
  void serialize(ZSmartPtr<ZData>& out, bool proxied) const;
  // The URL as it goes on the wire: the path with its escapes put back
  // (the URL keeps it unescaped) and the query, after the URL's text before
  // its path in the absolute form; never the fragment. Empty without a URL.
  std::string wireTarget(bool absolute) const;
  // Form parameters from the query, a POST body (form or JSON object) and
  // the parts.
  void parameters(ZSmartPtr<ZMutableDictionary>& out) const;

  // "host" or "host:port" when the URL names a port.
  static void hostValue(ZSmartPtr<ZString>& out, const ZURL* url);

 protected:
  ZSmartPtr<ZURL> m_url;
  ZSmartPtr<ZString> m_method;
  ZSmartPtr<ZString> m_version;
  ZSmartPtr<ZHTTPHeader> m_headers;
  ZSmartPtr<ZData> m_body;
  ZSmartPtr<ZMutableArray> m_parts;
};

class ZMutableHTTPRequest : public ZHTTPRequest {
  Z_DECLARE_CLASS(ZMutableHTTPRequest, ZHTTPRequest)

 public:
  // Always sets "Host" from the URL, also over a given header set.
  ZMutableHTTPRequest(const ZURL* url, const ZString* method, const ZString* version,
                      const ZHTTPHeader* headers, const ZData* body, const ZArray* parts);
  // GET and HTTP/1.1 for null method and version; no parts.
  static void create(ZSmartPtr<ZMutableHTTPRequest>& out, const ZURL* url, const ZString* method,
                     const ZString* version, const ZHTTPHeader* headers, const ZData* body);

  void setURL(const ZURL* url);
  void setMethod(const ZString* method);
  void setVersion(const ZString* version);
  void setParts(const ZArray* parts);
  // Stores the body; a multipart/form-data Content-Type with a boundary
  // also replaces the parts by the body's parts when it parses.
  void setBody(const ZData* body);
  void addPart(ZMIMENode* node);
  // A UTF-8 text part named key (ZMIMENode::createTextPart).
  void addFormPart(const ZString* key, const ZString* text);
};
