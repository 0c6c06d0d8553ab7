// OpenGL textures and frame buffers on a real context: uploads are read back
// through a program of the test's own and compared with values the test
// computes.
#include "gl/backends/opengl/ZGLOpenGLTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "gl/backends/opengl/OpenGLDrawing_test.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/backends/opengl/ZGLOpenGLFrameBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/RecordingStateManager.h"

using wztest::rgba;

namespace {

constexpr int kTargetSize = 16;

// One EGL context and one shower serve the whole suite, while each test gets its own state manager
// and OpenGL context object. State a test sets in OpenGL therefore reaches the next one unless it
// is put back.
class ZGLOpenGLTextureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_context = std::make_unique<wztest::EGLTestContext>(kTargetSize, kTargetSize);
    // The shower is made only once the context works, because it needs a current one. Teardown
    // goes the other way round, so that it does not outlive the context.
    if (s_context->ok()) s_shower = std::make_unique<wztest::TextureShower>();
  }
  static void TearDownTestSuite() {
    s_shower.reset();
    s_context.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a usable context each
    // test reports the reason instead of calling OpenGL.
    ASSERT_TRUE(s_context->ok()) << s_context->error();
    RecordingStateManager::create(manager);
    ZGLOpenGLContext::create(glContext, ZGLContextParams());
    manager->setContext(glContext);
    s_context->bindTarget();
    // Cleared to zero, so a pixel that nothing draws reads as 0 and not as what an earlier test
    // left.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The manager is set before any upload, as the release and restore cycle driven by the manager
  // has to reach these textures.
  ZSmartPtr<ZGLOpenGLTexture> newTexture() {
    ZSmartPtr<ZGLOpenGLTexture> texture(new ZGLOpenGLTexture);
    texture->setStateManager(manager);
    return texture;
  }
  uint32_t pixel(int x, int y) { return s_context->pixel(x, y); }

  static std::unique_ptr<wztest::EGLTestContext> s_context;
  static std::unique_ptr<wztest::TextureShower> s_shower;
  ZSmartPtr<RecordingStateManager> manager;
  ZSmartPtr<ZGLOpenGLContext> glContext;
};

std::unique_ptr<wztest::EGLTestContext> ZGLOpenGLTextureTest::s_context;
std::unique_ptr<wztest::TextureShower> ZGLOpenGLTextureTest::s_shower;

// The stored bytes of pixel (x, row) in a format and the colour it reads as.
struct FormatSample {
  int32_t format;
  int32_t bytesPerPixel;
  // Writes the bytesPerPixel bytes of one pixel at the given address; expect computes on its own
  // what the texture should then read as.
  void (*store)(uint8_t* at, int x, int row);
  uint32_t (*expect)(int x, int row);
  // The difference allowed when comparing colours. Only RGB565 needs one, since widening five or
  // six bits to eight may round either way.
  int tolerance;
};

// The steps 37 and 91 give each pixel of a 3 × 2 picture a different value, so swapped columns or
// rows show up. Pixel (2, 1) with salt 5 gives 74 + 91 + 5 = 170; the largest value used, with
// salt 77, is 242, so nothing wraps in that picture.
uint8_t channel(int x, int row, int salt) { return static_cast<uint8_t>(37 * x + 91 * row + salt); }

