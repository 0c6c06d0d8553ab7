/*
 * This code turns the toolkit's render state calls into OpenGL calls and leaves out those that
 * would change nothing. Most on/off setters, the viewport, line width, blend mode and front face
 * keep a copy of the last value and a bit in m_known that says whether the copy can be relied on;
 * reset() clears the bits after foreign code may have changed GL. Program and texture bindings are
 * tracked apart from that, and are skipped only between beginScreenFrame() and endFrame(). Scissor
 * rectangle, stencil settings and clear values go straight to GL. GPU objects are made through the
 * class registry by name.
 */
#include "gl/backends/opengl/ZGLOpenGLStateManager.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "gl/backends/opengl/MGLOpenGLRenderTarget.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/math/ZGLMatrix4.h"

Z_CLASS_NAME_DEF(ZGLOpenGLStateManager);
Z_CLASS_NAME_DEF(MGLOpenGLRenderTarget);

namespace {

const char kTag[] = "GLOpenGLStateManager";

// Being a namespace-scope object, this registers the class during static initialisation, with
// createInstance() as the way to make one.
const ZClassRegistration gRegistration(ZGLOpenGLStateManager::kClassName,
                                       ZGLStateManager::kClassName,
                                       &ZGLOpenGLStateManager::createInstance, 1);

// A factor that is not listed becomes GL_ZERO, so an unknown number removes that term from the
// blend instead of being refused.
GLenum glBlendFactor(int32_t factor) {
  switch (factor) {
    case kZGLBlendFactorOne:
      return GL_ONE;
    case kZGLBlendFactorSourceAlpha:
      return GL_SRC_ALPHA;
    case kZGLBlendFactorOneMinusSourceAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case kZGLBlendFactorDestinationAlpha:
      return GL_DST_ALPHA;
    case kZGLBlendFactorOneMinusDestinationAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    default:
      return GL_ZERO;
  }
}

// By the toolkit's comparison numbers 0 to 7.
const GLenum kCompareFunctions[] = {GL_NEVER,   GL_LESS,  GL_LEQUAL,   GL_GREATER,
                                    GL_GEQUAL,  GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};

// The toolkit's number is the index into the table, so the order of entries is fixed. A number
// outside 0 to 7 gives GL_ZERO, which clears the stencil value, and not GL_KEEP.
GLenum glStencilOperation(int32_t operation) {
  static const GLenum kOperations[] = {GL_KEEP, GL_ZERO,      GL_REPLACE,   GL_INCR,
                                       GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
  if (operation < 0 || operation >= static_cast<int32_t>(std::size(kOperations))) return GL_ZERO;
  return kOperations[operation];
}

// A plain cast would wrap: a width of 5000000000 would turn into 705032704, while clamping gives
// 2147483647.
GLint clampToGLint(int64_t value) {
  return static_cast<GLint>(std::clamp<int64_t>(value, std::numeric_limits<GLint>::min(),
                                                std::numeric_limits<GLint>::max()));
}

// The uniform limit in vectors of four components. GL 4.1 and ES name it
// directly; older desktop GL gives only components, which must be divided.
int32_t uniformVectors(GLenum vectorsName, GLenum componentsName) {
  GLint value = 0;
  // epoxy gives the version as ten times major plus minor, so 41 is GL 4.1. On an older desktop
  // context a limit of 4096 components comes back as 1024 vectors.
  if (!epoxy_is_desktop_gl() || epoxy_gl_version() >= 41) {
    glGetIntegerv(vectorsName, &value);
    return value;
  }
  glGetIntegerv(componentsName, &value);
  return value / 4;
}

// A new object of the named class from the registry, cast to T; null when
// the class is not registered or is no T.
template <class T>
void createByName(ZSmartPtr<T>& out, const char* name) {
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry) registry->createImplementation(object, ZClassFactory::kCompareCharacters, name, 0);
  // The cast gives null for a missing object as well as for one of another class, so both cases
  // end in the same log message.
  out = zCast<T>(object.get());
  if (!out) zLog(kTag, nullptr, 1, "No %s is registered", name);
}

}  // namespace

