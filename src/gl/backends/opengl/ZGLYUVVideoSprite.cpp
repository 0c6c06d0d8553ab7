/*
 * Turns YCbCr video frames into rectangle textures and draws them on a quad whose shader converts
 * them to RGB. presentSample works out a frame's layout, stores its colour conversion and uploads
 * it as one packed texture or two planes; m_mode records which, and a change of mode releases the
 * textures of the other. Uploads and draws both go through chooseEffect, which picks a shader by
 * mode and mask flag and has applyEffect look up the uniforms that render fills in. A frame that
 * comes before the context is ready is held in m_pendingSample until a later render queues it
 * again. Textures are given up through releaseResource instead of being deleted on the spot.
 */
#include "gl/backends/opengl/ZGLYUVVideoSprite.h"

#include <epoxy/gl.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/backends/opengl/ZGLOpenGLStateManager.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaSampleBufferCVPB.h"

Z_CLASS_NAME_DEF(ZGLYUVVideoSprite);

namespace {

const char kTag[] = "ZGLYUVVideoSprite";

// Rectangle textures are addressed in pixels, so u_rect is the shown part of the frame in pixels,
// as origin then size. With origin 2, 4 and size 30, 20, a texture coordinate of 0.5, 0.5 becomes
// 17, 14.
const char kRectVertex[] = R"(precision highp float;
precision lowp int;
uniform mat4 u_mvpMatrix;
uniform vec4 u_rect;
attribute highp vec3 a_vertex;
attribute highp vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
  v_texCoord = u_rect.xy + a_texCoord * u_rect.zw;
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

// The mask covers the whole sprite, not only the part of the frame shown.
const char kMaskVertex[] = R"(precision highp float;
precision lowp int;
uniform mat4 u_mvpMatrix;
uniform vec4 u_rect;
attribute highp vec3 a_vertex;
attribute highp vec2 a_texCoord;
varying vec2 v_texCoord;
varying vec2 v_alphaCoord;
void main() {
  v_texCoord = u_rect.xy + a_texCoord * u_rect.zw;
  v_alphaCoord = a_texCoord;
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

// Each texel holds two pixels as Cb, Y0, Cr, Y1.
#define WZ_PACKED_SAMPLE                                                       \
  "vec3 sampleYCbCr() {\n"                                                     \
  "  float px = floor(v_texCoord.x);\n"                                        \
  "  vec4 t = texture2DRect(u_map_0, vec2(floor(px * 0.5) + 0.5, v_texCoord.y));\n" \
  "  return vec3(mod(px, 2.0) < 0.5 ? t.g : t.a, t.r, t.b);\n"                 \
  "}\n"
// Halving the luma coordinate finds the chroma texel that a 2 by 2 block of pixels shares. In a
// frame 91 wide the last pixel centre, 90.5, becomes 45.25 and reads column 45, which exists
// because the chroma width is rounded up to 46.
#define WZ_BIPLANAR_SAMPLE                                                     \
  "vec3 sampleYCbCr() {\n"                                                     \
  "  return vec3(texture2DRect(u_map_0, v_texCoord).r,\n"                      \
  "              texture2DRect(u_map_1, v_texCoord * 0.5).rg);\n"              \
  "}\n"
// The offset is subtracted before the matrix is applied. The clamp has to come before the
// multiplication by alpha in main, since some YCbCr triples lie outside the RGB cube and would
// break the premultiplied range.
#define WZ_CONVERT                                                             \
  "vec3 toRGB(vec3 ycbcr) {\n"                                                 \
  "  return clamp(u_yuvMatrix * (ycbcr - u_yuvOffset.xyz), 0.0, 1.0);\n"       \
  "}\n"
// Output is premultiplied, as the toolkit blends (kZGLBlendPremultiplied).
#define WZ_FRAGMENT_HEAD                                                       \
  "precision mediump float;\n"                                                 \
  "precision lowp int;\n"                                                      \
  "uniform sampler2DRect u_map_0;\n"                                           \
  "uniform mat3 u_yuvMatrix;\n"                                                \
  "uniform vec4 u_yuvOffset;\n"                                                \
  "varying vec2 v_texCoord;\n"

// For the sixth pixel of a row, v_texCoord.x is 5.5 and px is 5: the fetch goes to 2.5, the centre
// of texel 2, and as px is odd the luma comes from t.a, which is Y1.
const char kPackedAlphaFragment[] = WZ_FRAGMENT_HEAD
    "uniform float u_alpha;\n" WZ_PACKED_SAMPLE WZ_CONVERT
    "void main() {\n"
    "  gl_FragColor = vec4(toRGB(sampleYCbCr()) * u_alpha, u_alpha);\n"
    "}\n";
// The mask's alpha takes the place of u_alpha, so the sprite's own alpha has no effect here. The
// mask is an ordinary 2D texture and is read with coordinates from 0 to 1, not in pixels.
const char kPackedMaskFragment[] = WZ_FRAGMENT_HEAD
    "uniform sampler2D u_map_2;\n"
    "varying vec2 v_alphaCoord;\n" WZ_PACKED_SAMPLE WZ_CONVERT
    "void main() {\n"
    "  float a = texture2D(u_map_2, v_alphaCoord).a;\n"
    "  gl_FragColor = vec4(toRGB(sampleYCbCr()) * a, a);\n"
    "}\n";
// u_map_1 has to be declared ahead of WZ_BIPLANAR_SAMPLE, because GLSL needs a name declared
// before its use.
const char kBiPlanarAlphaFragment[] = WZ_FRAGMENT_HEAD
    "uniform sampler2DRect u_map_1;\n"
    "uniform float u_alpha;\n" WZ_BIPLANAR_SAMPLE WZ_CONVERT
    "void main() {\n"
    "  gl_FragColor = vec4(toRGB(sampleYCbCr()) * u_alpha, u_alpha);\n"
    "}\n";
const char kBiPlanarMaskFragment[] = WZ_FRAGMENT_HEAD
    "uniform sampler2DRect u_map_1;\n"
    "uniform sampler2D u_map_2;\n"
    "varying vec2 v_alphaCoord;\n" WZ_BIPLANAR_SAMPLE WZ_CONVERT
    "void main() {\n"
    "  float a = texture2D(u_map_2, v_alphaCoord).a;\n"
    "  gl_FragColor = vec4(toRGB(sampleYCbCr()) * a, a);\n"
    "}\n";

// Shader sources for one effect number. The two texts must agree on their varyings: a fragment
// text that reads v_alphaCoord needs kMaskVertex, which writes it.
struct VideoEffectTexts {
  int32_t number;
  const char* vertex;
  const char* fragment;
};

// chooseEffect reaches a mask effect by adding one to the number of the plain one, so each mask
// constant must directly follow its plain constant.
const VideoEffectTexts kVideoEffects[] = {
    {kZGLEffectVideoPacked, kRectVertex, kPackedAlphaFragment},
    {kZGLEffectVideoPackedMask, kMaskVertex, kPackedMaskFragment},
    {kZGLEffectVideoBiPlanar, kRectVertex, kBiPlanarAlphaFragment},
    {kZGLEffectVideoBiPlanarMask, kMaskVertex, kBiPlanarMaskFragment},
};

// Deletes a texture name on the rendering side once the manager lets it go.
class ZGLYUVVideoTextureDestroyer : public ZObject {
  Z_DECLARE_CLASS(ZGLYUVVideoTextureDestroyer, ZObject)

 public:
  // Takes over the texture name: whoever passes it in must forget it, as releaseTextures does by
  // zeroing its copy.
  explicit ZGLYUVVideoTextureDestroyer(uint32_t name) : m_name(name) {}
  // Calls GL directly, so the last reference must go away on the rendering thread with the context
  // current.
  ~ZGLYUVVideoTextureDestroyer() override {
    if (m_name != 0) glDeleteTextures(1, &m_name);
  }

 private:
  GLuint m_name;
};

Z_CLASS_NAME_DEF(ZGLYUVVideoTextureDestroyer);

ZObject* createVideoSprite() { return new ZGLYUVVideoSprite(); }

// The initialiser runs during static initialisation, which registers the class without any call
// from elsewhere. Nothing reads the constant itself.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(ZGLYUVVideoSprite::kClassName, ZGLVideoSprite::kInterfaceName,
                                   &createVideoSprite, 1);
  return true;
}();

