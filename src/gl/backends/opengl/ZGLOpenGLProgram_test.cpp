// OpenGL programs on a real context: the toolkit's legacy GLSL texts build
// under the prelude and draw; failures are logged and reported.
#include "gl/backends/opengl/ZGLOpenGLProgram.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/backends/opengl/OpenGLDrawing_test.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/backends/opengl/ZGLOpenGLTexture.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/RecordingStateManager.h"

using wztest::rgba;

namespace {

// Small enough that the far corner pixel is (7, 7).
constexpr int kTargetSize = 8;

// The returned smart pointer keeps the string alive until the end of the calling expression, which
// covers a whole createFromSources call.
ZSmartPtr<ZString> text(const char* s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, s);
  return out;
}

// The filling and texturing effects' texts, as the toolkit writes them.
const char kFillVertex[] =
    "precision highp float;\n"
    "uniform mat4 u_mvpMatrix;\n"
    "attribute highp vec3 a_vertex;\n"
    "void main() { gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0); }\n";
const char kFillFragment[] =
    "precision mediump float;\n"
    "precision lowp int;\n"
    "uniform lowp vec4 u_color;\n"
    "void main() { gl_FragColor = u_color; }\n";
// Mixes both spellings on purpose: the position has only its "_0" name and the texture coordinate
// only its bare one, so a single build covers both lookups for set 0.
const char kTextureVertex[] =
    "precision highp float;\n"
    "uniform mat4 u_mvpMatrix;\n"
    "attribute highp vec3 a_vertex_0;\n"
    "attribute highp vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texCoord;\n"
    "  gl_Position = u_mvpMatrix * vec4(a_vertex_0, 1.0);\n"
    "}\n";
// Scales alpha alone, so the colour channels of the sampled texel should reach the target
// unchanged.
const char kTextureFragment[] =
    "precision mediump float;\n"
    "uniform sampler2D u_map_0;\n"
    "uniform float u_alpha;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  vec4 color = texture2D(u_map_0, v_texCoord);\n"
    "  color.a *= u_alpha;\n"
    "  gl_FragColor = color;\n"
    "}\n";

// Leaves the quad's corners as clip coordinates, so they span the target exactly.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The EGL context is made once for the suite, while the manager and its OpenGL context object are
// new for each test. GL state a test changes therefore carries over to the next one unless it is
// put back.
class ZGLOpenGLProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_context = std::make_unique<wztest::EGLTestContext>(kTargetSize, kTargetSize);
  }
  static void TearDownTestSuite() { s_context.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_context->ok()) << s_context->error();
    RecordingStateManager::create(manager);
    ZGLOpenGLContext::create(glContext, ZGLContextParams());
    // Needed before a program is built, because the program's stamp asks its manager's context for
    // the current generation.
    manager->setContext(glContext);
    s_context->bindTarget();
    // Starts from transparent black, so that the pixels read later can only come from the test's
    // own drawing.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Core profiles draw only with a vertex array object bound.
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    // A quad over the whole target: x, y, z, u, v per corner.
    const float corners[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    // Four corners of five floats each, in triangle strip order: bottom left, bottom right, top
    // left, top right. The buffer stays bound because bindAttribute points into whatever array
    // buffer is bound.
    glGenBuffers(1, &m_quad);
    glBindBuffer(GL_ARRAY_BUFFER, m_quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  }
  // The test body's programs are locals and have been destroyed by now, while the suite's context
  // still exists.
  void TearDown() override {
    glDeleteBuffers(1, &m_quad);
    glDeleteVertexArrays(1, &m_vertexArray);
  }

  // The manager is set first, so that the build is stamped with its context's generation. A
  // mismatch is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  ZSmartPtr<ZGLOpenGLProgram> build(const char* vertex, const char* fragment,
                                    int32_t expected = kZResultOK) {
    ZSmartPtr<ZGLOpenGLProgram> program(new ZGLOpenGLProgram);
    program->setStateManager(manager);
    EXPECT_EQ(program->createFromSources(text(vertex), text(fragment)), expected);
    return program;
  }
  // Position takes floats 0 to 2 of each corner and the texture coordinate floats 3 and 4, hence
  // byte offset 12. A program without a texture coordinate ignores the second call, so the fill
  // program can use this too. The caller must have called use().
  void drawQuad(ZGLOpenGLProgram* program) {
    program->bindAttribute(kZGLAttributePosition, 0, 3, 5, 0);
    program->bindAttribute(kZGLAttributeTexCoord, 0, 2, 5, 12);
    program->beginDraw();
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program->endDraw();
  }

  static std::unique_ptr<wztest::EGLTestContext> s_context;
  ZSmartPtr<RecordingStateManager> manager;
  ZSmartPtr<ZGLOpenGLContext> glContext;
  GLuint m_vertexArray = 0;
  GLuint m_quad = 0;
};

