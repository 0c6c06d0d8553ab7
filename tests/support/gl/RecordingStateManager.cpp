/*
 * Stands in for a GPU backend: the manager and the objects it makes write each operation as a line
 * of text into one shared log and answer with results a test has scripted. An object's line starts
 * with its label, as in "tex1.suspend()", and its result is looked up under that label first and
 * under the bare operation name second. Some setters also keep their value so that the matching
 * getter can return it, and some overrides run the base class too, so its bookkeeping stays real.
 * One mutex guards the log, the scripted results and the label counters; the remembered render
 * state is outside it.
 */
#include "support/gl/RecordingStateManager.h"

#include <atomic>
#include <concepts>
#include <cstdio>
#include <utility>

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/imaging/ZBitmap.h"

Z_CLASS_NAME_DEF(RecordingStateManager);
Z_CLASS_NAME_DEF(RecordingTexture);
Z_CLASS_NAME_DEF(RecordingFrameBuffer);
Z_CLASS_NAME_DEF(RecordingProgram);
Z_CLASS_NAME_DEF(RecordingVertexBuffer);
Z_CLASS_NAME_DEF(RecordingModel);
Z_CLASS_NAME_DEF(RecordingEffect);

namespace {

// The class name under which the factory is given this recorder in place of the OpenGL state
// manager.
const char kOpenGLStateManagerName[] = "ZGLOpenGLStateManager";
// Counts for the whole process and is not reset by clearCalls(), so a test should compare the
// values before and after.
std::atomic<int64_t> gRegistryCreations{0};

// Exact overloads: every argument type of the logged operations.
std::string text(int32_t v) { return std::to_string(v); }
std::string text(uint32_t v) { return std::to_string(v); }
std::string text(int64_t v) { return std::to_string(v); }
// Only a real bool: a pointer must not turn into one.
template <class T>
  requires std::same_as<T, bool>
std::string text(T v) {
  return v ? "true" : "false";
}
std::string text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}
// The rounding to six digits hides the error of the widening: 0.1f is logged as "0.1".
std::string text(float v) { return text(static_cast<double>(v)); }
std::string text(uint64_t v) { return std::to_string(v); }
// Pointers to classes derived from ZObject land here by conversion to the base, so objects appear
// by label and not by address.
std::string text(const ZObject* object) { return RecordingStateManager::labelOf(object); }
std::string text(const ZIntSize& s) { return text(s.width) + "x" + text(s.height); }
// Origin, then size: a 4 by 5 rectangle at (2, 3) reads "2,3,4x5". The commas are the same as
// those between arguments, so a rectangle looks like three of them.
std::string text(const ZIntRect& r) {
  return text(r.origin.x) + "," + text(r.origin.y) + "," + text(r.size.width) + "x" +
         text(r.size.height);
}
std::string text(const ZRect& r) {
  return text(r.origin.x) + "," + text(r.origin.y) + "," + text(r.size.width) + "x" +
         text(r.size.height);
}

// Builds the log line of one operation. call("setViewport", 0, 0, 8, 4) gives
// "setViewport(0,0,8,4)", and a call without arguments gives "reset()". countOf() relies on the
// name ending at the first bracket.
template <class... Args>
std::string call(const std::string& name, const Args&... args) {
  std::string s = name + "(";
  // Keeps the comma away from the first argument; the fold below visits the arguments from left to
  // right.
  bool first = true;
  ((s += first ? "" : ",", s += text(args), first = false), ...);
  return s + ")";
}

}  // namespace

// The manager.

void RecordingStateManager::create(ZSmartPtr<RecordingStateManager>& out) {
  out = new RecordingStateManager;
}

// The factory's way in. Unlike create(), it raises the counter, which lets a test tell that a
// manager came from the registry.
ZObject* RecordingStateManager::createFromRegistry() {
  ++gRegistryCreations;
  return new RecordingStateManager;
}

void RecordingStateManager::registerAsOpenGLStateManager() {
  // The registration is made once per process, however many tests ask for it and from whichever
  // thread.
  static std::once_flag once;
  std::call_once(once, [] {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    registry->registerModule(kOpenGLStateManagerName, &createFromRegistry);
  });
}

int64_t RecordingStateManager::registryCreations() { return gRegistryCreations.load(); }

// Returns a copy made under the lock, so the caller can go through it while further operations are
// logged.
std::vector<std::string> RecordingStateManager::calls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_calls;
}

// Empties the log only: scripted results, label counters and remembered render state carry on.
void RecordingStateManager::clearCalls() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_calls.clear();
}

// Counts the lines whose whole text before the bracket equals the name. "clear" matches "clear(3)"
// but not "clearAll()" or "tex1.clear()"; an object's operation needs its label, as in
// "tex1.suspend".
size_t RecordingStateManager::countOf(const std::string& name) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  size_t n = 0;
  for (const std::string& c : m_calls)
    if (c.compare(0, c.find('('), name) == 0) ++n;
  return n;
}

