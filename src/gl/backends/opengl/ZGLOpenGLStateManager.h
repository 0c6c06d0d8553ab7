// The render-state manager of the OpenGL backend: every state operation of
// ZGLStateManager as GL calls through libepoxy, behind a cache of the
// switches the toolkit sets before each draw (depth test and writes,
// viewport, line width, blend mode, culling, front face, polygon offset,
// scissor and stencil tests), so that a request matching what this manager
// last told GL makes no GL call. Registered in the class registry as
// "ZGLOpenGLStateManager", the implementation of "ZGLStateManager" that
// createForBackend picks for backend 0.
//
// The cache knows only what this manager told GL. reset() (createForBackend
// runs it) marks every cached switch unknown without calling GL, so the
// first request of each after a reset reaches GL whatever its value; the
// getters then answer the reset values until a setter runs. Nothing else
// may change the cached GL state between two resets.
//
// Its GPU resources come from the class registry by name
// ("ZGLOpenGLTexture", "ZGLOpenGLFrameBuffer", "ZGLOpenGLVertexBuffer",
// "ZGLOpenGLProgram"); a create operation answers null when the name is not
// registered. Frame buffers are drawn into through MGLOpenGLRenderTarget.
//
// Threading: the rendering (main) thread, with the GL context current;
// the registries and release queues keep the base's rules.
#pragma once

#include <cstdint>

#include "gl/scene/gpu/ZGLStateManager.h"

class ZGLOpenGLStateManager : public ZGLStateManager {
  Z_DECLARE_CLASS(ZGLOpenGLStateManager, ZGLStateManager)

 public:
  ZGLOpenGLStateManager();
  static ZObject* createInstance();

  // The first bind after a reset saves the host's framebuffer and
  // renderbuffer bindings; -5 for a frame buffer that is no
  // MGLOpenGLRenderTarget, -120 while it has no GL framebuffer.
  int32_t bindFrameBuffer(ZGLFrameBuffer* frameBuffer) override;
  // Back to the bindings saved by the first bind; nothing when none was.
  int32_t unbindFrameBuffer() override;
  // The base reset, then the cache's reset values, every switch unknown.
  void reset() override;
  // Nothing to prepare or present (the host presents): 0.
  int32_t beginScreenFrame(const ZGLFrameArguments* args) override;
  int32_t endFrame() override;

  // The current program, remembered between beginScreenFrame and endFrame
  // only (outside frames other GL code may change it). Within a frame a
  // program made current again costs no call, and releasing one is left
  // until another is used or the frame ends: switching to no program
  // between two draws makes a software rasteriser revalidate everything.
  void useProgramName(uint32_t program);
  void releaseProgramName();
  // The texture of a unit, remembered likewise; uploads and deletions bind
  // textures themselves and make it forget.
  void bindTextureToUnit(uint32_t unit, uint32_t target, uint32_t texture);
  void forgetTextureBindings();
  bool isOperational() const override;