ZGLOpenGLStateManager::ZGLOpenGLStateManager() { resetCache(); }

ZObject* ZGLOpenGLStateManager::createInstance() { return new ZGLOpenGLStateManager; }

// Makes no GL call. The values are placeholders that the getters return until a setter runs; with
// m_known at 0 the first call of each cached setter reaches GL even if its value equals the
// placeholder. The saved bindings use -1 for none because 0 is a valid binding. Program and
// texture tracking is left alone here.
void ZGLOpenGLStateManager::resetCache() {
  m_savedFrameBuffer = -1;
  m_savedRenderBuffer = -1;
  m_known = 0;
  m_depthTest = false;
  m_depthWrite = false;
  std::fill(std::begin(m_viewport), std::end(m_viewport), 0);
  m_lineWidth = 0.0f;
  m_blendMode = kZGLBlendOff;
  m_blendSourceColor = 0;
  m_blendSourceAlpha = 0;
  m_blendDestinationColor = 0;
  m_blendDestinationAlpha = 0;
  m_culling = false;
  m_polygonOffset = false;
  m_scissorTest = false;
  m_stencilTest = false;
  m_frontFace = 1;
  m_derivativesSupport = 0;
}

int32_t ZGLOpenGLStateManager::bindFrameBuffer(ZGLFrameBuffer* frameBuffer) {
  auto* target = zCast<MGLOpenGLRenderTarget>(frameBuffer);
  if (!target) {
    zLog(kTag, frameBuffer, 1, "Not an OpenGL frame buffer: %s",
         frameBuffer ? frameBuffer->className() : "null");
    return kZResultInvalidArguments;
  }
  GLuint name = target->glFrameBufferName();
  // Framebuffer 0 is the host's own target, not the frame buffer's.
  if (name == 0) return kZResultNotReady;
  // Only the first bind saves the host's bindings. After binding A and then B, unbindFrameBuffer()
  // goes back to what was bound before A, not to A. The saved pair stays in use until reset().
  if (m_savedFrameBuffer < 0) {
    GLint frameBufferBinding = 0;
    GLint renderBufferBinding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &frameBufferBinding);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderBufferBinding);
    m_savedFrameBuffer = frameBufferBinding;
    m_savedRenderBuffer = renderBufferBinding;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  return kZResultOK;
}

int32_t ZGLOpenGLStateManager::unbindFrameBuffer() {
  // Without an earlier bind there is nothing to restore. The saved names are not cleared, so a
  // second call binds the same pair again.
  if (m_savedFrameBuffer < 0) return kZResultOK;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFrameBuffer));
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(m_savedRenderBuffer));
  return kZResultOK;
}

void ZGLOpenGLStateManager::reset() {
  ZGLStateManager::reset();
  resetCache();
}

int32_t ZGLOpenGLStateManager::beginScreenFrame(const ZGLFrameArguments*) {
  GLint current = 0;
  // The program is read from GL because the host may have changed it between frames; a stale name
  // would make useProgramName() skip a call that is needed. Texture bindings are not queried but
  // forgotten, so the first bind on each unit goes through.
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  m_boundProgram = static_cast<uint32_t>(current);
  m_programReleased = false;
  forgetTextureBindings();
  m_inFrame = true;
  return kZResultOK;
}

int32_t ZGLOpenGLStateManager::endFrame() {
  // Carries out a release that was put off during the frame, provided no program was used after
  // it. m_boundProgram keeps its old value, which does no harm: outside a frame it is not
  // compared, and the next frame reads it anew.
  if (m_inFrame && m_programReleased && m_boundProgram != 0) glUseProgram(0);
  m_inFrame = false;
  m_programReleased = false;
  return kZResultOK;
}

