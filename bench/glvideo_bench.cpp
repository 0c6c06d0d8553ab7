// 1080p NV12 frames shown by the video sprite on the OpenGL backend: each
// frame queued as a sample, committed, uploaded and drawn to a 1920 × 1080
// target; against a bare loop that uploads the same two planes with
// glTexSubImage2D and draws one quad with an equivalent shader. EGL
// surfaceless on Mesa's llvmpipe; glFinish ends every frame.
//
//   build/bench/bench/glvideo_bench
#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <utility>
#include <vector>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLVideoSprite.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "support/gl/EGLTestContext.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 4;

// Makes the shared context on first use, with a target of the frame's own size. A false return
// means the benchmark is already marked as skipped and must not call GL.
bool haveContext(benchmark::State& state) {
  static auto* context = new wztest::EGLTestContext(kWidth, kHeight);
  if (!context->ok()) state.SkipWithError(context->error().c_str());
  return context->ok();
}

// A few different frames, so every upload carries new bytes.
std::vector<std::vector<uint8_t>> nv12Frames() {
  std::vector<std::vector<uint8_t>> frames(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    auto& bytes = frames[static_cast<size_t>(f)];
    // NV12 takes 12 bits a pixel: 1920 * 1080 = 2,073,600 bytes of luma, then half as many of
    // interleaved chroma, 3,110,400 in total.
    bytes.resize(static_cast<size_t>(kWidth * kHeight * 3 / 2));
    // The cast keeps the value modulo 256. Frames differ by 31, 62 or 93 at every position, so no
    // byte is the same in two of them.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + f * 31);
  }
  return frames;
}

