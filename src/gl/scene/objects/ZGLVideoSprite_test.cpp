// The colour conversion a video sprite derives from a stream's description:
// which matrix and which range, including the defaults when the stream
// does not say.
#include <gtest/gtest.h>

#include "gl/scene/objects/ZGLVideoSprite.h"
#include "media/core/ZMediaType.h"

namespace {

struct Case {
  const char* name;
  int32_t format;
  int32_t matrix;     // attribute 25, 0 for absent
  int32_t fullRange;  // attribute 26, -1 for absent
  int32_t height;
  bool wantBT709;
  bool wantFull;
};

const Case kCases[] = {
    {"declared BT.709", 304, 1, -1, 480, true, false},
    {"declared BT.601 (5)", 304, 5, -1, 1080, false, false},
    {"declared BT.601 (6)", 304, 6, 0, 1080, false, false},
    {"unspecified HD", 304, 2, -1, 1080, true, false},
    {"absent SD", 304, 0, -1, 576, false, false},
    {"declared full range", 304, 1, 1, 720, true, true},
    {"packed full range", 301, 6, 1, 480, false, true},
    {"420f is full whatever it says", 303, 1, 0, 1080, true, true},
    {"420v is video whatever it says", 302, 1, 1, 1080, true, false},
};

TEST(ZGLVideoSpriteColorTest, MatrixAndRangeFollowTheDescription) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableMediaType> type;
    ZMutableMediaType::createVideo(type, c.format);
    type->setIntAttribute(kZMediaTypeHeight, c.height);
    if (c.matrix != 0) type->setIntAttribute(kZMediaTypeColorMatrix, c.matrix);
    if (c.fullRange >= 0) type->setIntAttribute(kZMediaTypeFullRange, c.fullRange);
    const ZGLVideoColorConversion conv = ZGLVideoSprite::colorConversion(type.get());
    const double ys = c.wantFull ? 1.0 : 255.0 / 219.0;
    const double cs = c.wantFull ? 1.0 : 255.0 / 224.0;
    // Y weight, Cb weight in blue, Cr weight in red.
    EXPECT_NEAR(conv.matrix[0], ys, 1e-5);
    EXPECT_NEAR(conv.matrix[5], (c.wantBT709 ? 1.8556 : 1.772) * cs, 1e-4);
    EXPECT_NEAR(conv.matrix[6], (c.wantBT709 ? 1.5748 : 1.402) * cs, 1e-4);
    EXPECT_NEAR(conv.offset[0], c.wantFull ? 0.0 : 16.0 / 255.0, 1e-6);
    EXPECT_NEAR(conv.offset[1], 128.0 / 255.0, 1e-6);
  }
}

TEST(ZGLVideoSpriteColorTest, NoTypeIsStandardDefinitionVideoRange) {
  const ZGLVideoColorConversion conv = ZGLVideoSprite::colorConversion(nullptr);
  EXPECT_NEAR(conv.matrix[6], 1.402 * 255.0 / 224.0, 1e-4);
  EXPECT_NEAR(conv.offset[0], 16.0 / 255.0, 1e-6);
}

}  // namespace