std::unique_ptr<wztest::EGLTestContext> ZGLOpenGLProgramTest::s_context;

}  // namespace

TEST_F(ZGLOpenGLProgramTest, TheToolkitsLegacyTextsBuildAndDraw) {
  ZSmartPtr<ZGLOpenGLProgram> fill = build(kFillVertex, kFillFragment);
  ASSERT_NE(fill->programName(), 0u);
  fill->use();
  fill->setUniformMatrix4(fill->uniformLocation("u_mvpMatrix"), kIdentity);
  const float color[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  fill->setUniformVector4(fill->uniformLocation("u_color"), color);
  drawQuad(fill);
  fill->unuse();
  // Opposite corners of the target show that the quad covers it completely.
  EXPECT_EQ(s_context->pixel(0, 0), rgba(255, 0, 255, 255));
  EXPECT_EQ(s_context->pixel(7, 7), rgba(255, 0, 255, 255));

  // Texturing through unit 3, the position under its "_0" name.
  const uint8_t green[4] = {0, 255, 0, 255};
  ZSmartPtr<ZGLOpenGLTexture> texture(new ZGLOpenGLTexture);
  texture->setStateManager(manager);
  // A single texel gives the same colour for any texture coordinate, so the result does not depend
  // on filtering.
  ASSERT_EQ(texture->uploadPixels(green, {1, 1}, 0, 4, false), kZResultOK);
  ZSmartPtr<ZGLOpenGLProgram> textured = build(kTextureVertex, kTextureFragment);
  textured->use();
  textured->setUniformMatrix4(textured->uniformLocation("u_mvpMatrix"), kIdentity);
  textured->setUniformFloat(textured->uniformLocation("u_alpha"), 0.5f);
  // Unit 3 is the highest one accepted, and it differs from the sampler's initial unit 0, so a
  // missing sampler write would show in the drawn pixel.
  EXPECT_EQ(textured->setUniformTexture(textured->uniformLocation("u_map_0"), texture, 3), 0);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE3);
  drawQuad(textured);
  textured->unuse();
  // The context is shared by the suite, so the active unit goes back to its default for later
  // tests.
  glActiveTexture(GL_TEXTURE0);
  // Green stays 255 because the shader scales alpha only: 255 * 0.5 = 127.5, stored as 128.
  EXPECT_EQ(s_context->pixel(3, 3), rgba(0, 255, 0, 128));
}

