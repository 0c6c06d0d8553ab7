/*
 * Checks the OpenGL state manager from two sides on a live GL context. Most tests set state
 * through the manager, draw rectangles with QuadPainter and compare the bytes read back; the cache
 * tests count the GL calls that pass libepoxy's entry points. One context and one painter serve
 * the suite, so SetUp first puts GL's switches back by hand and then makes a new manager whose
 * cache knows nothing. From then on a cached switch must change through the manager, or a reset
 * must follow, since the cache cannot see other calls. The uniform-limit test swaps two of
 * libepoxy's function pointers for fakes and restores them before it checks the answers.
 */
#include "gl/backends/opengl/ZGLOpenGLStateManager.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZResult.h"
#include "gl/backends/opengl/MGLOpenGLRenderTarget.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/GLCallCounter.h"
#include "support/gl/RecordingStateManager.h"

namespace {

// Side of the square test target in pixels. Tests split it at kSize / 2, so columns 0 to 7 are the
// left half and 8 to 15 the right.
constexpr int kSize = 16;

using Rgba = std::array<int, 4>;

// Draws axis-aligned rectangles in clip space in one colour at one depth,
// with a program of the test's own: what the tests compare comes from GL's
// blending, depth and stencil stages, not from the code under test.
class QuadPainter {
 public:
  // Needs the GL context current, as the destructor does. A failed compile is not looked at
  // separately: it makes the link fail, which ok() reports.
  QuadPainter() {
    const char* vertexSource =
        "#version 150\n"
        "in vec2 position;\n"
        "uniform float depth;\n"
        "void main() { gl_Position = vec4(position, depth, 1.0); }\n";
    const char* fragmentSource =
        "#version 150\n"
        "uniform vec4 colour;\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = colour; }\n";
    m_program = glCreateProgram();
    GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    // Takes effect at the next link, so it must come before glLinkProgram; fill() relies on the
    // position being attribute 0.
    glBindAttribLocation(m_program, 0, "position");
    glLinkProgram(m_program);
    // The shaders stay attached, so GL only marks them here and frees them together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    m_ok = linked == GL_TRUE;
    m_colour = glGetUniformLocation(m_program, "colour");
    m_depth = glGetUniformLocation(m_program, "depth");
    glGenVertexArrays(1, &m_vertexArray);
    glGenBuffers(1, &m_buffer);
  }
  ~QuadPainter() {
    glDeleteBuffers(1, &m_buffer);
    glDeleteVertexArrays(1, &m_vertexArray);
    glDeleteProgram(m_program);
  }

  bool ok() const { return m_ok; }

  // Clip-space corners; colour as bytes.
  void fill(float left, float bottom, float right, float top, const Rgba& colour,
            float depth = 0.0f) {
    // Strip order: bottom left, bottom right, top left, top right. Going round the outline instead
    // would leave part of the rectangle undrawn.
    const float corners[] = {left, bottom, right, bottom, left, top, right, top};
    // Program, vertex array and buffer are bound on every call, so a fill does not depend on what
    // an earlier test left bound.
    glUseProgram(m_program);
    glUniform4f(m_colour, colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f,
                colour[3] / 255.0f);
    // The depth is a clip-space z with w 1. Under GL's default depth range -0.5 is stored as 0.25
    // and 0.5 as 0.75, so the smaller number is the nearer draw.
    glUniform1f(m_depth, depth);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // Covers all of clip space, so what limits the result is the viewport, the scissor rectangle and
  // the per-pixel tests.
  void fillAll(const Rgba& colour, float depth = 0.0f) {
    fill(-1.0f, -1.0f, 1.0f, 1.0f, colour, depth);
  }

 private:
  static GLuint compile(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
  }

  bool m_ok = false;
  GLuint m_program = 0;
  // GL ignores a uniform set at location -1, so a uniform that was not found makes a wrong
  // picture, not a GL error.
  GLint m_colour = -1;
  GLint m_depth = -1;
  GLuint m_vertexArray = 0;
  GLuint m_buffer = 0;
};

// Indexes tightly packed RGBA rows, bottom row first: x 3, y 2 at width 16 starts at byte (2 * 16
// + 3) * 4 = 140. The width must be that of the rectangle read, not of the target, and the
// position is not checked.
Rgba pixelAt(const std::vector<uint8_t>& pixels, int x, int y, int width = kSize) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// Equal within tolerance per channel (blending rounds to bytes).
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 0) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(actual[i] - expected[i]) > tolerance)
      return ::testing::AssertionFailure()
             << "(" << actual[0] << "," << actual[1] << "," << actual[2] << "," << actual[3]
             << ") is not (" << expected[0] << "," << expected[1] << "," << expected[2] << ","
             << expected[3] << ") within " << tolerance;
  }
  return ::testing::AssertionSuccess();
}

// A frame buffer of the test over a GL framebuffer the test made.
class TargetFrameBuffer : public RecordingFrameBuffer, public MGLOpenGLRenderTarget {
  Z_DECLARE_CLASS_WITH_INTERFACES(TargetFrameBuffer, RecordingFrameBuffer, MGLOpenGLRenderTarget)

 public:
  // Holds the GL name without owning it: the test that made the framebuffer deletes it. A name of
  // 0 stands for a frame buffer that has no GL object yet.
  TargetFrameBuffer(RecordingStateManager* recorder, GLuint name)
      : RecordingFrameBuffer(recorder, "target"), m_name(name) {}
  uint32_t glFrameBufferName() const override { return m_name; }

