// The render-state manager: the GPU abstraction of the GL toolkit. One per
// render manager, it wraps a backend's render state (clear colour, depth,
// blending, culling, viewport, scissor, stencil, the current render target),
// creates the backend's GPU resources, keeps a register of the live ones so
// that all of them can be released, restored or recreated together, and
// holds back objects the GPU may still use until the frame that used them
// has finished. The class is abstract; each backend registers its subclass
// in the class registry under its own name.
//
// Owns: its context, the current frame buffer and the two release queues.
// The registries only list resources; each resource registers itself when
// attached and unregisters in its destructor.
//
// Threading: rendering state and every operation not named below belong to
// the rendering (main) thread. One recursive lock guards the four registries
// and the release queues: registering and unregistering may happen on any
// thread (a resource's last reference may be dropped elsewhere), and
// frameCompleted runs on the GPU's completion thread. Resources are called
// back (release, restore, recreate, destroy) with that lock held, on the
// calling thread; objects leaving the release queues are let go after it is
// released.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZBitmap;
class ZGLContext;
class ZGLEffect;
class ZGLFrameBuffer;
class ZGLModel;
class ZGLProgram;
class ZGLTexture;
class ZGLVertexBuffer;
class ZMutableArray;
struct ZGLMatrix4;

// What a backend needs to begin a frame on screen; the backends fill it.
struct ZGLFrameArguments {};

// Clear flags (or-ed).
enum : uint32_t {
  kZGLClearColor = 1,
  kZGLClearDepth = 2,
  kZGLClearStencil = 4,
};

// Blend modes.
enum : int32_t {
  kZGLBlendOff = 0,
  // source × source alpha + destination × (1 − source alpha)
  kZGLBlendAlpha = 1,
  // source × 1 + destination × (1 − source alpha)
  kZGLBlendPremultiplied = 2,
  // source × 1 + destination × 0
  kZGLBlendCopy = 3,
  // the factors of setBlendFactors
  kZGLBlendCustom = 4,
};

// Blend factors of the custom mode.
enum : int32_t {
  kZGLBlendFactorZero = 0,
  kZGLBlendFactorOne = 1,
  kZGLBlendFactorSourceAlpha = 2,
  kZGLBlendFactorOneMinusSourceAlpha = 3,
  kZGLBlendFactorDestinationAlpha = 4,
  kZGLBlendFactorOneMinusDestinationAlpha = 5,
};

// Kinds of resources recreateResources rebuilds (or-ed).
enum : uint32_t {
  kZGLResourceTextures = 1,
  kZGLResourceModels = 2,
  kZGLResourceEffects = 4,
};

// Backend indexes of a context's parameters.
enum : int32_t {
  kZGLBackendOpenGL = 0,
  kZGLBackendDirectX9 = 1,
  kZGLBackendDirectX11 = 2,
  kZGLBackendMetal = 3,
};

class ZGLStateManager : public ZObject {
  Z_DECLARE_CLASS(ZGLStateManager, ZObject)

 public:
  ~ZGLStateManager() override;

  // The implementation registered for the context's backend, given the
  // context and reset; null for a null context, a backend without an
  // implementation (DirectX) or an unknown index.
  static void createForBackend(ZSmartPtr<ZGLStateManager>& out, ZGLContext* context);

  // Keeps the context (a backend adds its own set-up).
  virtual void setContext(ZGLContext* context);
  virtual int32_t bindFrameBuffer(ZGLFrameBuffer* frameBuffer) = 0;
  virtual int32_t unbindFrameBuffer() = 0;
  // Every registered texture, model, effect and frame buffer deletes its
  // GPU object at once; then reset().
  virtual void destroyGpuObjects();
  // Drops the current frame buffer; backends also forget cached state.
  virtual void reset();
  // beginScreenFrame with the same arguments.
  virtual int32_t beginFrame(bool onScreen, const ZGLFrameArguments* args);
  virtual int32_t beginScreenFrame(const ZGLFrameArguments* args) = 0;
  virtual int32_t endFrame() = 0;
  // Null: unbinds a current frame buffer (0 when there is none). The
  // current one again (isEqual): 0, nothing else. Otherwise keeps it and
  // answers bindFrameBuffer's result.
  virtual int32_t setFrameBuffer(ZGLFrameBuffer* frameBuffer);
  virtual bool isOperational() const = 0;