const FormatSample kFormats[] = {
    {kZBitmapFormatRGBA32, 4,
     [](uint8_t* at, int x, int row) {
       // The four channels get the salts 5, 25, 45 and 65, so a channel read from the wrong byte
       // is noticed.
       for (int c = 0; c < 4; ++c) at[c] = channel(x, row, 20 * c + 5);
     },
     [](int x, int row) {
       return rgba(channel(x, row, 5), channel(x, row, 25), channel(x, row, 45),
                   channel(x, row, 65));
     },
     0},
    {kZBitmapFormatBGRA32, 4,
     [](uint8_t* at, int x, int row) {
       // The same bytes as for RGBA; only the expected colour differs. Pixel (0, 0) stores 5, 25,
       // 45, 65 and must read as red 45, green 25, blue 5, alpha 65.
       for (int c = 0; c < 4; ++c) at[c] = channel(x, row, 20 * c + 5);
     },
     [](int x, int row) {
       return rgba(channel(x, row, 45), channel(x, row, 25), channel(x, row, 5),
                   channel(x, row, 65));
     },
     0},
    // Red 5 bits, green 6, blue 5, little-endian; widened to 8 bits by
    // OpenGL's conversion (within 1).
    {kZBitmapFormatRGB565, 2,
     [](uint8_t* at, int x, int row) {
       // The remainders keep each value within its bits. Pixel (2, 1) has red 21, green 49 and
       // blue 28, which pack to 0xAE3C and are stored as the bytes 0x3C, 0xAE.
       uint16_t v = static_cast<uint16_t>((x * 10 + row) % 32 << 11 | (x * 21 + row * 7) % 64 << 5 |
                                          (31 - x - row));
       at[0] = static_cast<uint8_t>(v);
       at[1] = static_cast<uint8_t>(v >> 8);
     },
     [](int x, int row) {
       // Scales to 255 and rounds to the nearest by adding half the divisor: red 21 of 31 becomes
       // (5355 + 15) / 31 = 173. The format has no alpha, so 255 is expected.
       auto widen = [](int v, int max) { return static_cast<uint32_t>((v * 255 + max / 2) / max); };
       return rgba(widen((x * 10 + row) % 32, 31), widen((x * 21 + row * 7) % 64, 63),
                   widen(31 - x - row, 31), 255);
     },
     1},
    {4, 1, [](uint8_t* at, int x, int row) { at[0] = channel(x, row, 9); },
     [](int x, int row) {
       // One stored byte must come back in red, green and blue with full alpha, which holds only
       // if the swizzle was applied.
       uint32_t l = channel(x, row, 9);
       return rgba(l, l, l, 255);
     },
     0},
    {5, 2,
     [](uint8_t* at, int x, int row) {
       // The first byte is the luminance and the second the alpha. They are stored as red and
       // green, so this also checks that alpha is taken from green.
       at[0] = channel(x, row, 9);
       at[1] = channel(x, row, 77);
     },
     [](int x, int row) {
       uint32_t l = channel(x, row, 9);
       return rgba(l, l, l, channel(x, row, 77));
     },
     0},
};

}  // namespace

TEST_F(ZGLOpenGLTextureTest, EachPixelFormatUploadsExactlyWithAndWithoutRowFlip) {
  // Three pixels wide: two-byte formats need padded staging rows when
  // flipped. Rows carry spare bytes, a whole pixel's worth or not.
  const int width = 3;
  // Two rows are the fewest with which a flip can be seen.
  const int height = 2;
  for (const FormatSample& f : kFormats) {
    for (int variant = 0; variant < 3; ++variant) {
      bool flip = variant == 1;
      // Variants 0 and 1 add two spare pixels to a row, variant 2 adds three bytes. RGBA rows are
      // thus 20 or 15 bytes long: 20 gives a row length of 5 pixels, while 15 is no whole number
      // of pixels and takes the staging copy. One-byte rows of 6 bytes still go directly.
      uint64_t rowBytes = width * f.bytesPerPixel + (variant == 2 ? 3 : 2 * f.bytesPerPixel);
      SCOPED_TRACE(testing::Message() << "format " << f.format << " flip " << flip << " row "
                                      << rowBytes);
      // The spare bytes hold 0xEE, so an upload that steps through the rows with the wrong length
      // picks up wrong colours.
      std::vector<uint8_t> memory(rowBytes * height, 0xEE);
      for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
          f.store(&memory[row * rowBytes + x * f.bytesPerPixel], x, row);

      // A new texture for each variant, so no swizzle or size is carried over from the previous
      // format.
      ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
      ASSERT_EQ(texture->uploadPixels(memory.data(), {width, height}, f.format, rowBytes, flip),
                kZResultOK);
      EXPECT_TRUE(texture->hasImage());
      EXPECT_EQ(texture->pixelFormat(), f.format);
      // Draws the texture so that pixel(x, y) afterwards reads texel (x, y).
      s_shower->fetch(texture->textureName());
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Texture row 0 is the first row in memory, or the last when flipped.
          uint32_t expected = f.expect(x, flip ? height - 1 - y : y);
          EXPECT_TRUE(wztest::near(pixel(x, y), expected, f.tolerance))
              << x << "," << y << ": " << std::hex << pixel(x, y) << " != " << expected;
        }
      }
    }
  }
}

