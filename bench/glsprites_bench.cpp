// Frames of 1,000 textured sprites drawn by the scene on the OpenGL backend,
// against a bare loop of GL calls that draws the same quads with one
// program, one texture and one vertex buffer; and the GL calls a frame of
// 100 and 1,000 sprites makes. EGL surfaceless on Mesa's llvmpipe;
// glFinish ends every frame.
//
//   build/bench/bench/glsprites_bench
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <vector>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/GLCallCounter.h"

namespace {

constexpr int kTargetSize = 256;

// The context is made on the first call and never deleted, so the benchmarks of this program that
// call this share one GL context and the state left in it. When it cannot be made, the benchmark
// is marked as skipped and the caller must return before its first GL call.
bool haveContext(benchmark::State& state) {
  static auto* context = new wztest::EGLTestContext(kTargetSize, kTargetSize);
  if (!context->ok()) state.SkipWithError(context->error().c_str());
  return context->ok();
}

ZSmartPtr<ZBitmap> smallBitmap() {
  ZSmartPtr<ZBitmapGeneric> b;
  ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
  ignoreResult(b->setSize(8, 8), "the benchmark times the call; the tests check its result");
  // A row is 32 bytes, 8 pixels of 4 bytes. The largest value is 31 * 8 + 7 = 255, so the cast
  // drops nothing and each of the 256 bytes is different.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x) b->rowPointer(y)[x] = static_cast<uint8_t>(x * 8 + y);
  return ZSmartPtr<ZBitmap>(b.get());
}

// Holds a scene that is ready to redraw. The constructor builds it and draws it once, frame()
// repeats the same drawing, and the destructor shuts the manager down while the members are still
// alive.
struct SpriteScene {
  explicit SpriteScene(int sprites) {
    ZGLContextParams params;
    ZGLOpenGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kTargetSize, kTargetSize}});
    ZGLRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {kTargetSize, kTargetSize}});
    manager->addRenderTree(tree.get());
    // One texture for all, as the anchor has.
    ZSmartPtr<ZGLTexture> texture;
    manager->stateManager()->newTextureWithBitmap(texture, smallBitmap().get(), 1);
    for (int i = 0; i < sprites; ++i) {
      ZSmartPtr<ZGLSprite> sprite;
      ZGLSprite::create(sprite, manager.get());
      sprite->setTexture(texture.get());
      // The grid has 32 columns and 32 rows of 8 pixels, which fills the 256-pixel target. Sprite
      // 33 goes to (8, 8); 1,000 sprites fill 31 rows and 8 places of the next. From sprite 1,024
      // on, the positions would repeat.
      sprite->setFrame(ZRect{{static_cast<double>(i % 32) * 8, static_cast<double>(i / 32 % 32) * 8},
                             {8, 8}});
      tree->addChild(sprite.get());
    }
    // The first commit and frame are drawn here, so that set-up work is neither counted nor timed
    // by the benchmark.
    manager->commitPendingChanges();
    manager->renderFrame();
    glFinish();
  }
  ~SpriteScene() { manager->shutdown(); }
  void frame() {
    // Nothing in the scene changes between frames, so the redraw is asked for explicitly before
    // each one.
    manager->setNeedsDisplay();
    manager->renderFrame();
    // GL may return before the drawing is done; waiting here puts the whole cost of the frame
    // inside the measured time.
    glFinish();
  }
  // Members are destroyed in reverse order, so the tree's and manager's references go before the
  // context's.
  ZSmartPtr<ZGLOpenGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> tree;
};

void BM_SceneSprites(benchmark::State& state) {
  if (!haveContext(state)) return;
  SpriteScene scene(static_cast<int>(state.range(0)));
  size_t calls = 0;
  {
    // The counter lives in this block alone and is gone before the timed loop starts, so counting
    // adds nothing to the times.
    wztest::GLCallCounter counter;
    scene.frame();
    calls = counter.total();
  }
  for (auto _ : state) scene.frame();
  state.counters["gl_state_calls_per_frame"] = static_cast<double>(calls);
  // An item is one sprite, as it is one quad in the bare loop, so the two item rates compare
  // directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneSprites)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The anchor: the same quads drawn by hand with one program, one texture
// and one buffer, one uniform write and one draw per quad.
void BM_BareGLQuads(benchmark::State& state) {
  if (!haveContext(state)) return;
  const char* vertex =
      "#version 150\nin vec3 a_vertex; in vec2 a_texCoord; uniform mat4 u_mvpMatrix;"
      "out vec2 v; void main() { v = a_texCoord; gl_Position = u_mvpMatrix * vec4(a_vertex, 1); }";
  const char* fragment =
      "#version 150\nin vec2 v; uniform sampler2D u_map_0; uniform float u_alpha; out vec4 c;"
      "void main() { c = texture(u_map_0, v) * u_alpha; }";
  GLuint program = glCreateProgram();
  for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    // An attached shader is only marked for deletion here; it lives on until the program is
    // deleted.
    glDeleteShader(shader);
  }
  // Attribute locations take effect at link time, so they are bound before glLinkProgram. Numbers
  // 0 and 1 are the ones the vertex pointers below use.
  glBindAttribLocation(program, 0, "a_vertex");
  glBindAttribLocation(program, 1, "a_texCoord");
  glLinkProgram(program);
  // Four corners of a unit square, each as x, y, z, u, v. The v coordinate runs against y: the
  // corner at y = 0 has v = 1.
  const float quad[] = {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0};
  const uint32_t indices[] = {0, 1, 2, 2, 3, 0};
  GLuint vao = 0, buffers[2] = {0, 0}, texture = 0;
  glGenVertexArrays(1, &vao);
  // The vertex array records the attribute layout and the index buffer binding, so it must be
  // bound before both are set.
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
  // A vertex is 5 floats, hence the stride of 20 bytes; u and v start after three floats, at byte
  // 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  ZSmartPtr<ZBitmap> bitmap = smallBitmap();
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default filter needs mipmaps, and with only level 0 supplied the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, bitmap->pixels());
  glUseProgram(program);
  const GLint mvp = glGetUniformLocation(program, "u_mvpMatrix");
  // glUniform calls write to the program in use, so they follow glUseProgram.
  glUniform1i(glGetUniformLocation(program, "u_map_0"), 0);
  glUniform1f(glGetUniformLocation(program, "u_alpha"), 1.0f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const int n = static_cast<int>(state.range(0));
  const ZGLMatrix4 projection =
      ZGLMatrix4::makeOrthographic(0, kTargetSize, 0, kTargetSize, -1, 1);
  for (auto _ : state) {
    glClearColor(0.2f, 0.3f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < n; ++i) {
      // Scales the unit square to 8 by 8 and moves it to the same grid place as sprite i of the
      // scene.
      const ZGLMatrix4 model = ZGLMatrix4::makeScaleTranslation(
          8, 8, 1, static_cast<float>(i % 32) * 8, static_cast<float>(i / 32 % 32) * 8, 0);
      ZGLMatrix4 m;
      ZGLMatrix4::multiply(m, projection, model);
      glUniformMatrix4fv(mvp, 1, GL_FALSE, m.m);
      // With an index buffer bound, the null pointer means byte offset 0 in that buffer.
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The context outlives this benchmark, so its objects are deleted and blending is switched off
  // again for the next one.
  glUseProgram(0);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(program);
  glDisable(GL_BLEND);
}
BENCHMARK(BM_BareGLQuads)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
