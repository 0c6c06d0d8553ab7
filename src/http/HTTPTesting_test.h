// Helpers the HTTP tests share: strings and data from literals and back.
// Test code only.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "net/ZProxySettings.h"
#include "support/ScopedEnvironment.h"

namespace httptest {

inline ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, text.data(), text.size(), kZStringEncodingUTF8);
  return out;
}

inline ZSmartPtr<ZData> data(const std::string& bytes) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, bytes.data(), bytes.size());
  return out;
}

inline std::string text(const ZString* s) { return s ? s->stdString() : std::string("<null>"); }

// The MD5 digest of the text in lower-case hex, as Digest answers use it.
inline std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The text compressed whole in the framing (windowBits 15 + 16: gzip, 15:
// zlib); empty when zlib refuses.
inline std::string compressed(const std::string& text, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool whole = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(whole ? stream.total_out : 0);
  deflateEnd(&stream);
  return out;
}

inline std::string bytes(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length())
           : std::string("<null>");
}

// The message with its header lines sorted: the header set's order is its
// dictionary's, which the wire form follows and no peer depends on.
inline std::string canonical(const std::string& message) {
  const size_t end = message.find("\r\n\r\n");
  if (end == std::string::npos) return message;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < end) {
    size_t next = message.find("\r\n", start);
    if (next > end) next = end;
    lines.push_back(message.substr(start, next - start));
    start = next + 2;
  }
  if (lines.size() > 1) std::sort(lines.begin() + 1, lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + message.substr(end + 2);
}

// No proxies for the platform engine, which takes the system's (the proxy
// environment variables) whatever the process set: for one test, the
// variables unset and no current settings; all put back afterwards.
class NoSystemProxies {
 public:
  NoSystemProxies() {
    ZProxySettings::current(m_saved);
    ZProxySettings::setCurrent(nullptr);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      m_environment.set(name, nullptr);
  }
  ~NoSystemProxies() { ZProxySettings::setCurrent(m_saved); }
  NoSystemProxies(const NoSystemProxies&) = delete;
  NoSystemProxies& operator=(const NoSystemProxies&) = delete;

 private:
  ZSmartPtr<ZProxySettings> m_saved;
  wztest::ScopedEnvironment m_environment;
};

}  // namespace httptest
