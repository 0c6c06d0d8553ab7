// A render-state manager for tests that draws nothing: every abstract
// operation appends its call, "name(arg,arg)", to one log that tests read,
// and answers a result tests can set per call name. The GPU objects it
// creates (RecordingTexture and the others below) log into the same list
// as "label.name(args)", so one log shows the order across objects. Labels
// are "tex1", "fb1", "prog1", "vb1" in creation order, or given by the test
// (models and effects).
//
// Results: an int32 operation answers the result set for "label.name",
// else the one set for "name", else 0 (the limits answer fixed sizes unless
// set). setResult("createTexture", -1) (and the same for the other create
// operations) makes the create operation answer null.
//
// Threading: the log and the result table are locked; everything else
// follows the state manager's rules.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"

class RecordingStateManager : public ZGLStateManager {
  Z_DECLARE_CLASS(RecordingStateManager, ZGLStateManager)

 public:
  static void create(ZSmartPtr<RecordingStateManager>& out);
  // Registers the class in the shared class registry under the OpenGL
  // backend's name, once per process, for tests of createForBackend and of
  // its callers. Call it on the test's main thread before other threads
  // use the registry.
  static void registerAsOpenGLStateManager();
  // How many managers the registry has made through that registration.
  static int64_t registryCreations();

  std::vector<std::string> calls() const;
  void clearCalls();
  // The calls whose name (the text before "(") is the given one.
  size_t countOf(const std::string& name) const;
  void setResult(const std::string& name, int32_t result);
  // Used by the recording objects.
  void record(const std::string& call);
  int32_t resultOf(const std::string& label, const std::string& name,
                   int32_t fallback = 0) const;
  // The label of a recording object, "manager" for a recording manager,
  // "bitmapWxH" for a bitmap, a string's text in quotes, "null", or
  // "object" for anything else.
  static std::string labelOf(const ZObject* object);

  void setContext(ZGLContext* context) override;
  int32_t bindFrameBuffer(ZGLFrameBuffer* frameBuffer) override;
  int32_t unbindFrameBuffer() override;
  void reset() override;
  int32_t beginScreenFrame(const ZGLFrameArguments* args) override;
  int32_t endFrame() override;
  bool isOperational() const override;
  void setClearColor(float red, float green, float blue, float alpha) override;
  void clear(uint32_t flags) override;
  bool isDepthTestEnabled() const override;
  void setDepthTest(bool enabled) override;
  bool isDepthWriteEnabled() const override;
  void setDepthWrite(bool enabled) override;
  void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const override;
  void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void readPixels(int32_t x, int32_t y, int32_t width, int32_t height, void* buffer) override;
  void setLineWidth(float width) override;
  int32_t blendMode() const override;
  void setBlendMode(int32_t mode) override;
  void getBlendFactors(int32_t& sourceColor, int32_t& destinationColor, int32_t& sourceAlpha,
                       int32_t& destinationAlpha) const override;
  void setBlendFactors(int32_t sourceColor, int32_t destinationColor, int32_t sourceAlpha,
                       int32_t destinationAlpha) override;
  bool isCullingEnabled() const override;
  void setCulling(bool enabled) override;
  int32_t frontFace() const override;
  void setFrontFace(int32_t face) override;
  int32_t maxVertexUniformVectors() const override;
  int32_t maxFragmentUniformVectors() const override;
  int32_t maxTextureSize() const override;
  void maxViewportSize(int32_t& width, int32_t& height) const override;
  bool supportsFeature(int32_t index) const override;
  void setPolygonOffset(bool enabled) override;
  void setScissorTest(bool enabled) override;
  void setScissorRect(const ZIntRect& rect) override;
  void setStencilTest(bool enabled) override;
  void setStencilFunction(int32_t function, int32_t reference, uint32_t mask) override;
  void setStencilOperations(int32_t stencilFails, int32_t depthFails, int32_t bothPass) override;
  void setStencilMask(uint32_t mask) override;
  void setClearStencil(int32_t value) override;
  void makeRectProjection(ZGLMatrix4& out, const ZRect& rect) override;
  void makeOrthographic(ZGLMatrix4& out, float left, float right, float bottom, float top,
                        float front, float back) override;
  void makeViewMatrix(ZGLMatrix4& out) override;
  int32_t backendIndex() const override;
  void createFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) override;
  void createProgram(ZSmartPtr<ZGLProgram>& out) override;
  void createTexture(ZSmartPtr<ZGLTexture>& out) override;
  void createVertexBuffer(ZSmartPtr<ZGLVertexBuffer>& out) override;

 private:
  RecordingStateManager() = default;
  static ZObject* createFromRegistry();
  std::string nextLabel(const char* prefix);
  void recordConst(const std::string& call) const;

  mutable std::mutex m_mutex;
  mutable std::vector<std::string> m_calls;
  std::map<std::string, int32_t> m_results;
  std::map<std::string, int> m_labelCounts;

  int32_t m_viewport[4] = {0, 0, 0, 0};
  int32_t m_blendMode = 0;
  // Source colour, destination colour, source alpha, destination alpha.
  int32_t m_blendFactors[4] = {1, 0, 1, 0};
  bool m_depthTest = false;
  bool m_depthWrite = true;
  bool m_culling = false;
  int32_t m_frontFace = 1;
};