// Using a program cancels a pending release. Within a frame, use 5, release, use 5 makes one
// glUseProgram call at most. Outside a frame each call reaches GL.
void ZGLOpenGLStateManager::useProgramName(uint32_t program) {
  m_programReleased = false;
  if (m_inFrame && m_boundProgram == program) return;
  glUseProgram(program);
  m_boundProgram = program;
}

void ZGLOpenGLStateManager::bindTextureToUnit(uint32_t unit, uint32_t target, uint32_t texture) {
  // The unit must be active as well as hold the texture, since callers may go on to change the
  // texture through the active unit. If 7 is on unit 1 and unit 0 was used last, binding 7 to unit
  // 1 goes to GL again. Name 0 stands for unknown and is not skipped. The target needs no
  // comparison, because GL ties a texture name to the target of its first bind.
  if (m_inFrame && unit < 4 && texture != 0 && m_boundTextures[unit] == texture &&
      m_activeUnit == static_cast<int32_t>(unit))
    return;
  if (!m_inFrame || m_activeUnit != static_cast<int32_t>(unit)) glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, texture);
  m_activeUnit = static_cast<int32_t>(unit);
  // Only units 0 to 3 are remembered; higher ones are bound on each call.
  if (unit < 4) m_boundTextures[unit] = texture;
}

// The value 0 matches no texture in the check above and -1 matches no unit, so the next bind sets
// both the active unit and the texture.
void ZGLOpenGLStateManager::forgetTextureBindings() {
  for (uint32_t& texture : m_boundTextures) texture = 0;
  m_activeUnit = -1;
}

void ZGLOpenGLStateManager::releaseProgramName() {
  // Within a frame the release is only noted, since the next draw often uses the same program;
  // endFrame() or the next useProgramName() settles it.
  if (m_inFrame) {
    m_programReleased = true;
    return;
  }
  glUseProgram(0);
  m_boundProgram = 0;
}

bool ZGLOpenGLStateManager::isOperational() const { return true; }

void ZGLOpenGLStateManager::setClearColor(float red, float green, float blue, float alpha) {
  glClearColor(red, green, blue, alpha);
}

void ZGLOpenGLStateManager::clear(uint32_t flags) {
  GLbitfield mask = 0;
  if (flags & kZGLClearColor) mask |= GL_COLOR_BUFFER_BIT;
  if (flags & kZGLClearDepth) mask |= GL_DEPTH_BUFFER_BIT;
  if (flags & kZGLClearStencil) mask |= GL_STENCIL_BUFFER_BIT;
  // glClear obeys the scissor test and the write masks, so depth is not cleared while
  // setDepthWrite(false) is in force, and setStencilMask() limits which stencil bits are cleared.
  if (mask != 0) glClear(mask);
}

// Does no caching of its own; the callers compare with their stored value first.
void ZGLOpenGLStateManager::setCapability(uint32_t capability, bool enabled) {
  if (enabled)
    glEnable(capability);
  else
    glDisable(capability);
}

bool ZGLOpenGLStateManager::isDepthTestEnabled() const { return m_depthTest; }

void ZGLOpenGLStateManager::setDepthTest(bool enabled) {
  // The comparison alone is not enough: after resetCache() the stored value is false, and
  // setDepthTest(false) must still reach GL, which may have the test on. The other cached setters
  // follow the same pattern.
  if (unchanged(kKnownDepthTest, enabled == m_depthTest)) return;
  m_depthTest = enabled;
  setCapability(GL_DEPTH_TEST, enabled);
}

bool ZGLOpenGLStateManager::isDepthWriteEnabled() const { return m_depthWrite; }

void ZGLOpenGLStateManager::setDepthWrite(bool enabled) {
  if (unchanged(kKnownDepthWrite, enabled == m_depthWrite)) return;
  m_depthWrite = enabled;
  glDepthMask(enabled ? GL_TRUE : GL_FALSE);
}