void BM_VideoSpriteNV12(benchmark::State& state) {
  if (!haveContext(state)) return;
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLContextParams params;
  ZGLOpenGLContext::create(context, params);
  ZSmartPtr<ZGLRenderManager> manager;
  ZGLRenderManager::create(manager, context.get());
  manager->stateManager()->setViewport(0, 0, kWidth, kHeight);
  manager->stateManager()->setBlendMode(2);
  manager->rootRenderer()->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager.get());
  tree->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  manager->addRenderTree(tree.get());
  ZSmartPtr<ZGLVideoSprite> sprite;
  ZGLVideoSprite::create(sprite, manager.get(), context.get());
  tree->addChild(sprite.get());
  sprite->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  sprite->setVideoRect(ZIntRect{{0, 0}, {kWidth, kHeight}});

  // The type describes the layout of the bytes and is shared by the samples made below.
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatNV12);
  type->setIntAttribute(kZMediaTypeWidth, kWidth);
  type->setIntAttribute(kZMediaTypeHeight, kHeight);
  type->setIntAttribute(7, kWidth);
  // Chroma starts right after the luma plane, at byte 2,073,600, the same offset the bare loop
  // adds for its second plane.
  type->setIntAttribute(kZMediaTypeUVOffset, kWidth * kHeight);
  type->setIntAttribute(13, kWidth / 2);
  std::vector<ZSmartPtr<ZMediaSample>> samples;
  // The samples are made before the timed loop, so neither generating the bytes nor building a
  // sample counts towards a frame.
  for (const auto& bytes : nv12Frames()) {
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, type.get(), bytes.data(), bytes.size(), 0, nullptr,
                                  -1.0);
    samples.push_back(sample);
  }
  size_t n = 0;
  for (auto _ : state) {
    // Steps through the four samples in turn, so consecutive frames carry different pictures. The
    // sample is queued before the commit, and the commit comes before the drawing, so that this
    // pass's picture is the one taken through the whole path.
    sprite->queueSample(samples[n++ % samples.size()].get());
    manager->commitPendingChanges();
    manager->setNeedsDisplay();
    manager->renderFrame();
    // Waits until the upload and the drawing are complete; otherwise their cost could slip into a
    // later iteration.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  // The local references to the tree and the sprite are dropped before the manager shuts down. The
  // manager and context references stay until the function returns, the manager's going first.
  tree = nullptr;
  sprite = nullptr;
  manager->shutdown();
}
// llvmpipe rasterizes on threads of its own, whose work the calling thread's CPU time would miss,
// so wall time is used.
BENCHMARK(BM_VideoSpriteNV12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareNV12UploadAndDraw(benchmark::State& state) {
  if (!haveContext(state)) return;
  // Rectangle textures are addressed in texels, not from 0 to 1, so the coordinates are scaled to
  // 1920 by 1080. Positions go from 0..1 to -1..1, which makes the quad fill the viewport without
  // a matrix.
  const char* vertex =
      "#version 150\nin vec3 a_vertex; in vec2 a_texCoord; out vec2 v;"
      "void main() { v = a_texCoord * vec2(1920.0, 1080.0);"
      " gl_Position = vec4(a_vertex.xy * 2.0 - 1.0, 0, 1); }";
  // The chroma plane has half the width and height, so its coordinate is halved: pixel centres 2.5
  // and 3.5 become 1.25 and 1.75, both in texel 1. The subtracted values are 16/255 and 128/255,
  // the zero points of luma and chroma.
  const char* fragment =
      "#version 150\nin vec2 v; uniform sampler2DRect u_map_0; uniform sampler2DRect u_map_1;"
      "uniform mat3 u_m; out vec4 c;"
      "void main() { vec3 yuv = vec3(texture(u_map_0, v).r, texture(u_map_1, v * 0.5).rg);"
      " c = vec4(clamp(u_m * (yuv - vec3(0.0627, 0.502, 0.502)), 0.0, 1.0), 1.0); }";
  GLuint program = glCreateProgram();
  for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glBindAttribLocation(program, 0, "a_vertex");
  glBindAttribLocation(program, 1, "a_texCoord");
  glLinkProgram(program);
  // Each corner is x, y, z, u, v, with u and v equal to x and y.
  const float quad[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1};
  const uint32_t indices[] = {0, 1, 2, 2, 3, 0};
  GLuint vao = 0, buffers[2] = {0, 0}, textures[2] = {0, 0};
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glGenTextures(2, textures);
  // Luma is one channel at full size; chroma is two channels, U in red and V in green, at half
  // size in both directions.
  const GLenum internal[2] = {GL_R8, GL_RG8}, formats[2] = {GL_RED, GL_RG};
  const int widths[2] = {kWidth, kWidth / 2}, heights[2] = {kHeight, kHeight / 2};
  // The planes have no padding between rows. Both have rows of 1,920 bytes (960 pairs for chroma),
  // but an alignment of 1 keeps the upload right for widths that are not a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 2; ++i) {
    // Plane i stays bound to texture unit i, matching the sampler values 0 and 1 set below, so the
    // timed loop only has to switch the active unit.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_RECTANGLE, textures[i]);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Allocates storage without data; the loop then fills it in place and does not allocate again.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, static_cast<GLint>(internal[i]), widths[i], heights[i],
                 0, formats[i], GL_UNSIGNED_BYTE, nullptr);
  }
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "u_map_0"), 0);
  glUniform1i(glGetUniformLocation(program, "u_map_1"), 1);
  // Stored by columns: the factors of Y, then U, then V. Red is thus 1.164 Y + 1.793 V. Luma 235
  // gives (0.9216 - 0.0627) * 1.164, very nearly 1, which is full white.
  const float m[9] = {1.164f, 1.164f, 1.164f, 0, -0.213f, 2.112f, 1.793f, -0.533f, 0};
  glUniformMatrix3fv(glGetUniformLocation(program, "u_m"), 1, GL_FALSE, m);
  glViewport(0, 0, kWidth, kHeight);
  const auto frames = nv12Frames();
  size_t n = 0;
  for (auto _ : state) {
    const uint8_t* bytes = frames[n++ % frames.size()].data();
    for (int i = 0; i < 2; ++i) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
      glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, widths[i], heights[i], formats[i],
                      GL_UNSIGNED_BYTE, i == 0 ? bytes : bytes + kWidth * kHeight);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  // Puts back GL's default alignment, since the context is kept after this benchmark, and then
  // releases what was made here.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glUseProgram(0);
  glDeleteTextures(2, textures);
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(program);
}
BENCHMARK(BM_BareNV12UploadAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
