// One HTTP/1.1 message as a record: start line, header set and body. Built
// messages (kinds 2 request, 3 response) write their wire form through
// headText() and data(); parsers (kinds 0 request, 1 response being parsed,
// promoted to 2 or 3 when complete) take bytes through feed() as they come.
//
// The parser treats its peer as hostile: a head above kZHTTPMaxHeadBytes, a
// line holding more than kZHTTPMaxPartialLineBytes before its LF (whether
// or not the LF has come), or a head with more
// than kZHTTPMaxHeaderFields fields fails with kZResultHTTPHeadTooLarge; a
// Content-Length that is not a decimal fails with kZResultFail, and one
// that is negative, 2^63 or more, repeated with different values, or sent
// beside a Transfer-Encoding fails with kZResultHTTPBadContentLength. A field name must be a token (no space
// before the colon); a folded line (obs-fold) continues the field before it,
// joined by one space. A line holds no byte above 127,
// no NUL and no CR but the one before its LF. A head without
// Content-Length completes at its empty line; chunked and close-delimited
// bodies are the connection's to read. A parser marked with
// setAnswersConnect() ends a 2xx head at its empty line whatever
// Content-Length or Transfer-Encoding it holds: a tunnel follows.
//
// Threading: no lock; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZData;
class ZHTTPHeader;
class ZHTTPMessageInputStream;
class ZMutableArray;
class ZMutableData;

// A line still waiting for its LF may hold this many bytes; the whole head
// is bounded above that, so that such a line still fits.
constexpr uint64_t kZHTTPMaxPartialLineBytes = 128 * 1024;
constexpr uint64_t kZHTTPMaxHeadBytes = 256 * 1024;
constexpr uint32_t kZHTTPMaxHeaderFields = 128;

class ZHTTPMessage : public ZObject {
  Z_DECLARE_CLASS(ZHTTPMessage, ZObject)

 public:
  ~ZHTTPMessage() override;
  enum Kind : int32_t {
    kParsingRequest = 0,
    kParsingResponse = 1,
    kRequest = 2,
    kResponse = 3,
  };
  enum State : int32_t {
    kStateStartLine = 0,
    kStateHeaders = 1,
    kStateBody = 2,
    kStateComplete = 3,
  };

  static void createRequest(ZSmartPtr<ZHTTPMessage>& out, const ZString* method,
                            const ZString* target, const ZString* version);
  static void createResponse(ZSmartPtr<ZHTTPMessage>& out, int32_t statusCode,
                             const ZString* reasonPhrase, const ZString* version);
  static void createForRequest(ZSmartPtr<ZHTTPMessage>& out);
  static void createForResponse(ZSmartPtr<ZHTTPMessage>& out);

  // The head text with secret field values shown as "<REDACTED>", or
  // "ZHTTPMessage" when there is none yet.
  void description(ZSmartPtr<ZString>& out) const override;

  Kind kind() const { return m_kind; }
  State state() const { return m_state; }
  ZString* method() const { return m_method.get(); }
  ZString* version() const { return m_version.get(); }
  int32_t statusCode() const { return m_statusCode; }
  ZString* target() const { return m_target.get(); }
  ZString* reasonPhrase() const { return m_reasonPhrase.get(); }
  ZHTTPHeader* headers() const { return m_headers.get(); }
  ZHTTPHeader* header() const { return headers(); }
  // The value of every parsed Set-Cookie line, in order: the header set
  // joins them with ", ", which cannot be split again (Expires holds a
  // comma). Null before the first.
  ZMutableArray* setCookieFields() const { return m_setCookies.get(); }
  ZMutableData* body() const { return m_body.get(); }
  void setMethod(const ZString* method) { m_method = const_cast<ZString*>(method); }
  void setTarget(const ZString* target) { m_target = const_cast<ZString*>(target); }
  void setVersion(const ZString* version) { m_version = const_cast<ZString*>(version); }
  void setStatusCode(int32_t code) { m_statusCode = code; }
  void setReasonPhrase(const ZString* reason) { m_reasonPhrase = const_cast<ZString*>(reason); }
  // Stores a mutable copy of the set.
  void setHeaders(const ZHTTPHeader* headers);
  // Stores a copy of the data; nothing for null data or a parser.
  void setBody(const ZData* data);

  // Start line, header lines and the empty line; null for a parser whose
  // head is not complete.
  void headText(ZSmartPtr<ZString>& out) const;
  // The head as UTF-8, then the body bytes.
  void data(ZSmartPtr<ZData>& out) const;

  // Takes bytes; consumed gets how many belong to this message (the rest
  // belong to the next message, or with headOnly set to the body). 0, or
  // a failure after which the parser is to be dropped.
  ZResult feed(const void* bytes, uint64_t length, uint64_t* consumed, bool headOnly);
  // Forces the complete state; answers the kind.
  Kind finish();
  bool isHeadComplete() const { return m_state == kStateBody || m_state == kStateComplete; }
  bool isComplete() const { return m_state == kStateComplete; }
  // The body bytes still expected after the head.
  int64_t remainingBodyLength() const { return m_remaining; }

  // Marks a response parser as reading the answer to CONNECT, whose
  // Content-Length and Transfer-Encoding a 2xx answer makes meaningless
  // (RFC 9110 9.3.6). Before the head is fed.
  void setAnswersConnect() { m_answersConnect = true; }

  // Reads the head (readHeadFromStream) or the whole message through the
  // stream's buffer, which keeps every byte after it for the next read.
  ZResult readHeadFromStream(ZHTTPMessageInputStream* stream);
  ZResult readFromStream(ZHTTPMessageInputStream* stream);
  // readFromStream under the name the gateway code uses after the head.
  ZResult readBodyFromStream(ZHTTPMessageInputStream* stream) { return readFromStream(stream); }

 private:
  explicit ZHTTPMessage(Kind kind);

  ZResult processLine();
  ZResult unfold(std::string_view line);
  ZResult endOfHead();
  void complete();

  Kind m_kind;
  ZSmartPtr<ZString> m_method;
  ZSmartPtr<ZString> m_version;
  int32_t m_statusCode = 0;
  ZSmartPtr<ZString> m_target;
  ZSmartPtr<ZString> m_reasonPhrase;
  ZSmartPtr<ZMutableData> m_body;
  ZSmartPtr<ZHTTPHeader> m_headers;
  ZSmartPtr<ZMutableArray> m_setCookies;
  State m_state = kStateStartLine;
  std::string m_line;
  int64_t m_remaining = 0;
  uint64_t m_headBytes = 0;
  uint32_t m_fieldCount = 0;
  // The name of the last field line, which a folded line continues.
  ZSmartPtr<ZString> m_lastField;
  bool m_answersConnect = false;
};