// The name is either an operation, "allocate", which applies to each object that has no entry of
// its own, or a labelled one, "tex1.allocate". A later call for the same name replaces the earlier
// result, and the entry stays in force for repeated operations.
void RecordingStateManager::setResult(const std::string& name, int32_t result) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_results[name] = result;
}

void RecordingStateManager::record(const std::string& c) { recordConst(c); }

// Const so that getters can log as well; record() ends up here too, which keeps both kinds in one
// sequence. The mutex is not recursive, so no caller may hold it.
void RecordingStateManager::recordConst(const std::string& c) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_calls.push_back(c);
}

// With "tex1.allocate" set to -1 and "allocate" set to 0, tex1 gets -1 and tex2 gets 0. The
// manager passes an empty label, so its own operations are found by the bare name. The fallback
// applies when neither entry exists.
int32_t RecordingStateManager::resultOf(const std::string& label, const std::string& name,
                                        int32_t fallback) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_results.find(label + "." + name);
  if (it == m_results.end()) it = m_results.find(name);
  return it == m_results.end() ? fallback : it->second;
}

// Gives arguments a text that is the same in each run, which an address would not be. The
// recording classes answer with their own label, the manager with a fixed word.
std::string RecordingStateManager::labelOf(const ZObject* object) {
  if (!object) return "null";
  if (auto* t = zCast<RecordingTexture>(object)) return t->label();
  if (auto* f = zCast<RecordingFrameBuffer>(object)) return f->label();
  if (auto* p = zCast<RecordingProgram>(object)) return p->label();
  if (auto* v = zCast<RecordingVertexBuffer>(object)) return v->label();
  if (auto* m = zCast<RecordingModel>(object)) return m->label();
  if (auto* e = zCast<RecordingEffect>(object)) return e->label();
  if (zCast<RecordingStateManager>(object)) return "manager";
  // Bitmaps are told apart by size alone: 8 by 4 reads "bitmap8x4", and two of the same size look
  // alike.
  if (auto* b = zCast<ZBitmap>(object)) return "bitmap" + text(b->size());
  if (auto* s = zCast<ZString>(object)) return std::string("\"") + s->UTF8String() + "\"";
  // Other kinds of object, such as a context, cannot be told apart in the log.
  return "object";
}

// Each prefix has its own counter, raised before use, so making a texture does not shift the frame
// buffers' numbers. Tests can predict labels from the order of creation.
std::string RecordingStateManager::nextLabel(const char* prefix) {
  std::lock_guard<std::mutex> guard(m_mutex);
  return prefix + std::to_string(++m_labelCounts[prefix]);
}

// Logged before the base class runs, so whatever the base does through recorded operations follows
// this line.
void RecordingStateManager::setContext(ZGLContext* context) {
  record(call("setContext", context));
  ZGLStateManager::setContext(context);
}

// Only logs and answers; the bound frame buffer is not remembered here.
int32_t RecordingStateManager::bindFrameBuffer(ZGLFrameBuffer* frameBuffer) {
  record(call("bindFrameBuffer", frameBuffer));
  return resultOf("", "bindFrameBuffer");
}

int32_t RecordingStateManager::unbindFrameBuffer() {
  record(call("unbindFrameBuffer"));
  return resultOf("", "unbindFrameBuffer");
}

// Leaves the log and the remembered values of this class alone, unless the base's reset changes
// them through the setters.
void RecordingStateManager::reset() {
  record(call("reset"));
  ZGLStateManager::reset();
}

// The contents of the arguments are not logged, just whether there were any:
// "beginScreenFrame(true)".
int32_t RecordingStateManager::beginScreenFrame(const ZGLFrameArguments* args) {
  record(call("beginScreenFrame", args != nullptr));
  return resultOf("", "beginScreenFrame");
}

int32_t RecordingStateManager::endFrame() {
  record(call("endFrame"));
  return resultOf("", "endFrame");
}

// Operational unless scripted otherwise: setResult("isOperational", 0) makes the manager report
// that it is not.
bool RecordingStateManager::isOperational() const {
  recordConst(call("isOperational"));
  return resultOf("", "isOperational", 1) != 0;
}

void RecordingStateManager::setClearColor(float red, float green, float blue, float alpha) {
  record(call("setClearColor", red, green, blue, alpha));
}

void RecordingStateManager::clear(uint32_t flags) { record(call("clear", flags)); }

// Getters leave a line in the log too, so a test that asks for the state itself also changes the
// log it checks.
bool RecordingStateManager::isDepthTestEnabled() const {
  recordConst(call("isDepthTestEnabled"));
  return m_depthTest;
}

