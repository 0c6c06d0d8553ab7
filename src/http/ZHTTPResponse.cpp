/*
 * Holds the parts of a response and writes them out as bytes. The factories all go through one
 * constructor, which fills in a missing version, phrase or header set, so the methods use
 * m_headers without a null check. The body lives in m_text or m_data, and appendText() and
 * setData() each clear the other form. serialize() builds a fresh message from these parts on each
 * call, and description() is that output with its head redacted.
 */
#include "http/ZHTTPResponse.h"

#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPResponse);

ZHTTPResponse::ZHTTPResponse(int32_t statusCode, const ZString* reasonPhrase,
                             const ZString* version, const ZHTTPHeader* headers)
    : m_statusCode(statusCode),
      m_version(const_cast<ZString*>(version)),
      m_reasonPhrase(const_cast<ZString*>(reasonPhrase)),
      m_textEncoding(kZStringEncodingUTF8) {
  if (!m_version) m_version = zhttp::string("HTTP/1.1");
  // The parameter hides the static method of the same name here, hence the qualified call.
  if (!m_reasonPhrase) m_reasonPhrase = zhttp::string(ZHTTPResponse::reasonPhrase(statusCode));
  if (headers) {
    ZSmartPtr<ZObject> copy;
    headers->mutableCopy(copy);
    m_headers = zCast<ZHTTPHeader>(copy.get());
  }
  // Covers both a null argument and a copy that did not come out as a ZHTTPHeader.
  if (!m_headers) ZHTTPHeader::create(m_headers);
}

void ZHTTPResponse::create(ZSmartPtr<ZHTTPResponse>& out) {
  out = new ZHTTPResponse(200, nullptr, nullptr, nullptr);
}

void ZHTTPResponse::createWithText(ZSmartPtr<ZHTTPResponse>& out, const ZString* text,
                                   int32_t statusCode) {
  out = new ZHTTPResponse(statusCode, nullptr, nullptr, nullptr);
  // A null or empty text leaves m_text empty, which serialize() treats as no body: no
  // Content-Length is added.
  out->appendText(text);
}

void ZHTTPResponse::createWithStatus(ZSmartPtr<ZHTTPResponse>& out, int32_t statusCode,
                                     const ZString* reasonPhrase, const ZString* version,
                                     const ZHTTPHeader* headers) {
  out = new ZHTTPResponse(statusCode, reasonPhrase, version, headers);
}

void ZHTTPResponse::createWithData(ZSmartPtr<ZHTTPResponse>& out, const ZData* data,
                                   const ZString* contentType, int32_t statusCode) {
  out = new ZHTTPResponse(statusCode, nullptr, nullptr, nullptr);
  if (contentType)
    ignoreResult(out->m_headers->setContentType(contentType),
                 "a header set only refuses a null name");
  out->setData(data);
}

void ZHTTPResponse::createFromMessage(ZSmartPtr<ZHTTPResponse>& out, const ZHTTPMessage* message) {
  // The message's own phrase is kept for ownReasonPhrase() only; serialize() takes the phrase from
  // the table.
  out = message ? new ZHTTPResponse(message->statusCode(), message->reasonPhrase(),
                                    message->version(), message->headers())
                : nullptr;
}

void ZHTTPResponse::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZData> bytes;
  serialize(bytes);
  out = nullptr;
  // The whole response, body included, is decoded and then passed through redactedHead(). If
  // either step yields no string, the fixed name below stands in, so out does not stay null
  // because of a refused header set.
  if (bytes) ZString::stringWithData(out, bytes, kZStringEncodingASCII);
  if (out) out = zhttp::string(zhttp::redactedHead(zhttp::utf8(out)));
  if (!out) ZString::stringWithUTF8String(out, "ZHTTPResponse");
}

void ZHTTPResponse::setVersion(const ZString* version) {
  // Null is stored as it is; the "HTTP/1.1" default is applied only in the constructor.
  m_version = const_cast<ZString*>(version);
}

void ZHTTPResponse::appendText(const ZString* text) {
  // Data is dropped even when text is null, because serialize() prefers m_data and would otherwise
  // ignore the text.
  m_data = nullptr;
  if (!m_text) ZMutableString::create(m_text);
  if (text) m_text->appendString(text);
}

void ZHTTPResponse::setData(const ZData* data) {
  m_text = nullptr;
  m_data = const_cast<ZData*>(data);
}

void ZHTTPResponse::serialize(ZSmartPtr<ZData>& out) const {
  out = nullptr;
  // out is already null at this point, which is how the caller learns that nothing was written.
  if (!m_headers->isWellFormed()) return;
  ZSmartPtr<ZHTTPMessage> message;
  // The phrase is looked up from the current code, so setStatusCode() cannot leave a stale one: a
  // response made as 200 and changed to 404 writes "Not Found".
  ZHTTPMessage::createResponse(message, m_statusCode, zhttp::string(reasonPhrase(m_statusCode)),
                               m_version);
  // Data wins over text, and only non-empty text is encoded. Without a body, the caller's
  // Content-Length and Transfer-Encoding go out untouched.
  ZSmartPtr<ZData> body = m_data;
  if (!body && m_text && m_text->length() > 0)
    m_text->dataUsingEncoding(body, static_cast<ZStringEncoding>(m_textEncoding));

  ZDictionaryIterator it(m_headers->fields(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(name, value))
    ignoreResult(
        message->headers()->setField(zCast<ZString>(name.get()), zCast<ZString>(value.get())),
        "a header set only refuses a null name");
  if (body) {
    // A length of the caller's own would announce a body other than the
    // one written.
    message->headers()->removeField(zhttp::string("Content-Length"));
    // The body is written in one piece, so a leftover "chunked" would make the reader look for
    // chunk framing that is not there.
    message->headers()->removeField(zhttp::string("Transfer-Encoding"));
    message->headers()->setContentLength(static_cast<int64_t>(body->length()));
    message->setBody(body);
  }
  message->data(out);
}

const char* ZHTTPResponse::reasonPhrase(int32_t statusCode) {
  // Codes missing here still serialize, with the phrase "Unknown"; 304 is one of them.
  switch (statusCode) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// Defined here because the header only forward-declares the types its smart pointers hold.
ZHTTPResponse::~ZHTTPResponse() = default;