 private:
  GLuint m_name;
};

Z_CLASS_NAME_DEF(TargetFrameBuffer);

// One context for the suite (each costs a good part of a second); every test
// starts from GL's default state and a new manager made for backend 0.
class OpenGLStateManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_gl = new wztest::EGLTestContext(kSize, kSize);
    // The painter makes GL calls while it is constructed, so it exists only when the context does;
    // otherwise it stays null and SetUp fails on the context first.
    if (s_gl->ok()) s_painter = new QuadPainter;
  }
  static void TearDownTestSuite() {
    // Before the context, because the painter's destructor deletes GL objects and needs it.
    delete s_painter;
    s_painter = nullptr;
    delete s_gl;
    s_gl = nullptr;
  }

  void SetUp() override {
    // A fatal assertion leaves SetUp at once and the test body is skipped, so the null painter of
    // a failed context is not reached by the next line.
    ASSERT_TRUE(s_gl->ok()) << s_gl->error();
    ASSERT_TRUE(s_painter->ok());
    s_gl->bindTarget();
    // Raw GL calls, since the previous test's manager is gone and the new one knows nothing of
    // what was left on. They come before the manager is made, so its cache cannot disagree with
    // them.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    // The write mask also limits stencil clears, so a narrower mask left by another test would
    // leave old bits behind after a clear.
    glStencilMask(0xFF);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glClearStencil(0);
    glClearDepth(1.0);
    ZGLContextParams params;
    params.initDefaults();
    params.backend = kZGLBackendOpenGL;
    ZSmartPtr<ZGLContext> context;
    ZGLContext::create(context, params);
    ZGLStateManager::createForBackend(m_manager, context);
    ASSERT_TRUE(m_manager);
    // The viewport is unknown to the new cache, so this request reaches GL and undoes a smaller
    // viewport left by an earlier test.
    m_manager->setViewport(0, 0, kSize, kSize);
  }

  static std::vector<uint8_t> pixels() { return s_gl->readPixels(); }
  // Reads the whole target for one pixel; tests that look at several keep the result of pixels()
  // and use pixelAt.
  static Rgba pixel(int x, int y) { return pixelAt(pixels(), x, y); }

  static wztest::EGLTestContext* s_gl;
  static QuadPainter* s_painter;
  ZSmartPtr<ZGLStateManager> m_manager;
};

wztest::EGLTestContext* OpenGLStateManagerTest::s_gl = nullptr;
QuadPainter* OpenGLStateManagerTest::s_painter = nullptr;

// Channels of 0 and 255 become exactly 0.0 and 1.0 and come back as the same bytes, so these
// colours can be compared without tolerance.
const Rgba kRed = {255, 0, 0, 255};
const Rgba kGreen = {0, 255, 0, 255};
const Rgba kBlue = {0, 0, 255, 255};
const Rgba kWhite = {255, 255, 255, 255};

// Sets the clear colour whatever the flags are. Without kZGLClearColor the colour is stored in GL
// but no pixel takes it, which the tests use to show that a flag was left out.
void clearTo(ZGLStateManager* manager, const Rgba& colour, uint32_t flags = kZGLClearColor) {
  manager->setClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f,
                         colour[3] / 255.0f);
  manager->clear(flags);
}

TEST_F(OpenGLStateManagerTest, IsTheRegisteredManagerOfTheOpenGLBackend) {
  EXPECT_STREQ(m_manager->className(), "ZGLOpenGLStateManager");
  EXPECT_EQ(m_manager->backendIndex(), kZGLBackendOpenGL);
  EXPECT_TRUE(m_manager->isOperational());
  EXPECT_EQ(m_manager->beginFrame(true, nullptr), 0);
  clearTo(m_manager, kGreen);
  EXPECT_EQ(m_manager->endFrame(), 0);
  EXPECT_EQ(pixel(3, 3), kGreen);
}

TEST_F(OpenGLStateManagerTest, ClearsOnlyWhatTheFlagsName) {
  // Depth and stencil show through draws that test against them.
  m_manager->setClearStencil(1);
  // Clears the stencil to 1 and the depth to 1.0, the value SetUp gave GL. The equal test against
  // 1 then lets the red draw through everywhere.
  clearTo(m_manager, kWhite, kZGLClearColor | kZGLClearDepth | kZGLClearStencil);
  m_manager->setStencilTest(true);
  m_manager->setStencilFunction(5, 1, 0xFF);  // equal
  s_painter->fillAll(kRed);
  EXPECT_EQ(pixel(1, 1), kRed);

  m_manager->setClearStencil(0);
  clearTo(m_manager, kWhite, kZGLClearColor);  // the stencil keeps 1
  s_painter->fillAll(kGreen);
  EXPECT_EQ(pixel(1, 1), kGreen);
  // The clear colour is white again here, yet the pixel must still be green afterwards: only the
  // stencil was named, and the blue draw fails because 1 is not equal to 0.
  clearTo(m_manager, kWhite, kZGLClearStencil);  // now 0: draws fail
  s_painter->fillAll(kBlue);
  EXPECT_EQ(pixel(1, 1), kGreen);
  m_manager->setStencilTest(false);

  // The draws so far ran with the depth test off, and GL writes no depth then, so the buffer still
  // holds 1.0 from the first clear. Red at 0.25 passes and blue at 0.75 fails behind it.
  m_manager->setDepthTest(true);
  m_manager->setDepthWrite(true);
  s_painter->fillAll(kRed, -0.5f);
  s_painter->fillAll(kBlue, 0.5f);  // behind: fails
  EXPECT_EQ(pixel(1, 1), kRed);
  // Back to 1.0, so the same blue draw that failed before now passes. The colour stays as it was
  // until that draw.
  m_manager->clear(kZGLClearDepth);
  s_painter->fillAll(kBlue, 0.5f);
  EXPECT_EQ(pixel(1, 1), kBlue);

  // No flags: the green is set as clear colour but nothing is cleared, so the blue stays.
  clearTo(m_manager, kGreen, 0);
  EXPECT_EQ(pixel(1, 1), kBlue);
}