// Logged even when the value does not change, so redundant state changes show up in the log.
void RecordingStateManager::setDepthTest(bool enabled) {
  record(call("setDepthTest", enabled));
  m_depthTest = enabled;
}

bool RecordingStateManager::isDepthWriteEnabled() const {
  recordConst(call("isDepthWriteEnabled"));
  return m_depthWrite;
}

void RecordingStateManager::setDepthWrite(bool enabled) {
  record(call("setDepthWrite", enabled));
  m_depthWrite = enabled;
}

// Returns the four numbers of the last setViewport() in the same order. The scripted results have
// no say in it.
void RecordingStateManager::getViewport(int32_t& x, int32_t& y, int32_t& width,
                                        int32_t& height) const {
  recordConst(call("getViewport"));
  x = m_viewport[0];
  y = m_viewport[1];
  width = m_viewport[2];
  height = m_viewport[3];
}

void RecordingStateManager::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  record(call("setViewport", x, y, width, height));
  m_viewport[0] = x;
  m_viewport[1] = y;
  m_viewport[2] = width;
  m_viewport[3] = height;
}

// Writes nothing to the buffer; the caller finds in it what it held before. The log tells only
// whether a buffer was given.
void RecordingStateManager::readPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                                       void* buffer) {
  record(call("readPixels", x, y, width, height, buffer != nullptr));
}

void RecordingStateManager::setLineWidth(float width) { record(call("setLineWidth", width)); }

int32_t RecordingStateManager::blendMode() const {
  recordConst(call("blendMode"));
  return m_blendMode;
}

// Remembers the mode but does not derive blend factors from it; getBlendFactors() reports only
// what setBlendFactors() stored.
void RecordingStateManager::setBlendMode(int32_t mode) {
  record(call("setBlendMode", mode));
  m_blendMode = mode;
}

void RecordingStateManager::getBlendFactors(int32_t& sourceColor, int32_t& destinationColor,
                                            int32_t& sourceAlpha,
                                            int32_t& destinationAlpha) const {
  recordConst(call("getBlendFactors"));
  sourceColor = m_blendFactors[0];
  destinationColor = m_blendFactors[1];
  sourceAlpha = m_blendFactors[2];
  destinationAlpha = m_blendFactors[3];
}

// The colour pair comes first, then the alpha pair, in the order getBlendFactors() reads them
// back.
void RecordingStateManager::setBlendFactors(int32_t sourceColor, int32_t destinationColor,
                                            int32_t sourceAlpha, int32_t destinationAlpha) {
  record(call("setBlendFactors", sourceColor, destinationColor, sourceAlpha, destinationAlpha));
  m_blendFactors[0] = sourceColor;
  m_blendFactors[1] = destinationColor;
  m_blendFactors[2] = sourceAlpha;
  m_blendFactors[3] = destinationAlpha;
}

bool RecordingStateManager::isCullingEnabled() const {
  recordConst(call("isCullingEnabled"));
  return m_culling;
}

void RecordingStateManager::setCulling(bool enabled) {
  record(call("setCulling", enabled));
  m_culling = enabled;
}

int32_t RecordingStateManager::frontFace() const {
  recordConst(call("frontFace"));
  return m_frontFace;
}

void RecordingStateManager::setFrontFace(int32_t face) {
  record(call("setFrontFace", face));
  m_frontFace = face;
}

// This limit and the next two have fixed defaults that a test can change with setResult(), for
// instance to take a path meant for small limits.
int32_t RecordingStateManager::maxVertexUniformVectors() const {
  recordConst(call("maxVertexUniformVectors"));
  return resultOf("", "maxVertexUniformVectors", 128);
}

int32_t RecordingStateManager::maxFragmentUniformVectors() const {
  recordConst(call("maxFragmentUniformVectors"));
  return resultOf("", "maxFragmentUniformVectors", 64);
}

int32_t RecordingStateManager::maxTextureSize() const {
  recordConst(call("maxTextureSize"));
  return resultOf("", "maxTextureSize", 4096);
}

// One scripted number serves both sides, so the limit is square: 4096 by 4096 by default.
void RecordingStateManager::maxViewportSize(int32_t& width, int32_t& height) const {
  recordConst(call("maxViewportSize"));
  width = height = resultOf("", "maxViewportSize", 4096);
}

// Feature 0 is the only one reported as supported, and setResult() does not change that.
bool RecordingStateManager::supportsFeature(int32_t index) const {
  recordConst(call("supportsFeature", index));
  return index == 0;
}

// From here to setClearStencil() the setters only log; no value is kept, as this class has no
// getter for them here.
void RecordingStateManager::setPolygonOffset(bool enabled) {
  record(call("setPolygonOffset", enabled));
}

void RecordingStateManager::setScissorTest(bool enabled) {
  record(call("setScissorTest", enabled));
}

