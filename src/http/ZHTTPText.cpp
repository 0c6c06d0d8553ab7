#include "http/ZHTTPText.h"

#include <algorithm>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZBase64.h"

namespace zhttp {

std::string utf8(const ZString* text) {
  if (!text) return {};
  // Through the data form, so that a NUL inside the text is kept and seen.
  ZSmartPtr<ZData> bytes;
  text->dataUsingEncoding(bytes, kZStringEncodingUTF8);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes->bytes()), bytes->length())
               : std::string();
}

ZSmartPtr<ZString> string(std::string_view text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, text.data(), text.size(), kZStringEncodingUTF8);
  return out;
}

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool parseDecimal(std::string_view text, int32_t* value) {
  const std::string_view digits = trimmed(text);
  if (digits.empty()) return false;
  int64_t result = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    if (result > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(result);
  return true;
}

std::vector<std::string_view> listItems(std::string_view value) {
  std::vector<std::string_view> items;
  for (size_t at = 0; at <= value.size();) {
    const size_t end = std::min(value.find(',', at), value.size());
    const std::string_view item = trimmed(value.substr(at, end - at));
    at = end + 1;
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

bool listNames(std::string_view value, std::string_view item) {
  for (std::string_view each : listItems(value))
    if (equalsIgnoringCase(each, item)) return true;
  return false;
}

bool parameterValue(std::string_view parameters, std::string_view name, std::string_view* value) {
  for (size_t at = 0; at <= parameters.size();) {
    // A ";" inside a quoted value, as in a file name, does not end it.
    size_t end = at;
    for (bool quoted = false; end < parameters.size() && (quoted || parameters[end] != ';'); ++end)
      if (parameters[end] == '"') quoted = !quoted;
    const std::string_view piece = parameters.substr(at, end - at);
    at = end + 1;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos || trimmed(piece.substr(0, equals)) != name) continue;
    std::string_view text = trimmed(piece.substr(equals + 1));
    if (!text.empty() && text.front() == '"') {
      if (text.size() < 2 || text.back() != '"') return false;
      text = text.substr(1, text.size() - 2);
      if (text.find('"') != std::string_view::npos) return false;
    }
    *value = text;
    return true;
  }
  return false;
}

ZSmartPtr<ZString> basicAuthorization(const ZString* user, const ZString* password) {
  const std::string pair = utf8(user) + ":" + utf8(password);
  ZSmartPtr<ZString> encoded;
  base64EncodeBytes(encoded, pair.data(), pair.size());
  if (!encoded) return nullptr;
  return string("Basic " + encoded->stdString());
}

TransferCodings transferCodings(std::string_view value) {
  TransferCodings codings;
  for (std::string_view coding : listItems(value)) {
    if (equalsIgnoringCase(coding, "identity")) continue;
    codings.chunked = equalsIgnoringCase(coding, "chunked");
    if (!codings.chunked) codings.undecodable = true;
  }
  return codings;
}

bool isSafeFieldText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

static bool isTokenUnit(char16_t u) {
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(u)) ==
         std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isTokenUnit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isSafeFieldString(const ZString* text) {
  if (!text) return false;
  const char16_t* units = text->characters();
  for (uint64_t i = 0, n = text->length(); i < n; ++i)
    if (units[i] == u'\r' || units[i] == u'\n' || units[i] == 0) return false;
  return true;
}

bool isTokenString(const ZString* text) {
  if (!text || text->length() == 0) return false;
  const char16_t* units = text->characters();
  for (uint64_t i = 0, n = text->length(); i < n; ++i)
    if (!isTokenUnit(units[i])) return false;
  return true;
}

bool equalsIgnoringCase(const ZString* a, std::string_view b) {
  if (!a || a->length() != b.size()) return false;
  const char16_t* units = a->characters();
  for (size_t i = 0; i < b.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0x80 || lower(static_cast<char>(u)) != lower(b[i])) return false;
  }
  return true;
}

std::string loggableURL(const ZString* text) {
  if (!text) return "<none>";
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  if (!url) return "<not a URL>";
  ZSmartPtr<ZString> description;
  url->description(description);
  std::string out = utf8(description);
  // The description reads "<url: …>".
  const std::string prefix = "<url: ";
  if (out.compare(0, prefix.size(), prefix) == 0 && out.back() == '>')
    out = out.substr(prefix.size(), out.size() - prefix.size() - 1);
  // The description hides the password and the secret parameters but
  // writes the user name verbatim right after "scheme://".
  ZSmartPtr<ZString> user, password, scheme;
  url->user(user);
  url->password(password);
  url->scheme(scheme);
  if (user && scheme) {
    static const std::string kRedacted = "<REDACTED>";
    const size_t start = utf8(scheme).size() + 3;
    size_t end = start + utf8(user).size();
    if (password) end += 1 + kRedacted.size();
    if (end <= out.size()) out = out.substr(0, start) + kRedacted + out.substr(end);
  }
  return out;
}

std::string redactedHead(std::string_view message) {
  std::string out;
  size_t start = 0;
  bool inHead = true;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    end = end == std::string_view::npos ? message.size() : end + 1;
    const std::string_view line = message.substr(start, end - start);
    start = end;
    if (!inHead) {
      out += line;
      continue;
    }
    if (trimmed(line).empty()) inHead = false;
    const size_t colon = line.find(':');
    const std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    bool secret = false;
    for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
      secret = secret || equalsIgnoringCase(name, field);
    if (secret) {
      const size_t ending = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n" ? 2
                            : !line.empty() && line.back() == '\n'                     ? 1
                                                                                       : 0;
      out += std::string(name) + ": <REDACTED>";
      out += line.substr(line.size() - ending);
    } else {
      out += line;
    }
  }
  return out;
}

}  // namespace zhttp