TEST_F(OpenGLStateManagerTest, ViewportAndScissorLimitDrawsAndClears) {
  clearTo(m_manager, kWhite);
  // Clip space is squeezed into the left eight columns: a full fill ends at column 7 and column 8
  // keeps the white.
  m_manager->setViewport(0, 0, kSize / 2, kSize);
  int32_t x = -1, y = -1, width = -1, height = -1;
  m_manager->getViewport(x, y, width, height);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the template list and the braces.
  EXPECT_EQ((std::array<int32_t, 4>{x, y, width, height}),
            (std::array<int32_t, 4>{0, 0, kSize / 2, kSize}));
  s_painter->fillAll(kGreen);
  std::vector<uint8_t> all = pixels();
  EXPECT_EQ(pixelAt(all, kSize / 2 - 1, 5), kGreen);
  EXPECT_EQ(pixelAt(all, kSize / 2, 5), kWhite);

  m_manager->setViewport(0, 0, kSize, kSize);
  m_manager->setScissorTest(true);
  // Origin and size: columns 4 to 6 and rows 2 to 6, which is why the check below stops before 7
  // on both axes.
  m_manager->setScissorRect(ZIntRect{{4, 2}, {3, 5}});
  // Clears obey the scissor rectangle too. Blue anywhere outside it would show a clear that
  // ignored the test; inside, the red draw covers it.
  clearTo(m_manager, kBlue);
  s_painter->fillAll(kRed, 0.0f);  // the scissor limits draws as well
  all = pixels();
  for (int py = 0; py < kSize; ++py)
    for (int px = 0; px < kSize; ++px) {
      const bool inside = px >= 4 && px < 7 && py >= 2 && py < 7;
      const Rgba expected = inside ? kRed : (px < kSize / 2 ? kGreen : kWhite);
      ASSERT_EQ(pixelAt(all, px, py), expected) << px << "," << py;
    }
  m_manager->setScissorTest(false);
  // Reaches the far corner again only if turning the scissor test off got through to GL.
  clearTo(m_manager, kBlue);
  EXPECT_EQ(pixel(kSize - 1, kSize - 1), kBlue);
}

TEST_F(OpenGLStateManagerTest, BlendModesCombineAsDocumented) {
  const Rgba source = {200, 100, 50, 128};
  const Rgba destination = {40, 80, 120, 160};
  // Factors as functions of the source and destination (0 to 1).
  enum Factor { kZero, kOne, kSrcA, kOneMinusSrcA, kDstA };
  struct Case {
    int32_t mode;
    Factor sourceColor, destinationColor, sourceAlpha, destinationAlpha;
  };
  // The order matters as well as the rows: after blending was switched off the last row asks for
  // alpha again, so it fails if the manager does not enable blending anew.
  const Case cases[] = {
      {kZGLBlendAlpha, kSrcA, kOneMinusSrcA, kSrcA, kOneMinusSrcA},
      {kZGLBlendPremultiplied, kOne, kOneMinusSrcA, kOne, kOneMinusSrcA},
      {kZGLBlendCopy, kOne, kZero, kOne, kZero},
      // Custom: source colour × destination alpha + destination × (1 − source
      // alpha); alpha: source alone.
      {kZGLBlendCustom, kDstA, kOneMinusSrcA, kOne, kZero},
      {kZGLBlendOff, kOne, kZero, kOne, kZero},
      {kZGLBlendAlpha, kSrcA, kOneMinusSrcA, kSrcA, kOneMinusSrcA},
  };
  const double sa = source[3] / 255.0, da = destination[3] / 255.0;
  // Turns a factor name into its number for this source and destination. With alphas 128 and 160,
  // kSrcA is about 0.502, kOneMinusSrcA about 0.498 and kDstA about 0.627.
  auto value = [&](Factor f) {
    switch (f) {
      case kZero:
        return 0.0;
      case kOne:
        return 1.0;
      case kSrcA:
        return sa;
      case kOneMinusSrcA:
        return 1.0 - sa;
      case kDstA:
        return da;
    }
    return 0.0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // GL's clears are not blended, so the destination is exact even while the previous row's mode
    // is still on.
    clearTo(m_manager, destination);
    m_manager->setBlendMode(c.mode);
    EXPECT_EQ(m_manager->blendMode(), c.mode);
    // The factors must follow the mode, because the manager ignores them while another mode is
    // set.
    if (c.mode == kZGLBlendCustom)
      m_manager->setBlendFactors(kZGLBlendFactorDestinationAlpha,
                                 kZGLBlendFactorOneMinusSourceAlpha, kZGLBlendFactorOne,
                                 kZGLBlendFactorZero);
    s_painter->fillAll(source);
    Rgba expected;
    for (int i = 0; i < 4; ++i) {
      const bool alpha = i == 3;
      const double s = source[i] / 255.0, d = destination[i] / 255.0;
      // Red in alpha mode: 200 * 0.502 + 40 * 0.498 is about 120. In the custom row it is 200 *
      // 0.627 + 40 * 0.498, about 145, and the alpha stays 128 because its factors are one and
      // zero.
      const double out = s * value(alpha ? c.sourceAlpha : c.sourceColor) +
                         d * value(alpha ? c.destinationAlpha : c.destinationColor);
      expected[i] = static_cast<int>(std::lround(std::min(1.0, out) * 255.0));
    }
    EXPECT_TRUE(near(pixel(2, 2), expected, 1));
  }
}

