// The tile codecs' pixel kernels and whole-packet decoding.
//
// Kernels: one 8x8 block through the inverse DCT (three planes) and the
// colour conversion, scalar reference and SSE2, beside a memcpy of the 256
// output bytes as the anchor; compare the time per block (the SSE2 aim is at
// least 4x the scalar). Decoding: the ZVS and MVS decoders on packets of the
// test encoder (a full-HD frame of DCT tiles, and a desktop-like frame of
// mixed tiles), beside a memcpy of the frame's pixels; items_per_second is
// pixels per second (the aim is at least 100 Mpx/s on one core).
//
// Build and run as the README's benchmark section says (tilecodecs_bench).

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/HVDecoderMVS.h"
#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"
#include "hvp/channels/tilecodecs/ZTileKernels.h"
#include "hvp/channels/tilecodecs/ZVSHuffman.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "support/tilecodecs/MVSTestEncoder.h"
#include "support/tilecodecs/ZVSTestEncoder.h"

namespace {

struct alignas(16) Blocks {
  static constexpr int kCount = 64;
  uint16_t luma[64], chroma[64];
  int16_t coefficients[kCount][3][64];
  int16_t planes[3][64];
  uint32_t pixels[64];
};

// Photo-like coefficient blocks: a DC and a few decaying AC terms.
Blocks& blocks() {
  static Blocks* b = [] {
    auto* blocks = new Blocks;
    ZVSHuffman::quantTables(4, blocks->luma, blocks->chroma);
    std::mt19937 rng(3);
    for (auto& block : blocks->coefficients)
      for (auto& plane : block)
        for (int i = 0; i < 64; ++i)
          plane[i] = i == 0 ? int16_t(int(rng() % 200) - 100)
                            : (rng() % (i + 2) == 0 ? int16_t(int(rng() % 9) - 4) : 0);
    return blocks;
  }();
  return *b;
}

void runKernels(benchmark::State& state, const ZTileKernels& k) {
  Blocks& b = blocks();
  const ZIDCTConstants* idct = &ZTileKernels::idctConstants();
  const ZColourConstants* colour = &ZTileKernels::colourConstants();
  int n = 0;
  for (auto _ : state) {
    auto& block = b.coefficients[n++ % Blocks::kCount];
    k.inverseDCT(b.luma, block[0], b.planes[0], idct);
    k.inverseDCT(b.chroma, block[1], b.planes[1], idct);
    k.inverseDCT(b.chroma, block[2], b.planes[2], idct);
    k.colourToBGRA(&b.planes[0][0], b.pixels, colour);
    benchmark::DoNotOptimize(b.pixels);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BlockScalar(benchmark::State& state) { runKernels(state, ZTileKernels::scalar()); }
void BM_BlockSSE2(benchmark::State& state) {
  if (!ZTileKernels::sse2()) {
    state.SkipWithError("no SSE2 in this build");
    return;
  }
  runKernels(state, *ZTileKernels::sse2());
}
void BM_BlockAnchorMemcpy(benchmark::State& state) {
  Blocks& b = blocks();
  int n = 0;
  for (auto _ : state) {
    std::memcpy(b.pixels, b.coefficients[n++ % Blocks::kCount], sizeof b.pixels);
    benchmark::DoNotOptimize(b.pixels);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockAnchorMemcpy);
BENCHMARK(BM_BlockScalar);
BENCHMARK(BM_BlockSSE2);

struct Screen {
  ZSmartPtr<RFBFramebuffer> framebuffer;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  Screen(int64_t w, int64_t h) {
    framebuffer = new RFBFramebuffer(0);
    framebuffer->setInternalFormat(kZBitmapFormatBGRA32);
    ignoreResult(framebuffer->setPhysicalSize(uint64_t(w), uint64_t(h)),
                 "the benchmark times the call; the tests check its result");
    HVGLFrameBufferLayer::create(layer, framebuffer);
  }
};

enum Picture { kAllDCT, kDesktop };

std::vector<uint8_t> zvsPacket(Picture picture) {
  if (picture == kAllDCT) return makeZVSFullHDAllDCTFrame(1).packet;
  ZVSTestEncoder encoder(1920, 1080);
  return encoder.encode(makeDesktopLikePicture(1920, 1080, 1)).bytes;
}

void BM_DecodeZVS(benchmark::State& state) {
  static const std::vector<uint8_t> packets[2] = {zvsPacket(kAllDCT), zvsPacket(kDesktop)};
  const std::vector<uint8_t>& packet = packets[state.range(0)];
  Screen screen(1920, 1080);
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatZVS);
  type->setIntAttribute(kZMediaTypeWidth, 1920);
  type->setIntAttribute(kZMediaTypeHeight, 1080);
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::createWithBytes(sample, type, packet.data(), packet.size(), 0, nullptr, -1.0);
  // One long-lived decoder, as in a session: the first frame (untimed)
  // touches its tile records and cache. Later frames decode the same
  // packet again; its cache references stay valid indices.
  ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
  decoder->setLayer(screen.layer);
  if (decoder->decode(sample).failed()) state.SkipWithError("decode failed");
  for (auto _ : state) {
    if (decoder->decode(sample).failed()) state.SkipWithError("decode failed");
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  state.SetLabel(state.range(0) == kAllDCT ? "full-HD all DCT" : "full-HD desktop");
}
BENCHMARK(BM_DecodeZVS)->Arg(kAllDCT)->Arg(kDesktop)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> mvsPacket(Picture picture) {
  if (picture == kAllDCT) return makeMVSFullHDAllDCTFrame(1).packet;
  MVSTestEncoder encoder(1920, 1080);
  return encoder.fullUpdate(makeDesktopLikePicture(1920, 1080, 1), {0, 0, 1920, 1080}).bytes;
}

void BM_DecodeMVS(benchmark::State& state) {
  static const std::vector<uint8_t> packets[2] = {mvsPacket(kAllDCT), mvsPacket(kDesktop)};
  const std::vector<uint8_t>& packet = packets[state.range(0)];
  Screen screen(1920, 1080);
  ZSmartPtr<HVDecoderMVS> decoder(new HVDecoderMVS);
  ignoreResult(decoder->decode(packet.data(), packet.size(), screen.layer, 0, 0, 1920, 1080),
               "the benchmark times the call; the tests check its result");
  for (auto _ : state) {
    if (decoder->decode(packet.data(), packet.size(), screen.layer, 0, 0, 1920, 1080).failed())
      state.SkipWithError("decode failed");
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  state.SetLabel(state.range(0) == kAllDCT ? "full-HD all DCT" : "full-HD desktop");
}
BENCHMARK(BM_DecodeMVS)->Arg(kAllDCT)->Arg(kDesktop)->Unit(benchmark::kMillisecond);

void BM_FrameAnchorMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(1920 * 1080 * 4, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_FrameAnchorMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
