/*
 * Implements the part of the render-state manager that does not depend on the backend. Factories
 * ask the virtual createTexture or createProgram for an object, attach it and then set it up.
 * Resources are listed by bare pointer, and the bulk passes walk those lists through forEachLive
 * with the recursive lock held. Objects given to scheduleRelease collect in one array;
 * commitPendingReleases moves that array to the in-flight queue, and frameCompleted lets go of the
 * oldest one after leaving the lock.
 */
#include "gl/scene/gpu/ZGLStateManager.h"

#include <iterator>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"

Z_CLASS_NAME_DEF(ZGLStateManager);

namespace {

const char kTag[] = "GLStateManager";

// Registry names of the implementations, by backend index.
const char* const kBackendClassNames[] = {
    "ZGLOpenGLStateManager",
    "ZGLDirectX9StateManager",
    "ZGLDirectX11StateManager",
    "ZGLMetalStateManager",
};

// Runs step on every listed object that is still alive, with the lock held,
// and stops at the first non-zero result. An object whose last reference is
// being dropped on another thread waits in its destructor to unregister, so
// it is still in memory but no longer retainable: it is skipped. A step may
// remove entries (an object it lets go of unregisters itself); the index
// then stays where the next entry moved to.
template <class T, class Step>
int32_t forEachLive(std::vector<T*>& list, Step step) {
  // The size is read again each round because a step can shrink the list. With entries a, b, c and
  // a step on b (i = 1) that makes a unregister, the list becomes b, c; entry 1 is now c, so i
  // stays 1 and c comes next.
  for (size_t i = 0; i < list.size();) {
    T* object = list[i];
    int32_t result = 0;
    if (object->tryRetain()) {
      ZSmartPtr<T> held;
      held.adopt(object);
      result = step(object);
    }
    // By now held is gone, and if it had the last reference, the object has been destroyed and has
    // unregistered itself. The pointer is therefore only compared here, not followed.
    if (i < list.size() && list[i] == object) ++i;
    if (result != 0) return result;
  }
  return 0;
}

template <class T>
void removeFirst(std::vector<T*>& list, T* object) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == object) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace

ZGLStateManager::ZGLStateManager() {
  // Recursive because forEachLive runs with the lock held and a step may destroy a resource, whose
  // destructor then unregisters on the same thread. A plain mutex would deadlock there.
  initRecursiveMutex(&m_lock);
  ZMutableArray::create(m_pendingReleases);
  ZMutableArray::create(m_inFlight);
}

ZGLStateManager::~ZGLStateManager() {
  // The queued objects go before the lock does: their destructors may still
  // reach an object that unregisters from a manager.
  m_inFlight = nullptr;
  m_pendingReleases = nullptr;
  m_currentFrameBuffer = nullptr;
  m_context = nullptr;
  // Last, since letting go of the objects above can lead to unregister calls that take this lock.
  // The registry vectors still exist then, as members are destroyed only after this body.
  pthread_mutex_destroy(&m_lock);
}

void ZGLStateManager::createForBackend(ZSmartPtr<ZGLStateManager>& out, ZGLContext* context) {
  out = nullptr;
  if (!context) return;
  int32_t backend = context->params().backend;
  if (backend < 0 || backend >= static_cast<int32_t>(std::size(kBackendClassNames))) {
    zLog(kTag, nullptr, 1, "No state manager for the unknown backend %d", backend);
    return;
  }
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  if (registry)
    registry->createImplementation(object, ZClassFactory::kCompareCharacters,
                                   kBackendClassNames[backend], 0);
  ZSmartPtr<ZGLStateManager> manager = object.cast<ZGLStateManager>();
  if (!manager) {
    zLog(kTag, nullptr, 1, "No state manager registered as %s", kBackendClassNames[backend]);
    return;
  }
  // The context comes before reset, so a backend's override of reset can already use it. The
  // caller gets the manager only after both.
  manager->setContext(context);
  manager->reset();
  out = std::move(manager);
}

void ZGLStateManager::setContext(ZGLContext* context) { m_context = context; }