// The recording GPU objects: each logs its operations into its recorder.
class RecordingTexture : public ZGLTexture {
  Z_DECLARE_CLASS(RecordingTexture, ZGLTexture)

 public:
  RecordingTexture(RecordingStateManager* recorder, std::string label);
  // Logs "label.destroyed".
  ~RecordingTexture() override;
  const std::string& label() const { return m_label; }

  void setStateManager(ZGLStateManager* stateManager) override;
  // suspend and restore answer the result set for them.
  int32_t suspend() override;
  int32_t restore() override;
  void releaseGPUResources() override;
  // A successful allocate or upload sets the size and hasImage; a null
  // bitmap clears hasImage.
  int32_t allocate(const ZIntSize& size) override;
  int32_t uploadBitmap(ZBitmap* bitmap) override;
  int32_t uploadPixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                       uint64_t rowBytes, bool flipRows) override;
  int32_t replacePixels(const void* data, const ZIntSize& size, int32_t pixelFormat,
                        uint64_t rowBytes, bool flipRows) override;
  int32_t updateRegion(const void* data, const ZIntRect& rect, int32_t pixelFormat,
                       uint64_t rowBytes, bool flipRows) override;
  int32_t uploadCubeBitmaps(ZBitmap* const bitmaps[6]) override;
  int32_t uploadCubePixels(const void* const data[6], const ZIntSize& size, int32_t pixelFormat,
                           uint64_t rowBytes, bool flipRows) override;
  void setPixelFormat(int32_t pixelFormat) override;
  void setFilter(int32_t filter) override;
  int32_t recreate() override;

 private:
  void log(const std::string& call) const;
  int32_t answer(const std::string& call, const std::string& name) const;

  ZSmartPtr<RecordingStateManager> m_recorder;
  std::string m_label;
};

class RecordingFrameBuffer : public ZGLFrameBuffer {
  Z_DECLARE_CLASS(RecordingFrameBuffer, ZGLFrameBuffer)

 public:
  RecordingFrameBuffer(RecordingStateManager* recorder, std::string label);
  ~RecordingFrameBuffer() override;
  const std::string& label() const { return m_label; }

  void setStateManager(ZGLStateManager* stateManager) override;
  // suspend and restore only log (the base's forms are reachable as
  // ZGLFrameBuffer::suspend and ZGLFrameBuffer::restore); every int32
  // operation answers the result set for it.
  int32_t suspend() override;
  int32_t restore() override;
  void releaseGPUResources() override;
  // Logs and runs the base.
  int32_t configure(bool hasDepth, bool hasStencil) override;
  int32_t attachTexture(ZGLTexture* texture) override;
  int32_t detachTexture(ZGLTexture* texture) override;

 private:
  int32_t answer(const std::string& call, const std::string& name) const;

  ZSmartPtr<RecordingStateManager> m_recorder;
  std::string m_label;
};

class RecordingProgram : public ZGLProgram {
  Z_DECLARE_CLASS(RecordingProgram, ZGLProgram)

 public:
  RecordingProgram(RecordingStateManager* recorder, std::string label);
  const std::string& label() const { return m_label; }