void RecordingStateManager::setScissorRect(const ZIntRect& rect) {
  record(call("setScissorRect", rect));
}

void RecordingStateManager::setStencilTest(bool enabled) {
  record(call("setStencilTest", enabled));
}

void RecordingStateManager::setStencilFunction(int32_t function, int32_t reference,
                                               uint32_t mask) {
  record(call("setStencilFunction", function, reference, mask));
}

void RecordingStateManager::setStencilOperations(int32_t stencilFails, int32_t depthFails,
                                                 int32_t bothPass) {
  record(call("setStencilOperations", stencilFails, depthFails, bothPass));
}

void RecordingStateManager::setStencilMask(uint32_t mask) { record(call("setStencilMask", mask)); }

void RecordingStateManager::setClearStencil(int32_t value) {
  record(call("setClearStencil", value));
}

// The matrix is not written, so it keeps the caller's contents; only the rectangle reaches the
// log. The two functions after this one leave theirs alone as well.
void RecordingStateManager::makeRectProjection(ZGLMatrix4&, const ZRect& rect) {
  record(call("makeRectProjection", rect));
}

void RecordingStateManager::makeOrthographic(ZGLMatrix4&, float left, float right, float bottom,
                                             float top, float front, float back) {
  record(call("makeOrthographic", left, right, bottom, top, front, back));
}

void RecordingStateManager::makeViewMatrix(ZGLMatrix4&) { record(call("makeViewMatrix")); }

int32_t RecordingStateManager::backendIndex() const {
  recordConst(call("backendIndex"));
  return resultOf("", "backendIndex");
}

// A scripted result other than 0 makes the creation fail and leaves the pointer null. The check
// comes before nextLabel(), so a failed attempt uses up no number: after one failure the first
// frame buffer is still "fb1". The other create functions below follow the same pattern.
void RecordingStateManager::createFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) {
  record(call("createFrameBuffer"));
  // Lets go of the caller's earlier object first. If that was its last reference, its
  // "destroyed()" line comes after the "createFrameBuffer()" line.
  out = nullptr;
  if (resultOf("", "createFrameBuffer") == 0) out = new RecordingFrameBuffer(this, nextLabel("fb"));
}

void RecordingStateManager::createProgram(ZSmartPtr<ZGLProgram>& out) {
  record(call("createProgram"));
  out = nullptr;
  if (resultOf("", "createProgram") == 0) out = new RecordingProgram(this, nextLabel("prog"));
}

void RecordingStateManager::createTexture(ZSmartPtr<ZGLTexture>& out) {
  record(call("createTexture"));
  out = nullptr;
  if (resultOf("", "createTexture") == 0) out = new RecordingTexture(this, nextLabel("tex"));
}

void RecordingStateManager::createVertexBuffer(ZSmartPtr<ZGLVertexBuffer>& out) {
  record(call("createVertexBuffer"));
  out = nullptr;
  if (resultOf("", "createVertexBuffer") == 0)
    out = new RecordingVertexBuffer(this, nextLabel("vb"));
}

// The texture.

RecordingTexture::RecordingTexture(RecordingStateManager* recorder, std::string label)
    : m_recorder(recorder), m_label(std::move(label)) {}

// Puts the end of the texture's life into the shared log, so a test can check when it was released
// relative to other operations. The recorder must still exist at this point.
RecordingTexture::~RecordingTexture() { log(call("destroyed")); }

void RecordingTexture::log(const std::string& c) const { m_recorder->record(m_label + "." + c); }

// Logs first and then looks the result up, so an operation scripted to fail is in the log as well.
// The name comes separately because the line already carries the arguments.
int32_t RecordingTexture::answer(const std::string& c, const std::string& name) const {
  log(c);
  return m_recorder->resultOf(m_label, name);
}

// The base class still gets the manager, so code that asks the texture for it works as usual.
void RecordingTexture::setStateManager(ZGLStateManager* stateManager) {
  log(call("setStateManager", stateManager));
  ZGLTexture::setStateManager(stateManager);
}

int32_t RecordingTexture::suspend() { return answer(call("suspend"), "suspend"); }

int32_t RecordingTexture::restore() { return answer(call("restore"), "restore"); }

void RecordingTexture::releaseGPUResources() { log(call("releaseGPUResources")); }

// Negative results mean failure and leave size and image state as they were; 0 and positive ones
// count as success. With "tex1.allocate" set to -1, tex1 returns -1 and keeps its old size.
int32_t RecordingTexture::allocate(const ZIntSize& size) {
  int32_t result = answer(call("allocate", size), "allocate");
  if (result >= 0) {
    setSize(size);
    setHasImage(true);
  }
  return result;
}