void ZGLStateManager::destroyGpuObjects() {
  {
    ZLockGuard guard(&m_lock);
    // The comma expression makes each step answer 0, so the pass goes on to the next entry
    // whatever the call itself answered.
    forEachLive(m_textures, [](ZGLTexture* t) { return t->releaseGPUResources(), 0; });
    forEachLive(m_models, [](ZGLModel* m) { return m->releaseBuffers(), 0; });
    forEachLive(m_effects, [](ZGLEffect* e) { return e->releaseProgram(), 0; });
    forEachLive(m_frameBuffers, [](ZGLFrameBuffer* f) { return f->releaseGPUResources(), 0; });
  }
  reset();
}

void ZGLStateManager::reset() { m_currentFrameBuffer = nullptr; }

int32_t ZGLStateManager::beginFrame(bool onScreen, const ZGLFrameArguments* args) {
  (void)onScreen;
  return beginScreenFrame(args);
}

int32_t ZGLStateManager::setFrameBuffer(ZGLFrameBuffer* frameBuffer) {
  if (!frameBuffer) return resetFrameBuffer();
  // Two different objects may compare equal; the earlier one then stays current, and the new one
  // is neither kept nor bound.
  if (frameBuffer->isEqual(m_currentFrameBuffer.get())) return 0;
  // Stored before the bind and kept whatever that answers. If bindFrameBuffer answers 5, this call
  // answers 5, and a second call with the same frame buffer stops at the comparison above with 0.
  m_currentFrameBuffer = frameBuffer;
  return bindFrameBuffer(frameBuffer);
}

void ZGLStateManager::currentFrameBuffer(ZSmartPtr<ZGLFrameBuffer>& out) const {
  out = m_currentFrameBuffer;
}

int32_t ZGLStateManager::resetFrameBuffer() {
  if (!m_currentFrameBuffer) return 0;
  // Held until it is unbound, so a backend never unbinds a deleted target.
  ZSmartPtr<ZGLFrameBuffer> previous = std::move(m_currentFrameBuffer);
  // The member is already empty here, so a backend that asks for the current frame buffer while
  // unbinding gets null.
  return unbindFrameBuffer();
}

bool ZGLStateManager::newAttachedTexture(ZSmartPtr<ZGLTexture>& out) {
  createTexture(out);
  if (!out) {
    zLog(kTag, this, 1, "The backend made no texture");
    return false;
  }
  out->setStateManager(this);
  return true;
}

void ZGLStateManager::newBareTexture(ZSmartPtr<ZGLTexture>& out) { newAttachedTexture(out); }

void ZGLStateManager::newTexture(ZSmartPtr<ZGLTexture>& out, int32_t filter) {
  if (newAttachedTexture(out)) out->setFilter(filter);
}

void ZGLStateManager::newTextureOfSize(ZSmartPtr<ZGLTexture>& out, int32_t filter,
                                       const ZIntSize& size) {
  if (!newAttachedTexture(out)) return;
  out->setFilter(filter);
  out->allocate(size);
}

void ZGLStateManager::newTextureWithBitmap(ZSmartPtr<ZGLTexture>& out, ZBitmap* bitmap,
                                           int32_t filter) {
  if (!newAttachedTexture(out)) return;
  out->setFilter(filter);
  out->uploadBitmap(bitmap);
}

void ZGLStateManager::newTextureOfSizeChecked(ZSmartPtr<ZGLTexture>& out, const ZIntSize& size) {
  if (!newAttachedTexture(out)) return;
  int32_t result = out->allocate(size);
  // Only a negative result counts as a failure: with -7 the texture is logged and let go, with 0
  // or 5 it is kept. checkProgramLoad differs, as it logs every non-zero result.
  if (result >= 0) return;
  zLog(kTag, this, 1, "No texture of %lldx%lld: %d (%s)", static_cast<long long>(size.width),
       static_cast<long long>(size.height), result, resultCodeText(result));
  out = nullptr;
}

void ZGLStateManager::newTextureWithBitmapUnfiltered(ZSmartPtr<ZGLTexture>& out,
                                                     ZBitmap* bitmap) {
  if (newAttachedTexture(out)) out->uploadBitmap(bitmap);
}

void ZGLStateManager::newTextureWithFormat(ZSmartPtr<ZGLTexture>& out, int32_t pixelFormat) {
  if (newAttachedTexture(out)) out->setPixelFormat(pixelFormat);
}

void ZGLStateManager::newTextureWithFormatAndFilter(ZSmartPtr<ZGLTexture>& out,
                                                    int32_t pixelFormat, int32_t filter) {
  if (!newAttachedTexture(out)) return;
  out->setPixelFormat(pixelFormat);
  out->setFilter(filter);
}