  void setStateManager(ZGLStateManager* stateManager) override;
  int32_t suspend() override;
  int32_t restore() override;
  void releaseGPUResources() override;
  // Each form answers the result set for it, else the base's answer.
  int32_t createFromSources(ZObject* vertexSource, ZObject* fragmentSource) override;
  int32_t createFromByteCode(ZObject* vertexCode, ZObject* pixelCode, ZObject* uniforms) override;
  int32_t createFromSource(ZObject* source) override;
  int32_t createFromFunctionNames(ZObject* vertexFunction, ZObject* fragmentFunction,
                                  ZObject* uniforms) override;
  int32_t createFromLibrary(ZObject* library, ZObject* vertexFunction, ZObject* fragmentFunction,
                            ZObject* uniforms) override;
  int32_t reloadFromSources(ZObject* vertexSource, ZObject* fragmentSource) override;
  int32_t reloadFromFunctionNames(ZObject* vertexFunction, ZObject* fragmentFunction,
                                  ZObject* uniforms) override;
  // The rest answer the result set for them, else 0.
  int32_t use() override;
  int32_t unuse() override;
  int32_t beginDraw() override;
  int32_t endDraw() override;
  // Location: the result set for "uniformLocation.<name>", else -1.
  ZGLUniformLocation uniformLocation(const char* name) override;
  // Setters log "setUniform...(location,first value[,count])".
  int32_t setUniformMatrix4(const ZGLUniformLocation& location, const float values[16]) override;
  int32_t setUniformMatrix3(const ZGLUniformLocation& location, const float values[9]) override;
  int32_t setUniformVector4(const ZGLUniformLocation& location, const float values[4]) override;
  int32_t setUniformVector4Array(const ZGLUniformLocation& location, const float* values,
                                 int32_t count) override;
  int32_t setUniformVector2(const ZGLUniformLocation& location, const float values[2]) override;
  int32_t setUniformVector2Array(const ZGLUniformLocation& location, const float* values,
                                 int32_t count) override;
  int32_t setUniformInt(const ZGLUniformLocation& location, int32_t value) override;
  int32_t setUniformFloat(const ZGLUniformLocation& location, float value) override;
  int32_t setUniformFloatArray(const ZGLUniformLocation& location, const float* values,
                               int32_t count) override;
  int32_t setUniformTexture(const ZGLUniformLocation& location, ZGLTexture* texture,
                            uint8_t unit) override;

 private:
  int32_t answer(const std::string& call, const std::string& name) const;

  ZSmartPtr<RecordingStateManager> m_recorder;
  std::string m_label;
};

class RecordingVertexBuffer : public ZGLVertexBuffer {
  Z_DECLARE_CLASS(RecordingVertexBuffer, ZGLVertexBuffer)

 public:
  RecordingVertexBuffer(RecordingStateManager* recorder, std::string label);
  const std::string& label() const { return m_label; }

  // The stride init gives the base when it gets no layout (0 until set);
  // with a layout, the layout's.
  void setStride(int32_t stride) { m_stride = stride; }

  void setStateManager(ZGLStateManager* stateManager) override;
  // Logs; -7 as the base, unless a result is set.
  int32_t suspend() override;
  int32_t restore() override;
  void releaseGPUResources() override;
  // Every operation logs and answers the result set for it, else 0; init
  // keeps the contents, its layout logged as "layout" or "null".
  int32_t init(const ZGLVertexLayout* layout, const float* values, uint32_t valueCount,
               const uint32_t* indices, uint32_t indexCount) override;
  int32_t bindVertices() override;
  int32_t bindIndices() override;
  int32_t drawRange(int32_t kind, uint32_t count, uint32_t byteOffset) override;
  int32_t setupAttributes(ZGLEffect* effect, uint32_t firstValue) override;
  int32_t updateVertices(const float* source, uint32_t firstValue, uint32_t valueCount) override;
  int32_t updateIndices(const uint32_t* source, uint32_t first, uint32_t count) override;
  int32_t reload(const float* values, uint32_t valueCount, const uint32_t* indices,
                 uint32_t indexCount) override;

 private:
  int32_t answer(const std::string& call, const std::string& name, int32_t fallback = 0) const;

  ZSmartPtr<RecordingStateManager> m_recorder;
  std::string m_label;
  int32_t m_stride = 0;
};

// Models and effects are made by their users, not by the manager: the test
// names them and attaches them itself (registering them with the manager
// as a prepared model or effect would be; the destructor unregisters).
// The four operations the manager calls log "label.name()" and answer the
// result set for them, else 0.
class RecordingModel : public ZGLModel {
  Z_DECLARE_CLASS(RecordingModel, ZGLModel)

 public:
  RecordingModel(RecordingStateManager* recorder, std::string label);
  ~RecordingModel() override;
  const std::string& label() const { return m_label; }
  void attach(ZGLStateManager* stateManager);

  int32_t reupload() override;
  int32_t releaseGPUResources() override;
  int32_t recreateGPUResources() override;
  void releaseBuffers() override;

 private:
  ZSmartPtr<RecordingStateManager> m_recorder;
  ZSmartPtr<ZGLStateManager> m_attached;
  std::string m_label;
};

class RecordingEffect : public ZGLEffect {
  Z_DECLARE_CLASS(RecordingEffect, ZGLEffect)

 public:
  RecordingEffect(RecordingStateManager* recorder, std::string label);
  ~RecordingEffect() override;
  const std::string& label() const { return m_label; }
  void attach(ZGLStateManager* stateManager);

  int32_t rebuild() override;
  int32_t releaseGPUResources() override;
  int32_t recreateGPUResources() override;
  void releaseProgram() override;

 private:
  ZSmartPtr<RecordingStateManager> m_recorder;
  ZSmartPtr<ZGLStateManager> m_attached;
  std::string m_label;
};
