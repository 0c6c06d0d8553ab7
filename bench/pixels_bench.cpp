// Pixel conversion into the framebuffer: every source encoding the canvas
// takes, into the two 32-bit formats (and the 16-bit ones for 16-bit and
// 32-bit sources), on a full-HD frame and on 64x64 tiles; fills, blits
// (copyRect), bilinear scaling and PNG encoding. Each group has an anchor in
// the same run: a memcpy of the same destination bytes; pixman doing the
// same 32 to 16-bit conversion and the same scaling (BM_Pixman*, same
// arguments); libpng called directly on the same picture (BM_LibpngEncode).
// Compare bytes_per_second.
//
// Build and run as the README's benchmark section says (pixels_bench).

#include <benchmark/benchmark.h>

#include <pixman.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZImageCodec.h"

namespace {

// The values index kSourceBits and are also passed as the first benchmark argument. conversions()
// walks from kRGBA to kMono, so a new encoding belongs between these two, with its bit count at
// the same place in the table.
enum Source { kRGBA, kBGRA, kPut32, kPut24, k565, k555, k8, kGray4, kMono };
constexpr int kSourceBits[] = {32, 32, 32, 24, 16, 16, 8, 4, 1};

// A destination bitmap together with the canvas that draws into it.
struct Frame {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZSmartPtr<ZBitmapCanvas> canvas;
  Frame(int32_t format, int64_t w, int64_t h) {
    ZBitmapGeneric::create(bitmap, format);
    ignoreResult(bitmap->setSize(w, h), "the benchmark times the call; the tests check its result");
    // Writing every byte here makes the system back the memory with real pages before the timing
    // starts, so the first iteration doesn't pay for page faults.
    memset(bitmap->pixels(), 0x40, static_cast<size_t>(bitmap->byteSize()));
    ZBitmapCanvas::create(canvas, bitmap);
  }
  // Counts the pixel bytes of an area without any padding at the row ends, so that each benchmark
  // reports the same measure.
  int64_t bytes(int64_t w, int64_t h) const { return w * h * bitmap->bytesPerPixel(); }
};

std::vector<uint8_t> sourcePixels(int64_t w, int64_t h, int bits) {
  // Each row is rounded up to whole bytes before it is multiplied by the height: a 64 pixel mono
  // row takes (64 + 7) / 8 = 8 bytes. draw() computes its pitch by the same formula, and the two
  // must stay in step.
  std::vector<uint8_t> v(static_cast<size_t>((w * bits + 7) / 8 * h));
  // Cut to a byte, the pattern runs 11, 48, 85 and so on. As 37 is odd it passes through all 256
  // values before it repeats, so the source is neither flat nor different between runs.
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
  // A tile of 0 gives one 1920x1080 draw per iteration. A tile of 64 gives 1920 / 64 = 30 columns
  // and 1080 / 64 = 16 rows, so 480 draws that cover 1024 rows; the last 56 rows stay untouched.
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  const std::vector<uint8_t> pixels = sourcePixels(w, h, kSourceBits[source]);
  const int64_t tilesX = 1920 / w, tilesY = 1080 / h;
  for (auto _ : state) {
    for (int64_t ty = 0; ty < tilesY; ++ty)
      for (int64_t tx = 0; tx < tilesX; ++tx)
        draw(frame.canvas, source, pixels.data(), w, h, tx * w, ty * h);
    benchmark::ClobberMemory();
  }
  // Counts the destination bytes of the tiles really drawn, which for 64x64 tiles is 1920x1024
  // pixels and not the full frame. BM_Memcpy counts in the same way, so the rates compare
  // directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(w * tilesX, h * tilesY));
}

// The anchor: the destination bytes of the same frame copied row by row.
void BM_Memcpy(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(1));
  const int64_t tile = state.range(2);
  Frame frame(format, 1920, 1080);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  // Bytes of one tile row in the destination format. Rows are copied one at a time through
  // rowPointer, so the frame's own row stride never enters the sum.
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
    // Only tiles that fit whole are filled. The byte count below rounds the same way: (1080 / 64)
    // * 64 = 1024 rows.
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
  // The source lies 64 rows below the destination, so a full-width copy can be at most 1080 - 64 =
  // 1016 rows high.
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080 - 64;
  for (auto _ : state) {
    // Going from top to bottom matters: each tile reads rows that a later tile overwrites. With
    // 64x64 tiles y runs from 0 to 896, which is 15 rows of tiles and agrees with 1016 / 64 in the
    // byte count.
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
  // The rate is measured on the 1280x720 pixels written, not on the larger source;
  // BM_PixmanScaleBilinear does the same.
  state.SetBytesProcessed(int64_t(state.iterations()) * target.bytes(1280, 720));
}

// The pixman format holding the same bytes as a bitmap format.
pixman_format_code_t pixmanFormat(int32_t format) {
  switch (format) {
    case kZBitmapFormatRGBA32: return PIXMAN_a8b8g8r8;
    case kZBitmapFormatBGRA32: return PIXMAN_a8r8g8b8;
    case kZBitmapFormatRGB555: return PIXMAN_x1r5g5b5;
    default: return PIXMAN_r5g6b5;
  }
}

// Describes the frame's pixels to pixman without copying them. The Frame must outlive this object,
// which holds when it is declared after the frame in the same scope.
struct PixmanImage {
  pixman_image_t* image;
  explicit PixmanImage(const Frame& frame) {
    const ZIntSize size = frame.bitmap->size();
    image = pixman_image_create_bits(pixmanFormat(frame.bitmap->format()),
                                     static_cast<int>(size.width), static_cast<int>(size.height),
                                     reinterpret_cast<uint32_t*>(frame.bitmap->pixels()),
                                     static_cast<int>(frame.bitmap->rowBytes()));
  }
  ~PixmanImage() { pixman_image_unref(image); }
};

// The anchor of the 32 to 16-bit conversions: pixman's SRC composite of the
// same source bytes (args: source, destination format, tile size).
void BM_PixmanConvert(benchmark::State& state) {
  const auto source = static_cast<Source>(state.range(0));
  const int64_t tile = state.range(2);
  Frame frame(static_cast<int32_t>(state.range(1)), 1920, 1080);
  const int64_t w = tile ? tile : 1920, h = tile ? tile : 1080;
  // The buffer is always 32 bits per pixel, so this benchmark fits just the kRGBA and kBGRA
  // sources, the two that reductions() registers.
  std::vector<uint8_t> pixels = sourcePixels(w, h, 32);
  pixman_image_t* src = pixman_image_create_bits(
      source == kBGRA ? PIXMAN_a8r8g8b8 : PIXMAN_a8b8g8r8, static_cast<int>(w),
      static_cast<int>(h), reinterpret_cast<uint32_t*>(pixels.data()), static_cast<int>(w * 4));
  PixmanImage dst(frame);
  const int64_t tilesX = 1920 / w, tilesY = 1080 / h;
  for (auto _ : state) {
    for (int64_t ty = 0; ty < tilesY; ++ty)
      for (int64_t tx = 0; tx < tilesX; ++tx)
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst.image, 0, 0, 0, 0,
                                 static_cast<int32_t>(tx * w), static_cast<int32_t>(ty * h),
                                 static_cast<int32_t>(w), static_cast<int32_t>(h));
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(w * tilesX, h * tilesY));
}