void ZGLStateManager::newCubeTexture(ZSmartPtr<ZGLTexture>& out, ZBitmap* const bitmaps[6]) {
  if (newAttachedTexture(out)) out->uploadCubeBitmaps(bitmaps);
}

bool ZGLStateManager::newAttachedProgram(ZSmartPtr<ZGLProgram>& out) {
  createProgram(out);
  if (!out) {
    zLog(kTag, this, 1, "The backend made no program");
    return false;
  }
  out->setStateManager(this);
  return true;
}

void ZGLStateManager::checkProgramLoad(ZGLProgram* program, int32_t result, const char* form) {
  // Logging is all that happens on a failed load. The factories leave the program in out, so a
  // null check does not tell a caller that the load failed.
  if (result != 0)
    zLog(kTag, program, 1, "Program %s: %d (%s)", form, result, resultCodeText(result));
}

void ZGLStateManager::newProgramFromSources(ZSmartPtr<ZGLProgram>& out, ZObject* vertexSource,
                                            ZObject* fragmentSource) {
  if (!newAttachedProgram(out)) return;
  checkProgramLoad(out, out->createFromSources(vertexSource, fragmentSource), "from sources");
}

void ZGLStateManager::newProgramFromByteCode(ZSmartPtr<ZGLProgram>& out, ZObject* vertexCode,
                                             ZObject* pixelCode, ZObject* uniforms) {
  if (!newAttachedProgram(out)) return;
  checkProgramLoad(out, out->createFromByteCode(vertexCode, pixelCode, uniforms),
                   "from byte code");
}

void ZGLStateManager::newProgramFromSource(ZSmartPtr<ZGLProgram>& out, ZObject* source) {
  if (!newAttachedProgram(out)) return;
  checkProgramLoad(out, out->createFromSource(source), "from source");
}

void ZGLStateManager::newProgramFromFunctionNames(ZSmartPtr<ZGLProgram>& out,
                                                  ZObject* vertexFunction,
                                                  ZObject* fragmentFunction, ZObject* uniforms) {
  if (!newAttachedProgram(out)) return;
  checkProgramLoad(out, out->createFromFunctionNames(vertexFunction, fragmentFunction, uniforms),
                   "from function names");
}

void ZGLStateManager::newProgramFromLibrary(ZSmartPtr<ZGLProgram>& out, ZObject* library,
                                            ZObject* vertexFunction, ZObject* fragmentFunction,
                                            ZObject* uniforms) {
  if (!newAttachedProgram(out)) return;
  checkProgramLoad(out,
                   out->createFromLibrary(library, vertexFunction, fragmentFunction, uniforms),
                   "from a library");
}

void ZGLStateManager::pushBlendState() {
  // The factors stay 0 outside the custom mode. BlendState lists sourceAlpha before
  // destinationColor while getBlendFactors takes them the other way round, so the fields are
  // passed by name; filling the struct by position in the getter's order would swap the two.
  BlendState state{blendMode(), 0, 0, 0, 0};
  if (state.mode == kZGLBlendCustom)
    getBlendFactors(state.sourceColor, state.destinationColor, state.sourceAlpha,
                    state.destinationAlpha);
  m_blendStack.push_back(state);
}

void ZGLStateManager::popBlendState() {
  if (m_blendStack.empty()) return;
  BlendState state = m_blendStack.back();
  m_blendStack.pop_back();
  // The mode goes first because factors take effect only in the custom mode. A saved mode of 2
  // restores the mode alone and leaves the backend's factors untouched.
  setBlendMode(state.mode);
  if (state.mode == kZGLBlendCustom)
    setBlendFactors(state.sourceColor, state.destinationColor, state.sourceAlpha,
                    state.destinationAlpha);
}

// Stores a bare pointer without a reference, so the entry must go before the texture's memory
// does. Registering twice makes two entries, which take two unregister calls to remove.
void ZGLStateManager::registerTexture(ZGLTexture* texture) {
  ZLockGuard guard(&m_lock);
  m_textures.push_back(texture);
}