TEST_F(OpenGLStateManagerTest, BlendFactorsCountOnlyInTheCustomMode) {
  m_manager->setBlendMode(kZGLBlendAlpha);
  m_manager->setBlendFactors(kZGLBlendFactorOne, kZGLBlendFactorOne, kZGLBlendFactorOne,
                             kZGLBlendFactorOne);
  // Filled with -1 so that the zeros expected below must have been written by the getter. They are
  // the reset values: the factors given in alpha mode were not even stored.
  int32_t factors[4] = {-1, -1, -1, -1};
  m_manager->getBlendFactors(factors[0], factors[1], factors[2], factors[3]);
  EXPECT_EQ((std::array<int32_t, 4>{factors[0], factors[1], factors[2], factors[3]}),
            (std::array<int32_t, 4>{0, 0, 0, 0}));

  // Factors set in the custom mode come back when it is chosen again.
  m_manager->setBlendMode(kZGLBlendCustom);
  m_manager->setBlendFactors(kZGLBlendFactorOne, kZGLBlendFactorOne, kZGLBlendFactorOne,
                             kZGLBlendFactorOne);
  m_manager->setBlendMode(kZGLBlendAlpha);
  m_manager->setBlendMode(kZGLBlendCustom);
  // Source and destination are the same colour on purpose. An alpha mix of equal colours gives 100
  // again, while one plus one gives 200, so the pixel tells whether the custom factors are back.
  const Rgba half = {100, 50, 20, 60};
  clearTo(m_manager, half);
  s_painter->fillAll(half);
  EXPECT_TRUE(near(pixel(0, 0), {200, 100, 40, 120}, 1));
}

TEST_F(OpenGLStateManagerTest, StencilFunctionsAndOperations) {
  // The stencil starts at 0 everywhere, the clear value from SetUp, so the first fill leaves 1 in
  // the left half and 0 in the right.
  clearTo(m_manager, kWhite, kZGLClearColor | kZGLClearStencil);
  m_manager->setStencilTest(true);
  m_manager->setStencilMask(0xFF);
  m_manager->setStencilFunction(7, 1, 0xFF);    // always
  m_manager->setStencilOperations(0, 0, 2);     // replace where drawn
  s_painter->fill(-1.0f, -1.0f, 0.0f, 1.0f, kWhite);  // left half: 1

  // Operation 0 keeps the stencil. The two draws that follow must not change it, or the second
  // would no longer find the halves the first one tested.
  m_manager->setStencilOperations(0, 0, 0);
  m_manager->setStencilFunction(5, 1, 0xFF);  // equal
  s_painter->fillAll(kRed);
  m_manager->setStencilFunction(6, 1, 0xFF);  // not equal
  s_painter->fillAll(kBlue);
  std::vector<uint8_t> all = pixels();
  EXPECT_EQ(pixelAt(all, 0, 0), kRed);
  EXPECT_EQ(pixelAt(all, kSize - 1, 0), kBlue);

  m_manager->setStencilFunction(7, 0, 0xFF);
  // The fill passes everywhere, so it also paints both halves white, which is the colour the right
  // half must still show further down.
  m_manager->setStencilOperations(0, 0, 3);  // increment: 2 left, 1 right
  s_painter->fillAll(kWhite);
  m_manager->setStencilOperations(0, 0, 0);
  // The reference stands on the left of the comparison: 1 > 2 fails on the left and 1 > 1 on the
  // right, so no red appears.
  m_manager->setStencilFunction(3, 1, 0xFF);  // 1 > stencil: none
  s_painter->fillAll(kRed);
  m_manager->setStencilFunction(1, 1, 0xFF);  // 1 < stencil: left
  s_painter->fillAll(kGreen);
  // An unknown comparison changes nothing: still "less".
  m_manager->setStencilFunction(8, 0, 0xFF);
  // Aimed at the right half, where 1 < 1 fails. Had the call with 8 changed only the reference to
  // 0, then 0 < 1 would pass and the half would turn blue.
  s_painter->fill(0.0f, -1.0f, 1.0f, 1.0f, kBlue);
  all = pixels();
  EXPECT_EQ(pixelAt(all, 0, 0), kGreen);
  EXPECT_EQ(pixelAt(all, kSize - 1, 0), kWhite);

  m_manager->setStencilOperations(0, 0, 7);  // invert: 0xFD left, 0xFE right
  m_manager->setStencilFunction(7, 0, 0xFF);
  s_painter->fillAll(kWhite);
  m_manager->setStencilOperations(0, 0, 0);
  // Only the right half holds 0xFE (1 with its bits inverted); the left holds 0xFD, from 2, and
  // stays white.
  m_manager->setStencilFunction(5, 0xFE, 0xFF);
  s_painter->fillAll(kRed);
  all = pixels();
  EXPECT_EQ(pixelAt(all, 0, 0), kWhite);
  EXPECT_EQ(pixelAt(all, kSize - 1, 0), kRed);
  m_manager->setStencilTest(false);
}

