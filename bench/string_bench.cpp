// String conversion and formatting throughput.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DWZ_BUILD_BENCH=ON
//   cmake --build build/bench && build/bench/bench/string_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZTextToStream.h"
#include "foundation/ZUnicode.h"

namespace {

// Mixed text of at least the given size: ASCII, Latin, Cyrillic, CJK and emoji.
std::string sampleText(size_t size = 64 * 1024) {
  const std::string piece =
      "The quick brown fox, caf\xC3\xA9 cr\xC3\xA8me, \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
      "\xD1\x82, \xE4\xB8\xAD\xE6\x96\x87, \xF0\x9F\x98\x80; ";
  // Whole pieces of 63 bytes are appended, so the text ends on a character boundary and can exceed
  // the size asked for: 200 gives four pieces, 252 bytes.
  std::string text;
  while (text.size() < size) text += piece;
  return text;
}

std::string asciiText() { return std::string(64 * 1024, 'a'); }

// A typical log-line-sized text.
std::string shortText() { return sampleText(200); }

void BM_UTF8ToUTF16(benchmark::State& state, std::string text) {
  // One unit per input byte is always enough: a 1-byte character becomes one unit and a 4-byte one
  // only two. The conversion is given no capacity, so this sizing must hold.
  std::vector<char16_t> units(text.size());
  for (auto _ : state) {
    size_t n = 0;
    zUTF8ToUTF16(reinterpret_cast<const uint8_t*>(text.data()), text.size(), units.data(), &n);
    benchmark::DoNotOptimize(n);
  }
  // Both conversion directions count the UTF-8 length, so their rates share one base.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
// The argument is evaluated on each call of the benchmark function, before its timed loop starts.
BENCHMARK_CAPTURE(BM_UTF8ToUTF16, mixed, sampleText());
BENCHMARK_CAPTURE(BM_UTF8ToUTF16, ascii, asciiText());

void BM_UTF16ToUTF8(benchmark::State& state, std::string text) {
  std::vector<char16_t> units(text.size());
  size_t count = 0;
  // The UTF-16 input is prepared once, outside the timing; count then holds the units in use,
  // which for mixed text is fewer than the vector's size.
  zUTF8ToUTF16(reinterpret_cast<const uint8_t*>(text.data()), text.size(), units.data(), &count);
  // A single unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two units,
  // so count * 3 covers any text.
  std::vector<uint8_t> bytes(count * 3);
  for (auto _ : state) {
    size_t consumed = 0, written = 0;
    zUTF16ToUTF8(bytes.data(), units.data(), count, &consumed, &written, true);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_UTF16ToUTF8, mixed, sampleText());
BENCHMARK_CAPTURE(BM_UTF16ToUTF8, ascii, asciiText());

// Through the string objects: decode into a new string, then its UTF-8 form.
void BM_StringRoundTrip(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, text.data(), text.size(), kZStringEncodingUTF8);
    // The null test comes first, so a failed decode is reported without calling through an empty
    // pointer.
    if (!s || !s->UTF8String()) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(s.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_StringRoundTrip, mixed, sampleText());
BENCHMARK_CAPTURE(BM_StringRoundTrip, mixed_200_bytes, shortText());

void BM_FormatObjects(benchmark::State& state) {
  ZSmartPtr<ZString> host, user, path;
  ZString::stringWithUTF8String(host, "server.example.org");
  ZString::stringWithUTF8String(user, "J\xC3\xBCrgen");
  ZString::stringWithUTF8String(path, "/home/user/Documents/report.pdf");
  int64_t bytes = 0;
  for (auto _ : state) {
    ZSmartPtr<ZString> s;
    ZString::stringWithCFormat(s, "host=%N user=%N path=%N id=%d size=%llu ratio=%.2f %N",
                               host.get(), user.get(), path.get(), 42, 123456789ULL, 0.75,
                               host.get());
    bytes += int64_t(s->length());
    benchmark::DoNotOptimize(s.get());
  }
  // The sum is in UTF-16 units of two bytes each, hence the doubling.
  state.SetBytesProcessed(bytes * 2);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatObjects);

// A long "%s" formatted into UTF-8 text (a log line's way), beside its
// anchor, snprintf into a buffer of the same size.
void BM_FormatLongString(benchmark::State& state) {
  // The cut makes the argument exactly the requested length. 16384 is 260 pieces plus the 4 bytes
  // "The ", so no character is split; another size might end inside one.
  const std::string text = sampleText(size_t(state.range(0))).substr(0, size_t(state.range(0)));
  const std::string ascii(size_t(state.range(0)), 'x');
  // The second argument picks the text: 0 is plain ASCII, anything else the mixed sample. Both are
  // built before the loop.
  const std::string& argument = state.range(1) ? text : ascii;
  ZSmartPtr<ZMutableData> bytes;
  ZMutableData::data(bytes);
  // Kept at its largest size, as the logger keeps its line buffer: the
  // row measures the formatting, not a buffer shrunk and grown each time.
  bytes->storage().flags |= ZVectorNeverShrink;
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, bytes);
  ZSmartPtr<ZTextToStream> out(new ZTextToStream(stream));
  for (auto _ : state) {
    // Each pass starts from an empty buffer; otherwise the lines would pile up and the buffer
    // would keep growing.
    bytes->setLength(0);
    ignoreResult(out->writeCFormat("text: %s.", argument.c_str()),
                 "the benchmark times the call; the tests check its result");
    benchmark::DoNotOptimize(bytes->bytes());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FormatLongString)->Args({1024, 0})->Args({16384, 0})->Args({16384, 1});

// The same into a string (UTF-16 units), the other kind of sink.
void BM_FormatLongStringToString(benchmark::State& state) {
  // 1000 bytes are 15 pieces plus 55 bytes, which ends just after the CJK characters, again on a
  // boundary.
  const std::string text = sampleText(size_t(state.range(0))).substr(0, size_t(state.range(0)));
  const std::string ascii(size_t(state.range(0)), 'x');
  const std::string& argument = state.range(1) ? text : ascii;
  for (auto _ : state) {
    ZSmartPtr<ZString> s;
    ZString::stringWithCFormat(s, "text: %s.", argument.c_str());
    benchmark::DoNotOptimize(s.get());
  }
  // Counts the argument's bytes, not the UTF-16 output, so the rate compares directly with the
  // snprintf rows.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FormatLongStringToString)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({16384, 0})
    ->Args({16384, 1});

void BM_SnprintfLongString(benchmark::State& state) {
  const std::string text = sampleText(size_t(state.range(0))).substr(0, size_t(state.range(0)));
  const std::string ascii(size_t(state.range(0)), 'x');
  const std::string& argument = state.range(1) ? text : ascii;
  // The literal text and the terminator add 8 bytes, so 16 spare ones keep snprintf from
  // truncating.
  std::vector<char> buffer(argument.size() + 16);
  for (auto _ : state) {
    std::snprintf(buffer.data(), buffer.size(), "text: %s.", argument.c_str());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// These pairs cover every size and text used by the two formatting benchmarks above, so each of
// their rows has an anchor; a pair added there needs one here.
BENCHMARK(BM_SnprintfLongString)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1024, 0})
    ->Args({16384, 0})
    ->Args({16384, 1});

}  // namespace
