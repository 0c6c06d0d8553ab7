/*
 * Places a session's layers into renderers and tells observers what changed. Operations that
 * change the placement lock the mutex, edit the renderer and layer lists, and queue notices
 * instead of calling observers directly. They end in finish, which gives up the mutex and either
 * runs deliverNotices at once or posts it to the main thread. Both routes drain one queue from its
 * front, which keeps the order of events. A notice holds its own count on its renderer, so a
 * renderer already off the list still exists while observers hear of it.
 */
#include "session_renderer/gl/HVGLRendererHolder.h"

#include <memory>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZObjectExecutor.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVPLayer.h"

Z_CLASS_NAME_DEF(HVGLRendererHolder);

namespace {

// Ahead of the headless renderer, whatever order the libraries register in.
constexpr int32_t kHolderPriority = 1;
const ZClassRegistration gRegistration(HVGLRendererHolder::kClassName, MHVPRenderer::kClassName,
                                       &HVGLRendererHolder::createInstance, kHolderPriority);

HVGLRenderer* rendererAt(ZMutableArray* renderers, uint64_t i) {
  return zCast<HVGLRenderer>(renderers->objectAtIndexUnretained(i));
}

}  // namespace

HVGLRendererHolder::HVGLRendererHolder() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  ZMutableArray::create(m_renderers);
  ZMutableArray::create(m_layers);
}

HVGLRendererHolder::~HVGLRendererHolder() {
  m_rendererAddedObservers.destroy();
  m_layersChangedObservers.destroy();
  m_rendererRemovedObservers.destroy();
  m_layers = nullptr;
  // A session renderer ends on the main thread, where its scene, its
  // overlays and its GPU objects live; the last holder of this holder is
  // often the connection's own thread.
  // One shared bundle, emptied there, so that no copy of the posted work
  // left on this thread lets a renderer go here.
  struct Leftovers {
    ZSmartPtr<ZMutableArray> renderers;
    std::deque<Notice> notices;
  };
  auto leftovers = std::make_shared<Leftovers>();
  leftovers->renderers = std::move(m_renderers);
  // Undelivered notices move along with the list, since a queued removal can be the only thing
  // still holding its renderer.
  leftovers->notices.swap(m_notices);
  if (!ZMainThreadLoop::isMainThread() &&
      (leftovers->renderers || !leftovers->notices.empty())) {
    ZMainThreadLoop::perform(
        [leftovers] {
          leftovers->notices.clear();
          leftovers->renderers = nullptr;
        },
        false, ZMainThreadLoop::kCommonModes);
  }
  pthread_mutex_destroy(&m_mutex);
}

ZObject* HVGLRendererHolder::createInstance() { return new HVGLRendererHolder(); }

bool HVGLRendererHolder::stateFlag() {
  ZLockGuard guard(&m_mutex);
  return m_singleRenderer;
}

void HVGLRendererHolder::setStateFlag(bool singleRenderer) {
  ZLockGuard guard(&m_mutex);
  m_singleRenderer = singleRenderer;
}

int32_t HVGLRendererHolder::contextStatus() {
  ZLockGuard guard(&m_mutex);
  // The status is taken before finish gives up the mutex. In per-layer mode with every renderer
  // occupied, this makes a spare empty one, which the next added layer takes over.
  const int32_t status = currentRenderer(true) ? 0 : -1;
  finish(guard);
  return status;
}

void HVGLRendererHolder::gpuContext(ZSmartPtr<ZGLContext>& out) {
  out = nullptr;
  ZLockGuard guard(&m_mutex);
  // Without creation nothing is queued, so finish is not needed. In per-layer mode only an empty
  // renderer counts as current, so the result stays null while all of them show layers.
  if (HVGLRenderer* renderer = currentRenderer(false)) renderer->gpuContext(out);
}

void HVGLRendererHolder::addLayer(HVPLayer* layer) {
  if (!layer) return;
  ZLockGuard guard(&m_mutex);
  m_layers->addObject(layer);
  if (HVGLRenderer* renderer = currentRenderer(true)) renderer->addLayer(layer);
  passRectsOn();
  // Single mode reports only the step from no layers to one, so adding three layers gives one
  // notice; per-layer mode gives three. A rendererAdded notice from currentRenderer is already
  // queued, so observers hear of the renderer first.
  if (!m_singleRenderer || m_layers->count() == 1)
    queueNotice(NoticeKind::layersChanged, nullptr);
  finish(guard);
}

void HVGLRendererHolder::removeLayer(HVPLayer* layer) {
  ZLockGuard guard(&m_mutex);
  removeLayerLocked(layer);
  finish(guard);
}

