// OpenGL vertex buffers on a real context, drawn through the toolkit's
// vertex colour effect in the drawing order every drawable uses.
#include "gl/backends/opengl/ZGLOpenGLVertexBuffer.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "gl/backends/opengl/OpenGLDrawing_test.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/backends/opengl/ZGLOpenGLShadersCreator.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "support/gl/EGLTestContext.h"

using wztest::rgba;

namespace {

constexpr int kSize = 8;
constexpr int32_t kVertexColourEffect = 5;

// Position (3) and colour (4) per vertex.
ZGLVertexLayout colourLayout() {
  // The stride is in floats, 3 + 4. setupAttributes places positions before diffuse colours, so
  // the colour starts at value 3 of each vertex and appendVertex has to write in that order.
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  layout.stride = 7;
  layout.vertexCount = 3;
  layout.diffuseCount = 4;
  return layout;
}

void appendVertex(std::vector<float>& v, float x, float y, const float colour[4]) {
  v.insert(v.end(), {x, y, 0, colour[0], colour[1], colour[2], colour[3]});
}

// One EGL context serves the whole suite, while the state manager, shader repository and effect
// are set up again for each test. Tests build a mesh with quad, render it with draw and read
// pixels back from the shared context.
class ZGLOpenGLVertexBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_context = std::make_unique<wztest::EGLTestContext>(kSize, kSize);
  }
  static void TearDownTestSuite() { s_context.reset(); }

  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running without a context.
    ASSERT_TRUE(s_context->ok()) << s_context->error();
    ZGLOpenGLContext::create(glContext, ZGLContextParams());
    ZGLStateManager::createForBackend(manager, glContext);
    ASSERT_TRUE(manager);
    ZGLShaderRepo::create(repo);
    ZGLOpenGLShadersCreator creator;
    creator.registerEffects(repo);
    effect = repo->effectForId(kVertexColourEffect);
    ASSERT_TRUE(effect && effect->prepare(manager));
    s_context->bindTarget();
    // Without blending, the pixels read back are the interpolated vertex colours themselves,
    // whatever was in the target.
    glDisable(GL_BLEND);
    clear();
  }
  void clear() {
    // Alpha is cleared too, so a pixel that nothing drew on reads back as exactly 0.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // A model over the whole target in one colour: four corners with six
  // indices, or the six corners of the two triangles without indices.
  ZSmartPtr<ZGLModel> quad(const float colour[4], bool indexed) {
    std::vector<float> v;
    const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {1, 1}, {-1, 1}, {-1, -1}};
    const uint32_t indices[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
      // Corners 3 and 5 repeat corners 2 and 0. Skipping them leaves four vertices numbered 0 to
      // 3, which is the numbering the index list uses: 28 values instead of 42.
      if (indexed && (i == 3 || i == 5)) continue;
      appendVertex(v, corners[i][0], corners[i][1], colour);
    }
    ZSmartPtr<ZGLModel> model;
    ZGLModel::createWithVertices(model, v.data(), static_cast<int32_t>(v.size()),
                                 indexed ? indices : nullptr, indexed ? 6 : 0, false,
                                 colourLayout());
    EXPECT_TRUE(model->prepare(manager));
    return model;
  }

  // The drawing order of every drawable.
  void draw(ZGLVertexBuffer* buffer) {
    ZGLProgram* program = effect->program();
    program->use();
    // With the identity matrix the positions are already clip coordinates, so corners at -1 and 1
    // reach the edges of the target.
    effect->setMVPMatrix(ZGLMatrix4::makeIdentity());
    // Comes before setupAttributes because attribute state is stored in the vertex array that is
    // current at that moment.
    buffer->bind();
    buffer->setupAttributes(effect, 0);
    program->beginDraw();
    buffer->drawAll(kZGLPrimitiveTriangles);
    program->endDraw();
    program->unuse();
  }

  static std::unique_ptr<wztest::EGLTestContext> s_context;
  ZSmartPtr<ZGLOpenGLContext> glContext;
  ZSmartPtr<ZGLStateManager> manager;
  ZSmartPtr<ZGLShaderRepo> repo;
  ZGLEffect* effect = nullptr;
};

std::unique_ptr<wztest::EGLTestContext> ZGLOpenGLVertexBufferTest::s_context;

}  // namespace

TEST_F(ZGLOpenGLVertexBufferTest, DrawAllDrawsEveryVertexWithAndWithoutIndices) {
  const float red[4] = {1, 0, 0, 1};
  const float green[4] = {0, 1, 0, 1};
  struct Case {
    const char* name;
    const float* colour;
    bool indexed;
  } cases[] = {{"indexed", red, true}, {"unindexed", green, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the first case's red from being read in the second if its draw does nothing.
    clear();
    ZSmartPtr<ZGLModel> model = quad(c.colour, c.indexed);
    auto* buffer = zCast<ZGLOpenGLVertexBuffer>(model->vertexBuffer());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->indexBufferName() != 0, c.indexed);
    draw(buffer);
    uint32_t expected = rgba(c.colour[0] * 255, c.colour[1] * 255, 0, 255);
    EXPECT_EQ(s_context->pixel(0, 0), expected);
    EXPECT_EQ(s_context->pixel(kSize - 1, kSize - 1), expected);
    EXPECT_EQ(s_context->pixel(kSize - 1, 0), expected);
  }
}