TEST_F(ZGLOpenGLProgramTest, LocationsOfUniformsAndAttributeSets) {
  ZSmartPtr<ZGLOpenGLProgram> program = build(kTextureVertex, kTextureFragment);
  EXPECT_GE(program->uniformLocation("u_alpha").location, 0);
  EXPECT_EQ(program->uniformLocation("u_alpha").stage, 0);
  // No text of this program declares u_color, so the lookup finds nothing.
  EXPECT_EQ(program->uniformLocation("u_color").location, -1);
  EXPECT_EQ(program->uniformLocation(nullptr).location, -1);
  // "a_vertex_0" stands for set 0's position when "a_vertex" is absent.
  EXPECT_GE(program->attributeLocation(kZGLAttributePosition, 0), 0);
  EXPECT_GE(program->attributeLocation(kZGLAttributeTexCoord, 0), 0);
  // Sets above 0 have no fallback: only "a_vertex_1" would answer here.
  EXPECT_EQ(program->attributeLocation(kZGLAttributePosition, 1), -1);
  EXPECT_EQ(program->attributeLocation(kZGLAttributeDiffuse, 0), -1);
  EXPECT_FALSE(program->bindAttribute(kZGLAttributeDiffuse, 0, 4, 5, 0));

  // All three attributes feed the outputs, because a linker may drop an unused one and its
  // location would then read -1.
  ZSmartPtr<ZGLOpenGLProgram> sets = build(
      "attribute vec4 a_vertex_0;\nattribute vec4 a_vertex_1;\nattribute vec4 a_diffuse_2;\n"
      "varying vec4 v_color;\n"
      "void main() { v_color = a_diffuse_2 + a_vertex_1; gl_Position = a_vertex_0; }\n",
      "varying vec4 v_color;\nvoid main() { gl_FragColor = v_color; }\n");
  EXPECT_GE(sets->attributeLocation(kZGLAttributePosition, 1), 0);
  EXPECT_GE(sets->attributeLocation(kZGLAttributeDiffuse, 2), 0);
  // The text declares a diffuse colour for set 2 only, and one set's attribute must not answer for
  // another.
  EXPECT_EQ(sets->attributeLocation(kZGLAttributeDiffuse, 1), -1);

  // Unuse leaves no program current; the arrays it enabled stay state of
  // the bound vertex array (each vertex buffer has its own).
  program->use();
  ASSERT_TRUE(program->bindAttribute(kZGLAttributeTexCoord, 0, 2, 5, 12));
  program->unuse();
  // Starts at -1, so that a query that wrote nothing could not pass for "no program".
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

// The first case fails in the fragment compiler on an undeclared name. In the second the vertex
// text has no main, which is found at the latest when the program links.
TEST_F(ZGLOpenGLProgramTest, CompileAndLinkFailuresAreLoggedAndReported) {
  struct Case {
    const char* name;
    const char* vertex;
    const char* fragment;
  } cases[] = {
      {"compile", kFillVertex, "void main() { gl_FragColor = undeclared; }\n"},
      {"link", "attribute vec3 a_vertex;\n", kFillFragment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing has to begin before the build, since the logs are printed during it.
    testing::internal::CaptureStdout();
    ZSmartPtr<ZGLOpenGLProgram> program = build(c.vertex, c.fragment, kZResultFail);
    std::string printed = testing::internal::GetCapturedStdout();
    // Leaving off the first letter matches both "Error" and "error", whichever the driver writes.
    EXPECT_NE(printed.find("rror"), std::string::npos) << printed;
    // The object stays; nothing resolves in it.
    EXPECT_NE(program->programName(), 0u);
    EXPECT_EQ(program->uniformLocation("u_color").location, -1);
  }
  ZSmartPtr<ZGLOpenGLProgram> program(new ZGLOpenGLProgram);
  // The arguments are rejected before a GL program is created, so the name is still 0.
  EXPECT_EQ(program->createFromSources(nullptr, text(kFillFragment)), kZResultInvalidArguments);
  EXPECT_EQ(program->programName(), 0u);
}

TEST_F(ZGLOpenGLProgramTest, TheOtherFormsAndTheTextureChecks) {
  ZSmartPtr<ZGLOpenGLProgram> program = build(kTextureVertex, kTextureFragment);
  EXPECT_EQ(program->createFromByteCode(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(program->createFromSource(nullptr), 0);
  EXPECT_EQ(program->createFromFunctionNames(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(program->createFromLibrary(nullptr, nullptr, nullptr, nullptr),
            kZResultNotImplemented);
  EXPECT_EQ(program->reloadFromFunctionNames(nullptr, nullptr, nullptr), kZResultNotImplemented);
  EXPECT_EQ(program->suspend(), 0);
  EXPECT_EQ(program->restore(), 0);

  ZSmartPtr<ZGLOpenGLTexture> texture(new ZGLOpenGLTexture);
  ZGLUniformLocation map = program->uniformLocation("u_map_0");
  // Each of these three calls breaks one condition and keeps the others valid: a unit just past
  // the last one, a default location of -1, and no texture.
  EXPECT_EQ(program->setUniformTexture(map, texture, 4), kZResultInvalidArguments);
  EXPECT_EQ(program->setUniformTexture(ZGLUniformLocation(), texture, 0),
            kZResultInvalidArguments);
  EXPECT_EQ(program->setUniformTexture(map, nullptr, 0), kZResultInvalidArguments);

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> made;
  // Finding the class by its name proves that the static registration ran and that the object
  // answers to both its own type and the interface.
  registry->createImplementation(made, ZClassFactory::kCompareCharacters, "ZGLOpenGLProgram", 0);
  EXPECT_TRUE(zCast<ZGLOpenGLProgram>(made.get()));
  EXPECT_TRUE(zCast<ZGLProgram>(made.get()));
}

TEST_F(ZGLOpenGLProgramTest, ReloadDeletesTheReplacedProgramWhileTheContextLives) {
  ZSmartPtr<ZGLOpenGLProgram> program = build(kFillVertex, kFillFragment);
  GLuint old = program->programName();
  EXPECT_EQ(program->reloadFromSources(text(kFillVertex), text(kFillFragment)), 0);
  ASSERT_NE(program->programName(), 0u);
  // The old program is deleted before the new one is created, so GL may hand out the same number
  // again. Only when the numbers differ must the old one be gone.
  EXPECT_TRUE(program->programName() == old || !glIsProgram(old));
  EXPECT_GE(program->uniformLocation("u_color").location, 0);

  old = program->programName();
  program->releaseGPUResources();
  EXPECT_EQ(program->programName(), 0u);
  // This program was never made current, so its deletion takes effect at once.
  EXPECT_FALSE(glIsProgram(old));
}

// Stands outside the fixture because it destroys a context midway, which the suite's shared one
// could not survive.
TEST(ZGLOpenGLProgramLostContextTest, ReloadAfterALossLeavesTheNewContextsObjects) {
  auto first = std::make_unique<wztest::EGLTestContext>(4, 4);
  ASSERT_TRUE(first->ok()) << first->error();
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<ZGLOpenGLContext> glContext;
  ZGLOpenGLContext::create(glContext, ZGLContextParams());
  manager->setContext(glContext);
  ZSmartPtr<ZGLOpenGLProgram> program(new ZGLOpenGLProgram);
  program->setStateManager(manager);
  ASSERT_EQ(program->createFromSources(text(kFillVertex), text(kFillFragment)), 0);
  GLuint dead = program->programName();

  first.reset();
  wztest::EGLTestContext second(4, 4);
  ASSERT_TRUE(second.ok()) << second.error();
  // Advances the generation, so the program's stamp no longer matches and its old name must not be
  // deleted.
  glContext->noteContextLost();
  // Programs share their names with shaders: make objects until one has
  // the dead program's name.
  std::vector<GLuint> programs;
  GLuint victim = 0;
  // Tries at most 16 names. If none equals the dead one, victim stays 0 and only the reload itself
  // is checked.
  for (int i = 0; i < 16 && victim == 0; ++i) {
    programs.push_back(glCreateProgram());
    if (programs.back() == dead) victim = dead;
  }
  EXPECT_EQ(program->reloadFromSources(text(kFillVertex), text(kFillFragment)), 0);
  // Had the reload deleted its old number, it would have destroyed this unrelated program of the
  // second context.
  if (victim != 0) EXPECT_TRUE(glIsProgram(victim)) << "a live object of the new context went";
  EXPECT_GE(program->uniformLocation("u_color").location, 0);
  for (GLuint p : programs) glDeleteProgram(p);
}