// The anchor of the scaling: pixman's bilinear filter over the same frames.
void BM_PixmanScaleBilinear(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(1));
  Frame source(format, 1920, 1080);
  Frame target(format, 1280, 720);
  PixmanImage src(source), dst(target);
  pixman_transform_t scale;
  // A pixman transform maps destination coordinates back to the source, so shrinking needs a
  // factor above one: 1920 / 1280 and 1080 / 720 are both 1.5.
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(1920.0 / 1280.0),
                              pixman_double_to_fixed(1080.0 / 720.0));
  pixman_image_set_transform(src.image, &scale);
  pixman_image_set_filter(src.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // With PAD a sample outside the source takes the nearest edge pixel; the default would blend in
  // transparent black.
  pixman_image_set_repeat(src.image, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, 1280,
                             720);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * target.bytes(1280, 720));
}

// A full-HD picture that compresses like a desktop: flat areas, gradients
// and a band of noise.
void fillPicture(ZBitmap* bitmap) {
  const ZIntSize size = bitmap->size();
  uint32_t seed = 12345;
  for (int64_t y = 0; y < size.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->rowPointer(y));
    for (int64_t x = 0; x < size.width; ++x) {
      uint32_t v;
      // On 1080 rows the flat part is rows 0 to 359, the gradient 360 to 719, and the noise band
      // the rest.
      if (y < size.height / 3) {
        v = 0xFF336699;
      } else if (y < 2 * size.height / 3) {
        // The second byte climbs with x from 0 to 254 (1919 * 255 / 1920), while the lowest byte
        // follows y and starts again at 0 on row 512.
        v = 0xFF000000u | static_cast<uint32_t>(x * 255 / size.width) << 8 |
            static_cast<uint32_t>(y & 255);
      } else {
        // The generator relies on unsigned arithmetic wrapping at 32 bits. It advances on white
        // pixels too, and the shift by 8 below drops its low bits, which repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        // The band is divided into blocks of 8x16 pixels, of which every third along a row is
        // noise. At y = 720 the block at x = 0 gives 45 % 3 = 0 and is noise; the next two are
        // white.
        v = (x / 8 + y / 16) % 3 == 0 ? 0xFF000000u | seed >> 8 : 0xFFFFFFFFu;
      }
      row[x] = v;
    }
  }
}