TEST_F(OpenGLStateManagerTest, DepthTestKeepsTheNearerDraw) {
  clearTo(m_manager, kWhite, kZGLClearColor | kZGLClearDepth);
  m_manager->setDepthTest(true);
  m_manager->setDepthWrite(true);
  EXPECT_TRUE(m_manager->isDepthTestEnabled());
  EXPECT_TRUE(m_manager->isDepthWriteEnabled());
  // Green stores depth 0.25, and red at 0.75 then fails GL's default "less" comparison.
  s_painter->fillAll(kGreen, -0.5f);
  s_painter->fillAll(kRed, 0.5f);
  EXPECT_EQ(pixel(5, 5), kGreen);
  m_manager->setDepthTest(false);
  // The same red draw as before, still the farther one: with the test off, depth no longer decides
  // and the later draw wins.
  s_painter->fillAll(kRed, 0.5f);
  EXPECT_EQ(pixel(5, 5), kRed);
}

// GL starts with depth writes on while the reset cache says off: turning
// them off right after a reset must still reach GL.
TEST_F(OpenGLStateManagerTest, DepthWritesOffAfterResetReachGL) {
  // Made behind the manager's back, which is allowed here only because the reset follows and marks
  // every cached switch unknown.
  glDepthMask(GL_TRUE);
  m_manager->reset();
  // The clear has to come before depth writes are turned off: GL's depth mask blocks depth clears
  // too, and an old value could decide the draws below.
  clearTo(m_manager, kWhite, kZGLClearColor | kZGLClearDepth);
  m_manager->setDepthTest(true);
  m_manager->setDepthWrite(false);
  EXPECT_FALSE(m_manager->isDepthWriteEnabled());
  s_painter->fillAll(kGreen, -0.5f);
  s_painter->fillAll(kRed, 0.5f);  // passes: the nearer draw wrote no depth
  EXPECT_EQ(pixel(5, 5), kRed);
}

TEST_F(OpenGLStateManagerTest, ReadsPixelsBottomRowFirst) {
  clearTo(m_manager, kRed);
  m_manager->setScissorTest(true);
  // Columns 3 and 4, rows 4 to 6. In the rectangle read below, one red row lies under the blue and
  // two above it, so rows returned top first would not match.
  m_manager->setScissorRect(ZIntRect{{3, 4}, {2, 3}});
  clearTo(m_manager, kBlue);
  m_manager->setScissorTest(false);
  constexpr int kX = 2, kY = 3, kWidth = 5, kHeight = 6;
  // 0x55 occurs in neither colour, so a byte that readPixels did not write shows up as a mismatch.
  std::vector<uint8_t> read(kWidth * kHeight * 4, 0x55);
  m_manager->readPixels(kX, kY, kWidth, kHeight, read.data());
  for (int row = 0; row < kHeight; ++row)
    for (int column = 0; column < kWidth; ++column) {
      const int px = kX + column, py = kY + row;
      const bool blue = px >= 3 && px < 5 && py >= 4 && py < 7;
      // Position within the read rectangle, hence its own width: target pixel 3, 4 is column 1,
      // row 1 here.
      ASSERT_EQ(pixelAt(read, column, row, kWidth), blue ? kBlue : kRed) << px << "," << py;
    }
  // Nothing is written for an empty rectangle.
  std::vector<uint8_t> untouched(4, 0x55);
  m_manager->readPixels(0, 0, 0, 1, untouched.data());
  // Must return without writing through the null pointer.
  m_manager->readPixels(0, 0, 1, 1, nullptr);
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0x55));
}

TEST_F(OpenGLStateManagerTest, LimitsArePlausibleAndUniformsCountVectors) {
  EXPECT_GE(m_manager->maxTextureSize(), 1024);
  int32_t width = 0, height = 0;
  m_manager->maxViewportSize(width, height);
  EXPECT_GE(width, 1024);
  EXPECT_GE(height, 1024);
  GLint vertexComponents = 0, fragmentComponents = 0;
  glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &vertexComponents);
  glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, &fragmentComponents);
  // A driver answer of 0 would let the comparison below pass as 0 equals 0.
  ASSERT_GT(vertexComponents, 0);
  EXPECT_EQ(m_manager->maxVertexUniformVectors(), vertexComponents / 4);
  EXPECT_EQ(m_manager->maxFragmentUniformVectors(), fragmentComponents / 4);
  EXPECT_TRUE(m_manager->supportsFeature(0));
  EXPECT_FALSE(m_manager->supportsFeature(1));
}