int32_t RecordingTexture::uploadBitmap(ZBitmap* bitmap) {
  int32_t result = answer(call("uploadBitmap", bitmap), "uploadBitmap");
  // A null bitmap takes the image away whatever the scripted result is, and the size stays as it
  // was.
  if (!bitmap) {
    setHasImage(false);
  } else if (result >= 0) {
    setSize(bitmap->size());
    setHasImage(true);
  }
  return result;
}

// The pixels themselves are neither read nor kept. The log shows whether data was given, then
// size, format, row bytes and flip: "uploadPixels(true,8x4,1,32,false)".
int32_t RecordingTexture::uploadPixels(const void* data, const ZIntSize& size,
                                       int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  int32_t result = answer(call("uploadPixels", data != nullptr, size, pixelFormat, rowBytes,
                               flipRows),
                          "uploadPixels");
  if (result >= 0) {
    setSize(size);
    setHasImage(true);
  }
  return result;
}

// Unlike uploadPixels(), leaves the recorded size and image state alone, even if the size passed
// differs.
int32_t RecordingTexture::replacePixels(const void* data, const ZIntSize& size,
                                        int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  return answer(call("replacePixels", data != nullptr, size, pixelFormat, rowBytes, flipRows),
                "replacePixels");
}

int32_t RecordingTexture::updateRegion(const void* data, const ZIntRect& rect,
                                       int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  return answer(call("updateRegion", data != nullptr, rect, pixelFormat, rowBytes, flipRows),
                "updateRegion");
}

// Reads all six entries, so the array must have six; a null entry is logged as "null".
int32_t RecordingTexture::uploadCubeBitmaps(ZBitmap* const bitmaps[6]) {
  return answer(call("uploadCubeBitmaps", bitmaps[0], bitmaps[1], bitmaps[2], bitmaps[3],
                     bitmaps[4], bitmaps[5]),
                "uploadCubeBitmaps");
}

// Only the first face's pointer is looked at, so the log does not tell whether the other five were
// given.
int32_t RecordingTexture::uploadCubePixels(const void* const data[6], const ZIntSize& size,
                                           int32_t pixelFormat, uint64_t rowBytes,
                                           bool flipRows) {
  return answer(call("uploadCubePixels", data[0] != nullptr, size, pixelFormat, rowBytes,
                     flipRows),
                "uploadCubePixels");
}

// The base keeps the format, so its getter, if asked, sees the same value as the log.
void RecordingTexture::setPixelFormat(int32_t pixelFormat) {
  log(call("setPixelFormat", pixelFormat));
  ZGLTexture::setPixelFormat(pixelFormat);
}

void RecordingTexture::setFilter(int32_t filter) {
  log(call("setFilter", filter));
  ZGLTexture::setFilter(filter);
}

int32_t RecordingTexture::recreate() { return answer(call("recreate"), "recreate"); }

// The frame buffer.

RecordingFrameBuffer::RecordingFrameBuffer(RecordingStateManager* recorder, std::string label)
    : m_recorder(recorder), m_label(std::move(label)) {}

// Like the texture's destructor, this writes through the recorder, which must therefore still
// exist.
RecordingFrameBuffer::~RecordingFrameBuffer() { m_recorder->record(m_label + ".destroyed()"); }

int32_t RecordingFrameBuffer::answer(const std::string& c, const std::string& name) const {
  m_recorder->record(m_label + "." + c);
  return m_recorder->resultOf(m_label, name);
}

void RecordingFrameBuffer::setStateManager(ZGLStateManager* stateManager) {
  m_recorder->record(m_label + "." + call("setStateManager", stateManager));
  ZGLFrameBuffer::setStateManager(stateManager);
}

int32_t RecordingFrameBuffer::suspend() { return answer(call("suspend"), "suspend"); }

int32_t RecordingFrameBuffer::restore() { return answer(call("restore"), "restore"); }

void RecordingFrameBuffer::releaseGPUResources() {
  m_recorder->record(m_label + ".releaseGPUResources()");
}

// The base runs first and its result is dropped: the caller gets the scripted answer, and the base
// has taken the settings even when that answer is a failure.
int32_t RecordingFrameBuffer::configure(bool hasDepth, bool hasStencil) {
  ZGLFrameBuffer::configure(hasDepth, hasStencil);
  return answer(call("configure", hasDepth, hasStencil), "configure");
}

// The texture appears by its label, as in "fb1.attachTexture(tex1)". The override does not pass it
// to the base class.
int32_t RecordingFrameBuffer::attachTexture(ZGLTexture* texture) {
  return answer(call("attachTexture", texture), "attachTexture");
}

int32_t RecordingFrameBuffer::detachTexture(ZGLTexture* texture) {
  return answer(call("detachTexture", texture), "detachTexture");
}

// The program.

RecordingProgram::RecordingProgram(RecordingStateManager* recorder, std::string label)
    : m_recorder(recorder), m_label(std::move(label)) {}