void BM_EncodePNG(benchmark::State& state) {
  Frame frame(kZBitmapFormatRGBA32, 1920, 1080);
  fillPicture(frame.bitmap);
  ZSmartPtr<ZImageEncoder> encoder;
  ZImageEncoder::findForFormat(encoder, kZImageFileFormatPNG);
  if (!encoder) {
    state.SkipWithError("no PNG encoder");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    // A new buffer for each iteration, so the cost of growing the output belongs to the measured
    // time, unlike in BM_LibpngEncode, which writes into one buffer made beforehand.
    ZSmartPtr<ZMutableData> data;
    ZMutableData::data(data);
    if (encoder->encode(frame.bitmap, data) != kZResultOK) {
      state.SkipWithError("encoding failed");
      return;
    }
    bytes = static_cast<int64_t>(data->length());
  }
  // The size of the last PNG. Encoders trade speed for size, so the two rates mean little without
  // this number beside them. The rate itself counts raw pixel bytes, not PNG bytes.
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(1920, 1080));
}

// The anchor: libpng's own writer, once, into a buffer of its worst case.
void BM_LibpngEncode(benchmark::State& state) {
  Frame frame(kZBitmapFormatRGBA32, 1920, 1080);
  fillPicture(frame.bitmap);
  png_image image;
  // libpng's simplified API needs the structure zeroed and the version set before its first use.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 1920;
  image.height = 1080;
  image.format = PNG_FORMAT_RGBA;
  // The macro computes the bound from width, height and format, so these have to be filled in
  // first.
  const png_alloc_size_t room = PNG_IMAGE_PNG_SIZE_MAX(image);
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(room);
  png_alloc_size_t size = 0;
  for (auto _ : state) {
    // The size is passed both ways: the room available goes in and the bytes written come out.
    // Without this reset the second call would be offered only the length of the first PNG.
    size = room;
    if (!png_image_write_to_memory(&image, buffer.get(), &size, 0, frame.bitmap->pixels(),
                                   static_cast<png_int_32>(frame.bitmap->rowBytes()), nullptr)) {
      state.SkipWithError("libpng failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  state.counters["png_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(int64_t(state.iterations()) * frame.bytes(1920, 1080));
}

// The arguments are source, destination format and tile size. Per tile size this makes 9 * 2 = 18
// cases with 32-bit destinations and 4 * 2 = 8 with 16-bit ones, so 52 in all.
void conversions(benchmark::internal::Benchmark* b) {
  for (int64_t tile : {0, 64}) {
    for (int s = kRGBA; s <= kMono; ++s) {
      for (int32_t format : {kZBitmapFormatRGBA32, kZBitmapFormatBGRA32}) b->Args({s, format, tile});
      if (s == k565 || s == k555 || s == kRGBA || s == kBGRA)
        for (int32_t format : {kZBitmapFormatRGB555, kZBitmapFormatRGB565}) b->Args({s, format, tile});
    }
  }
  b->Unit(benchmark::kMicrosecond);
}

// Repeats the RGBA and BGRA to 16-bit cases of conversions() with the same arguments, so each
// pixman result has a BM_Convert line with the same suffix. Change both together.
void reductions(benchmark::internal::Benchmark* b) {
  for (int64_t tile : {0, 64})
    for (int s : {kRGBA, kBGRA})
      for (int32_t format : {kZBitmapFormatRGB555, kZBitmapFormatRGB565}) b->Args({s, format, tile});
  b->Unit(benchmark::kMicrosecond);
}

// The format must stay in second place, since the benchmarks read it with range(1). The zeros
// around it are placeholders that the scaling functions don't read.
void scalings(benchmark::internal::Benchmark* b) {
  for (int32_t format : {kZBitmapFormatBGRA32, kZBitmapFormatRGB565}) b->Args({0, format, 0});
  b->Unit(benchmark::kMicrosecond);
}

// The first argument is a placeholder; BM_Memcpy, BM_Fill and BM_CopyRect read the format from
// range(1) and the tile size from range(2).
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
BENCHMARK(BM_PixmanConvert)->Apply(reductions);
BENCHMARK(BM_ScaleBilinear)->Apply(scalings);
BENCHMARK(BM_PixmanScaleBilinear)->Apply(scalings);
// The PNG pair takes no arguments and is shown in milliseconds, while the Apply functions above
// set microseconds for the rest.
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngEncode)->Unit(benchmark::kMillisecond);