// Row lengths hold only for this upload, and rows are packed to the byte:
// half an odd width of two-byte chroma pairs is not a multiple of four.
void uploadRect(bool respecify, GLenum internalFormat, int64_t width, int64_t height,
                GLenum format, int32_t rowLength, const uint8_t* pixels) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL counts the row length in pixels of the given format, not in bytes, so callers pass bytes
  // for GL_RED, pairs for GL_RG and bytes divided by 4 for GL_RGBA.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  // glTexSubImage2D writes into storage that must already exist at this size, so a new texture or
  // a changed size has to go through glTexImage2D.
  if (respecify)
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, static_cast<GLint>(internalFormat),
                 static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, format,
                 GL_UNSIGNED_BYTE, pixels);
  else
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), format, GL_UNSIGNED_BYTE, pixels);
  // Back to GL's defaults, because the unpack state belongs to the context and would otherwise
  // skew later uploads by other code.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace

ZGLYUVVideoSprite::ZGLYUVVideoSprite() = default;

ZGLYUVVideoSprite::~ZGLYUVVideoSprite() { releaseTextures(); }

bool ZGLYUVVideoSprite::supportsContext(ZGLContext* context) {
  return zCast<ZGLOpenGLContext>(context) != nullptr;
}

void ZGLYUVVideoSprite::applyIntegerHint(int32_t hint) { (void)hint; }