// Returns the stored copy without asking GL, so it gives four zeros until setViewport() has been
// called after construction or reset().
void ZGLOpenGLStateManager::getViewport(int32_t& x, int32_t& y, int32_t& width,
                                        int32_t& height) const {
  x = m_viewport[0];
  y = m_viewport[1];
  width = m_viewport[2];
  height = m_viewport[3];
}

void ZGLOpenGLStateManager::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // GL refuses a negative size and keeps its old viewport. Returning before the copy is stored
  // keeps the cache in step with that.
  if (width < 0 || height < 0) {
    zLog(kTag, this, 1, "Viewport of negative size %dx%d ignored", width, height);
    return;
  }
  const int32_t viewport[4] = {x, y, width, height};
  if (unchanged(kKnownViewport, std::equal(viewport, viewport + 4, m_viewport))) return;
  std::copy(viewport, viewport + 4, m_viewport);
  glViewport(x, y, width, height);
}

void ZGLOpenGLStateManager::readPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                                       void* buffer) {
  // The buffer must hold width * height * 4 bytes, for example 24 for 3 by 2 pixels. Rows come
  // from the bottom up, out of the frame buffer bound for reading.
  if (!buffer || width <= 0 || height <= 0) return;
  // Rows of four-byte pixels are always aligned; a caller's pack settings
  // must not add padding to the caller's buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
}

void ZGLOpenGLStateManager::setLineWidth(float width) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative
  // widths.
  if (!(width > 0.0f)) return;
  if (unchanged(kKnownLineWidth, width == m_lineWidth)) return;
  m_lineWidth = width;
  glLineWidth(width);
}

int32_t ZGLOpenGLStateManager::blendMode() const { return m_blendMode; }

void ZGLOpenGLStateManager::setBlendMode(int32_t mode) {
  // Taken before unchanged() is called, because that call may mark the mode as known. After a
  // reset the stored mode says nothing about GL_BLEND, and relying on it could leave blending off.
  const bool wasKnown = (m_known & kKnownBlendMode) != 0;
  if (unchanged(kKnownBlendMode, mode == m_blendMode)) return;
  // Between two blending modes GL_BLEND is on already.
  const bool blendWasOn =
      wasKnown && m_blendMode > kZGLBlendOff && m_blendMode <= kZGLBlendCustom;
  // blendWasOn above depends on the numbering, with the blending modes after kZGLBlendOff and up
  // to kZGLBlendCustom. Going from alpha to premultiplied thus changes only the blend function,
  // while coming from off also enables GL_BLEND.
  m_blendMode = mode;
  switch (mode) {
    case kZGLBlendOff:
      glDisable(GL_BLEND);
      return;
    case kZGLBlendAlpha:
      if (!blendWasOn) glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      return;
    case kZGLBlendPremultiplied:
      if (!blendWasOn) glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      return;
    case kZGLBlendCopy:
      if (!blendWasOn) glEnable(GL_BLEND);
      // One and zero write the source as it is. Blending stays enabled for this, which keeps the
      // rule that each mode but off has GL_BLEND on.
      glBlendFunc(GL_ONE, GL_ZERO);
      return;
    case kZGLBlendCustom:
      if (!blendWasOn) glEnable(GL_BLEND);
      // Uses the factors stored last, or those from resetCache() if none were set since.
      applyBlendFactors();
      return;
    default:
      // An unknown mode leaves GL as it was; the next known mode enables
      // blending again.
      m_known &= ~kKnownBlendMode;
      return;
  }
}

void ZGLOpenGLStateManager::applyBlendFactors() {
  glBlendFuncSeparate(glBlendFactor(m_blendSourceColor), glBlendFactor(m_blendDestinationColor),
                      glBlendFactor(m_blendSourceAlpha), glBlendFactor(m_blendDestinationAlpha));
}

