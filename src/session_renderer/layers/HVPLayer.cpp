/*
 * Holds the state of one layer and guards it with the layer's own recursive mutex. Writing the
 * source or the frame rectangle sets the pending mark and that rectangle's own mark, while
 * invalidate() grows one area until takeInvalidRect() empties it. These are cleared separately:
 * dropping the pending mark leaves the rectangle marks and the invalid area as they were. A caller
 * that needs several values to agree holds lock() around the calls.
 */
#include "session_renderer/layers/HVPLayer.h"

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(HVPLayer);

HVPLayer::HVPLayer() { initRecursiveMutex(&m_mutex); }

HVPLayer::~HVPLayer() { pthread_mutex_destroy(&m_mutex); }

void HVPLayer::lock() { pthread_mutex_lock(&m_mutex); }

void HVPLayer::unlock() { pthread_mutex_unlock(&m_mutex); }

void HVPLayer::setRect(int64_t x, int64_t y, int64_t width, int64_t height) {
  ZLockGuard guard(&m_mutex);
  // There is no comparison with the old value, so setting the same rectangle again marks the layer
  // changed too.
  m_rect = ZIntRect{{x, y}, {width, height}};
  m_pendingChanges = true;
  m_sourceRectChanged = true;
}

ZIntRect HVPLayer::rect() {
  ZLockGuard guard(&m_mutex);
  return m_rect;
}

bool HVPLayer::hasPendingChanges() {
  ZLockGuard guard(&m_mutex);
  return m_pendingChanges;
}

void HVPLayer::setPendingChanges(bool pending) {
  ZLockGuard guard(&m_mutex);
  m_pendingChanges = pending;
}

int32_t HVPLayer::displayId() {
  ZLockGuard guard(&m_mutex);
  return m_displayId;
}

void HVPLayer::setDisplayId(int32_t displayId) {
  ZLockGuard guard(&m_mutex);
  m_displayId = displayId;
}

int32_t HVPLayer::displayIndex() {
  ZLockGuard guard(&m_mutex);
  return m_displayIndex;
}

void HVPLayer::setDisplayIndex(int32_t displayIndex) {
  ZLockGuard guard(&m_mutex);
  m_displayIndex = displayIndex;
}

void HVPLayer::setFrameRect(const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  m_frameRect = rect;
  m_pendingChanges = true;
  m_frameRectChanged = true;
}

ZIntRect HVPLayer::frameRect() {
  ZLockGuard guard(&m_mutex);
  return m_frameRect;
}

void HVPLayer::setBounds(const ZIntRect& bounds) {
  ZLockGuard guard(&m_mutex);
  m_bounds = bounds;
  // Bounds have no mark of their own; only the pending mark tells of the change.
  m_pendingChanges = true;
}

ZIntRect HVPLayer::bounds() {
  ZLockGuard guard(&m_mutex);
  return m_bounds;
}

void HVPLayer::invalidate(const ZIntRect& rect) {
  if (rect.size.width <= 0 || rect.size.height <= 0) return;
  ZLockGuard guard(&m_mutex);
  bool empty = m_invalidRect.size.width <= 0 || m_invalidRect.size.height <= 0;
  // An empty stored area is replaced, not united, so its 0,0 origin cannot widen the result:
  // 100,50 20x20 invalidated first is stored just so.
  m_invalidRect = empty ? rect : m_invalidRect.unionRect(rect);
  m_pendingChanges = true;
}

ZIntRect HVPLayer::takeInvalidRect() {
  ZLockGuard guard(&m_mutex);
  // Reading and resetting under one lock means an area added by another thread lands in this take
  // or in the next, and is not lost between them.
  ZIntRect taken = m_invalidRect;
  m_invalidRect = ZIntRect{};
  return taken;
}

bool HVPLayer::sourceRectChanged() {
  ZLockGuard guard(&m_mutex);
  return m_sourceRectChanged;
}

bool HVPLayer::frameRectChanged() {
  ZLockGuard guard(&m_mutex);
  return m_frameRectChanged;
}

void HVPLayer::clearRectChanges(bool source, bool frame) {
  ZLockGuard guard(&m_mutex);
  // False leaves a mark as it is; it does not set it.
  if (source) m_sourceRectChanged = false;
  if (frame) m_frameRectChanged = false;
}

void HVPLayer::markRectsChanged() {
  ZLockGuard guard(&m_mutex);
  // The pending mark is not touched here, so hasPendingChanges() answers as before.
  m_sourceRectChanged = true;
  m_frameRectChanged = true;
}

void HVPLayer::markFrameRectChanged() {
  ZLockGuard guard(&m_mutex);
  m_frameRectChanged = true;
}

int32_t HVPLayer::rotation() {
  ZLockGuard guard(&m_mutex);
  return m_rotation;
}

void HVPLayer::setRotation(int32_t rotation) {
  ZLockGuard guard(&m_mutex);
  // A new turn places the frame anew.
  if (m_rotation != rotation) m_frameRectChanged = true;
  m_rotation = rotation;
}

uint64_t HVPLayer::orderKey() {
  ZLockGuard guard(&m_mutex);
  return m_orderKey;
}

void HVPLayer::setOrderKey(uint64_t key) {
  ZLockGuard guard(&m_mutex);
  m_orderKey = key;
}

void HVPLayer::sceneSide(ZSmartPtr<ZObject>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_sceneSide;
}

void HVPLayer::adoptSceneSide(ZObject* side, ZSmartPtr<ZObject>& out) {
  ZLockGuard guard(&m_mutex);
  // Test and store share one lock. When two threads each bring a side, the first is kept and both
  // leave with that one in out.
  if (!m_sceneSide) m_sceneSide = side;
  out = m_sceneSide;
}