TEST_F(ZGLOpenGLTextureTest, RefusedFormatsAndEmptySizesChangeNothing) {
  uint8_t memory[64] = {};
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  // RGB555 has a row in the format table but no pixel size; code 6 lies past the table's end. Both
  // are refused alike.
  EXPECT_EQ(texture->uploadPixels(memory, {2, 2}, kZBitmapFormatRGB555, 8, false), kZResultFail);
  EXPECT_EQ(texture->uploadPixels(memory, {2, 2}, 6, 8, false), kZResultFail);
  // An empty size is tested before the memory is, hence kZResultFail and not
  // kZResultInvalidArguments.
  EXPECT_EQ(texture->uploadPixels(memory, {0, 2}, kZBitmapFormatRGBA32, 8, false), kZResultFail);
  // Rows shorter than the width, or no memory: nothing is read.
  EXPECT_EQ(texture->uploadPixels(memory, {4, 2}, kZBitmapFormatRGBA32, 8, false),
            kZResultInvalidArguments);
  EXPECT_EQ(texture->uploadPixels(nullptr, {2, 2}, kZBitmapFormatRGBA32, 8, false),
            kZResultInvalidArguments);
  // All the calls returned before binding anything, so no object was made and no content was
  // recorded.
  EXPECT_FALSE(texture->hasImage());
  EXPECT_EQ(texture->textureName(), 0u);
  EXPECT_TRUE(texture->supportsFeature());
}

TEST_F(ZGLOpenGLTextureTest, UpdateRegionWritesOnlyTheRegionAndChecksItsBounds) {
  // Zero texels everywhere, so anything written outside the region shows as a value other than 0.
  std::vector<uint8_t> zeros(4 * 4 * 4, 0);
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  const uint8_t region[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255,  // first row
                                     0, 0, 255, 255, 255, 255, 255, 255};
  // There is no texture object yet, and updateRegion does not make one. The format 0 used here and
  // below is RGBA32.
  EXPECT_EQ(texture->updateRegion(region, {{0, 0}, {2, 2}}, 0, 8, false), kZResultNotReady);
  ASSERT_EQ(texture->uploadPixels(zeros.data(), {4, 4}, 0, 16, false), kZResultOK);

  // The region covers x 1 to 2 and y 2 to 3. Its 8-byte rows are exactly two pixels long; it is
  // the flip that sends them through the staging copy.
  ASSERT_EQ(texture->updateRegion(region, {{1, 2}, {2, 2}}, 0, 8, true), kZResultOK);
  s_shower->fetch(texture->textureName());
  // Flipped: the first row in memory lands on the region's top row (y 3).
  EXPECT_EQ(pixel(1, 3), rgba(255, 0, 0, 255));
  EXPECT_EQ(pixel(2, 3), rgba(0, 255, 0, 255));
  EXPECT_EQ(pixel(1, 2), rgba(0, 0, 255, 255));
  EXPECT_EQ(pixel(2, 2), rgba(255, 255, 255, 255));
  // These three texels lie just left of, right of and below the region and must keep their zeros.
  EXPECT_EQ(pixel(0, 2), 0u);
  EXPECT_EQ(pixel(3, 3), 0u);
  EXPECT_EQ(pixel(1, 1), 0u);

  // Each failing case breaks one rule. With a width of 4, a region 2 wide may start at x 2 at
  // most, so 3 is refused; the same holds for y. The last rectangle fits, so its different result
  // comes from the format check, which follows the bounds checks.
  struct Case {
    ZIntRect rect;
    int32_t format;
    int32_t result;
  } cases[] = {
      {{{2, 0}, {2, 1}}, 0, kZResultOK},  // reaches the right edge exactly
      {{{3, 0}, {2, 1}}, 0, kZResultInvalidArguments},
      {{{0, 3}, {1, 2}}, 0, kZResultInvalidArguments},
      {{{-1, 0}, {1, 1}}, 0, kZResultInvalidArguments},
      {{{0, 0}, {0, 1}}, 0, kZResultInvalidArguments},
      {{{0, 0}, {1, 0}}, 0, kZResultInvalidArguments},
      {{{0, 0}, {1, 1}}, kZBitmapFormatBGRA32, kZResultFail},
  };
  for (const Case& c : cases) {
    // Labels a failure with the region's origin: (2, 0) prints 20 and (0, 3) prints 3.
    SCOPED_TRACE(c.rect.origin.x * 10 + c.rect.origin.y);
    EXPECT_EQ(texture->updateRegion(region, c.rect, c.format, 8, false), c.result);
  }
}

