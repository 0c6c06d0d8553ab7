/*
 * Holds one HTTP message, writes it out as bytes and parses it from bytes that arrive in pieces.
 * feed() gathers a line across calls and hands it to processLine(); the empty line leads to
 * endOfHead(), which decides whether a body follows. m_state goes from start line to headers, then
 * through the body or straight to complete. complete() also turns a parsing kind into the finished
 * one, after which feed() takes no more. Head size and field count add up over the calls, so
 * cutting the input differently does not raise the limits.
 */
#include "http/ZHTTPMessage.h"

#include <cstring>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZHTTPMessage);

namespace {

const char kTag[] = "ZHTTPMessage";

bool isDigits(std::string_view text) {
  // Empty text is no number; parseContentLength() relies on this to refuse an empty list item.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The one length all Content-Length values agree on, or why not.
ZResult parseContentLength(const std::string& joined, int64_t* length) {
  bool found = false;
  uint64_t agreed = 0;
  size_t start = 0;
  // The "<=" lets the empty item after a trailing comma be seen: "5," fails, while "5, 5" gives 5
  // and "5, 6" is a bad length.
  while (start <= joined.size()) {
    size_t end = joined.find(',', start);
    if (end == std::string::npos) end = joined.size();
    const std::string_view item =
        zhttp::trimmed(std::string_view(joined).substr(start, end - start));
    start = end + 1;
    // A negative number such as "-5" is reported as a bad length, other non-digits as a plain
    // failure.
    if (item.size() > 1 && item[0] == '-' && isDigits(item.substr(1)))
      return kZResultHTTPBadContentLength;
    if (!isDigits(item)) return kZResultFail;
    // Leading zeros are dropped before digits are counted, so "0005" equals "5" and padding does
    // not use up the limit. All zeros leave a single "0".
    size_t digits = item.find_first_not_of('0');
    const std::string_view significant =
        digits == std::string_view::npos ? std::string_view("0") : item.substr(digits);
    // 19 digits cannot overflow 64 bits; the length must fit a signed one.
    if (significant.size() > 19) return kZResultHTTPBadContentLength;
    uint64_t value = 0;
    for (char c : significant) value = value * 10 + static_cast<uint64_t>(c - '0');
    // Still needed after the digit check: 9999999999999999999 has 19 digits but exceeds
    // 9223372036854775807.
    if (value > static_cast<uint64_t>(INT64_MAX)) return kZResultHTTPBadContentLength;
    if (found && value != agreed) return kZResultHTTPBadContentLength;
    found = true;
    agreed = value;
  }
  *length = static_cast<int64_t>(agreed);
  return kZResultOK;
}

}  // namespace

ZHTTPMessage::ZHTTPMessage(Kind kind) : m_kind(kind) {
  ZHTTPHeader::create(m_headers);
  // feed() appends to the body without a null check, so parsing kinds need the buffer from the
  // start.
  if (kind == kParsingRequest || kind == kParsingResponse) ZMutableData::data(m_body);
}

void ZHTTPMessage::createRequest(ZSmartPtr<ZHTTPMessage>& out, const ZString* method,
                                 const ZString* target, const ZString* version) {
  out = new ZHTTPMessage(kRequest);
  out->setMethod(method);
  out->setTarget(target);
  out->setVersion(version);
}

void ZHTTPMessage::createResponse(ZSmartPtr<ZHTTPMessage>& out, int32_t statusCode,
                                  const ZString* reasonPhrase, const ZString* version) {
  out = new ZHTTPMessage(kResponse);
  out->setStatusCode(statusCode);
  out->setReasonPhrase(reasonPhrase);
  out->setVersion(version);
}

void ZHTTPMessage::createForRequest(ZSmartPtr<ZHTTPMessage>& out) {
  out = new ZHTTPMessage(kParsingRequest);
}

void ZHTTPMessage::createForResponse(ZSmartPtr<ZHTTPMessage>& out) {
  out = new ZHTTPMessage(kParsingResponse);
}

void ZHTTPMessage::description(ZSmartPtr<ZString>& out) const {
  headText(out);
  // Only this form is redacted; data() writes the head as it is.
  if (out) out = zhttp::string(zhttp::redactedHead(zhttp::utf8(out)));
  // headText() gives null while a parsed head is incomplete, and then the class name stands in.
  if (!out) ZString::stringWithUTF8String(out, "ZHTTPMessage");
}

void ZHTTPMessage::setHeaders(const ZHTTPHeader* headers) {
  if (!headers) return;
  ZSmartPtr<ZObject> copy;
  headers->mutableCopy(copy);
  // A copy, so later changes to the caller's header do not reach this message.
  m_headers = zCast<ZHTTPHeader>(copy.get());
}

void ZHTTPMessage::setBody(const ZData* data) {
  // While parsing, the body belongs to feed(), which tracks what is still due in m_remaining; a
  // replacement would no longer match that count.
  if (!data || m_kind == kParsingRequest || m_kind == kParsingResponse) return;
  ZMutableData::dataWithBytes(m_body, data->bytes(), data->length());
}

void ZHTTPMessage::headText(ZSmartPtr<ZString>& out) const {
  out = nullptr;
  if ((m_kind == kParsingRequest || m_kind == kParsingResponse) && !isHeadComplete()) return;
  std::string text;
  const bool request = m_kind == kRequest || m_kind == kParsingRequest;
  if (request)
    text = zhttp::utf8(m_method) + " " + zhttp::utf8(m_target) + " " + zhttp::utf8(m_version);
  else
    text = zhttp::utf8(m_version) + " " + std::to_string(m_statusCode) + " " +
           zhttp::utf8(m_reasonPhrase);
  text += "\r\n";
  ZDictionaryIterator it(m_headers->fields(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(name, value))
    text += zhttp::utf8(zCast<ZString>(name.get())) + ": " +
            zhttp::utf8(zCast<ZString>(value.get())) + "\r\n";
  text += "\r\n";
  out = zhttp::string(text);
}

void ZHTTPMessage::data(ZSmartPtr<ZData>& out) const {
  ZSmartPtr<ZString> head;
  headText(head);
  ZSmartPtr<ZMutableData> bytes;
  const std::string text = zhttp::utf8(head);
  ZMutableData::dataWithCapacity(bytes, text.size() + (m_body ? m_body->length() : 0));
  bytes->appendBytes(text.data(), text.size());
  if (m_body && m_body->length() > 0) bytes->appendData(m_body);
  out = bytes.get();
}

ZResult ZHTTPMessage::feed(const void* bytes, uint64_t length, uint64_t* consumed, bool headOnly) {
  if (consumed) *consumed = 0;
  if (m_kind == kRequest || m_kind == kResponse) return kZResultFail;
  const auto* input = static_cast<const uint8_t*>(bytes);
  // Null input counts as empty whatever the length says, so memchr() never gets a null pointer.
  uint64_t left = input ? length : 0;

  // Stops as soon as the head ends, leaving the bytes after it in left for the body or the caller.
  while (m_state == kStateStartLine || m_state == kStateHeaders) {
    const void* found = left ? std::memchr(input, '\n', left) : nullptr;
    const uint64_t take =
        found ? static_cast<uint64_t>(static_cast<const uint8_t*>(found) - input) : left;
    // Adds up finished lines, the pending piece, the new bytes and the LF. Checked before
    // appending, so m_line does not grow past the limit.
    if (m_headBytes + m_line.size() + take + (found ? 1 : 0) > kZHTTPMaxHeadBytes) {
      zLog(kTag, this, 3, "message head above %llu bytes",
           static_cast<unsigned long long>(kZHTTPMaxHeadBytes));
      return kZResultHTTPHeadTooLarge;
    }
    if (!found) {
      // The unfinished line waits in m_line: "Hos" in one call and "t: a" with its LF in the next
      // are parsed as one line.
      m_line.append(reinterpret_cast<const char*>(input), take);
      if (consumed) *consumed = length;
      if (m_line.size() > kZHTTPMaxPartialLineBytes) {
        zLog(kTag, this, 3, "message line above %llu bytes",
             static_cast<unsigned long long>(kZHTTPMaxPartialLineBytes));
        return kZResultHTTPHeadTooLarge;
      }
      left = 0;
      break;
    }
    // The same bound holds when the LF comes in this call, so the result
    // does not depend on how the peer's bytes were cut.
    if (m_line.size() + take > kZHTTPMaxPartialLineBytes) {
      zLog(kTag, this, 3, "message line above %llu bytes",
           static_cast<unsigned long long>(kZHTTPMaxPartialLineBytes));
      if (consumed) *consumed = length;
      return kZResultHTTPHeadTooLarge;
    }
    const size_t before = m_line.size();
    m_line.append(reinterpret_cast<const char*>(input), take);
    const ZResult result = processLine();
    if (result.failed()) {
      // Undoes the append: m_line keeps only what earlier calls brought, and consumed stops just
      // before this call's part of the refused line.
      m_line.resize(before);
      if (consumed) *consumed = length - left;
      return result;
    }
    // The LF was never put into m_line but counts too: "Host: a" with CR and LF is 8 bytes in
    // m_line plus 1.
    m_headBytes += m_line.size() + 1;
    m_line.clear();
    input += take + 1;
    left -= take + 1;
  }

  // With headOnly the body bytes stay unconsumed, and a later call without it goes on from here.
  if (m_state == kStateBody && !headOnly) {
    // With a length of 0 this holds even when no bytes are left, so such a message completes
    // without waiting for more input.
    if (static_cast<uint64_t>(m_remaining) <= left) {
      m_body->appendBytes(input, static_cast<uint64_t>(m_remaining));
      left -= static_cast<uint64_t>(m_remaining);
      m_remaining = 0;
      complete();
    } else {
      m_body->appendBytes(input, left);
      // left is smaller than m_remaining here, so the result stays positive: 10 due and 4 given
      // leaves 6.
      m_remaining -= static_cast<int64_t>(left);
      left = 0;
    }
  }
  // Bytes past the end of the message are not counted; they remain the caller's.
  if (consumed) *consumed = length - left;
  return kZResultOK;
}

ZResult ZHTTPMessage::processLine() {
  // A view into m_line, valid because feed() changes that string only after this method returns. A
  // bare LF ends a line as well as CR LF does.
  std::string_view line(m_line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    // Trailing CRs are already gone, so one found here sits inside the line.
    if (u > 127 || u == 0 || c == '\r') {
      zLog(kTag, this, 3, "message line with a byte it may not hold");
      return kZResultFail;
    }
  }

  if (m_state == kStateStartLine) {
    // Splits at the first two spaces only, so the last part may hold more: "HTTP/1.1 404 Not
    // Found" gives "HTTP/1.1", "404" and "Not Found". The second space is required even before an
    // empty reason.
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return kZResultFail;
    const std::string_view a = line.substr(0, first);
    const std::string_view b = line.substr(first + 1, second - first - 1);
    const std::string_view c = line.substr(second + 1);
    if (m_kind == kParsingResponse) {
      m_version = zhttp::string(a);
      m_statusCode = 0;
      // A status that is not one to three digits, such as "2xx" or "2000", leaves 0 and does not
      // fail the line.
      if (b.size() <= 3 && isDigits(b))
        for (char digit : b) m_statusCode = m_statusCode * 10 + (digit - '0');
      m_reasonPhrase = zhttp::string(c);
    } else {
      m_method = zhttp::string(a);
      m_target = zhttp::string(b);
      m_version = zhttp::string(c);
    }
    m_state = kStateHeaders;
    return kZResultOK;
  }

  // Must come before the next test, which reads line[0].
  if (line.empty()) return endOfHead();
  if (line[0] == ' ' || line[0] == '\t') return unfold(line);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !zhttp::isToken(line.substr(0, colon))) {
    zLog(kTag, this, 3, "malformed header line");
    return kZResultFail;
  }
  // Counts lines, not names, so repeats joined into one entry use up the limit too.
  if (++m_fieldCount > kZHTTPMaxHeaderFields) {
    zLog(kTag, this, 3, "more than %u header fields", kZHTTPMaxHeaderFields);
    return kZResultHTTPHeadTooLarge;
  }
  ZSmartPtr<ZString> name = zhttp::string(line.substr(0, colon));
  ZSmartPtr<ZString> value = zhttp::string(zhttp::trimmed(line.substr(colon + 1)));
  // Kept in the spelling just stored, so unfold() can find the entry by its exact key.
  m_lastField = name;
  // Cookies are also kept one by one, because the joined value cannot be split again reliably: an
  // Expires date contains a comma.
  if (zhttp::equalsIgnoringCase(name, "Set-Cookie")) {
    if (!m_setCookies) ZMutableArray::create(m_setCookies);
    m_setCookies->addObject(value);
  }
  return m_headers->addField(name, value);
}

ZResult ZHTTPMessage::unfold(std::string_view line) {
  // An obs-fold (RFC 9112 5.2) continues the field before it: the line
  // break and the white space become one space. Before any field there is
  // nothing to continue.
  if (!m_lastField) {
    zLog(kTag, this, 3, "folded line before any field");
    return kZResultFail;
  }
  // Each fold copies the value: counted as a field, folds stay few.
  if (++m_fieldCount > kZHTTPMaxHeaderFields) {
    zLog(kTag, this, 3, "more than %u header fields", kZHTTPMaxHeaderFields);
    return kZResultHTTPHeadTooLarge;
  }
  const std::string_view more = zhttp::trimmed(line);
  // A blank fold adds nothing to the value but has been counted.
  if (more.empty()) return kZResultOK;
  ZSmartPtr<ZString> value;
  m_headers->fields()->stringForKey(value, m_lastField);
  std::string joined = value ? zhttp::utf8(value) : std::string();
  // Values are trimmed, so a space at the end is the ", " before an empty
  // repeat of the field: the fold is that repeat's whole value.
  if (!joined.empty() && joined.back() != ' ') joined += ' ';
  // "a" with the fold "b" becomes "a b"; "a, " becomes "a, b".
  joined += more;
  ZSmartPtr<ZString> unfolded = zhttp::string(joined);
  if (zhttp::equalsIgnoringCase(m_lastField, "Set-Cookie") && m_setCookies &&
      m_setCookies->count() > 0) {
    // The last field was a Set-Cookie, so the newest list entry is the one being continued.
    const uint64_t last = m_setCookies->count() - 1;
    std::string cookie = zhttp::utf8(zCast<ZString>(m_setCookies->objectAtIndexUnretained(last)));
    if (!cookie.empty()) cookie += ' ';
    cookie += more;
    m_setCookies->replaceObjectAtIndex(last, zhttp::string(cookie));
  }
  // Replaces the entry, as the joined text already contains the old value; addField() would repeat
  // it.
  return m_headers->setField(m_lastField, unfolded);
}

ZResult ZHTTPMessage::endOfHead() {
  // The tunnel starts right after the empty line.
  if (m_answersConnect && m_statusCode >= 200 && m_statusCode < 300) {
    complete();
    return kZResultOK;
  }
  // Names are stored as sent, so "content-length" and "Content-Length" are
  // two keys; every spelling counts.
  std::string lengths;
  bool hasLength = false;
  bool hasTransferEncoding = false;
  ZDictionaryIterator it(m_headers->fields(), true);
  ZSmartPtr<ZObject> name;
  ZSmartPtr<ZObject> value;
  while (it.nextKeyAndValue(name, value)) {
    const auto* field = zCast<ZString>(name.get());
    if (zhttp::equalsIgnoringCase(field, "Content-Length")) {
      // Joins the spellings into one list, so "Content-Length: 5" beside "content-length: 6"
      // becomes "5,6" and is refused as a disagreement.
      if (hasLength) lengths += ",";
      lengths += zhttp::utf8(zCast<ZString>(value.get()));
      hasLength = true;
    } else if (zhttp::equalsIgnoringCase(field, "Transfer-Encoding")) {
      hasTransferEncoding = true;
    }
  }
  // Without a length the message ends with its head, even when Transfer-Encoding is present;
  // whatever follows is left to the caller.
  if (!hasLength) {
    complete();
    return kZResultOK;
  }
  // Each field would set the end of the body in its own way, so the pair is refused.
  if (hasTransferEncoding) {
    zLog(kTag, this, 3, "Content-Length beside Transfer-Encoding");
    return kZResultHTTPBadContentLength;
  }
  int64_t length = 0;
  const ZResult result = parseContentLength(lengths, &length);
  if (result.failed()) {
    zLog(kTag, this, 3, "unusable Content-Length");
    return result;
  }
  m_remaining = length;
  m_state = kStateBody;
  return kZResultOK;
}

void ZHTTPMessage::complete() {
  m_state = kStateComplete;
  // The changed kind makes feed() refuse further bytes and setBody() accept a body again.
  if (m_kind == kParsingRequest) m_kind = kRequest;
  if (m_kind == kParsingResponse) m_kind = kResponse;
}

ZHTTPMessage::Kind ZHTTPMessage::finish() {
  // Works from any state, even in the middle of the head or body, and does not report what was
  // still missing.
  complete();
  return m_kind;
}

ZResult ZHTTPMessage::readHeadFromStream(ZHTTPMessageInputStream* stream) {
  // Differs from readFromStream() only in the flag passed on.
  return stream ? stream->readMessage(this, false) : kZResultInvalidArguments;
}

ZResult ZHTTPMessage::readFromStream(ZHTTPMessageInputStream* stream) {
  return stream ? stream->readMessage(this, true) : kZResultInvalidArguments;
}

ZHTTPMessage::~ZHTTPMessage() = default;