void HVGLRendererHolder::removeAllLayers() {
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<ZArray> copy;
  // The walk needs a copy because removeLayerLocked shrinks m_layers; indexing the live list would
  // skip every second layer.
  copyAsArray(copy, m_layers.get());
  for (uint64_t i = 0; copy && i < copy->count(); ++i)
    removeLayerLocked(zCast<HVPLayer>(copy->objectAtIndexUnretained(i)));
  finish(guard);
}

void HVGLRendererHolder::removeLayerLocked(HVPLayer* layer) {
  if (!layer || m_renderers->count() == 0 || m_layers->count() == 0) return;
  // The list may hold the last count on the layer.
  ZSmartPtr<HVPLayer> keep(layer);
  if (m_singleRenderer) {
    rendererAt(m_renderers.get(), 0)->removeLayer(layer);
    // Renderers left from per-layer mode go here, at index 1 each time because the later ones move
    // down. With layers a, b and c in three renderers, removing a leaves only the first renderer,
    // now empty, while b and c stay in m_layers.
    while (m_renderers->count() > 1) {
      rendererAt(m_renderers.get(), 1)->removeAllLayers();
      dropRenderer(1);
    }
  } else if (HVGLRenderer* holder = rendererHolding(layer)) {
    holder->removeLayer(layer);
    // The last renderer is kept even when empty, so that currentRenderer can hand it to the next
    // layer.
    if (hasNoLayers(holder) && m_renderers->count() > 1)
      dropRenderer(m_renderers->indexOfObject(holder));
  }
  const uint64_t index = m_layers->indexOfObject(layer);
  if (index != ZNotFound) m_layers->removeObjectAtIndex(index);
}

void HVGLRendererHolder::layers(ZSmartPtr<ZArray>& out) {
  ZLockGuard guard(&m_mutex);
  copyAsArray(out, m_layers.get());
}

ZIntRect HVGLRendererHolder::screenRect() {
  ZLockGuard guard(&m_mutex);
  return m_screenRect;
}

void HVGLRendererHolder::setScreenRect(const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  m_screenRect = rect;
  passRectsOn();
}