TEST_F(ZGLOpenGLTextureTest, FilterChangesApplyToTheTextureWithContent) {
  // Two texels, black then white, so the grey level tells how the two were mixed.
  const uint8_t blackWhite[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  // Without content only the filter is stored; the upload applies it.
  texture->setFilter(kZGLTextureFilterPoint);
  EXPECT_EQ(texture->filter(), kZGLTextureFilterPoint);
  EXPECT_EQ(texture->textureName(), 0u);
  // Making the object applies the filter that was stored before it existed.
  ASSERT_EQ(texture->uploadPixels(blackWhite, {2, 1}, 0, 8, false), kZResultOK);

  // Pixel 6 of 16 samples at 0.40625 of the width: texel 0 when sampling
  // the nearest texel, 0.3125 of the way to texel 1 when interpolating.
  s_shower->sample(texture->textureName(), kTargetSize, kTargetSize);
  // Pixel 6 falls at 0.8125 texels, inside the black one. Pixel 9 falls at 9.5 / 16 × 2 = 1.1875,
  // inside the white one.
  EXPECT_EQ(pixel(6, 0), rgba(0, 0, 0, 255));
  EXPECT_EQ(pixel(9, 0), rgba(255, 255, 255, 255));
  // The texture has content now, so the change must act at once, without another upload.
  texture->setFilter(kZGLTextureFilterSmooth);
  s_shower->sample(texture->textureName(), kTargetSize, kTargetSize);
  // Interpolation gives 0.3125 × 255 = 79.7, so about 80; the tolerance leaves room for the GPU's
  // filter precision.
  EXPECT_TRUE(wztest::near(pixel(6, 0), rgba(80, 80, 80, 255), 2)) << std::hex << pixel(6, 0);
  texture->setFilter(kZGLTextureFilterPoint);
  s_shower->sample(texture->textureName(), kTargetSize, kTargetSize);
  EXPECT_EQ(pixel(6, 0), rgba(0, 0, 0, 255));
}

TEST_F(ZGLOpenGLTextureTest, SuspendAndRestoreKeepTheBitmapsContent) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  ASSERT_EQ(bitmap->setSize(2, 2), kZResultOK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // Addressed through the row pointer, since a bitmap's rows may be longer than its pixels
      // need. Red carries the column and green the row, so a misplaced pixel is recognised.
      uint8_t* at = bitmap->rowPointer(y) + 4 * x;
      at[0] = static_cast<uint8_t>(100 + x);
      at[1] = static_cast<uint8_t>(150 + y);
      at[2] = 7;
      at[3] = 255;
    }
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  ASSERT_EQ(texture->uploadBitmap(bitmap), kZResultOK);
  // Suspending deletes the object but leaves the bitmap with the texture, which is all that
  // restore needs.
  EXPECT_EQ(texture->suspend(), 0);
  EXPECT_EQ(texture->textureName(), 0u);
  EXPECT_EQ(texture->restore(), 0);
  ASSERT_NE(texture->textureName(), 0u);
  s_shower->fetch(texture->textureName());
  // Two opposite corners suffice: they differ in both column and row.
  EXPECT_EQ(pixel(0, 0), rgba(100, 150, 7, 255));
  EXPECT_EQ(pixel(1, 1), rgba(101, 151, 7, 255));

  // The state manager drives the same cycle over every registered texture.
  manager->releaseResources();
  EXPECT_EQ(texture->textureName(), 0u);
  manager->restoreResources();
  EXPECT_NE(texture->textureName(), 0u);

  // A null bitmap: no content, nothing to restore.
  EXPECT_EQ(texture->uploadBitmap(nullptr), 0);
  // With the kept bitmap and the content flag both gone, restore would find nothing to upload or
  // allocate and simply return 0.
  EXPECT_FALSE(texture->hasImage());
}

TEST_F(ZGLOpenGLTextureTest, RecreateDeletesTheReplacedObjectWhileTheContextLives) {
  const uint8_t red[4] = {255, 0, 0, 255};
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  ASSERT_EQ(texture->uploadPixels(red, {1, 1}, 0, 4, false), kZResultOK);
  // The name is noted before recreate, which resets it to 0 in the texture.
  GLuint old = texture->textureName();
  // Neither a bitmap nor a render target: the old object only goes.
  EXPECT_EQ(texture->recreate(), 0);
  EXPECT_EQ(texture->textureName(), 0u);
  // The context still lives, so the stamp lets the object really be deleted; forgetting the name
  // alone would leave it behind.
  EXPECT_FALSE(glIsTexture(old));

  // allocate marks the texture as a render target, so this time recreate makes new storage of the
  // same size.
  texture->allocate({4, 4});
  old = texture->textureName();
  EXPECT_EQ(texture->recreate(), 0);
  ASSERT_NE(texture->textureName(), 0u);
  // Deleted, unless the new object took its name again.
  EXPECT_TRUE(texture->textureName() == old || !glIsTexture(old));
}