void ZGLOpenGLStateManager::getBlendFactors(int32_t& sourceColor, int32_t& destinationColor,
                                            int32_t& sourceAlpha,
                                            int32_t& destinationAlpha) const {
  sourceColor = m_blendSourceColor;
  destinationColor = m_blendDestinationColor;
  sourceAlpha = m_blendSourceAlpha;
  destinationAlpha = m_blendDestinationAlpha;
}

void ZGLOpenGLStateManager::setBlendFactors(int32_t sourceColor, int32_t destinationColor,
                                            int32_t sourceAlpha, int32_t destinationAlpha) {
  // Factors are dropped, not stored for later, unless the custom mode is already set, so
  // setBlendMode(kZGLBlendCustom) has to come first.
  if (m_blendMode != kZGLBlendCustom) return;
  m_blendSourceColor = sourceColor;
  m_blendDestinationColor = destinationColor;
  m_blendSourceAlpha = sourceAlpha;
  m_blendDestinationAlpha = destinationAlpha;
  applyBlendFactors();
}

bool ZGLOpenGLStateManager::isCullingEnabled() const { return m_culling; }

void ZGLOpenGLStateManager::setCulling(bool enabled) {
  if (unchanged(kKnownCulling, enabled == m_culling)) return;
  m_culling = enabled;
  setCapability(GL_CULL_FACE, enabled);
}

int32_t ZGLOpenGLStateManager::frontFace() const { return m_frontFace; }

void ZGLOpenGLStateManager::setFrontFace(int32_t face) {
  // Face 0 is clockwise and 1 counter-clockwise. Other values must stop here, as the choice below
  // would treat them as 1.
  if (face != 0 && face != 1) {
    zLog(kTag, this, 1, "Unknown front face %d ignored", face);
    return;
  }
  if (unchanged(kKnownFrontFace, face == m_frontFace)) return;
  m_frontFace = face;
  glFrontFace(face == 0 ? GL_CW : GL_CCW);
}

int32_t ZGLOpenGLStateManager::maxVertexUniformVectors() const {
  return uniformVectors(GL_MAX_VERTEX_UNIFORM_VECTORS, GL_MAX_VERTEX_UNIFORM_COMPONENTS);
}