// Null when the sprite has no manager, or one whose state manager is not the OpenGL one; uploads
// and draws then do nothing.
ZGLOpenGLStateManager* ZGLYUVVideoSprite::openGLStateManager() const {
  ZGLRenderManager* manager = renderManager();
  return manager ? zCast<ZGLOpenGLStateManager>(manager->stateManager()) : nullptr;
}

// Handles pixel buffers first, then plain memory. A frame that is refused returns before
// m_conversion or a texture is touched, so the previous picture stays with its own colours.
void ZGLYUVVideoSprite::presentSample(ZMediaSample* sample) {
  if (sample == nullptr) return;
  ZGLRenderManager* manager = renderManager();
  if (manager == nullptr) return;
  if (!manager->renderingContextReady()) {
    // There is one slot, so a newer frame replaces an older one still waiting.
    m_pendingSample = sample;
    return;
  }
  ZMediaSampleBuffer* buffer = sample->buffer();
  ZMediaType* type = sample->mediaType();
  if (buffer == nullptr || type == nullptr) return;
  ZGLVideoFrameLayout layout;
  if (auto* pixelBuffer = zCast<ZMediaSampleBufferCVPB>(buffer)) {
    CVPixelBuffer* pixels = pixelBuffer->pixelBuffer();
    if (pixels == nullptr || type->format() != kZGLVideoFormatPacked422) return;
    layout.width = pixels->width();
    layout.height = pixels->height();
    layout.rowBytes = static_cast<int32_t>(pixels->bytesPerRow());
    // The upload passes rowBytes / 4 as the row length, so a row must be whole four-byte texels
    // and long enough for the width rounded up to a pair: a width of 91 needs 46 texels, or 184
    // bytes.
    if (layout.rowBytes % 4 != 0 || layout.rowBytes < (layout.width + 1) / 2 * 4) {
      zLog(kTag, this, 1, "pixel buffer rows of %d bytes refused", layout.rowBytes);
      return;
    }
    m_conversion = colorConversion(type);
    // The bytes are not checked for null here; uploadPacked does that.
    uploadPacked(pixelBuffer->bytes(), layout);
    return;
  }
  const uint8_t* bytes = buffer->bytes();
  const uint64_t length = buffer->length();
  if (bytes == nullptr) return;
  if (type->format() == kZGLVideoFormatBiPlanarInMemory) {
    if (!frameLayout(layout, type, 2, length, kTag)) return;
    m_conversion = colorConversion(type);
    uploadBiPlanar(bytes, layout);
  } else if (type->format() == kZGLVideoFormatPacked422) {
    if (!frameLayout(layout, type, 0, length, kTag)) return;
    m_conversion = colorConversion(type);
    uploadPacked(bytes, layout);
  }
}