TEST_F(ZGLOpenGLTextureTest, TheRegistryMakesTheBackendsResourcesByName) {
  // The test registers nothing itself: the texture class enters the registry through a static
  // object in its own source file, before any test runs.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareCharacters, "ZGLOpenGLTexture", 0);
  // Both casts must succeed, as callers ask for the class by name and then use it through the
  // interface.
  EXPECT_TRUE(zCast<ZGLOpenGLTexture>(object.get()));
  EXPECT_TRUE(zCast<ZGLTexture>(object.get()));
  registry->createImplementation(object, ZClassFactory::kCompareCharacters, "ZGLOpenGLFrameBuffer",
                                 0);
  EXPECT_TRUE(zCast<ZGLOpenGLFrameBuffer>(object.get()));
  EXPECT_TRUE(zCast<ZGLPlatformObject>(object.get()));
}

namespace {

// Whether the frame buffer bound now has a depth or stencil attachment and
// how many bits it has.
int attachedBits(GLenum attachment, GLenum sizeQuery) {
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  // Checked first, because asking for the size of an attachment that does not exist is an OpenGL
  // error.
  if (type == GL_NONE) return 0;
  GLint bits = 0;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, sizeQuery, &bits);
  return bits;
}

}  // namespace

TEST_F(ZGLOpenGLTextureTest, FrameBuffersGetTheDepthAndStencilStorageTheyAskFor) {
  // All four combinations, with the bits expected of each: 24 for depth and 8 for stencil when
  // asked for, and 0 when not.
  struct Case {
    bool depth;
    bool stencil;
    int depthBits;
    int stencilBits;
  } cases[] = {
      {false, false, 0, 0}, {true, false, 24, 0}, {false, true, 0, 8}, {true, true, 24, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << c.stencil);
    ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
    // The texture needs storage before it is attached, or the frame buffer could not be complete.
    texture->allocate({8, 8});
    ZSmartPtr<ZGLOpenGLFrameBuffer> frameBuffer(new ZGLOpenGLFrameBuffer);
    frameBuffer->setStateManager(manager);
    frameBuffer->configure(c.depth, c.stencil);
    ASSERT_EQ(frameBuffer->setTexture(texture), 0);
    // Attaching leaves the current target alone.
    GLint current = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &current);
    EXPECT_EQ(static_cast<GLuint>(current), s_context->frameBuffer());

    // Bound by hand, because the status check and attachedBits look at the frame buffer bound at
    // the time.
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->frameBufferName());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(attachedBits(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE), c.depthBits);
    EXPECT_EQ(attachedBits(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE),
              c.stencilBits);
    // The next round checks that the test's own target is still current after attaching, so it
    // must be bound again first.
    s_context->bindTarget();
  }
  // A frame buffer without a manager or texture must refuse a null texture with a plain failure.
  EXPECT_EQ(ZSmartPtr<ZGLOpenGLFrameBuffer>(new ZGLOpenGLFrameBuffer)->attachTexture(nullptr),
            kZResultFail);
}