TEST_F(OpenGLStateManagerTest, RectProjectionMapsTheRectOntoClipSpace) {
  ZGLMatrix4 projection;
  // Origin and size, so the far corner is 110, 70 and the centre 60, 45. Along x the mapping is 2
  // * (x - 10) / 100 - 1, which gives 0 for 60.
  m_manager->makeRectProjection(projection, ZRect{{10, 20}, {100, 50}});
  auto apply = [&](float x, float y, float z) {
    // Column-major: m[12] to m[14] hold the translation, and each row of the product takes every
    // fourth element.
    const float* m = projection.m;
    return std::array<float, 4>{m[0] * x + m[4] * y + m[8] * z + m[12],
                                m[1] * x + m[5] * y + m[9] * z + m[13],
                                m[2] * x + m[6] * y + m[10] * z + m[14],
                                m[3] * x + m[7] * y + m[11] * z + m[15]};
  };
  struct Case {
    float x, y, z;
    std::array<float, 4> clip;
  };
  const Case cases[] = {
      {10, 20, 0, {-1, -1, 0, 1}},
      {110, 70, 0, {1, 1, 0, 1}},
      {60, 45, 0, {0, 0, 0, 1}},
      {10, 70, 1, {-1, 1, -1, 1}},  // depth planes -1 and 1
  };
  for (const Case& c : cases) {
    const std::array<float, 4> clip = apply(c.x, c.y, c.z);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(clip[i], c.clip[i], 1e-5) << c.x << "," << c.y;
  }
  ZGLMatrix4 view;
  // Spoils an element that must end up 0, so the identity below cannot come merely from what the
  // matrix held before.
  view.m[3] = 7;
  m_manager->makeViewMatrix(view);
  // The diagonal is elements 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(view.m[i], i % 5 == 0 ? 1.0f : 0.0f);
}

TEST_F(OpenGLStateManagerTest, FrameBuffersDrawAndUnbindToTheHostTarget) {
  GLuint names[2] = {0, 0};
  GLuint colours[2] = {0, 0};
  glGenFramebuffers(2, names);
  glGenRenderbuffers(2, colours);
  for (int i = 0; i < 2; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, colours[i]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, names[i]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colours[i]);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // The host's own target has to be bound before the first setFrameBuffer, because the manager
  // saves the bindings it finds then and goes back to them later.
  s_gl->bindTarget();
  clearTo(m_manager, kWhite);

  ZSmartPtr<RecordingStateManager> recorder;
  RecordingStateManager::create(recorder);
  ZSmartPtr<TargetFrameBuffer> first(new TargetFrameBuffer(recorder, names[0]));
  ZSmartPtr<TargetFrameBuffer> second(new TargetFrameBuffer(recorder, names[1]));
  auto bound = [] {
    GLint name = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return static_cast<GLuint>(name);
  };
  // The target is still bound from here when the second one is set. The manager must not save
  // again at that point, or clearing the frame buffer would lead back to this one and not to the
  // host's.
  EXPECT_EQ(m_manager->setFrameBuffer(first), 0);
  EXPECT_EQ(bound(), names[0]);
  clearTo(m_manager, kRed);
  EXPECT_EQ(m_manager->setFrameBuffer(second), 0);
  EXPECT_EQ(bound(), names[1]);
  EXPECT_EQ(m_manager->setFrameBuffer(nullptr), 0);
  EXPECT_EQ(bound(), s_gl->frameBuffer());
  EXPECT_EQ(pixel(0, 0), kWhite);
  // Only the read binding moves, so glReadPixels takes its pixel from the first target and shows
  // that the red clear landed there and not in the host's.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, names[0]);
  Rgba drawn = {0, 0, 0, 0};
  std::vector<uint8_t> one(4);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, one.data());
  drawn = pixelAt(one, 0, 0, 1);
  EXPECT_EQ(drawn, kRed);
  s_gl->bindTarget();

  // Only OpenGL frame buffers with a GL object can be bound.
  ZSmartPtr<ZGLFrameBuffer> foreign;
  // A frame buffer made by the recorder does not implement MGLOpenGLRenderTarget, unlike
  // TargetFrameBuffer, so the manager has no GL name to ask it for.
  recorder->createFrameBuffer(foreign);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(m_manager->setFrameBuffer(foreign), kZResultInvalidArguments);
  m_manager->setFrameBuffer(nullptr);
  // A render target by type, but its name is 0, which gives a different error from the foreign
  // one.
  ZSmartPtr<TargetFrameBuffer> empty(new TargetFrameBuffer(recorder, 0));
  EXPECT_EQ(m_manager->setFrameBuffer(empty), kZResultNotReady);
  m_manager->setFrameBuffer(nullptr);
  EXPECT_EQ(bound(), s_gl->frameBuffer());

  // Done after the host target is bound again. TargetFrameBuffer keeps only the names, so freeing
  // the GL objects is the test's task.
  glDeleteFramebuffers(2, names);
  glDeleteRenderbuffers(2, colours);
}

