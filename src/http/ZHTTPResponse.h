// An HTTP response: status code, version, reason phrase, header set, and a
// body held either as text (written in the response's text encoding) or as
// data. serialize() writes the status line with the table's phrase for the
// code, then the header set; a body's Content-Length is always its true
// length.
//
// Threading: no lock; one thread at a time, or shared read-only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZData;
class ZHTTPHeader;
class ZHTTPMessage;
class ZMutableString;
class ZString;

class ZHTTPResponse : public ZObject {
  Z_DECLARE_CLASS(ZHTTPResponse, ZObject)

 public:
  ~ZHTTPResponse() override;
  // Version "HTTP/1.1" and the table's phrase when null; a copy of the set.
  ZHTTPResponse(int32_t statusCode, const ZString* reasonPhrase, const ZString* version,
                const ZHTTPHeader* headers);

  static void create(ZSmartPtr<ZHTTPResponse>& out);
  static void createWithText(ZSmartPtr<ZHTTPResponse>& out, const ZString* text,
                             int32_t statusCode = 200);
  static void createWithStatus(ZSmartPtr<ZHTTPResponse>& out, int32_t statusCode,
                               const ZString* reasonPhrase, const ZString* version,
                               const ZHTTPHeader* headers);
  static void createWithData(ZSmartPtr<ZHTTPResponse>& out, const ZData* data,
                             const ZString* contentType, int32_t statusCode);
  // Status, reason, version and header set of a parsed message (not its
  // body); null for null.
  static void createFromMessage(ZSmartPtr<ZHTTPResponse>& out, const ZHTTPMessage* message);

  void description(ZSmartPtr<ZString>& out) const override;

  int32_t statusCode() const { return m_statusCode; }
  void setStatusCode(int32_t code) { m_statusCode = code; }
  ZHTTPHeader* headers() const { return m_headers.get(); }
  ZString* version() const { return m_version.get(); }
  void setVersion(const ZString* version);
  ZString* ownReasonPhrase() const { return m_reasonPhrase.get(); }
  ZData* data() const { return m_data.get(); }
  ZMutableString* text() const { return m_text.get(); }

  // Drops the data and appends to the text.
  void appendText(const ZString* text);
  // Drops the text and stores the data.
  void setData(const ZData* data);
  // The whole response; null when the header set is not well formed.
  void serialize(ZSmartPtr<ZData>& out) const;

  // "OK", "Not Found" ... from the table; "Unknown" for other codes.
  static const char* reasonPhrase(int32_t statusCode);

 private:
  int32_t m_statusCode;
  ZSmartPtr<ZString> m_version;
  ZSmartPtr<ZString> m_reasonPhrase;
  int32_t m_textEncoding;
  ZSmartPtr<ZHTTPHeader> m_headers;
  ZSmartPtr<ZMutableString> m_text;
  ZSmartPtr<ZData> m_data;
};