  // Not cached.
  void setClearColor(float red, float green, float blue, float alpha) override;
  void clear(uint32_t flags) override;
  bool isDepthTestEnabled() const override;
  void setDepthTest(bool enabled) override;
  bool isDepthWriteEnabled() const override;
  void setDepthWrite(bool enabled) override;
  void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const override;
  void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  // Rows bottom first, as GL reads them; nothing for an empty rectangle or
  // a null buffer.
  void readPixels(int32_t x, int32_t y, int32_t width, int32_t height, void* buffer) override;
  // A width that is not above 0 (NaN included) is ignored.
  void setLineWidth(float width) override;
  int32_t blendMode() const override;
  // Custom mode applies the factors stored by setBlendFactors; an unknown
  // mode is stored and changes nothing in GL.
  void setBlendMode(int32_t mode) override;
  void getBlendFactors(int32_t& sourceColor, int32_t& destinationColor, int32_t& sourceAlpha,
                       int32_t& destinationAlpha) const override;
  // Stored and applied in kZGLBlendCustom only; ignored in other modes.
  void setBlendFactors(int32_t sourceColor, int32_t destinationColor, int32_t sourceAlpha,
                       int32_t destinationAlpha) override;
  bool isCullingEnabled() const override;
  void setCulling(bool enabled) override;
  int32_t frontFace() const override;
  void setFrontFace(int32_t face) override;
  // GL_MAX_*_UNIFORM_VECTORS where GL has them (4.1 and later, ES), else
  // the components / 4. Read from GL on every call.
  int32_t maxVertexUniformVectors() const override;
  int32_t maxFragmentUniformVectors() const override;
  int32_t maxTextureSize() const override;
  void maxViewportSize(int32_t& width, int32_t& height) const override;
  bool supportsFeature(int32_t index) const override;
  void setPolygonOffset(bool enabled) override;
  void setScissorTest(bool enabled) override;
  // Not cached.
  void setScissorRect(const ZIntRect& rect) override;
  void setStencilTest(bool enabled) override;
  // Not cached; a comparison number outside 0 to 7 is ignored.
  void setStencilFunction(int32_t function, int32_t reference, uint32_t mask) override;
  // Not cached; an operation number outside 0 to 7 acts as zero.
  void setStencilOperations(int32_t stencilFails, int32_t depthFails, int32_t bothPass) override;
  void setStencilMask(uint32_t mask) override;
  void setClearStencil(int32_t value) override;
  // Maps the rectangle onto clip space, depth planes -1 and 1.
  void makeRectProjection(ZGLMatrix4& out, const ZRect& rect) override;
  void makeOrthographic(ZGLMatrix4& out, float left, float right, float bottom, float top,
                        float front, float back) override;
  // The identity.
  void makeViewMatrix(ZGLMatrix4& out) override;
  int32_t backendIndex() const override;
  void createFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) override;
  void createProgram(ZSmartPtr<ZGLProgram>& out) override;
  void createTexture(ZSmartPtr<ZGLTexture>& out) override;
  void createVertexBuffer(ZSmartPtr<ZGLVertexBuffer>& out) override;

 private:
  bool m_inFrame = false;
  // The program GL has current while in a frame; the one it should have.
  uint32_t m_boundProgram = 0;
  bool m_programReleased = false;
  // Unit 0 to 3: the texture bound there while in a frame (0 unknown), and
  // the active unit (-1 unknown).
  uint32_t m_boundTextures[4] = {0, 0, 0, 0};
  int32_t m_activeUnit = -1;

  // The cached switches, as bits of m_known.
  enum : uint32_t {
    kKnownDepthTest = 1u << 0,
    kKnownDepthWrite = 1u << 1,
    kKnownViewport = 1u << 2,
    kKnownLineWidth = 1u << 3,
    kKnownBlendMode = 1u << 4,
    kKnownCulling = 1u << 5,
    kKnownFrontFace = 1u << 6,
    kKnownPolygonOffset = 1u << 7,
    kKnownScissorTest = 1u << 8,
    kKnownStencilTest = 1u << 9,
  };

  void resetCache();
  // True when the switch is known to hold the value already; otherwise
  // marks it known, since the caller is about to tell GL.
  bool unchanged(uint32_t bit, bool same) {
    if ((m_known & bit) && same) return true;
    m_known |= bit;
    return false;
  }
  // Enables or disables a GL capability.
  static void setCapability(uint32_t capability, bool enabled);
  void applyBlendFactors();

  int32_t m_savedFrameBuffer;
  int32_t m_savedRenderBuffer;
  uint32_t m_known;
  bool m_depthTest;
  bool m_depthWrite;
  int32_t m_viewport[4];
  float m_lineWidth;
  int32_t m_blendMode;
  int32_t m_blendSourceColor;
  int32_t m_blendSourceAlpha;
  int32_t m_blendDestinationColor;
  int32_t m_blendDestinationAlpha;
  bool m_culling;
  bool m_polygonOffset;
  bool m_scissorTest;
  bool m_stencilTest;
  int32_t m_frontFace;
  // Feature 0: 0 not yet asked, 1 supported, -1 not.
  mutable int8_t m_derivativesSupport;
};
