// The HTTP parsers from memory: response heads per second through the
// message parser, and chunked bodies through the chunked decoder, each
// beside a plain memchr scan of the same bytes (the floor: one pass that
// only looks for line feeds). Run (Release):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWZ_BUILD_BENCH=ON
//   cmake --build build/release --target http_bench && build/release/bench/http_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/ZHTTPChunkedInputStream.h"
#include "http/ZHTTPMessage.h"

namespace {

// Ends in the blank line and declares a zero Content-Length, so the head alone is a complete
// message; BM_HeadParse relies on that when it checks isComplete().
const std::string kHead =
    "HTTP/1.1 200 OK\r\n"
    "Date: Mon, 14 Dec 2026 00:00:00 GMT\r\n"
    "Server: example/1.0\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "Set-Cookie: sid=0123456789abcdef; Path=/; HttpOnly; Secure\r\n"
    "X-Request-Id: 5b8e3c2a-7d1f-4e0b-9a6c-2f4d8e1b3c5a\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Each memchr resumes one byte past the last line feed, so every byte is scanned once. Bytes after
// the last line feed add nothing, and a zero length returns 0; kHead gives 10.
size_t countLines(const uint8_t* bytes, size_t length) {
  size_t lines = 0;
  const uint8_t* end = bytes + length;
  for (const uint8_t* p = bytes; p < end;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!found) break;
    ++lines;
    p = static_cast<const uint8_t*>(found) + 1;
  }
  return lines;
}

void BM_HeadParse(benchmark::State& state) {
  for (auto _ : state) {
    // A new message for each iteration, so its creation and release are part of the measured time.
    ZSmartPtr<ZHTTPMessage> message;
    ZHTTPMessage::createForResponse(message);
    uint64_t consumed = 0;
    if (message->feed(kHead.data(), kHead.size(), &consumed, false).failed() ||
        !message->isComplete())
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(message.get());
  }
  // One item is one head, here and in the floor, so the two item rates compare directly.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_HeadParse);

void BM_HeadMemchrFloor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        countLines(reinterpret_cast<const uint8_t*>(kHead.data()), kHead.size()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_HeadMemchrFloor);

// A 4 MiB body in chunks of the given size.
std::string chunkedBody(size_t chunkSize) {
  // The chunk size must not be zero, and should divide this total: otherwise the last chunk, which
  // is always full, takes the data past 4 MiB.
  constexpr size_t kTotal = 4 << 20;
  std::string chunk(chunkSize, 'x');
  char sizeLine[32];
  // Chunk sizes are written in hexadecimal: 1024 becomes "400".
  snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunkSize);
  std::string body;
  // 16 bytes a chunk cover the size line and both line ends: 1024 needs 5 + 2 = 7, 65536 needs 7 +
  // 2 = 9.
  body.reserve(kTotal + kTotal / chunkSize * 16 + 16);
  for (size_t sent = 0; sent < kTotal; sent += chunkSize) body += sizeLine + chunk + "\r\n";
  // The zero-sized chunk and the empty line end the body, which lets the decode loop reach
  // isFinished().
  body += "0\r\n\r\n";
  return body;
}

void BM_ChunkedDecode(benchmark::State& state) {
  const std::string body = chunkedBody(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> output(ZHTTPChunkedInputStream::kBufferSize);
  const auto* input = reinterpret_cast<const uint8_t*>(body.data());
  for (auto _ : state) {
    ZHTTPChunkedDecoder decoder;
    size_t offset = 0;
    // One call writes at most output.size() bytes, so a body takes many calls; offset carries the
    // input position between them, and the output is overwritten each time.
    while (!decoder.isFinished()) {
      size_t consumed = 0;
      size_t produced = 0;
      if (decoder
              .decode(input + offset, body.size() - offset, output.data(), output.size(), &consumed,
                      &produced)
              .failed()) {
        state.SkipWithError("decode failed");
        // Leaves only the inner loop.
        break;
      }
      offset += consumed;
      benchmark::DoNotOptimize(output.data());
    }
  }
  // Counts the encoded body, framing included, as the floor does.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ChunkedDecode)->Arg(1024)->Arg(16384)->Arg(65536);

void BM_ChunkedMemchrFloor(benchmark::State& state) {
  const std::string body = chunkedBody(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        countLines(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// The same sizes as BM_ChunkedDecode, so each result has its floor; at 1024 the scan stops at 4096
// * 2 + 2 = 8194 line feeds, at 65536 at 130.
BENCHMARK(BM_ChunkedMemchrFloor)->Arg(1024)->Arg(16384)->Arg(65536);

}  // namespace