// The cache, counted at libepoxy's entry points: a switch set twice reaches
// GL once, a change reaches it again, and after a reset the next request
// reaches GL even when it asks for the reset value.
TEST_F(OpenGLStateManagerTest, CacheMakesOneCallPerRealChange) {
  wztest::GLCallCounter counter;
  ASSERT_TRUE(counter.ok());
  struct Case {
    const char* name;
    // Sets the first (0) or the second (1) value.
    void (*set)(ZGLStateManager* manager, int value);
    size_t firstCalls, changeCalls, afterResetCalls;
  };
  // Calls expected for the first value, for the change to the second, and for the second again
  // after a reset. For the depth test the running total goes 1, 1, 2, 2, 3. Custom blending needs
  // an enable and a function call, but switching off needs just the disable, hence 2, 1, 1.
  const Case cases[] = {
      {"depth test", [](ZGLStateManager* m, int v) { m->setDepthTest(v == 0); }, 1, 1, 1},
      {"depth write", [](ZGLStateManager* m, int v) { m->setDepthWrite(v != 0); }, 1, 1, 1},
      {"viewport", [](ZGLStateManager* m, int v) { m->setViewport(v, 0, 8, 8); }, 1, 1, 1},
      {"line width", [](ZGLStateManager* m, int v) { m->setLineWidth(v ? 0.5f : 1.0f); }, 1, 1,
       1},
      // Enable and function, then only the function: blending is on.
      {"blend mode",
       [](ZGLStateManager* m, int v) {
         m->setBlendMode(v ? kZGLBlendPremultiplied : kZGLBlendAlpha);
       },
       2, 1, 2},
      {"custom blend",
       [](ZGLStateManager* m, int v) { m->setBlendMode(v ? kZGLBlendOff : kZGLBlendCustom); }, 2,
       1, 1},
      {"culling", [](ZGLStateManager* m, int v) { m->setCulling(v != 0); }, 1, 1, 1},
      {"front face", [](ZGLStateManager* m, int v) { m->setFrontFace(v); }, 1, 1, 1},
      {"polygon offset", [](ZGLStateManager* m, int v) { m->setPolygonOffset(v != 0); }, 2, 2,
       2},
      {"scissor test", [](ZGLStateManager* m, int v) { m->setScissorTest(v == 0); }, 1, 1, 1},
      {"stencil test", [](ZGLStateManager* m, int v) { m->setStencilTest(v != 0); }, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_manager->reset();
    // Cleared after the reset, so the counts of one case do not run into the next.
    counter.clear();
    c.set(m_manager, 0);
    EXPECT_EQ(counter.total(), c.firstCalls);
    c.set(m_manager, 0);
    EXPECT_EQ(counter.total(), c.firstCalls);
    c.set(m_manager, 1);
    EXPECT_EQ(counter.total(), c.firstCalls + c.changeCalls);
    c.set(m_manager, 1);
    EXPECT_EQ(counter.total(), c.firstCalls + c.changeCalls);
    // The count goes on across this reset, so the total below also fails if reset itself makes a
    // GL call.
    m_manager->reset();
    c.set(m_manager, 1);
    EXPECT_EQ(counter.total(), c.firstCalls + c.changeCalls + c.afterResetCalls);
  }
}

TEST_F(OpenGLStateManagerTest, PerSpriteStateCostsOneCallPerChange) {
  wztest::GLCallCounter counter;
  ASSERT_TRUE(counter.ok());
  m_manager->reset();
  // 100 sprites; the blend mode changes every tenth.
  auto frame = [&] {
    counter.clear();
    for (int i = 0; i < 100; ++i) {
      // Sprites 0 to 9 use alpha, 10 to 19 premultiplied, and so on: nine changes within a frame.
      // The last group is premultiplied, so the next frame begins with one more.
      m_manager->setBlendMode((i / 10) % 2 ? kZGLBlendPremultiplied : kZGLBlendAlpha);
      m_manager->setDepthTest(false);
      m_manager->setViewport(0, 0, kSize, kSize);
      m_manager->setScissorTest(false);
    }
    return counter.total();
  };
  // The first frame after the reset: four switches (the blend mode with its
  // enable), then nine changes of blend mode.
  EXPECT_EQ(frame(), 5u + 9u);
  // Every later frame: ten changes, from the last sprite's mode on.
  EXPECT_EQ(frame(), 10u);
  // The frame clears the counter when it starts, so this covers the second frame alone: all ten of
  // its calls are blend functions, with no further enable.
  EXPECT_EQ(counter.count("glBlendFunc"), 10u);
}

TEST_F(OpenGLStateManagerTest, CallsOnlyWhereThereIsSomethingToDo) {
  wztest::GLCallCounter counter;
  ASSERT_TRUE(counter.ok());
  m_manager->clear(0);
  EXPECT_EQ(counter.total(), 0u);
  m_manager->clear(kZGLClearColor | kZGLClearDepth | kZGLClearStencil);
  // The list holds the calls by name: three flags must go out as one glClear.
  EXPECT_EQ(counter.calls(), std::vector<std::string>{"glClear"});

  counter.clear();
  EXPECT_FALSE(m_manager->supportsFeature(1));
  EXPECT_EQ(counter.total(), 0u);
  // Asked twice and read from GL once: the manager is new for this test, so the first question has
  // to reach GL and the second is answered from what it remembered.
  m_manager->supportsFeature(0);
  m_manager->supportsFeature(0);
  EXPECT_EQ(counter.count("glGetIntegerv"), 1u);

  counter.clear();
  m_manager->setBlendMode(kZGLBlendAlpha);
  // Drops the calls that turned blending on, so what is counted from here is the work of the
  // factor and custom-mode requests.
  counter.clear();
  m_manager->setBlendFactors(kZGLBlendFactorOne, kZGLBlendFactorOne, kZGLBlendFactorOne,
                             kZGLBlendFactorOne);
  EXPECT_EQ(counter.total(), 0u);
  m_manager->setBlendMode(kZGLBlendCustom);
  // A repeat that must cost nothing. One glBlendFuncSeparate comes from entering the custom mode
  // and one from the new factors, which makes the two expected.
  m_manager->setBlendMode(kZGLBlendCustom);
  m_manager->setBlendFactors(kZGLBlendFactorOne, kZGLBlendFactorZero, kZGLBlendFactorOne,
                             kZGLBlendFactorZero);
  EXPECT_EQ(counter.count("glEnable"), 0u);  // on since the alpha mode
  EXPECT_EQ(counter.count("glBlendFuncSeparate"), 2u);
}

// What the driver reports, for the uniform limits.
struct FakeDriver {
  const char* vendor;
  const char* renderer;
  const char* version;
  GLint vertexComponents, fragmentComponents;
  // GL 4.1 and later only.
  GLint vertexVectors, fragmentVectors;
};

// The fakes have the signatures of GL functions and take no context argument, so the driver
// reaches them through this pointer. They use it unchecked: it must be set before either is
// called.
const FakeDriver* gFakeDriver = nullptr;

// Names other than the three known ones get an empty text, not null.
const GLubyte* fakeGetString(GLenum name) {
  const char* text = name == GL_VENDOR     ? gFakeDriver->vendor
                     : name == GL_RENDERER ? gFakeDriver->renderer
                     : name == GL_VERSION  ? gFakeDriver->version
                                           : "";
  return reinterpret_cast<const GLubyte*>(text);
}

// Writes a value for every name, so the caller's variable does not stay uninitialised when it asks
// for something the table does not cover.
void fakeGetIntegerv(GLenum name, GLint* data) {
  switch (name) {
    case GL_MAX_VERTEX_UNIFORM_COMPONENTS:
      *data = gFakeDriver->vertexComponents;
      return;
    case GL_MAX_FRAGMENT_UNIFORM_COMPONENTS:
      *data = gFakeDriver->fragmentComponents;
      return;
    case GL_MAX_VERTEX_UNIFORM_VECTORS:
      *data = gFakeDriver->vertexVectors;
      return;
    case GL_MAX_FRAGMENT_UNIFORM_VECTORS:
      *data = gFakeDriver->fragmentVectors;
      return;
    default:
      *data = 0;
  }
}

// GL reports uniform components; a limit in vectors is a quarter of that,
// whoever made the driver (a vendor test by letters matched "Corporation"
// and "Compatibility" and left everything else four times too high).
TEST_F(OpenGLStateManagerTest, UniformVectorsDoNotDependOnTheVendor) {
  const FakeDriver drivers[] = {
      {"ATI Technologies Inc.", "ATI Radeon HD 5770 OpenGL Engine", "2.1 ATI-1.68.20", 1024,
       1024, 0, 0},
      {"Intel Corporation", "Intel(R) HD Graphics 4000", "4.0.0 - Build 10.18.10.4358", 4096,
       4096, 0, 0},
      {"VMware, Inc.", "llvmpipe (LLVM 15.0.6, 256 bits)", "3.3 (Core Profile) Mesa 22.3.6",
       16384, 16384, 0, 0},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", 16384,
       16384, 4096, 4096},
      {"X.Org", "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)",
       "4.6 (Compatibility Profile) Mesa 22.3.6", 16384, 16384, 4096, 4096},
      {"NVIDIA Corporation", "NVIDIA GeForce GTX 1060/PCIe/SSE2", "4.6.0 NVIDIA 525.125.06",
       4096, 4096, 1024, 1024},
  };
  // With libepoxy a call to glGetString goes through the pointer epoxy_glGetString, so replacing
  // the pointer redirects the manager's calls without touching its code.
  auto* savedGetString = epoxy_glGetString;
  auto* savedGetIntegerv = epoxy_glGetIntegerv;
  epoxy_glGetString = &fakeGetString;
  epoxy_glGetIntegerv = &fakeGetIntegerv;
  struct Expected {
    int32_t vertex, fragment;
  };
  std::vector<Expected> answers;
  // One manager serves all the drivers because it reads these limits from GL on every call. The
  // answers are only collected here: a fatal assertion would leave the test with the fakes still
  // installed and gFakeDriver pointing into a local array.
  for (const FakeDriver& driver : drivers) {
    gFakeDriver = &driver;
    answers.push_back({m_manager->maxVertexUniformVectors(),
                       m_manager->maxFragmentUniformVectors()});
  }
  // The pointers go back before gFakeDriver is cleared, since the fakes would otherwise read
  // through null.
  epoxy_glGetString = savedGetString;
  epoxy_glGetIntegerv = savedGetIntegerv;
  gFakeDriver = nullptr;
  for (size_t i = 0; i < std::size(drivers); ++i) {
    SCOPED_TRACE(drivers[i].vendor);
    // The quarter is right for both sources of the answer: 1024 components give 256 without vector
    // limits, and where the driver has them, 16384 / 4 equals the 4096 it reports.
    EXPECT_EQ(answers[i].vertex, drivers[i].vertexComponents / 4);
    EXPECT_EQ(answers[i].fragment, drivers[i].fragmentComponents / 4);
  }
}

}  // namespace
