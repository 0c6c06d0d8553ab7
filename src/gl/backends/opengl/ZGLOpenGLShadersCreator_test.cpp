/*
 * These tests run the creator's effects on a real OpenGL context and judge them by linking and by
 * the pixels they draw. The fixture shares one offscreen context between its tests, and before
 * each test it fills a new repository and clears the target. A test takes an effect by number,
 * turns its texts into a program with link(), sets the uniforms, draws a model through drawModel()
 * and reads single pixels back. Uniforms reach only the program in use, so glUseProgram() has to
 * come before the glUniform calls.
 */
#include "gl/backends/opengl/ZGLOpenGLShadersCreator.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "support/gl/EGLTestContext.h"

namespace {

// The pixel positions in the tests follow from this size: clip coordinate c lands at (c + 1) / 2 *
// 16, so -0.5 is pixel 4. Changing it moves the expected edges.
constexpr int kSize = 16;

// The per-stage prelude under which the legacy texts compile on a core
// profile.
std::string prelude(GLenum stage) {
  // GLSL 1.50 core has no attribute, varying or texture2D, so macros map them to the new words. A
  // varying leaves the vertex stage and enters the fragment stage, hence the different definition
  // in each, and the fragment output must be declared by hand.
  std::string text = "#version 150\n#define attribute in\n";
  text += stage == GL_VERTEX_SHADER
              ? "#define varying out\n"
              : "#define varying in\n#define gl_FragColor fragColor\nout vec4 fragColor;\n";
  return text + "#define texture2D texture\n#define texture2DRect texture\n";
}

GLuint compile(GLenum stage, const std::string& body, std::string& log) {
  const std::string text = prelude(stage) + body;
  const char* source = text.c_str();
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // A failed compile only adds to the log. The shader is returned anyway, and the link that
  // follows fails and reports it.
  if (!ok) {
    char buffer[2048] = {};
    glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
    log += buffer;
  }
  return shader;
}

// The effect's texts as the OpenGL program gets them, linked; 0 and a log
// on failure.
GLuint link(ZGLEffect* effect, std::string& log) {
  auto* code = zCast<ZGLEffectTypedSourceCode>(effect->code());
  // An effect whose code is of another class gives 0 with the log untouched, so an empty log in a
  // failure message points here.
  if (code == nullptr) return 0;
  ZSmartPtr<ZString> vertex, fragment;
  ZGLEffect::openGLSource(vertex, code, code->vertexSource());
  ZGLEffect::openGLSource(fragment, code, code->fragmentSource());
  GLuint program = glCreateProgram();
  GLuint vs = compile(GL_VERTEX_SHADER, vertex->stdString(), log);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment->stdString(), log);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it together with the program, so the
  // callers have just the program to delete.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[2048] = {};
    glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
    log += buffer;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Uploads the model and points the named attributes at their kind and set
// in its layout; draws its indices as triangles.
void drawModel(GLuint program, const ZGLModel* model,
               const std::vector<std::tuple<const char*, int, int>>& attributes) {
  // A core profile draws nothing without a bound vertex array object, so each call makes one and
  // deletes it after the draw.
  GLuint vao = 0, buffers[2] = {};
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, model->valueCount() * sizeof(float), model->values(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, model->indexCount() * sizeof(uint32_t),
               model->indices(), GL_STATIC_DRAW);
  const ZGLVertexLayout& layout = model->layout();
  for (const auto& [name, kind, set] : attributes) {
    const GLint location = glGetAttribLocation(program, name);
    // A location of -1 means that the linked program has no such active attribute. ASSERT_GE needs
    // a function returning void, which this helper therefore has to stay.
    ASSERT_GE(location, 0) << name;
    glEnableVertexAttribArray(location);
    // The layout counts in floats and GL in bytes. In the quad below the colour follows 3 + 2
    // floats, so it starts at byte 20 of a 36-byte vertex.
    const intptr_t offset = layout.attributeOffset(kind, set) * sizeof(float);
    glVertexAttribPointer(location, layout.attributeCount(kind), GL_FLOAT, GL_FALSE,
                          layout.stride * sizeof(float), reinterpret_cast<const void*>(offset));
  }
  glDrawElements(GL_TRIANGLES, model->indexCount(), GL_UNSIGNED_INT, nullptr);
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vao);
}