// The same order as for the texture: log, then look up under the program's label and then under
// the bare name.
int32_t RecordingProgram::answer(const std::string& c, const std::string& name) const {
  m_recorder->record(m_label + "." + c);
  return m_recorder->resultOf(m_label, name);
}

void RecordingProgram::setStateManager(ZGLStateManager* stateManager) {
  m_recorder->record(m_label + "." + call("setStateManager", stateManager));
  ZGLProgram::setStateManager(stateManager);
}

int32_t RecordingProgram::suspend() { return answer(call("suspend"), "suspend"); }

int32_t RecordingProgram::restore() { return answer(call("restore"), "restore"); }

void RecordingProgram::releaseGPUResources() {
  m_recorder->record(m_label + ".releaseGPUResources()");
}

// The base class really runs, and its result is the fallback. A scripted result replaces only what
// the caller sees; what the base did to the program stays. The create and reload functions below
// work alike.
int32_t RecordingProgram::createFromSources(ZObject* vertexSource, ZObject* fragmentSource) {
  m_recorder->record(m_label + "." + call("createFromSources", vertexSource, fragmentSource));
  return m_recorder->resultOf(m_label, "createFromSources",
                              ZGLProgram::createFromSources(vertexSource, fragmentSource));
}

int32_t RecordingProgram::createFromByteCode(ZObject* vertexCode, ZObject* pixelCode,
                                             ZObject* uniforms) {
  m_recorder->record(m_label + "." + call("createFromByteCode", vertexCode, pixelCode, uniforms));
  return m_recorder->resultOf(m_label, "createFromByteCode",
                              ZGLProgram::createFromByteCode(vertexCode, pixelCode, uniforms));
}

int32_t RecordingProgram::createFromSource(ZObject* source) {
  m_recorder->record(m_label + "." + call("createFromSource", source));
  return m_recorder->resultOf(m_label, "createFromSource", ZGLProgram::createFromSource(source));
}

int32_t RecordingProgram::createFromFunctionNames(ZObject* vertexFunction,
                                                  ZObject* fragmentFunction, ZObject* uniforms) {
  m_recorder->record(m_label + "." + call("createFromFunctionNames", vertexFunction,
                                          fragmentFunction, uniforms));
  return m_recorder->resultOf(
      m_label, "createFromFunctionNames",
      ZGLProgram::createFromFunctionNames(vertexFunction, fragmentFunction, uniforms));
}

int32_t RecordingProgram::createFromLibrary(ZObject* library, ZObject* vertexFunction,
                                            ZObject* fragmentFunction, ZObject* uniforms) {
  m_recorder->record(m_label + "." + call("createFromLibrary", library, vertexFunction,
                                          fragmentFunction, uniforms));
  return m_recorder->resultOf(
      m_label, "createFromLibrary",
      ZGLProgram::createFromLibrary(library, vertexFunction, fragmentFunction, uniforms));
}

int32_t RecordingProgram::reloadFromSources(ZObject* vertexSource, ZObject* fragmentSource) {
  m_recorder->record(m_label + "." + call("reloadFromSources", vertexSource, fragmentSource));
  return m_recorder->resultOf(m_label, "reloadFromSources",
                              ZGLProgram::reloadFromSources(vertexSource, fragmentSource));
}

int32_t RecordingProgram::reloadFromFunctionNames(ZObject* vertexFunction,
                                                  ZObject* fragmentFunction, ZObject* uniforms) {
  m_recorder->record(m_label + "." + call("reloadFromFunctionNames", vertexFunction,
                                          fragmentFunction, uniforms));
  return m_recorder->resultOf(
      m_label, "reloadFromFunctionNames",
      ZGLProgram::reloadFromFunctionNames(vertexFunction, fragmentFunction, uniforms));
}

int32_t RecordingProgram::use() { return answer(call("use"), "use"); }

int32_t RecordingProgram::unuse() { return answer(call("unuse"), "unuse"); }

int32_t RecordingProgram::beginDraw() { return answer(call("beginDraw"), "beginDraw"); }

int32_t RecordingProgram::endDraw() { return answer(call("endDraw"), "endDraw"); }

// Locations are scripted by uniform name for all programs together:
// setResult("uniformLocation.color", 5) gives 5 in each of them. A name that was not scripted
// gives -1, which GL uses for a uniform that does not exist.
ZGLUniformLocation RecordingProgram::uniformLocation(const char* name) {
  std::string key = std::string("uniformLocation.") + (name ? name : "");
  ZGLUniformLocation location;
  location.location = m_recorder->resultOf("", key, -1);
  m_recorder->record(m_label + ".uniformLocation(" + (name ? name : "null") + ")");
  return location;
}