bool ZGLYUVVideoSprite::makeOrBind(ZGLOpenGLStateManager* stateManager, uint32_t& name) {
  const bool made = name == 0;
  if (made) {
    glGenTextures(1, &name);
    // A name may come back from a deleted texture the cache still holds.
    stateManager->forgetTextureBindings();
  }
  // Binding goes to unit 0 for new and old names alike, and the uploadRect call that follows
  // writes to whatever is bound there.
  stateManager->bindTextureToUnit(0, GL_TEXTURE_RECTANGLE, name);
  if (made) {
    // These settings are stored in the texture object, so setting them once is enough. Nearest
    // filtering keeps neighbouring texels from blending, which matters for packed texels because
    // they hold two pixels.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return made;
}

// Must run before makeOrBind: it zeroes the names when the mode changes, so that new textures are
// made. In the same mode the textures stay and can be updated in place.
void ZGLYUVVideoSprite::enterMode(int32_t mode) {
  if (m_mode == mode) return;
  releaseTextures();
  m_mode = mode;
}

void ZGLYUVVideoSprite::uploadBiPlanar(const uint8_t* bytes, const ZGLVideoFrameLayout& layout) {
  ZGLOpenGLStateManager* stateManager = openGLStateManager();
  if (stateManager == nullptr) return;
  enterMode(2);
  const ZIntSize luma{layout.width, layout.height};
  // Odd sizes keep their last column and row of chroma.
  const ZIntSize chroma{(layout.width + 1) / 2, (layout.height + 1) / 2};
  // makeOrBind stands first in the condition because it must always run. After a size comparison,
  // || could skip it and the upload would land in another texture.
  bool respecify = makeOrBind(stateManager, m_planeTextures[0]) ||
                   m_planeSizes[0].width != luma.width || m_planeSizes[0].height != luma.height;
  uploadRect(respecify, GL_R8, luma.width, luma.height, GL_RED, layout.rowBytes,
             bytes + layout.lumaOffset);
  m_planeSizes[0] = luma;
  // The chroma texture replaces luma on unit 0, so this bind has to wait until the luma upload is
  // done.
  respecify = makeOrBind(stateManager, m_planeTextures[1]) ||
              m_planeSizes[1].width != chroma.width || m_planeSizes[1].height != chroma.height;
  uploadRect(respecify, GL_RG8, chroma.width, chroma.height, GL_RG, layout.chromaRowPairs,
             bytes + layout.chromaOffset);
  m_planeSizes[1] = chroma;
  chooseEffect();
}

void ZGLYUVVideoSprite::uploadPacked(const uint8_t* bytes, const ZGLVideoFrameLayout& layout) {
  ZGLOpenGLStateManager* stateManager = openGLStateManager();
  if (stateManager == nullptr || bytes == nullptr) return;
  enterMode(1);
  // Two pixels per RGBA texel; the shader picks Y0 or Y1.
  const ZIntSize texels{(layout.width + 1) / 2, layout.height};
  // As with the planes, makeOrBind comes first so that the bind is never skipped.
  const bool respecify = makeOrBind(stateManager, m_packedTexture) ||
                         m_packedSize.width != texels.width ||
                         m_packedSize.height != texels.height;
  uploadRect(respecify, GL_RGBA8, texels.width, texels.height, GL_RGBA, layout.rowBytes / 4,
             bytes);
  m_packedSize = texels;
  chooseEffect();
}

// Can be called repeatedly: names that are already zero are skipped, and zeroed names make the
// next upload create its textures afresh.
void ZGLYUVVideoSprite::releaseTextures() {
  for (uint32_t* name : {&m_planeTextures[0], &m_planeTextures[1], &m_packedTexture}) {
    if (*name == 0) continue;
    releaseResource(ZSmartPtr<ZObject>(new ZGLYUVVideoTextureDestroyer(*name)));
    *name = 0;
  }
  m_planeSizes[0] = m_planeSizes[1] = m_packedSize = ZIntSize{};
}

// Leaves the current effect alone when its number already fits, which makes the call on every draw
// cheap and keeps the uniform locations. With nothing uploaded the mode is 0 and no effect is
// chosen.
void ZGLYUVVideoSprite::chooseEffect() {
  int32_t kind = 0;
  if (m_mode == 1) kind = kZGLEffectVideoPacked;
  if (m_mode == 2) kind = kZGLEffectVideoBiPlanar;
  if (kind == 0) return;
  if (useAlphaMaskNow()) ++kind;
  if (effect() && effect()->number() == kind) return;
  ZGLRenderManager* manager = renderManager();
  ZGLShaderRepo* repo = manager ? manager->shaderRepo() : nullptr;
  if (repo == nullptr) return;
  // Effects live in the manager's repository, so sprites under the same manager can share them and
  // the table is searched only when the number is not there yet.
  ZGLEffect* shared = repo->effectForId(kind);
  if (shared == nullptr) {
    for (const VideoEffectTexts& texts : kVideoEffects) {
      if (texts.number != kind) continue;
      ZSmartPtr<ZString> vertex, fragment;
      ZString::stringWithUTF8String(vertex, texts.vertex);
      ZString::stringWithUTF8String(fragment, texts.fragment);
      ZSmartPtr<ZGLEffectTypedSourceCode> code;
      ZGLEffectTypedSourceCode::create(code, vertex, fragment);
      ZSmartPtr<ZGLEffect> built;
      ZGLEffect::create(built, kind, code.get());
      repo->addEffect(built.get());
    }
    // Looked up again so that the pointer is the repository's own entry, since built goes out of
    // scope with the loop.
    shared = repo->effectForId(kind);
  }
  applyEffect(shared);
}

void ZGLYUVVideoSprite::applyEffect(ZGLEffect* fx) {
  ZGLVideoSprite::applyEffect(fx);
  // Uniform locations are valid for one program only, so the old ones are cleared first. They stay
  // cleared if the new effect is null or has no program.
  m_mapLocation0 = m_mapLocation1 = m_rectLocation = ZGLUniformLocation{};
  m_matrixLocation = m_offsetLocation = ZGLUniformLocation{};
  ZGLProgram* program = fx ? fx->program() : nullptr;
  if (program == nullptr) return;
  m_mapLocation0 = program->uniformLocation("u_map_0");
  m_mapLocation1 = program->uniformLocation("u_map_1");
  m_rectLocation = program->uniformLocation("u_rect");
  m_matrixLocation = program->uniformLocation("u_yuvMatrix");
  m_offsetLocation = program->uniformLocation("u_yuvOffset");
}

void ZGLYUVVideoSprite::render(ZGLRenderInfo* info) {
  (void)info;
  ZGLRenderManager* manager = renderManager();
  if (m_pendingSample && manager && manager->renderingContextReady()) {
    // Moving the sample out of the member first leaves the slot free, so the same frame is not
    // queued again on the next draw.
    ZSmartPtr<ZMediaSample> sample = std::move(m_pendingSample);
    queueSample(sample.get());
  }
  const bool ready = (m_mode == 2 && m_planeTextures[0] != 0 && m_planeTextures[1] != 0) ||
                     (m_mode == 1 && m_packedTexture != 0);
  ZGLOpenGLStateManager* stateManager = openGLStateManager();
  if (!ready || stateManager == nullptr) return;
  // The mask flag may have changed since the frame arrived.
  chooseEffect();
  ZGLModel* quad = model();
  // Fetched after chooseEffect, which may just have replaced the effect and its program.
  ZGLEffect* fx = effect();
  ZGLProgram* program = fx ? fx->program() : nullptr;
  ZGLVertexBuffer* buffer = quad ? quad->vertexBuffer() : nullptr;
  if (program == nullptr || buffer == nullptr) return;

  const ZGLBBox& f = boundingBox();
  const ZPoint& offset = accumulatedOffset();
  // Scales the quad to the box and then moves it. For a 64 by 48 box at 10, 5 with an offset of 2,
  // 3, the vertex 1, 1 lands at 76, 56.
  const ZGLMatrix4 modelMatrix = ZGLMatrix4::makeScaleTranslation(
      static_cast<float>(f.width), static_cast<float>(f.height), 1.0f,
      static_cast<float>(f.x + offset.x), static_cast<float>(f.y + offset.y), 0.0f);
  ZGLMatrix4 modelView, mvp;
  ZGLMatrix4::multiply(modelView, worldMatrix(), modelMatrix);
  ZGLMatrix4::multiply(mvp, projectionMatrix(), modelView);

  // The program must be current before any uniform is set, as GL writes uniforms to the program in
  // use.
  program->use();
  program->beginDraw();
  fx->setMVPMatrix(mvp);
  fx->setAlpha(alphaNow());
  if (m_mode == 2) {
    // Bound at every draw, because uploads and other drawing reuse these units. The sampler
    // uniforms take the unit number, not the texture name.
    stateManager->bindTextureToUnit(0, GL_TEXTURE_RECTANGLE, m_planeTextures[0]);
    program->setUniformInt(m_mapLocation0, 0);
    stateManager->bindTextureToUnit(1, GL_TEXTURE_RECTANGLE, m_planeTextures[1]);
    program->setUniformInt(m_mapLocation1, 1);
  } else {
    stateManager->bindTextureToUnit(0, GL_TEXTURE_RECTANGLE, m_packedTexture);
    program->setUniformInt(m_mapLocation0, 0);
  }
  // Unit 2 keeps the mask clear of the luma and chroma textures on units 0 and 1.
  if (useAlphaMaskNow() && texture() != nullptr) {
    fx->setTextureUnit(texture(), 2);
    // The program binds the mask itself.
    stateManager->forgetTextureBindings();
  }
  // Passed on in pixels without dividing by the frame size, as rectangle textures expect.
  const ZIntRect& r = videoRectNow();
  const float rect[4] = {static_cast<float>(r.origin.x), static_cast<float>(r.origin.y),
                         static_cast<float>(r.size.width), static_cast<float>(r.size.height)};
  program->setUniformVector4(m_rectLocation, rect);
  program->setUniformMatrix3(m_matrixLocation, m_conversion.matrix);
  // Padded to four floats because u_yuvOffset is a vec4; the shader reads only its xyz.
  const float yuvOffset[4] = {m_conversion.offset[0], m_conversion.offset[1],
                              m_conversion.offset[2], 0.0f};
  program->setUniformVector4(m_offsetLocation, yuvOffset);
  // The buffer is bound before the attributes are set up, since GL attribute pointers refer to the
  // buffer bound at that moment.
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  buffer->drawAll(kZGLPrimitiveTriangles);
  program->unuse();
  program->endDraw();
}