HVDesktopRect HVGLRendererHolder::desktopRect() {
  const ZIntRect r = screenRect();
  return HVDesktopRect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

void HVGLRendererHolder::setVisibleRect(const HVDesktopRect& rect) {
  setScreenRect(ZIntRect{{rect.x, rect.y}, {rect.width, rect.height}});
}

void HVGLRendererHolder::renderers(ZSmartPtr<ZArray>& out) {
  ZLockGuard guard(&m_mutex);
  copyAsArray(out, m_renderers.get());
}

void HVGLRendererHolder::addRendererAddedObserver(RendererObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_rendererAddedObservers.add(observer);
}

void HVGLRendererHolder::addRendererRemovedObserver(RendererObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_rendererRemovedObservers.add(observer);
}

void HVGLRendererHolder::addLayersChangedObserver(LayersObserver* observer) {
  ZLockGuard guard(&m_mutex);
  m_layersChangedObservers.add(observer);
}

void HVGLRendererHolder::removeObservers(const ZObject* target) {
  ZLockGuard guard(&m_mutex);
  m_rendererAddedObservers.removeFromSelectorList(target);
  m_layersChangedObservers.removeFromSelectorList(target);
  m_rendererRemovedObservers.removeFromSelectorList(target);
}

// Single mode takes the first renderer whatever it holds; per-layer mode takes the first one
// without layers. Making one queues a notice, so a caller that passes true must go through finish.
// Null means none was found or creation failed.
HVGLRenderer* HVGLRendererHolder::currentRenderer(bool create) {
  if (m_singleRenderer) {
    if (m_renderers->count() > 0) return rendererAt(m_renderers.get(), 0);
  } else {
    for (uint64_t i = 0; i < m_renderers->count(); ++i)
      if (HVGLRenderer* renderer = rendererAt(m_renderers.get(), i); hasNoLayers(renderer))
        return renderer;
  }
  return create ? createRenderer() : nullptr;
}

HVGLRenderer* HVGLRendererHolder::createRenderer() {
  ZSmartPtr<HVGLRenderer> renderer;
  HVGLRenderer::create(renderer);
  if (!renderer) return nullptr;
  m_renderers->addObject(renderer.get());
  queueNotice(NoticeKind::rendererAdded, renderer.get());
  return renderer.get();
}

bool HVGLRendererHolder::holdsLayer(HVGLRenderer* renderer, HVPLayer* layer) {
  ZSmartPtr<ZArray> list;
  if (renderer) renderer->layers(list);
  return list && list->indexOfObject(layer) != ZNotFound;
}

bool HVGLRendererHolder::hasNoLayers(HVGLRenderer* renderer) {
  ZSmartPtr<ZArray> list;
  if (renderer) renderer->layers(list);
  return !list || list->count() == 0;
}

HVGLRenderer* HVGLRendererHolder::rendererHolding(HVPLayer* layer) {
  for (uint64_t i = 0; i < m_renderers->count(); ++i)
    if (HVGLRenderer* renderer = rendererAt(m_renderers.get(), i); holdsLayer(renderer, layer))
      return renderer;
  return nullptr;
}

void HVGLRendererHolder::passRectsOn() {
  if (m_renderers->count() == 0 || m_layers->count() == 0) return;
  const HVDesktopRect screen{m_screenRect.origin.x, m_screenRect.origin.y,
                             m_screenRect.size.width, m_screenRect.size.height};
  if (m_singleRenderer) {
    rendererAt(m_renderers.get(), 0)->setScreenRect(screen);
    return;
  }
  // A layer at 7,8 sized 30 by 20 gives its renderer exactly that rectangle; m_screenRect plays no
  // part in this mode. A renderer holding several layers, placed in single mode, gets one call per
  // layer, the last in m_layers order coming last.
  for (uint64_t i = 0; i < m_layers->count(); ++i) {
    auto* layer = zCast<HVPLayer>(m_layers->objectAtIndexUnretained(i));
    HVGLRenderer* renderer = layer ? rendererHolding(layer) : nullptr;
    if (!renderer) continue;
    const ZIntRect frame = layer->frameRect();
    renderer->setScreenRect(
        HVDesktopRect{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height});
  }
}

void HVGLRendererHolder::dropRenderer(uint64_t index) {
  if (index >= m_renderers->count()) return;
  // Queued before the removal, because the notice takes its own count and the list may hold the
  // last one.
  queueNotice(NoticeKind::rendererRemoved, rendererAt(m_renderers.get(), index));
  m_renderers->removeObjectAtIndex(index);
}

void HVGLRendererHolder::queueNotice(NoticeKind kind, HVGLRenderer* renderer) {
  m_notices.push_back(Notice{kind, ZSmartPtr<HVGLRenderer>(renderer)});
}

// Call it last and with the mutex held just once: the mutex is recursive, so an outer hold would
// survive the unlock and observers would run under it.
void HVGLRendererHolder::finish(ZLockGuard& guard) {
  if (m_notices.empty()) return;
  if (ZMainThreadLoop::isMainThread()) {
    guard.unlock();
    deliverNotices();
    return;
  }
  if (m_deliveryPosted) return;
  // One post serves everything queued until it runs. If a protocol thread adds two layers in
  // per-layer mode and removes the first before the main thread runs, one delivery hands out
  // added, layers, added, layers, removed.
  m_deliveryPosted = true;
  // This count keeps the holder alive until the posted delivery has run.
  ZSmartPtr<HVGLRendererHolder> self(this);
  ZSmartPtr<ZSelector> delivery;
  codeSelector(delivery, [self] { self->deliverNotices(); });
  guard.unlock();
  performOnMainThread(delivery.get(), false);
}

void HVGLRendererHolder::deliverNotices() {
  {
    ZLockGuard guard(&m_mutex);
    // Cleared before the early return below, or later notices from other threads could not be
    // posted again.
    m_deliveryPosted = false;
    // An observer that changes the holder lands here again: the loop below
    // picks its notices up in turn.
    if (m_delivering) return;
    m_delivering = true;
  }
  for (;;) {
    ZLockGuard guard(&m_mutex);
    if (m_notices.empty()) {
      // Cleared under the same hold that found the queue empty; otherwise a notice queued in
      // between could rely on a loop that is already ending and stay undelivered.
      m_delivering = false;
      return;
    }
    Notice notice = std::move(m_notices.front());
    m_notices.pop_front();
    guard.unlock();
    auto* face = static_cast<MHVPWindowedRenderer*>(notice.renderer.get());
    switch (notice.kind) {
      case NoticeKind::rendererAdded:
        deliver(m_rendererAddedObservers, face);
        break;
      case NoticeKind::rendererRemoved:
        deliver(m_rendererRemovedObservers, face);
        break;
      case NoticeKind::layersChanged:
        deliver(m_layersChangedObservers);
        break;
    }
  }
}

// Collects the callbacks under the mutex but invokes them without it, so an observer may wait for
// a lock whose owner is calling the holder.
template <class... Args>
void HVGLRendererHolder::deliver(ZSelectorList<Args...>& list, Args... args) {
  std::vector<typename ZSelectorList<Args...>::Callback*> callbacks;
  {
    ZLockGuard guard(&m_mutex);
    list.beginDelivery(callbacks);
  }
  for (auto* callback : callbacks) {
    bool listed = false;
    {
      ZLockGuard guard(&m_mutex);
      // Asked again for each callback, since an earlier one may have removed it from the list. A
      // skipped callback still gets its releaseTarget.
      listed = list.isListed(callback);
    }
    if (listed) callback->invoke(args...);
    callback->releaseTarget();
  }
  ZLockGuard guard(&m_mutex);
  list.endDelivery();
}