// With this matrix the positions of a model are clip coordinates already, so expected pixels can
// be worked out by hand.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class ZGLOpenGLShadersCreatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_context = std::make_unique<wztest::EGLTestContext>(kSize, kSize);
  }
  static void TearDownTestSuite() { s_context.reset(); }

  // The creator is called directly here, without the class registry, so a registration problem
  // shows only in the test that asks the registry. Blending is turned off so that the pixels hold
  // the shader's output itself, alpha included.
  void SetUp() override {
    ASSERT_TRUE(s_context->ok()) << s_context->error();
    ZGLShaderRepo::create(m_repo);
    ZGLOpenGLShadersCreator creator;
    creator.registerEffects(m_repo);
    s_context->bindTarget();
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // A full-target quad: positions (3), texture coordinates (2), colour (4).
  static void quad(ZSmartPtr<ZGLModel>& out, const float rgba[4]) {
    // Four corners of 9 floats give 36 values. Texture coordinates map -1..1 to 0..1, so corner
    // (1, -1) gets (1, 0), and the six indices make two triangles that share the diagonal from
    // corner 0 to corner 2.
    std::vector<float> v;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners)
      v.insert(v.end(), {c[0], c[1], 0, (c[0] + 1) / 2, (c[1] + 1) / 2, rgba[0], rgba[1],
                         rgba[2], rgba[3]});
    const uint32_t indices[] = {0, 1, 2, 2, 3, 0};
    ZGLVertexLayout layout = ZGLVertexLayout::init(9);
    layout.stride = 9;
    layout.vertexCount = 3;
    layout.texCoordCount = 2;
    layout.diffuseCount = 4;
    ZGLModel::createWithVertices(out, v.data(), static_cast<int32_t>(v.size()), indices, 6, false,
                                 layout);
  }

  static std::unique_ptr<wztest::EGLTestContext> s_context;
  ZSmartPtr<ZGLShaderRepo> m_repo;
};

std::unique_ptr<wztest::EGLTestContext> ZGLOpenGLShadersCreatorTest::s_context;

}  // namespace

TEST_F(ZGLOpenGLShadersCreatorTest, RegistersUnderItsInterfaceForOpenGL) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  // The lookup goes by the interface name, and the class name checked below proves which
  // implementation answered. The object stays owned by the smart pointer; creator only borrows it.
  registry->createImplementation(object, ZClassFactory::kCompareCharacters, "ZGLShaderCreator",
                                 0);
  auto* creator = zCast<ZGLShaderCreator>(object.get());
  ASSERT_TRUE(creator);
  EXPECT_STREQ(creator->className(), "ZGLOpenGLShadersCreator");
  EXPECT_EQ(creator->backendType(), 0);
  EXPECT_EQ(m_repo->count(), 6u);
}

TEST_F(ZGLOpenGLShadersCreatorTest, EveryEffectLinksWithItsUniformsAndAttributes) {
  struct Case {
    int32_t number;
    std::vector<const char*> uniforms;
    std::vector<const char*> attributes;
  } cases[] = {
      {2, {"u_mvpMatrix", "u_map_0", "u_alpha"}, {"a_vertex", "a_texCoord"}},
      {3, {"u_mvpMatrix", "u_map_0", "u_alpha"}, {"a_vertex", "a_texCoord"}},
      {4, {"u_mvpMatrix", "u_color"}, {"a_vertex"}},
      {5, {"u_mvpMatrix"}, {"a_vertex", "a_diffuse"}},
      {6,
       {"u_mvpMatrix", "u_pixelSize", "u_width", "u_polygonOffset"},
       {"a_vertex_0", "a_diffuse_0", "a_vertex_1"}},
      {7,
       {"u_mvpMatrix", "u_pixelSize", "u_width", "u_polygonOffset"},
       {"a_vertex_0", "a_vertex_1", "a_diffuse_1", "a_vertex_2"}},
  };
  // GL reports -1 both for a name that is missing and for one the linker dropped as unused, so a
  // location of 0 or more also shows that the shader really uses the name.
  for (const Case& c : cases) {
    ZGLEffect* effect = m_repo->effectForId(c.number);
    ASSERT_TRUE(effect) << c.number;
    std::string log;
    GLuint program = link(effect, log);
    ASSERT_NE(program, 0u) << "effect " << c.number << ": " << log;
    for (const char* name : c.uniforms)
      EXPECT_GE(glGetUniformLocation(program, name), 0) << c.number << " " << name;
    for (const char* name : c.attributes)
      EXPECT_GE(glGetAttribLocation(program, name), 0) << c.number << " " << name;
    glDeleteProgram(program);
  }
}

TEST_F(ZGLOpenGLShadersCreatorTest, FillAndVertexColourDrawExactly) {
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  ZSmartPtr<ZGLModel> model;
  quad(model, colour);
  // Effect 4 takes the colour from a uniform and effect 5 from the vertices, and both must give
  // the same pixel.
  for (int32_t number : {4, 5}) {
    glClear(GL_COLOR_BUFFER_BIT);
    std::string log;
    GLuint program = link(m_repo->effectForId(number), log);
    ASSERT_NE(program, 0u) << log;
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "u_mvpMatrix"), 1, GL_FALSE, kIdentity);
    if (number == 4) glUniform4fv(glGetUniformLocation(program, "u_color"), 1, colour);
    if (number == 4)
      drawModel(program, model, {{"a_vertex", 0, 0}});
    else
      drawModel(program, model, {{"a_vertex", 0, 0}, {"a_diffuse", 5, 0}});
    // Pixels have red in the lowest byte: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, or 0x33,
    // 0x66 and 0x99, below an alpha of 0xFF.
    EXPECT_EQ(s_context->pixel(3, 12), 0xFF996633u) << number;
    glDeleteProgram(program);
  }
}