TEST_F(ZGLOpenGLTextureTest, ADepthAndStencilFrameBufferMasksAndSurvivesSuspension) {
  ZSmartPtr<ZGLOpenGLTexture> texture = newTexture();
  texture->allocate({8, 8});
  ZSmartPtr<ZGLOpenGLFrameBuffer> frameBuffer(new ZGLOpenGLFrameBuffer);
  frameBuffer->setStateManager(manager);
  frameBuffer->configure(true, true);
  frameBuffer->setTexture(texture);
  // Through the manager's cycle: new GL objects, the texture attached again.
  manager->releaseResources();
  // Releasing must have dropped the name; otherwise the check after restoring could pass with the
  // old object.
  EXPECT_EQ(frameBuffer->frameBufferName(), 0u);
  manager->restoreResources();
  ASSERT_NE(frameBuffer->frameBufferName(), 0u);

  // Paints everything it covers green, so only scissor, colour mask and stencil decide what ends
  // up in the texture.
  GLuint solid = wztest::compileTestProgram("void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }");
  // Core profiles refuse to draw without a vertex array object, so an empty one is bound although
  // no attributes are set.
  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glUseProgram(solid);
  glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer->frameBufferName());
  glViewport(0, 0, 8, 8);
  // Black colour and stencil 0 to start from. The restored texture's texels are undefined, so the
  // later check for an untouched half needs this clear.
  glClearColor(0, 0, 0, 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Stencil 1 into the left half only, no colour.
  glEnable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  // Limits the first draw to x 0 to 3, so the right half keeps stencil 0.
  glScissor(0, 0, 4, 8);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  // Every fragment passes, and passing writes the reference value 1 into the stencil buffer.
  glStencilFunc(GL_ALWAYS, 1, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Green wherever the stencil says 1.
  glDisable(GL_SCISSOR_TEST);
  // Colour writing has to be back on before the second draw, which covers the whole width and is
  // held back by the stencil alone.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, 1, 0xff);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisable(GL_STENCIL_TEST);
  uint8_t row[8 * 4];
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Eight pixels of row 3 at four bytes each fill the 32-byte buffer exactly.
  glReadPixels(0, 3, 8, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
  // The suite shares one context, so the program, vertex array and frame buffer are put away
  // before the next test.
  glUseProgram(0);
  glDeleteProgram(solid);
  glDeleteVertexArrays(1, &vertexArray);
  s_context->bindTarget();
  // Index 4 × 1 + 1 is the green byte of pixel 1, in the left half; 4 × 6 + 1 is that of pixel 6,
  // in the right half.
  EXPECT_EQ(row[4 * 1 + 1], 255);  // left half green
  EXPECT_EQ(row[4 * 6 + 1], 0);    // right half untouched
}

// Stands outside the fixture because it destroys its context halfway, which the suite's shared one
// must not suffer.
TEST(ZGLOpenGLLostContextTest, RecreateAfterALossForgetsTheDeadNamesAndUploadsAgain) {
  auto first = std::make_unique<wztest::EGLTestContext>(4, 4);
  ASSERT_TRUE(first->ok()) << first->error();
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<ZGLOpenGLContext> glContext;
  ZGLOpenGLContext::create(glContext, ZGLContextParams());
  manager->setContext(glContext);
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  ASSERT_EQ(bitmap->setSize(1, 1), kZResultOK);
  const uint8_t blue[4] = {0, 0, 255, 255};
  std::memcpy(bitmap->pixels(), blue, 4);
  ZSmartPtr<ZGLOpenGLTexture> texture(new ZGLOpenGLTexture);
  texture->setStateManager(manager);
  ASSERT_EQ(texture->uploadBitmap(bitmap), kZResultOK);
  // The name as the first context gave it, to be looked for among the second context's names.
  GLuint dead = texture->textureName();

  // The context goes and another takes its place; its objects may reuse
  // the dead names.
  first.reset();
  wztest::EGLTestContext second(4, 4);
  ASSERT_TRUE(second.ok()) << second.error();
  // Tells the context object that the old objects are gone. From then on the texture's stamp no
  // longer counts as alive, and dropObject forgets the name without calling glDeleteTextures.
  glContext->noteContextLost();
  std::vector<GLuint> others;
  GLuint victim = 0;
  // Makes textures until one gets the dead name, at most 16 times. Each is bound once because
  // glIsTexture is true only for names that have been bound.
  for (int i = 0; i < 16 && victim == 0; ++i) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    others.push_back(name);
    if (name == dead) victim = name;
  }

  EXPECT_EQ(texture->recreate(), 0);
  // Had recreate deleted the old name, this unrelated texture would be gone. If the name was not
  // handed out again there is nothing to check here, but the upload is still tested below.
  if (victim != 0) EXPECT_TRUE(glIsTexture(victim)) << "a live object of the new context went";
  wztest::TextureShower shower;
  shower.fetch(texture->textureName());
  // The blue pixel can only come from the kept bitmap, as the new context started without this
  // texture.
  EXPECT_EQ(second.pixel(0, 0), rgba(0, 0, 255, 255));
  glDeleteTextures(static_cast<GLsizei>(others.size()), others.data());
}
