// The gzip stream compressing into a file, beside its anchor: zlib's deflate
// at the same level and framing, each output buffer written with write(2).
// Input: log-like text, written in 16 KiB pieces.
//
// Build and run as the README's benchmark section says (gzip_bench).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "foundation/ZFileHandlePosix.h"
#include "foundation/ZFileOutputStream.h"
#include "foundation/services/ZGZipStream.h"
#include "support/TestJanitor.h"

namespace {

// The total must be a whole multiple of the piece: both loops pass full pieces without looking at
// what remains. Here it is 512 pieces.
constexpr size_t kTotal = 8u << 20;
constexpr size_t kPiece = 16u << 10;
constexpr int kLevel = 6;

const std::vector<uint8_t>& input() {
  // Built once, on the first call, and shared by both benchmarks, which call this before their
  // timed loops.
  static const std::vector<uint8_t> bytes = [] {
    std::string text;
    for (unsigned i = 0; text.size() < kTotal; ++i)
      text += "2026-12-14 01:02:03.456 connection " + std::to_string(i % 97) + " sent " +
              std::to_string(i * 7919u % 100003u) + " bytes to host" + std::to_string(i % 13) +
              ".example\n";
    // The last line usually runs past the total, so the text is cut to the exact length.
    text.resize(kTotal);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return bytes;
}

std::string scratchFile(const char* name) {
  static wztest::TempFolder folder("wz-gzipbench-");
  return (folder.path().empty() ? std::string("/tmp") : folder.path()) + "/" + name;
}

int openScratch(const char* name) {
  // Truncating gives each iteration an empty file to write, whatever the one before left there.
  return ::open(scratchFile(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void BM_GZipStreamToFile(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = input();
  for (auto _ : state) {
    // The chain is built anew in each iteration, since a gzip stream is finished once; opening the
    // file is timed here as it is in the anchor.
    ZSmartPtr<ZFileHandlePosix> handle;
    ZFileHandlePosix::handleWithDescriptor(handle, openScratch("stream.gz"), true);
    ZSmartPtr<ZFileOutputStream> file;
    ZFileOutputStream::streamWithFileHandle(file, handle);
    ZSmartPtr<ZGZipStream> gzip(new ZGZipStream(kZZLibFramingGZip));
    gzip->setDestination(file);
    gzip->setLevel(kLevel);
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      if (gzip->write(bytes.data() + at, kPiece).failed()) state.SkipWithError("write failed");
    }
    if (gzip->finish().failed()) state.SkipWithError("finish failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_GZipStreamToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    // write(2) may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= size_t(n);
  }
}

void BM_ZLibDeflateWrite(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = input();
  std::vector<uint8_t> out(64u << 10);
  for (auto _ : state) {
    const int fd = openScratch("anchor.gz");
    z_stream z{};
    // Window bits of 15 give a 32 KiB window, and adding 16 asks zlib for a gzip header and
    // trailer.
    deflateInit2(&z, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The <= gives one extra pass after the 512 pieces, with no input, which tells deflate to
    // finish.
    for (size_t at = 0; at <= bytes.size(); at += kPiece) {
      const bool last = at == bytes.size();
      z.next_in = const_cast<Bytef*>(bytes.data() + at);
      z.avail_in = last ? 0 : uInt(kPiece);
      // A completely filled buffer means that deflate may hold more output, so it is called again
      // with the same flush mode until it leaves room.
      do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        writeAll(fd, out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    ::close(fd);
  }
  // Counts the bytes before compression, as the stream's benchmark does.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_ZLibDeflateWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
