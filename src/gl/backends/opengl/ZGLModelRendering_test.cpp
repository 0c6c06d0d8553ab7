// Models read by the model loader and drawn by a model displayer on a real
// context (EGL surfaceless, Mesa's llvmpipe), read back. With WZ_MODEL_PNG
// set to a path prefix, each test also writes its frame as "<prefix><test
// name>.png" to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLModelLoader.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"
#include "gl/scene/objects/ZGLModelDisplayer.h"
#include "gl/scene/objects/ZGLVertexRepo.h"
#include "support/gl/GLRenderingTest.h"

namespace {

using wztest::rgba;

constexpr uint32_t kBlue = rgba(0, 0, 255, 255);

// The largest difference of one channel.
int channelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

class ZGLModelRenderingTest : public wztest::GLRenderingTest<> {
 protected:
  ZSmartPtr<ZGLModel> loaded(const std::string& text) {
    return loaded(std::vector<uint8_t>(text.begin(), text.end()));
  }
  ZSmartPtr<ZGLModel> loaded(const std::vector<uint8_t>& bytes) {
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, bytes.data(), bytes.size());
    ZSmartPtr<ZGLModel> model;
    ZGLModelLoader::load(model, data.get());
    return model;
  }

  ZSmartPtr<ZGLModelDisplayer> show(ZGLModel* model, uint32_t effect) {
    ZSmartPtr<ZGLModelDisplayer> displayer;
    ZGLModelDisplayer::create(displayer, manager.get());
    displayer->setModelObject(model);
    displayer->setEffect(effect);
    tree->addChild(displayer.get());
    return displayer;
  }

  // The target as a PNG, rows from the top, when WZ_MODEL_PNG asks for it.
  void savePicture() {
    const char* prefix = std::getenv("WZ_MODEL_PNG");
    if (!prefix) return;
    const std::vector<uint8_t> pixels = gl()->readPixels();
    ZSmartPtr<ZBitmapGeneric> bitmap;
    ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
    EXPECT_EQ(bitmap->setSize(kSize, kSize), kZResultOK);
    for (int y = 0; y < kSize; ++y)
      std::memcpy(bitmap->rowPointer(y), &pixels[static_cast<size_t>(kSize - 1 - y) * kSize * 4],
                  kSize * 4);
    ZSmartPtr<ZMutableData> png;
    ZMutableData::data(png);
    ASSERT_EQ(ZImageEncoder::encodeWithAny(bitmap.get(), png.get(), kZImageFileFormatPNG),
              kZResultOK);
    const std::string path = std::string(prefix) +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(png->bytes(), 1, png->length(), file);
    std::fclose(file);
  }
};

// The tree's coordinates are the target's pixels, from the bottom-left
// corner as pixel() counts them.
TEST_F(ZGLModelRenderingTest, PLYPolygonsFillTheirWholeArea) {
  // A red square given as one quad and an orange-to-green triangle, both
  // with per-vertex colours.
  ZSmartPtr<ZGLModel> model = loaded(
      "ply\nformat ascii 1.0\n"
      "element vertex 7\n"
      "property float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "4 4 0 255 0 0\n28 4 0 255 0 0\n28 28 0 255 0 0\n4 28 0 255 0 0\n"
      "36 36 0 255 128 0\n60 60 0 0 255 0\n36 60 0 0 255 0\n"
      "4 0 1 2 3\n3 4 5 6\n");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->indexCount(), 9);
  show(model.get(), kZGLEffectVertexColor);
  frame();
  savePicture();
  const uint32_t red = rgba(255, 0, 0, 255);
  // Inside each corner of the square (both of its triangles) and outside.
  for (auto [x, y] : {std::pair{5, 5}, std::pair{26, 5}, std::pair{26, 26}, std::pair{5, 26}})
    EXPECT_EQ(pixel(x, y), red) << x << "," << y;
  EXPECT_EQ(pixel(2, 16), kBlue);
  EXPECT_EQ(pixel(30, 16), kBlue);
  // The triangle: green near its top corners (interpolated, so within a
  // few steps), nothing below its diagonal.
  EXPECT_LE(channelDistance(pixel(37, 59), rgba(0, 255, 0, 255)), 8) << std::hex << pixel(37, 59);
  EXPECT_EQ(pixel(56, 40), kBlue);
  const uint32_t middle = pixel(40, 50);
  EXPECT_GT(middle & 0xFF, 0x20u) << std::hex << middle;         // some red
  EXPECT_GT((middle >> 8) & 0xFF, 0x80u) << std::hex << middle;  // mostly green
  EXPECT_EQ((middle >> 16) & 0xFF, 0u) << std::hex << middle;    // no blue
}

std::vector<uint8_t> threeDSSquare() {
  std::vector<uint8_t> b;
  auto put16 = [&b](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto putFloat = [&](float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(bits);
  };
  // Main, editor, object "sq", mesh; then the three lists.
  const uint32_t lists = (6 + 2 + 4 * 12) + (6 + 2 + 2 * 8) + (6 + 2 + 4 * 8);
  put16(0x4D4D), put32(6 + 6 + 9 + 6 + lists);
  put16(0x3D3D), put32(6 + 9 + 6 + lists);
  put16(0x4000), put32(9 + 6 + lists), b.insert(b.end(), {'s', 'q', 0});
  put16(0x4100), put32(6 + lists);
  put16(0x4110), put32(6 + 2 + 4 * 12), put16(4);
  for (float f : {16.f, 16.f, 0.f, 48.f, 16.f, 0.f, 48.f, 48.f, 0.f, 16.f, 48.f, 0.f}) putFloat(f);
  put16(0x4120), put32(6 + 2 + 2 * 8), put16(2);
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 0u, 0u}) put16(i);
  put16(0x4140), put32(6 + 2 + 4 * 8), put16(4);
  // v = 0 is the bitmap's top row, at the top of the square.
  for (float f : {0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f}) putFloat(f);
  return b;
}