void ZGLStateManager::unregisterTexture(ZGLTexture* texture) {
  // A destructor on another thread waits here while a pass holds the lock. That wait keeps the
  // object's memory in place for tryRetain in forEachLive.
  ZLockGuard guard(&m_lock);
  removeFirst(m_textures, texture);
}

void ZGLStateManager::registerModel(ZGLModel* model) {
  ZLockGuard guard(&m_lock);
  m_models.push_back(model);
}

void ZGLStateManager::unregisterModel(ZGLModel* model) {
  ZLockGuard guard(&m_lock);
  removeFirst(m_models, model);
}

void ZGLStateManager::registerEffect(ZGLEffect* effect) {
  ZLockGuard guard(&m_lock);
  m_effects.push_back(effect);
}

void ZGLStateManager::unregisterEffect(ZGLEffect* effect) {
  ZLockGuard guard(&m_lock);
  removeFirst(m_effects, effect);
}

void ZGLStateManager::registerFrameBuffer(ZGLFrameBuffer* frameBuffer) {
  ZLockGuard guard(&m_lock);
  m_frameBuffers.push_back(frameBuffer);
}

void ZGLStateManager::unregisterFrameBuffer(ZGLFrameBuffer* frameBuffer) {
  ZLockGuard guard(&m_lock);
  removeFirst(m_frameBuffers, frameBuffer);
}

// Each kind runs only while the result is still 0. With flags 7 and a model answering -7, the
// textures have been recreated, the later models and the effects are left alone, and the answer is
// -7. Flags 0 answer 0.
int32_t ZGLStateManager::recreateResources(uint32_t flags) {
  ZLockGuard guard(&m_lock);
  int32_t result = 0;
  if (flags & kZGLResourceTextures)
    result = forEachLive(m_textures, [](ZGLTexture* t) { return t->recreate(); });
  if (result == 0 && (flags & kZGLResourceModels))
    result = forEachLive(m_models, [](ZGLModel* m) { return m->reupload(); });
  if (result == 0 && (flags & kZGLResourceEffects))
    result = forEachLive(m_effects, [](ZGLEffect* e) { return e->rebuild(); });
  return result;
}

void ZGLStateManager::releaseResources() {
  ZLockGuard guard(&m_lock);
  forEachLive(m_models, [](ZGLModel* m) { return m->releaseGPUResources(), 0; });
  forEachLive(m_effects, [](ZGLEffect* e) { return e->releaseGPUResources(), 0; });
  // Frame buffers go before textures here; restoreResources turns this pair round, so the textures
  // are back before the frame buffers are restored.
  forEachLive(m_frameBuffers, [](ZGLFrameBuffer* f) { return f->suspend(), 0; });
  forEachLive(m_textures, [](ZGLTexture* t) { return t->suspend(), 0; });
}

void ZGLStateManager::restoreResources() {
  ZLockGuard guard(&m_lock);
  forEachLive(m_models, [](ZGLModel* m) { return m->recreateGPUResources(), 0; });
  forEachLive(m_effects, [](ZGLEffect* e) { return e->recreateGPUResources(), 0; });
  forEachLive(m_textures, [](ZGLTexture* t) { return t->restore(), 0; });
  forEachLive(m_frameBuffers, [](ZGLFrameBuffer* f) { return f->restore(), 0; });
}

void ZGLStateManager::scheduleRelease(ZObject* object) {
  if (!object) return;
  ZLockGuard guard(&m_lock);
  m_pendingReleases->addObject(object);
}

void ZGLStateManager::commitPendingReleases() {
  ZLockGuard guard(&m_lock);
  if (m_pendingReleases->count() == 0) return;
  // The whole array becomes one entry of the queue and a new array takes its place. Without the
  // replacement, objects scheduled later would land in the array already in flight.
  m_inFlight->addObject(m_pendingReleases);
  ZMutableArray::create(m_pendingReleases);
}

void ZGLStateManager::frameCompleted() {
  ZSmartPtr<ZObject> finished;
  {
    ZLockGuard guard(&m_lock);
    if (m_inFlight->count() == 0) return;
    // The reference is taken before the entry is removed, and finished is declared outside the
    // block. Otherwise the array and its objects could be destroyed while the lock is still held.
    m_inFlight->objectAtIndex(finished, 0);
    m_inFlight->removeObjectAtIndex(0);
  }
  // The frame's objects go outside the lock: their destructors may
  // unregister from this or another manager.
  finished = nullptr;
}