TEST_F(ZGLOpenGLShadersCreatorTest, TexturingScalesAlphaOrTheWholeColour) {
  const uint8_t texel[4] = {200, 100, 50, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter expects mipmaps. With only level 0 uploaded the texture would be
  // incomplete and would not sample as the texel.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  // The quad needs some colour, but this test binds only position and texture coordinates, so the
  // value has no effect.
  const float unused[4] = {};
  ZSmartPtr<ZGLModel> model;
  quad(model, unused);
  // Half alpha: kind 2 halves only alpha, kind 3 every channel (within one
  // step of rounding).
  const int expected[2][4] = {{200, 100, 50, 128}, {100, 50, 25, 128}};
  for (int32_t number : {2, 3}) {
    std::string log;
    GLuint program = link(m_repo->effectForId(number), log);
    ASSERT_NE(program, 0u) << log;
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "u_mvpMatrix"), 1, GL_FALSE, kIdentity);
    glUniform1i(glGetUniformLocation(program, "u_map_0"), 0);
    glUniform1f(glGetUniformLocation(program, "u_alpha"), 0.5f);
    drawModel(program, model, {{"a_vertex", 0, 0}, {"a_texCoord", 2, 0}});
    const uint32_t p = s_context->pixel(8, 8);
    // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1. Channel 0
    // is red, in the lowest byte.
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_NEAR(int((p >> (8 * channel)) & 0xFF), expected[number - 2][channel], 1)
          << number << " channel " << channel;
    glDeleteProgram(program);
  }
  glDeleteTextures(1, &texture);
}

TEST_F(ZGLOpenGLShadersCreatorTest, WideLineCoversItsWidthAroundTheSegment) {
  // Two points of a position (4 floats, the fourth the side marker) and a
  // colour: a horizontal segment through the middle of the target.
  const float points[] = {-0.5f, 0, 0, 0, 1, 0, 0, 1,  //
                          0.5f,  0, 0, 0, 1, 0, 0, 1};
  ZGLVertexLayout layout = ZGLVertexLayout::init(9);
  layout.stride = 8;
  layout.vertexCount = 4;
  layout.diffuseCount = 4;
  ZSmartPtr<ZGLModel> lines;
  // The 16 floats are two points of 8. No indices are passed, yet drawModel() draws indexed
  // triangles, so the model has to supply the band's vertices and indices itself.
  ZGLModel::createLines(lines, points, 16, nullptr, 0, layout);
  ASSERT_TRUE(lines);
  std::string log;
  GLuint program = link(m_repo->effectForId(6), log);
  ASSERT_NE(program, 0u) << log;
  glUseProgram(program);
  // Despite the name this carries the size of the target in pixels, 16 by 16.
  const float pixelSize[2] = {kSize, kSize};
  // Two pixels to each side, colour at full strength on both.
  const float width[4] = {2, 1, 2, 1};
  const float offset[4] = {0, 0, 0, 0};
  glUniformMatrix4fv(glGetUniformLocation(program, "u_mvpMatrix"), 1, GL_FALSE, kIdentity);
  glUniform2fv(glGetUniformLocation(program, "u_pixelSize"), 1, pixelSize);
  glUniform4fv(glGetUniformLocation(program, "u_width"), 1, width);
  glUniform4fv(glGetUniformLocation(program, "u_polygonOffset"), 1, offset);
  // Kind 0 is asked for in sets 0 and 1, so each vertex carries two positions, while the colour
  // comes from set 0 alone.
  drawModel(program, lines, {{"a_vertex_0", 0, 0}, {"a_diffuse_0", 5, 0}, {"a_vertex_1", 0, 1}});
  // The segment runs from x = 4 to 12 at y = 8; the band covers y 6 to 10.
  for (int y : {6, 7, 8, 9}) EXPECT_EQ(s_context->pixel(8, y), 0xFF0000FFu) << y;
  // Rows 5 and 10 lie just outside the band and columns 2 and 13 beyond its ends, so a line that
  // is too wide or too long fails here.
  EXPECT_EQ(s_context->pixel(8, 5), 0u);
  EXPECT_EQ(s_context->pixel(8, 10), 0u);
  EXPECT_EQ(s_context->pixel(2, 8), 0u);
  EXPECT_EQ(s_context->pixel(13, 8), 0u);
  glDeleteProgram(program);
}