  virtual void setClearColor(float red, float green, float blue, float alpha) = 0;
  // kZGLClear* flags.
  virtual void clear(uint32_t flags) = 0;
  virtual bool isDepthTestEnabled() const = 0;
  virtual void setDepthTest(bool enabled) = 0;
  virtual bool isDepthWriteEnabled() const = 0;
  virtual void setDepthWrite(bool enabled) = 0;
  // Target pixels, origin at the bottom left.
  virtual void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const = 0;
  virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  // 4 bytes per pixel (R, G, B, A) into buffer.
  virtual void readPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                          void* buffer) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual int32_t blendMode() const = 0;
  virtual void setBlendMode(int32_t mode) = 0;
  virtual void getBlendFactors(int32_t& sourceColor, int32_t& destinationColor,
                               int32_t& sourceAlpha, int32_t& destinationAlpha) const = 0;
  // Takes effect in kZGLBlendCustom only.
  virtual void setBlendFactors(int32_t sourceColor, int32_t destinationColor,
                               int32_t sourceAlpha, int32_t destinationAlpha) = 0;
  virtual bool isCullingEnabled() const = 0;
  virtual void setCulling(bool enabled) = 0;
  // 0 clockwise, 1 counter-clockwise.
  virtual int32_t frontFace() const = 0;
  virtual void setFrontFace(int32_t face) = 0;
  virtual int32_t maxVertexUniformVectors() const = 0;
  virtual int32_t maxFragmentUniformVectors() const = 0;
  virtual int32_t maxTextureSize() const = 0;
  virtual void maxViewportSize(int32_t& width, int32_t& height) const = 0;
  // Index 0: derivatives in fragment shaders; every other index false.
  virtual bool supportsFeature(int32_t index) const = 0;
  // On: factor and units 1; off: 0.
  virtual void setPolygonOffset(bool enabled) = 0;
  virtual void setScissorTest(bool enabled) = 0;
  virtual void setScissorRect(const ZIntRect& rect) = 0;
  virtual void setStencilTest(bool enabled) = 0;
  // Compare functions: 0 never, 1 less, 2 less or equal, 3 greater,
  // 4 greater or equal, 5 equal, 6 not equal, 7 always.
  virtual void setStencilFunction(int32_t function, int32_t reference, uint32_t mask) = 0;
  // Operations: 0 keep, 1 zero, 2 replace, 3 increment, 4 increment with
  // wrap, 5 decrement, 6 decrement with wrap, 7 invert.
  virtual void setStencilOperations(int32_t stencilFails, int32_t depthFails,
                                    int32_t bothPass) = 0;
  virtual void setStencilMask(uint32_t mask) = 0;
  virtual void setClearStencil(int32_t value) = 0;
  virtual void makeRectProjection(ZGLMatrix4& out, const ZRect& rect) = 0;
  virtual void makeOrthographic(ZGLMatrix4& out, float left, float right, float bottom,
                                float top, float front, float back) = 0;
  virtual void makeViewMatrix(ZGLMatrix4& out) = 0;
  // kZGLBackend* of the implementation.
  virtual int32_t backendIndex() const = 0;
  // New, detached objects of the backend.
  virtual void createFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) = 0;
  virtual void createProgram(ZSmartPtr<ZGLProgram>& out) = 0;
  virtual void createTexture(ZSmartPtr<ZGLTexture>& out) = 0;
  virtual void createVertexBuffer(ZSmartPtr<ZGLVertexBuffer>& out) = 0;
  // After a change of GPU context: the kZGLResource* kinds forget their GPU
  // handles and rebuild, in list order; the first non-zero result ends it.
  virtual int32_t recreateResources(uint32_t flags);
  // Models, effects, frame buffers, then textures drop their GPU objects.
  virtual void releaseResources();
  // Models, effects, textures, then frame buffers rebuild them.
  virtual void restoreResources();

  ZGLContext* context() const { return m_context.get(); }
  // The current frame buffer, or null.
  void currentFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) const;
  // Drops a current frame buffer and answers unbindFrameBuffer's result;
  // 0 when there is none.
  int32_t resetFrameBuffer();

  // Texture factories: each creates the texture with createTexture and
  // attaches it, then sets it up as its name says. Null when the backend
  // creates nothing.
  void newBareTexture(ZSmartPtr<ZGLTexture>& out);
  // setFilter.
  void newTexture(ZSmartPtr<ZGLTexture>& out, int32_t filter);
  // setFilter, allocate.
  void newTextureOfSize(ZSmartPtr<ZGLTexture>& out, int32_t filter, const ZIntSize& size);
  // setFilter, uploadBitmap.
  void newTextureWithBitmap(ZSmartPtr<ZGLTexture>& out, ZBitmap* bitmap, int32_t filter);
  // allocate; null when it answers a failure.
  void newTextureOfSizeChecked(ZSmartPtr<ZGLTexture>& out, const ZIntSize& size);
  // uploadBitmap.
  void newTextureWithBitmapUnfiltered(ZSmartPtr<ZGLTexture>& out, ZBitmap* bitmap);
  // setPixelFormat.
  void newTextureWithFormat(ZSmartPtr<ZGLTexture>& out, int32_t pixelFormat);
  // setPixelFormat, setFilter.
  void newTextureWithFormatAndFilter(ZSmartPtr<ZGLTexture>& out, int32_t pixelFormat,
                                     int32_t filter);
  // uploadCubeBitmaps.
  void newCubeTexture(ZSmartPtr<ZGLTexture>& out, ZBitmap* const bitmaps[6]);

  // Program factories for the effects: each creates the program with
  // createProgram, attaches it and calls the load form of its name with the
  // code objects. The program is answered whatever the load answered (a
  // failure is logged); null only when the backend creates nothing.
  void newProgramFromSources(ZSmartPtr<ZGLProgram>& out, ZObject* vertexSource,
                             ZObject* fragmentSource);
  void newProgramFromByteCode(ZSmartPtr<ZGLProgram>& out, ZObject* vertexCode,
                              ZObject* pixelCode, ZObject* uniforms);
  void newProgramFromSource(ZSmartPtr<ZGLProgram>& out, ZObject* source);
  void newProgramFromFunctionNames(ZSmartPtr<ZGLProgram>& out, ZObject* vertexFunction,
                                   ZObject* fragmentFunction, ZObject* uniforms);
  void newProgramFromLibrary(ZSmartPtr<ZGLProgram>& out, ZObject* library,
                             ZObject* vertexFunction, ZObject* fragmentFunction,
                             ZObject* uniforms);

  // Saves the blend mode (and in the custom mode its factors) / restores
  // the last saved one; popping an empty stack does nothing.
  void pushBlendState();
  void popBlendState();

  // Any thread. Register appends; unregister removes the first entry of
  // the object, nothing when it is absent.
  void registerTexture(ZGLTexture* texture);
  void unregisterTexture(ZGLTexture* texture);
  void registerModel(ZGLModel* model);
  void unregisterModel(ZGLModel* model);
  void registerEffect(ZGLEffect* effect);
  void unregisterEffect(ZGLEffect* effect);
  void registerFrameBuffer(ZGLFrameBuffer* frameBuffer);
  void unregisterFrameBuffer(ZGLFrameBuffer* frameBuffer);

  // Any thread. Keeps the object (one more reference) until the frame being
  // built has finished on the GPU; null is ignored.
  void scheduleRelease(ZObject* object);
  // At frame submission: the objects scheduled so far become one frame in
  // flight (none when nothing was scheduled).
  void commitPendingReleases();
  // Any thread (the GPU's completion callback): lets go of the oldest
  // frame's objects; nothing when no frame is in flight.
  void frameCompleted();

 protected:
  ZGLStateManager();

 private:
  // createTexture or createProgram, then setStateManager; false when it
  // made nothing.
  bool newAttachedTexture(ZSmartPtr<ZGLTexture>& out);
  bool newAttachedProgram(ZSmartPtr<ZGLProgram>& out);
  void checkProgramLoad(ZGLProgram* program, int32_t result, const char* form);

  struct BlendState {
    int32_t mode;
    int32_t sourceColor;
    int32_t sourceAlpha;
    int32_t destinationColor;
    int32_t destinationAlpha;
  };

  mutable pthread_mutex_t m_lock;
  ZSmartPtr<ZGLFrameBuffer> m_currentFrameBuffer;
  std::vector<ZGLTexture*> m_textures;
  std::vector<ZGLModel*> m_models;
  std::vector<ZGLEffect*> m_effects;
  std::vector<ZGLFrameBuffer*> m_frameBuffers;
  ZSmartPtr<ZGLContext> m_context;
  std::vector<BlendState> m_blendStack;
  ZSmartPtr<ZMutableArray> m_pendingReleases;
  // One array of pending releases per submitted frame, oldest first.
  ZSmartPtr<ZMutableArray> m_inFlight;
};
