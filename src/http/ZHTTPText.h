// Small text helpers the HTTP classes share: conversions between ZString and
// UTF-8 std::string, ASCII case-insensitive comparison, white-space trimming
// and the checks that keep a header field on its own line. Internal to
// wz_http.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZObject.h"

class ZString;

namespace zhttp {

// The UTF-8 text of the string; empty for null.
std::string utf8(const ZString* text);
// A new string from UTF-8 bytes; null when they are no UTF-8.
ZSmartPtr<ZString> string(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowercased(std::string_view text);
// Without leading and trailing spaces, tabs, CR and LF.
std::string_view trimmed(std::string_view text);
// The value of a text made only of decimal digits (surrounding white space
// allowed, leading zeros too) that fits in a non-negative 32-bit integer;
// false otherwise.
bool parseDecimal(std::string_view text, int32_t* value);

// The items of a comma-separated field value (repeated fields joined by
// ","), trimmed, empty ones left out.
std::vector<std::string_view> listItems(std::string_view value);
// Whether a comma-separated field value names the item, in any case.
bool listNames(std::string_view value, std::string_view item);

// The value of the parameter called name (compared exactly) in a
// ";"-separated parameter list such as "form-data; name=\"a\"": a token
// as written, or a quoted string without its quotes (backslashes are kept,
// as form writers do not escape them). False when no parameter has the
// name, or when its quoted value is not closed or holds another quote.
bool parameterValue(std::string_view parameters, std::string_view name, std::string_view* value);

// "Basic " + base64(user ":" password), the value Authorization and
// Proxy-Authorization carry; null when it cannot be encoded.
ZSmartPtr<ZString> basicAuthorization(const ZString* user, const ZString* password);

// What a Transfer-Encoding value (codings in the order applied, repeated
// fields joined by ",") asks of a reader: chunked framing when chunked is
// the last coding; undecodable when it names any coding but chunked and
// identity, whose bytes no caller could read as the body.
struct TransferCodings {
  bool chunked = false;
  bool undecodable = false;
};
TransferCodings transferCodings(std::string_view value);

// Whether the text may stand in a header line: no CR, LF or NUL.
bool isSafeFieldText(std::string_view text);
// Whether the text is an RFC 9110 token (a field name, a method).
bool isToken(std::string_view text);
// The same on a string's units, without converting it; false for null.
bool isSafeFieldString(const ZString* text);
bool isTokenString(const ZString* text);
// The message text with the values of Authorization, Proxy-Authorization,
// Cookie and Set-Cookie lines in its head written as "<REDACTED>", for
// descriptions that may reach a log.
std::string redactedHead(std::string_view message);
// A URL text as it may stand in the log: the parsed URL with its user
// information and secrets redacted; "<not a URL>" when it does not parse,
// "<none>" for null (never the raw text, which may hold a password).
std::string loggableURL(const ZString* text);
// Whether the string equals the ASCII text ignoring ASCII letter case.
bool equalsIgnoringCase(const ZString* a, std::string_view b);

}  // namespace zhttp