TEST_F(ZGLModelRenderingTest, ThreeDSMeshShowsItsTextureThroughTheMapping) {
  ZSmartPtr<ZGLModel> model = loaded(threeDSSquare());
  ASSERT_TRUE(model);
  // Four colours: top-left red, top-right green, bottom-left white,
  // bottom-right black (rows from the top).
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
  EXPECT_EQ(b->setSize(2, 2), kZResultOK);
  const uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255}, {255, 255, 255, 255, 0, 0, 0, 255}};
  for (int y = 0; y < 2; ++y) std::memcpy(b->rowPointer(y), rows[y], 8);
  ZSmartPtr<ZGLModelDisplayer> displayer = show(model.get(), kZGLEffectTexturing);
  displayer->setTextureFilter(0);
  displayer->setBitmap(b.get());
  frame();
  savePicture();
  EXPECT_EQ(pixel(20, 44), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixel(44, 44), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixel(20, 20), rgba(255, 255, 255, 255));
  EXPECT_EQ(pixel(44, 20), rgba(0, 0, 0, 255));
  EXPECT_EQ(pixel(8, 8), kBlue);
  EXPECT_EQ(pixel(56, 56), kBlue);
}

TEST_F(ZGLModelRenderingTest, LocalTransformPlacesTheModel) {
  ZSmartPtr<ZGLModel> model = loaded(threeDSSquare());
  ASSERT_TRUE(model);
  ZSmartPtr<ZGLModelDisplayer> displayer = show(model.get(), kZGLEffectTexturing);
  displayer->setTextureFilter(0);
  ZSmartPtr<ZBitmapGeneric> yellow;
  ZBitmapGeneric::create(yellow, kZBitmapFormatRGBA32);
  EXPECT_EQ(yellow->setSize(1, 1), kZResultOK);
  const uint8_t texel[4] = {255, 255, 0, 255};
  std::memcpy(yellow->rowPointer(0), texel, 4);
  displayer->setBitmap(yellow.get());
  // The square from (16, 16) to (48, 48), halved and moved right by 30: it
  // covers (38, 8) to (54, 24).
  displayer->setLocalTransform(ZGLMatrix4::makeScaleTranslation(0.5f, 0.5f, 1, 30, 0, 0));
  frame();
  savePicture();
  EXPECT_EQ(pixel(39, 9), rgba(255, 255, 0, 255));
  EXPECT_EQ(pixel(53, 23), rgba(255, 255, 0, 255));
  for (auto [x, y] : {std::pair{36, 16}, std::pair{56, 16}, std::pair{46, 6}, std::pair{46, 26},
                      std::pair{20, 20}})
    EXPECT_EQ(pixel(x, y), kBlue) << x << "," << y;
}

// The repository's sphere, scaled to a radius of 24 pixels around the
// centre, shows as a disc: every pixel well inside the outline of its 32
// segments is covered, every pixel outside its radius is not. A map of two
// rows puts the row of the upper hemisphere (v above 0.5) on top; front
// and back agree on v, so the order of their triangles does not matter.
TEST_F(ZGLModelRenderingTest, SphereShowsADiscWithItsMapSplitAtTheEquator) {
  ZGLModel* sphere = manager->vertexRepo()->modelForNumber(kZGLModelSphere);
  ASSERT_NE(sphere, nullptr);
  ZSmartPtr<ZGLModelDisplayer> displayer = show(sphere, kZGLEffectTexturing);
  displayer->setTextureFilter(0);
  // Rows from the top; v = 0 is the first row, as for the loaded models.
  ZSmartPtr<ZBitmapGeneric> map;
  ZBitmapGeneric::create(map, kZBitmapFormatRGBA32);
  EXPECT_EQ(map->setSize(1, 2), kZResultOK);
  const uint8_t rows[2][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
  for (int y = 0; y < 2; ++y) std::memcpy(map->rowPointer(y), rows[y], 4);
  displayer->setBitmap(map.get());
  constexpr float kRadius = 24, kCentre = 32;
  // Depth shrunk to stay inside the projection's planes -1 and 1.
  displayer->setLocalTransform(
      ZGLMatrix4::makeScaleTranslation(kRadius, kRadius, 0.5f, kCentre, kCentre, 0));
  frame();
  savePicture();
  // The outline is a polygon on the unit circle whose edges span at most
  // 1/31 of a half turn; half a pixel of margin for the rasteriser.
  const double inner = kRadius * std::cos(M_PI / 31) - 0.75;
  const double outer = kRadius + 0.75;
  int inside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - kCentre, dy = y + 0.5 - kCentre;
      const double r = std::hypot(dx, dy);
      if (r > outer) {
        ASSERT_EQ(pixel(x, y), kBlue) << x << "," << y;
      } else if (r < inner && std::abs(dy) > 1) {
        // v = 0.5 + asin(y) / pi on the unit sphere: above 0.5 up top.
        const bool upper = dy > 0;
        ASSERT_EQ(pixel(x, y), upper ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255))
            << x << "," << y;
        ++inside;
      }
    }
  EXPECT_GT(inside, 1500);  // most of the disc's 1,810 pixels
}

}  // namespace