// Only the first element goes into the log, next to the location: an identity matrix at location 5
// reads "setUniformMatrix4(5,1)". Matrices that differ elsewhere look the same.
int32_t RecordingProgram::setUniformMatrix4(const ZGLUniformLocation& l, const float v[16]) {
  return answer(call("setUniformMatrix4", l.location, v[0]), "setUniformMatrix4");
}

int32_t RecordingProgram::setUniformMatrix3(const ZGLUniformLocation& l, const float v[9]) {
  return answer(call("setUniformMatrix3", l.location, v[0]), "setUniformMatrix3");
}

int32_t RecordingProgram::setUniformVector4(const ZGLUniformLocation& l, const float v[4]) {
  return answer(call("setUniformVector4", l.location, v[0]), "setUniformVector4");
}

// Reads v[0] whatever the count is, so the pointer must lead to at least one float even for a
// count of 0. The other array setters need the same.
int32_t RecordingProgram::setUniformVector4Array(const ZGLUniformLocation& l, const float* v,
                                                 int32_t count) {
  return answer(call("setUniformVector4Array", l.location, v[0], count),
                "setUniformVector4Array");
}

int32_t RecordingProgram::setUniformVector2(const ZGLUniformLocation& l, const float v[2]) {
  return answer(call("setUniformVector2", l.location, v[0]), "setUniformVector2");
}

int32_t RecordingProgram::setUniformVector2Array(const ZGLUniformLocation& l, const float* v,
                                                 int32_t count) {
  return answer(call("setUniformVector2Array", l.location, v[0], count),
                "setUniformVector2Array");
}

int32_t RecordingProgram::setUniformInt(const ZGLUniformLocation& l, int32_t value) {
  return answer(call("setUniformInt", l.location, value), "setUniformInt");
}

int32_t RecordingProgram::setUniformFloat(const ZGLUniformLocation& l, float value) {
  return answer(call("setUniformFloat", l.location, value), "setUniformFloat");
}

int32_t RecordingProgram::setUniformFloatArray(const ZGLUniformLocation& l, const float* v,
                                               int32_t count) {
  return answer(call("setUniformFloatArray", l.location, v[0], count), "setUniformFloatArray");
}

// Texture tex2 on unit 3 at location 5 is logged as "setUniformTexture(5,tex2,3)".
int32_t RecordingProgram::setUniformTexture(const ZGLUniformLocation& l, ZGLTexture* texture,
                                            uint8_t unit) {
  return answer(call("setUniformTexture", l.location, texture, static_cast<uint32_t>(unit)),
                "setUniformTexture");
}

// The vertex buffer.

RecordingVertexBuffer::RecordingVertexBuffer(RecordingStateManager* recorder, std::string label)
    : m_recorder(recorder), m_label(std::move(label)) {}

// Takes a fallback, unlike the other objects' answer(), so that overrides which run the base class
// can pass its result on.
int32_t RecordingVertexBuffer::answer(const std::string& c, const std::string& name,
                                      int32_t fallback) const {
  m_recorder->record(m_label + "." + c);
  return m_recorder->resultOf(m_label, name, fallback);
}

void RecordingVertexBuffer::setStateManager(ZGLStateManager* stateManager) {
  m_recorder->record(m_label + "." + call("setStateManager", stateManager));
  ZGLVertexBuffer::setStateManager(stateManager);
}

// The base runs while the arguments are worked out, so anything it records comes before the
// "suspend()" line.
int32_t RecordingVertexBuffer::suspend() {
  return answer(call("suspend"), "suspend", ZGLVertexBuffer::suspend());
}

int32_t RecordingVertexBuffer::restore() {
  return answer(call("restore"), "restore", ZGLVertexBuffer::restore());
}

void RecordingVertexBuffer::releaseGPUResources() {
  m_recorder->record(m_label + ".releaseGPUResources()");
}

// Hands the counts to the base's bookkeeping before the scripted result is looked up, so they are
// noted even when the answer is a failure. Without a layout the stride stays as it was, and
// without indices the index count is noted as 0.
int32_t RecordingVertexBuffer::init(const ZGLVertexLayout* layout, const float* values,
                                    uint32_t valueCount, const uint32_t* indices,
                                    uint32_t indexCount) {
  noteContents(layout, layout ? layout->stride : m_stride, valueCount,
               indices ? indexCount : 0);
  // Spelled out by hand because the layout is shown as a plain word. The index count is logged as
  // passed: 12 values with null indices and a count of 6 read "init(layout,true,12,false,6)",
  // though 0 was noted.
  return answer("init(" + std::string(layout ? "layout" : "null") + "," +
                    text(values != nullptr) + "," + text(valueCount) + "," +
                    text(indices != nullptr) + "," + text(indexCount) + ")",
                "init");
}

