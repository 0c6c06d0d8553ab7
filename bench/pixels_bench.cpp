// Pixel conversion into the framebuffer: every source encoding the canvas
// takes, into the two 32-bit formats (and the 16-bit ones for 16-bit
// sources), on a full-HD frame and on 64x64 tiles; fills, blits (copyRect)
// and bilinear scaling. Each group has a memcpy of the same destination
// bytes in the same run as its anchor: compare bytes_per_second.
//
// Build and run as the README's benchmark section says (pixels_bench).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"

namespace {

enum Source { kRGBA, kBGRA, kPut32, kPut24, k565, k555, k8, kGray4, kMono };
constexpr int kSourceBits[] = {32, 32, 32, 24, 16, 16, 8, 4, 1};

struct Frame {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZSmartPtr<ZBitmapCanvas> canvas;
  Frame(int32_t format, int64_t w, int64_t h) {
    ZBitmapGeneric::create(bitmap, format);
    bitmap->setSize(w, h);
    memset(bitmap->pixels(), 0x40, static_cast<size_t>(bitmap->byteSize()));
    ZBitmapCanvas::create(canvas, bitmap);
  }
  int64_t bytes(int64_t w, int64_t h) const { return w * h * bitmap->bytesPerPixel(); }
};

std::vector<uint8_t> sourcePixels(int64_t w, int64_t h, int bits) {
  std::vector<uint8_t> v(static_cast<size_t>((w * bits + 7) / 8 * h));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

void draw(ZBitmapCanvas* c, Source s, const uint8_t* p, int64_t w, int64_t h, int64_t x, int64_t y) {
  const int64_t pitch = (w * kSourceBits[s] + 7) / 8;
  switch (s) {
    case kRGBA: c->drawPixelsRGBA(p, w, h, pitch, false, x, y); break;
    case kBGRA: c->drawPixelsBGRA(p, w, h, pitch, false, x, y); break;
    case kPut32: c->putPixels32(p, w, h, pitch, {x, y}); break;
    case kPut24: c->putPixels24(p, w, h, pitch, {x, y}); break;
    case k565: c->putPixelsRGB565(p, w, h, pitch, false, x, y); break;
    case k555: c->putPixelsRGB555(p, w, h, pitch, false, x, y); break;
    case k8: c->putPixels8(p, w, h, pitch, {x, y}); break;
    case kGray4: c->putGray4(p, w, h, pitch, {x, y}); break;
    case kMono: c->putMonoBitmap(p, w, h, pitch, 0xFFFFFFFF, {x, y}, 0xFF000000, true); break;
  }
}

// Arguments: source, destination format, tile size (0: one full-HD frame).
void BM_Convert(benchmark::State& state) {
  const auto source = static_cast<Source>(state.range(0));
  const auto format = static_cast<int32_t>(state.range(1));
  const int64_t tile = state.range(2);
  Frame frame(format, 1920, 1080);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  const std::vector<uint8_t> pixels = sourcePixels(w, h, kSourceBits[source]);
  const int64_t tilesX = 1920 / w, tilesY = 1080 / h;
  for (auto _ : state) {
    for (int64_t ty = 0; ty < tilesY; ++ty)
      for (int64_t tx = 0; tx < tilesX; ++tx)
        draw(frame.canvas, source, pixels.data(), w, h, tx * w, ty * h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(w * tilesX, h * tilesY));
}

// The anchor: the destination bytes of the same frame copied row by row.
void BM_Memcpy(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(1));
  const int64_t tile = state.range(2);
  Frame frame(format, 1920, 1080);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  const int64_t rowBytes = w * frame.bitmap->bytesPerPixel();
  const std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes * h), 0x5A);
  const int64_t tilesX = 1920 / w, tilesY = 1080 / h;
  for (auto _ : state) {
    for (int64_t ty = 0; ty < tilesY; ++ty)
      for (int64_t tx = 0; tx < tilesX; ++tx)
        for (int64_t row = 0; row < h; ++row)
          memcpy(frame.bitmap->rowPointer(ty * h + row) + tx * rowBytes,
                 pixels.data() + row * rowBytes, static_cast<size_t>(rowBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(w * tilesX, h * tilesY));
}

void BM_Fill(benchmark::State& state) {
  Frame frame(static_cast<int32_t>(state.range(1)), 1920, 1080);
  const int64_t tile = state.range(2);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  for (auto _ : state) {
    for (int64_t y = 0; y + h <= 1080; y += h)
      for (int64_t x = 0; x + w <= 1920; x += w) frame.canvas->fillRect(0xFF336699, {{x, y}, {w, h}});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes((1920 / w) * w, (1080 / h) * h));
}

// copyRect of the frame shifted by one tile (scrolling), tile by tile.
void BM_CopyRect(benchmark::State& state) {
  Frame frame(static_cast<int32_t>(state.range(1)), 1920, 1080);
  const int64_t tile = state.range(2);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080 - 64;
  for (auto _ : state) {
    for (int64_t y = 0; y + h + 64 <= 1080; y += h)
      for (int64_t x = 0; x + w <= 1920; x += w) frame.canvas->copyRect({x, y}, {{x, y + 64}, {w, h}});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          frame.bytes((1920 / w) * w, ((1080 - 64) / h) * h));
}

// Bilinear scaling of a full-HD frame to 1280x720.
void BM_ScaleBilinear(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(1));
  Frame source(format, 1920, 1080);
  Frame target(format, 1280, 720);
  for (auto _ : state) {
    target.canvas->drawBitmapInRect(source.bitmap, {{0, 0}, {1920, 1080}}, {{0, 0}, {1280, 720}});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * target.bytes(1280, 720));
}

void conversions(benchmark::internal::Benchmark* b) {
  for (int64_t tile : {0, 64}) {
    for (int s = kRGBA; s <= kMono; ++s) {
      for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32}) b->Args({s, format, tile});
      if (s == k565 || s == k555)
        for (int32_t format : {kZBitmapFormatRGB555, kZBitmapFormatRGB565}) b->Args({s, format, tile});
    }
  }
  b->Unit(benchmark::kMicrosecond);
}

void formats(benchmark::internal::Benchmark* b) {
  for (int64_t tile : {0, 64})
    for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32, kZBitmapFormatRGB565})
      b->Args({0, format, tile});
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(formats);
BENCHMARK(BM_Convert)->Apply(conversions);
BENCHMARK(BM_Fill)->Apply(formats);
BENCHMARK(BM_CopyRect)->Apply(formats);
BENCHMARK(BM_ScaleBilinear)->Args({0, kZBitmapFormatBGRA32, 0})->Args({0, kZBitmapFormatRGB565, 0})->Unit(benchmark::kMicrosecond);
