/*
 * Keeps a connection's layers, a screen rectangle, a visible rectangle and two flags behind one
 * mutex, and answers from them without drawing. Work over the layers starts from a copy taken by
 * layers() under the lock and then asks each layer with the renderer's mutex released, so that
 * mutex is not held while a layer takes its own. visibleRect() falls back to desktopRect(), which
 * in turn falls back to the box around the layers.
 */
#include "session_renderer/layers/HVHeadlessRenderer.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(HVHeadlessRenderer);
Z_CLASS_NAME_DEF(MHVPRenderer);
Z_CLASS_NAME_DEF(MHVPWindowedRenderer);

namespace {

// Behind the GL renderer holder: it answers only in programs without GL.
constexpr int32_t kHeadlessPriority = 100;
const ZClassRegistration gRegistration(HVHeadlessRenderer::kClassName, MHVPRenderer::kClassName,
                                       &HVHeadlessRenderer::createInstance, kHeadlessPriority);

}  // namespace

ZObject* HVHeadlessRenderer::createInstance() { return new HVHeadlessRenderer(); }

HVHeadlessRenderer::HVHeadlessRenderer() { pthread_mutex_init(&m_mutex, nullptr); }

HVHeadlessRenderer::~HVHeadlessRenderer() { pthread_mutex_destroy(&m_mutex); }

HVDesktopRect HVHeadlessRenderer::desktopRect() {
  {
    // The inner scope ends the lock before layers() takes the same mutex, which has default
    // attributes and must not be locked twice by one thread.
    ZLockGuard guard(&m_mutex);
    if (m_hasScreenRect) return m_screenRect;
  }
  // The copied smart pointers keep the layers alive through the loop even when another thread
  // removes one meanwhile.
  std::vector<ZSmartPtr<HVPLayer>> all = layers();
  bool any = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const ZSmartPtr<HVPLayer>& layer : all) {
    ZIntRect r = layer->rect();
    // A layer without area must not count: one of size 0x0 at the origin would stretch the box to
    // 0,0.
    if (r.size.width <= 0 || r.size.height <= 0) continue;
    int64_t l = r.origin.x, t = r.origin.y;
    int64_t rr = l + r.size.width, b = t + r.size.height;
    if (!any) {
      left = l, top = t, right = rr, bottom = b;
      any = true;
      continue;
    }
    left = std::min(left, l), top = std::min(top, t);
    right = std::max(right, rr), bottom = std::max(bottom, b);
  }
  // Layers 0,0 1920x1080 and 1920,-200 1280x1024 give left 0, top -200, right 3200, bottom 1080,
  // so the answer is 0,-200 3200x1280. Without a layer that has area it is all zeros.
  return HVDesktopRect{left, top, right - left, bottom - top};
}

void HVHeadlessRenderer::addLayer(HVPLayer* layer) {
  if (layer == nullptr) return;
  ZLockGuard guard(&m_mutex);
  for (const ZSmartPtr<HVPLayer>& existing : m_layers)
    if (existing.get() == layer) return;
  m_layers.emplace_back(layer);
}

void HVHeadlessRenderer::removeLayer(HVPLayer* layer) {
  ZSmartPtr<HVPLayer> removed;  // released after the lock
  ZLockGuard guard(&m_mutex);
  for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
    if (it->get() != layer) continue;
    // This second reference keeps erase() from dropping the last one, and so from running the
    // layer's destructor, under the mutex.
    removed = *it;
    m_layers.erase(it);
    break;
  }
  guard.unlock();
}

HVDesktopRect HVHeadlessRenderer::visibleRect() {
  ZLockGuard guard(&m_mutex);
  if (m_hasVisibleRect) return m_visibleRect;
  // desktopRect() locks the same mutex, so it has to be free first. A visible rectangle set
  // between the two steps shows up in the next call.
  guard.unlock();
  return desktopRect();
}

void HVHeadlessRenderer::setVisibleRect(const HVDesktopRect& rect) {
  ZLockGuard guard(&m_mutex);
  m_visibleRect = rect;
  m_hasVisibleRect = true;
}

void HVHeadlessRenderer::layers(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const ZSmartPtr<HVPLayer>& layer : layers()) list->addObject(layer.get());
  // The array is a snapshot: layers added or removed later do not change it.
  out = list.get();
}

std::vector<ZSmartPtr<HVPLayer>> HVHeadlessRenderer::layers() {
  ZLockGuard guard(&m_mutex);
  return m_layers;
}

void HVHeadlessRenderer::setScreenRect(const HVDesktopRect& rect) {
  ZLockGuard guard(&m_mutex);
  m_screenRect = rect;
  m_hasScreenRect = true;
}

void HVHeadlessRenderer::setLayersUseAlpha(bool useAlpha) {
  ZLockGuard guard(&m_mutex);
  m_layersUseAlpha = useAlpha;
}

void HVHeadlessRenderer::enterWindowedMode() {
  ZLockGuard guard(&m_mutex);
  m_windowed = true;
}

bool HVHeadlessRenderer::allLayersHaveContent() {
  // hasContent() is virtual and may lock the layer, so it runs on the copy, outside the renderer's
  // mutex.
  for (const ZSmartPtr<HVPLayer>& layer : layers())
    if (!layer->hasContent()) return false;
  return true;
}

bool HVHeadlessRenderer::layersUseAlpha() {
  ZLockGuard guard(&m_mutex);
  return m_layersUseAlpha;
}

bool HVHeadlessRenderer::isWindowed() {
  ZLockGuard guard(&m_mutex);
  return m_windowed;
}