int32_t RecordingVertexBuffer::bindVertices() {
  return answer(call("bindVertices"), "bindVertices");
}

int32_t RecordingVertexBuffer::bindIndices() { return answer(call("bindIndices"), "bindIndices"); }

// Kind, count and byte offset are logged as given, without a check against the contents noted by
// init().
int32_t RecordingVertexBuffer::drawRange(int32_t kind, uint32_t count, uint32_t byteOffset) {
  return answer(call("drawRange", kind, count, byteOffset), "drawRange");
}

int32_t RecordingVertexBuffer::setupAttributes(ZGLEffect* effect, uint32_t firstValue) {
  return answer(call("setupAttributes", effect, firstValue), "setupAttributes");
}

// The values are not copied; the log holds the range and whether there was a source.
int32_t RecordingVertexBuffer::updateVertices(const float* source, uint32_t firstValue,
                                              uint32_t valueCount) {
  return answer(call("updateVertices", source != nullptr, firstValue, valueCount),
                "updateVertices");
}

int32_t RecordingVertexBuffer::updateIndices(const uint32_t* source, uint32_t first,
                                             uint32_t count) {
  return answer(call("updateIndices", source != nullptr, first, count), "updateIndices");
}

// The base's reload runs before this line is logged, so recorded operations it makes on this
// buffer appear ahead of "reload(...)". Its result is returned unless one is scripted.
int32_t RecordingVertexBuffer::reload(const float* values, uint32_t valueCount,
                                      const uint32_t* indices, uint32_t indexCount) {
  return answer(call("reload", values != nullptr, valueCount, indices != nullptr, indexCount),
                "reload", ZGLVertexBuffer::reload(values, valueCount, indices, indexCount));
}

// The model and the effect.

RecordingModel::RecordingModel(RecordingStateManager* recorder, std::string label)
    : ZGLModel(ZGLVertexLayout::initDefault()), m_recorder(recorder), m_label(std::move(label)) {}

// Leaves the manager's registration first, so the manager does not go on calling a model that is
// gone, and then logs its end.
RecordingModel::~RecordingModel() {
  if (m_attached) m_attached->unregisterModel(this);
  m_recorder->record(m_label + ".destroyed()");
}

// A model is registered with one manager at most: it leaves the old one before it joins the new.
// Null just detaches it. Attaching to the same manager again takes it out and registers it anew.
void RecordingModel::attach(ZGLStateManager* stateManager) {
  if (m_attached) m_attached->unregisterModel(this);
  m_attached = stateManager;
  if (stateManager) stateManager->registerModel(this);
}

// A test can make a single model fail by scripting its label, for example "m1.reupload" for a
// model labelled m1.
int32_t RecordingModel::reupload() {
  m_recorder->record(m_label + ".reupload()");
  return m_recorder->resultOf(m_label, "reupload");
}

int32_t RecordingModel::releaseGPUResources() {
  m_recorder->record(m_label + ".releaseGPUResources()");
  return m_recorder->resultOf(m_label, "releaseGPUResources");
}

int32_t RecordingModel::recreateGPUResources() {
  m_recorder->record(m_label + ".recreateGPUResources()");
  return m_recorder->resultOf(m_label, "recreateGPUResources");
}

void RecordingModel::releaseBuffers() { m_recorder->record(m_label + ".releaseBuffers()"); }

RecordingEffect::RecordingEffect(RecordingStateManager* recorder, std::string label)
    : m_recorder(recorder), m_label(std::move(label)) {}

// Unregisters before logging, as the model does.
RecordingEffect::~RecordingEffect() {
  if (m_attached) m_attached->unregisterEffect(this);
  m_recorder->record(m_label + ".destroyed()");
}

// The same rule as for the model: out of the old manager first, then into the new one, and null
// only detaches.
void RecordingEffect::attach(ZGLStateManager* stateManager) {
  if (m_attached) m_attached->unregisterEffect(this);
  m_attached = stateManager;
  if (stateManager) stateManager->registerEffect(this);
}

// Nothing is rebuilt; the line in the log shows when the manager asked for it, and the scripted
// result is what it gets back.
int32_t RecordingEffect::rebuild() {
  m_recorder->record(m_label + ".rebuild()");
  return m_recorder->resultOf(m_label, "rebuild");
}

int32_t RecordingEffect::releaseGPUResources() {
  m_recorder->record(m_label + ".releaseGPUResources()");
  return m_recorder->resultOf(m_label, "releaseGPUResources");
}

int32_t RecordingEffect::recreateGPUResources() {
  m_recorder->record(m_label + ".recreateGPUResources()");
  return m_recorder->resultOf(m_label, "recreateGPUResources");
}

// Has no result to script, so only the log shows that it was called.
void RecordingEffect::releaseProgram() { m_recorder->record(m_label + ".releaseProgram()"); }