int32_t ZGLOpenGLStateManager::maxFragmentUniformVectors() const {
  return uniformVectors(GL_MAX_FRAGMENT_UNIFORM_VECTORS, GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
}

int32_t ZGLOpenGLStateManager::maxTextureSize() const {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  return size;
}

void ZGLOpenGLStateManager::maxViewportSize(int32_t& width, int32_t& height) const {
  // GL writes two values for this query, so the array must have room for both.
  GLint dimensions[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dimensions);
  width = dimensions[0];
  height = dimensions[1];
}

bool ZGLOpenGLStateManager::supportsFeature(int32_t index) const {
  if (index != 0) return false;
  // The answer has three states: 0 not asked yet, 1 supported, -1 not supported. A context that
  // lacks the hint leaves the variable at 0, while a supported hint is a nonzero enum even at its
  // default. reset() makes the next call ask again.
  if (m_derivativesSupport == 0) {
    GLint hint = 0;
    glGetIntegerv(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, &hint);
    m_derivativesSupport = hint != 0 ? 1 : -1;
  }
  return m_derivativesSupport == 1;
}

void ZGLOpenGLStateManager::setPolygonOffset(bool enabled) {
  if (unchanged(kKnownPolygonOffset, enabled == m_polygonOffset)) return;
  m_polygonOffset = enabled;
  setCapability(GL_POLYGON_OFFSET_FILL, enabled);
  // A factor and unit of 1 push filled polygons slightly away from the viewer, so lines drawn in
  // the same plane are not hidden by them under the usual depth comparison.
  glPolygonOffset(enabled ? 1.0f : 0.0f, enabled ? 1.0f : 0.0f);
}

void ZGLOpenGLStateManager::setScissorTest(bool enabled) {
  if (unchanged(kKnownScissorTest, enabled == m_scissorTest)) return;
  m_scissorTest = enabled;
  setCapability(GL_SCISSOR_TEST, enabled);
}

// The rectangle is not cached, and it limits drawing only while setScissorTest() has the test on.
void ZGLOpenGLStateManager::setScissorRect(const ZIntRect& rect) {
  if (rect.size.width < 0 || rect.size.height < 0) {
    zLog(kTag, this, 1, "Scissor rectangle of negative size ignored");
    return;
  }
  glScissor(clampToGLint(rect.origin.x), clampToGLint(rect.origin.y),
            clampToGLint(rect.size.width), clampToGLint(rect.size.height));
}

void ZGLOpenGLStateManager::setStencilTest(bool enabled) {
  if (unchanged(kKnownStencilTest, enabled == m_stencilTest)) return;
  m_stencilTest = enabled;
  setCapability(GL_STENCIL_TEST, enabled);
}

void ZGLOpenGLStateManager::setStencilFunction(int32_t function, int32_t reference,
                                               uint32_t mask) {
  // The number indexes the table, so it is checked first; an unknown one leaves the earlier
  // function in force, unlike an unknown stencil operation.
  if (function < 0 || function >= static_cast<int32_t>(std::size(kCompareFunctions))) {
    zLog(kTag, this, 1, "Unknown stencil comparison %d ignored", function);
    return;
  }
  // GL applies the mask to the reference and to the stored value before comparing them.
  glStencilFunc(kCompareFunctions[function], reference, mask);
}

void ZGLOpenGLStateManager::setStencilOperations(int32_t stencilFails, int32_t depthFails,
                                                 int32_t bothPass) {
  glStencilOp(glStencilOperation(stencilFails), glStencilOperation(depthFails),
              glStencilOperation(bothPass));
}

void ZGLOpenGLStateManager::setStencilMask(uint32_t mask) { glStencilMask(mask); }

void ZGLOpenGLStateManager::setClearStencil(int32_t value) { glClearStencil(value); }

void ZGLOpenGLStateManager::makeRectProjection(ZGLMatrix4& out, const ZRect& rect) {
  const auto left = static_cast<float>(rect.origin.x);
  const auto bottom = static_cast<float>(rect.origin.y);
  // The far edges are added up before narrowing to float. A rectangle at (10, 20) of 100 by 50
  // gives left 10, right 110, bottom 20 and top 70, so y grows upwards.
  makeOrthographic(out, left, static_cast<float>(rect.origin.x + rect.size.width), bottom,
                   static_cast<float>(rect.origin.y + rect.size.height), -1.0f, 1.0f);
}

void ZGLOpenGLStateManager::makeOrthographic(ZGLMatrix4& out, float left, float right,
                                             float bottom, float top, float front, float back) {
  out = ZGLMatrix4::makeOrthographic(left, right, bottom, top, front, back);
}

void ZGLOpenGLStateManager::makeViewMatrix(ZGLMatrix4& out) { out = ZGLMatrix4::makeIdentity(); }

int32_t ZGLOpenGLStateManager::backendIndex() const { return kZGLBackendOpenGL; }

// The classes are asked for by name, so this code needs only their interfaces. Callers must be
// ready for null, which is the result when the class is not registered.
void ZGLOpenGLStateManager::createFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) {
  createByName(out, "ZGLOpenGLFrameBuffer");
}

void ZGLOpenGLStateManager::createProgram(ZSmartPtr<ZGLProgram>& out) {
  createByName(out, "ZGLOpenGLProgram");
}

void ZGLOpenGLStateManager::createTexture(ZSmartPtr<ZGLTexture>& out) {
  createByName(out, "ZGLOpenGLTexture");
}

void ZGLOpenGLStateManager::createVertexBuffer(ZSmartPtr<ZGLVertexBuffer>& out) {
  createByName(out, "ZGLOpenGLVertexBuffer");
}
