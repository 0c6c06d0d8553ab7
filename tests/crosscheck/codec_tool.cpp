// A filter over our codecs for the cross-check scripts: reads standard
// input, writes the result to standard output, exits 0 on success and 1
// (with the result code on standard error) on failure.
//
//   codec_tool base64-encode | base64-decode
//   codec_tool deflate FRAMING | inflate FRAMING [MAX_OUTPUT] | uncompress OUTPUT_LENGTH
//   codec_tool json (reads JSON text, writes it back with our writer)
//   codec_tool json-lines (the same for every line; a failed line gives "!")
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/services/ZBase64.h"
#include "foundation/services/ZJSON.h"
#include "foundation/services/ZZLibHelper.h"

namespace {

std::string readAll() {
  std::string s((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return s;
}

int writeAll(const void* bytes, size_t length) {
  if (length && std::fwrite(bytes, 1, length, stdout) != length) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int fail(int32_t code) {
  std::fprintf(stderr, "result %d\n", code);
  return 1;
}

int deflateAll(const std::string& in, int32_t framing) {
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t left = static_cast<uint32_t>(in.size());
  std::string out;
  for (;;) {
    uint8_t chunk[16384];
    uint8_t* o = chunk;
    uint32_t room = sizeof chunk;
    ZResult r = z->compressBufferPart(&p, &left, &o, &room, 4, framing, 9);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - room);
    if (r == kZResultEOF) break;
    if (r.failed() && r != kZResultZLibBufError) return fail(r);
  }
  return writeAll(out.data(), out.size());
}

ZResult jsonRoundTrip(const std::string& in, std::string& out) {
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, in.data(), in.size(), kZStringEncodingUTF8);
  ZSmartPtr<ZObject> object;
  ZResult r = ZJSON::parse(text, object);
  if (r.failed()) return r;
  ZSmartPtr<ZString> written;
  r = ZJSON::write(object, written);
  if (r.failed()) return r;
  out = written->stdString();
  return kZResultOK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail(kZResultInvalidArguments);
  const std::string mode = argv[1];
  const std::string in = readAll();
  if (mode == "base64-encode") {
    ZSmartPtr<ZString> s;
    base64EncodeBytes(s, in.data(), in.size());
    const std::string text = s->stdString();
    return writeAll(text.data(), text.size());
  }
  if (mode == "base64-decode") {
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, in.data(), in.size(), kZStringEncodingUTF8);
    ZByteStorage out;
    if (!s || !base64DecodeBytes(s, out)) return fail(kZResultFail);
    return writeAll(out.bytes, out.length);
  }
  if (mode == "deflate" && argc >= 3) return deflateAll(in, std::atoi(argv[2]));
  if (mode == "inflate" && argc >= 3) {
    ZByteStorage out(ZVectorGrowPowersOfTwo);
    const uint64_t cap = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : kZZLibDefaultMaxOutput;
    ZResult r = ZZLibHelper::decompressBytes(in.data(), in.size(), std::atoi(argv[2]), out, cap);
    if (r.failed()) return fail(r);
    return writeAll(out.bytes, out.length);
  }
  if (mode == "uncompress" && argc >= 3) {
    uint64_t length = std::strtoull(argv[2], nullptr, 10);
    std::string out(length, '\0');
    ZResult r = ZZLibHelper::uncompress(in.data(), in.size(), out.data(), &length);
    if (r.failed()) return fail(r);
    return writeAll(out.data(), length);
  }
  if (mode == "json") {
    std::string out;
    ZResult r = jsonRoundTrip(in, out);
    if (r.failed()) return fail(r);
    return writeAll(out.data(), out.size());
  }
  if (mode == "json-lines") {
    std::string all;
    size_t start = 0;
    while (start < in.size()) {
      size_t end = in.find('\n', start);
      if (end == std::string::npos) end = in.size();
      std::string out;
      all += jsonRoundTrip(in.substr(start, end - start), out).succeeded() ? out : "!";
      all += '\n';
      start = end + 1;
    }
    return writeAll(all.data(), all.size());
  }
  return fail(kZResultInvalidArguments);
}