TEST_F(ZGLOpenGLVertexBufferTest, UpdatesPatchTheBuffersAndReportWhatIsMissing) {
  const float red[4] = {1, 0, 0, 1};
  ZSmartPtr<ZGLModel> model = quad(red, true);
  ZGLVertexBuffer* buffer = model->vertexBuffer();
  // The first vertex's colour becomes blue, and the second triangle the
  // first one again: the upper-left half stays empty.
  const float blue[4] = {0, 0, 1, 1};
  // Values 3 to 6 are the colour of vertex 0; its position in values 0 to 2 is untouched.
  EXPECT_EQ(buffer->updateVertices(blue, 3, 4), 0);
  const uint32_t indices[3] = {0, 1, 2};
  // Replaces the last three indices, so the list becomes 0, 1, 2, 0, 1, 2 and vertex 3 is no
  // longer used.
  EXPECT_EQ(buffer->updateIndices(indices, 3, 3), 0);
  draw(buffer);
  uint32_t corner = s_context->pixel(0, 0);
  // The colour is interpolated, hence the limits instead of an exact value. The centre of pixel
  // (0, 0) lies 0.5 / 8 = 0.0625 of the way from blue vertex 0 to red vertex 2, giving blue near
  // 239 and red near 16.
  EXPECT_GT(corner >> 16 & 0xff, 200u) << std::hex << corner;
  EXPECT_LT(corner & 0xff, 40u) << std::hex << corner;
  EXPECT_EQ(s_context->pixel(0, kSize - 1), 0u);

  // The buffer holds 4 * 7 = 28 values, so only one is left from 27 on. Likewise four plus three
  // indices run past the six below.
  EXPECT_EQ(buffer->updateVertices(blue, 27, 4), kZResultInvalidArguments);
  EXPECT_EQ(buffer->updateIndices(indices, 4, 3), kZResultInvalidArguments);
  EXPECT_EQ(buffer->updateVertices(nullptr, 0, 4), kZResultInvalidArguments);

  // No vertex or index array: nothing to patch is a failure, not success.
  ZGLVertexLayout layout = colourLayout();
  ZSmartPtr<ZGLVertexBuffer> empty;
  ZGLVertexBuffer::create(empty, manager, &layout, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(zCast<ZGLOpenGLVertexBuffer>(empty.get()));
  // The range would be outside an empty buffer as well; kZResultFail shows that the missing buffer
  // is reported before the range is looked at.
  EXPECT_EQ(empty->updateVertices(blue, 0, 4), kZResultFail);
  EXPECT_EQ(empty->updateIndices(indices, 0, 3), kZResultFail);
  // The OpenGL class does not override suspend, so this answer comes from its base.
  EXPECT_EQ(empty->suspend(), kZResultNotImplemented);
}

TEST_F(ZGLOpenGLVertexBufferTest, ReloadTakesOnlyTheSameCountsAndDeletesTheOldBuffers) {
  const float red[4] = {1, 0, 0, 1};
  ZSmartPtr<ZGLModel> model = quad(red, true);
  auto* buffer = zCast<ZGLOpenGLVertexBuffer>(model->vertexBuffer());
  std::vector<float> values(model->values(), model->values() + model->valueCount());
  std::vector<uint32_t> indices(model->indices(), model->indices() + model->indexCount());
  // Each of the two calls gets one count wrong by one, so both comparisons in reload are exercised
  // separately.
  EXPECT_EQ(buffer->reload(values.data(), 27, indices.data(), 6), kZResultFail);
  EXPECT_EQ(buffer->reload(values.data(), 28, indices.data(), 5), kZResultFail);

  GLuint oldVertices = buffer->vertexBufferName();
  GLuint oldIndices = buffer->indexBufferName();
  // Visits values 3, 10, 17 and 24, the red component of each vertex, and moves the full intensity
  // to the green one after it.
  for (size_t i = 3; i < values.size(); i += 7) values[i] = 0, values[i + 1] = 1;  // green
  ASSERT_EQ(buffer->reload(values.data(), 28, indices.data(), 6), 0);
  // GL may hand a deleted name out again, so an equal name proves nothing and is accepted; a
  // different one requires the old buffer to be gone.
  EXPECT_TRUE(buffer->vertexBufferName() == oldVertices || !glIsBuffer(oldVertices));
  EXPECT_TRUE(buffer->indexBufferName() == oldIndices || !glIsBuffer(oldIndices));
  draw(buffer);
  EXPECT_EQ(s_context->pixel(3, 3), rgba(0, 255, 0, 255));

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> made;
  // Made from the name alone and not initialized: it owns no GL objects, so its destructor has
  // nothing to delete.
  registry->createImplementation(made, ZClassFactory::kCompareCharacters, "ZGLOpenGLVertexBuffer",
                                 0);
  EXPECT_TRUE(zCast<ZGLVertexBuffer>(made.get()));
}
