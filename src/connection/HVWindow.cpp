/*
 * Keeps the state of one remote window and passes it on to the layer that draws it and to the host
 * renderer that shows it. State may arrive before a host does: geometry, the alpha setting and
 * decoded samples are stored and then applied by setHostWindow(). Show state, frame and moving
 * work together so that leaving the maximised state during a move is put off until the move ends.
 * Drawing follows a small state machine shared by moveHost(), beginDraw() and finishHostChange().
 * The mutex is recursive because some methods call others that lock it again.
 */
#include "connection/HVWindow.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/HVGLSharedFrameBufferLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVWindow);
Z_CLASS_NAME_DEF(HVNotifyIcon);

namespace {

bool sameRect(const ZIntRect& a, const ZIntRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y &&
         a.size.width == b.size.width && a.size.height == b.size.height;
}

HVDesktopRect desktopRect(const ZIntRect& r) {
  return HVDesktopRect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

}  // namespace

// Written as "scale >= 1 ? scale : 1" so that NaN, for which the comparison is false, also becomes
// 1, just as 0.5 does.
HVWindow::HVWindow(uint32_t windowId, HVPLayer* layer, bool ownFramebuffer, float scale)
    : m_windowId(windowId),
      m_layer(layer),
      m_sharedLayer(ownFramebuffer ? nullptr : layer),
      m_ownFramebuffer(ownFramebuffer),
      m_scale(scale >= 1.0f ? scale : 1.0f) {
  initRecursiveMutex(&m_mutex);
}

HVWindow::~HVWindow() { pthread_mutex_destroy(&m_mutex); }

// The video layer takes precedence over ownFramebuffer, which is still recorded in the window. The
// result is cleared first, so a layer that could not be created leaves the caller with null.
void HVWindow::create(ZSmartPtr<HVWindow>& out, uint32_t windowId, RFBFramebuffer* framebuffer,
                      HVPLayer* sharedLayer, bool ownFramebuffer, bool useVideoLayer,
                      float scale) {
  out = nullptr;
  ZSmartPtr<HVPLayer> layer;
  if (useVideoLayer) {
    ZSmartPtr<HVGLVideoAlphaLayer> video;
    HVGLVideoAlphaLayer::create(video, framebuffer);
    layer = video.get();
  } else if (ownFramebuffer) {
    ZSmartPtr<HVGLFrameBufferLayer> own;
    HVGLFrameBufferLayer::create(own, framebuffer);
    layer = own.get();
  } else {
    ZSmartPtr<HVGLSharedFrameBufferLayer> shared;
    // The cast gives null when sharedLayer is not a frame-buffer layer, and then no window is
    // made.
    HVGLSharedFrameBufferLayer::create(shared, zCast<HVGLFrameBufferLayer>(sharedLayer));
    layer = shared.get();
  }
  if (!layer) return;
  out = ZSmartPtr<HVWindow>(new HVWindow(windowId, layer.get(), ownFramebuffer, scale));
}

// Read without the mutex: the id, the scale and the framebuffer flag are set in the constructor
// and not written afterwards.
uint32_t HVWindow::windowId() { return m_windowId; }

float HVWindow::scale() { return m_scale; }

bool HVWindow::hasOwnFramebuffer() { return m_ownFramebuffer; }

void HVWindow::layer(ZSmartPtr<HVPLayer>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_layer;
}

void HVWindow::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  ZLockGuard guard(&m_mutex);
  // Cleared first, so a layer that matches neither interface below gives null and not the caller's
  // old value.
  out = nullptr;
  if (MHVPFrameBufferLayer* fbLayer = zCast<MHVPFrameBufferLayer>(m_layer.get()))
    fbLayer->framebuffer(out);
  else if (MHVPVideoAlphaLayer* alpha = zCast<MHVPVideoAlphaLayer>(m_layer.get()))
    alpha->framebuffer(out);
}

void HVWindow::title(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_title;
}

void HVWindow::setTitle(ZString* title) {
  ZLockGuard guard(&m_mutex);
  m_title = title;
}

ZIntRect HVWindow::frame() {
  ZLockGuard guard(&m_mutex);
  return m_frame;
}

void HVWindow::setFrame(const ZIntRect& frame) {
  ZLockGuard guard(&m_mutex);
  m_frame = frame;
  // A move ends with the normal size at the dragged position, so only the origin is taken over.
  // With a saved frame of 300x200 at (10, 20), a report of 1920x1080 at (50, 60) makes the saved
  // frame 300x200 at (50, 60).
  if (m_showState == kHVWindowShown && m_restorePending) m_savedFrame.origin = frame.origin;
}

int32_t HVWindow::showState() {
  ZLockGuard guard(&m_mutex);
  return m_showState;
}

bool HVWindow::setShowState(int32_t state) {
  ZLockGuard guard(&m_mutex);
  bool restored = false;
  if (state == kHVWindowHidden) {
    m_zOrderDirty = true;
  } else if (state == kHVWindowShown && m_showState == kHVWindowMaximized) {
    // Restoring now would resize the window in the middle of the drag, so the frame stays and
    // setMoving(false) finishes the work.
    if (m_moving) {
      m_restorePending = true;
    } else if (m_savedFrame.size.width > 0 && m_savedFrame.size.height > 0) {
      m_frame = m_savedFrame;
      restored = true;
    }
  }
  // Assigned last, because the branch above needs the previous state to recognise a return from
  // maximised.
  m_showState = state;
  return restored;
}

int32_t HVWindow::topmost() {
  ZLockGuard guard(&m_mutex);
  return m_topmost;
}

void HVWindow::setTopmost(int32_t topmost) {
  ZLockGuard guard(&m_mutex);
  m_topmost = topmost;
}

void HVWindow::icon(ZSmartPtr<ZBitmap>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_icon;
}

void HVWindow::setIcon(ZBitmap* icon) {
  ZLockGuard guard(&m_mutex);
  m_icon = icon;
}

HVWindowMargins HVWindow::margins() {
  ZLockGuard guard(&m_mutex);
  return m_margins;
}

void HVWindow::setMargins(const HVWindowMargins& margins) {
  ZLockGuard guard(&m_mutex);
  m_margins = margins;
}

ZIntSize HVWindow::desktopSize() {
  ZLockGuard guard(&m_mutex);
  return m_desktopSize;
}

void HVWindow::setDesktopSize(const ZIntSize& size) {
  ZLockGuard guard(&m_mutex);
  m_desktopSize = size;
}

// Negative margins do not count: a bottom margin of -3 alone answers false, a top margin of 4
// answers true.
bool HVWindow::hasMargins() {
  ZLockGuard guard(&m_mutex);
  return m_margins.left > 0 || m_margins.right > 0 || m_margins.bottom > 0 || m_margins.top > 0;
}

std::vector<ZIntRect> HVWindow::visibleRects() {
  ZLockGuard guard(&m_mutex);
  return m_visibleRects;
}

void HVWindow::setVisibleRects(const std::vector<ZIntRect>& rects) {
  ZLockGuard guard(&m_mutex);
  m_visibleRects = rects;
}

void HVWindow::hostWindow(ZSmartPtr<MHVPWindowedRenderer>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_hostWindow;
}

// Replays to the new host what was set while there was none. Passing null only detaches: the
// window drops its reference and tells the old host nothing.
void HVWindow::setHostWindow(MHVPWindowedRenderer* host) {
  ZLockGuard guard(&m_mutex);
  m_hostWindow = host;
  if (!host) return;
  host->setScreenRect(desktopRect(m_hostGeometry));
  host->addLayer(m_layer.get());
  if (m_surfaceMapped) host->setLayersUseAlpha(true);
  if (m_ownFramebuffer) host->enterWindowedMode();
  if (m_pendingSamples) {
    // The local reference keeps the array alive while the member is cleared, so a later host does
    // not get the same samples again. presentSamples() then locks the mutex a second time on this
    // thread.
    ZSmartPtr<ZArray> pending = m_pendingSamples;
    m_pendingSamples = nullptr;
    presentSamples(pending.get());
  }
}

ZIntRect HVWindow::hostFrame() {
  ZLockGuard guard(&m_mutex);
  return m_hostFrame;
}

bool HVWindow::setMoving(bool moving) {
  ZLockGuard guard(&m_mutex);
  m_moving = moving;
  // With no restore waiting, both the start and the end of a move record the current frame as the
  // normal one, but only in the shown state. A maximised frame therefore never overwrites it here.
  if (moving || !m_restorePending) {
    if (m_showState == kHVWindowShown) m_savedFrame = m_frame;
    return false;
  }
  // The move ended with a return from maximised waiting for it.
  if (m_savedFrame.origin.y < 0) return false;
  // The origin already follows the move through setFrame(). Without a usable saved size the
  // current frame stays, yet the restore still counts as done.
  if (m_savedFrame.size.width > 0 && m_savedFrame.size.height > 0) m_frame = m_savedFrame;
  m_restorePending = false;
  return true;
}

void HVWindow::setSurfaceMapped(bool mapped) {
  ZLockGuard guard(&m_mutex);
  // An unchanged value is not sent to the host again; a host attached later gets the setting from
  // setHostWindow().
  if (mapped == m_surfaceMapped) return;
  m_surfaceMapped = mapped;
  if (m_hostWindow) m_hostWindow->setLayersUseAlpha(mapped);
}

void HVWindow::presentSamples(ZArray* samples) {
  if (samples == nullptr) return;
  ZLockGuard guard(&m_mutex);
  if (!m_hostWindow) {
    m_pendingSamples = samples;
    return;
  }
  // The first samples turn the window into a video window: a video layer over the same framebuffer
  // takes the place of the old layer and keeps its frame rectangle and bounds. Later calls find a
  // video layer and skip this step.
  if (zCast<MHVPVideoLayer>(m_layer.get()) == nullptr) {
    ZSmartPtr<RFBFramebuffer> fb;
    framebuffer(fb);
    ZSmartPtr<HVGLVideoAlphaLayer> video;
    HVGLVideoAlphaLayer::create(video, fb.get());
    // Without a video layer the old one stays attached and the samples are not presented.
    if (!video) return;
    video->setFrameRect(m_layer->frameRect());
    video->setBounds(m_layer->bounds());
    // The old layer must leave the host while m_layer still refers to it, since the assignment
    // below may drop the last reference.
    m_hostWindow->removeLayer(m_layer.get());
    m_hostWindow->addLayer(video.get());
    m_layer = video.get();
  }
  MHVPVideoLayer* videoLayer = zCast<MHVPVideoLayer>(m_layer.get());
  // Pictures are placed from (0, 0) with the window's size, not at its position on the remote
  // desktop.
  ZIntRect rect{{0, 0}, m_frame.size};
  for (uint64_t i = 0; i < samples->count(); ++i) {
    // The first failure ends the loop, so the samples after it are not presented.
    if (videoLayer->present(samples->objectAtIndexUnretained(i), rect) != kZResultOK) break;
  }
}

// Positions the layer at rect inside a host screen of the same size that starts at (0, 0). Without
// a host that screen is stored for setHostWindow(); the layer is updated either way.
void HVWindow::setRendererGeometry(const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  ZIntRect bounds{{0, 0}, rect.size};
  if (m_hostWindow)
    m_hostWindow->setScreenRect(desktopRect(bounds));
  else
    m_hostGeometry = bounds;
  m_layer->setFrameRect(rect);
  m_layer->setBounds(bounds);
}

// Unlike setRendererGeometry(), rect selects a part of the picture. For 30x24 at (20, 10) the
// source is that rectangle, while the frame, bounds and host screen are all 30x24 at (0, 0).
void HVWindow::setWindowRect(const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  const ZIntRect bounds{{0, 0}, rect.size};
  if (m_hostWindow)
    m_hostWindow->setScreenRect(desktopRect(bounds));
  else
    m_hostGeometry = bounds;
  m_layer->setSourceRect(rect);
  m_layer->setFrameRect(bounds);
  m_layer->setBounds(bounds);
}

// Reads and clears under one lock, so a mark set by another thread in between cannot be lost. The
// mark starts out set, so a new window is ordered once.
bool HVWindow::takeZOrderDirty() {
  ZLockGuard guard(&m_mutex);
  bool dirty = m_zOrderDirty;
  m_zOrderDirty = false;
  return dirty;
}

// Takes no lock itself; its callers hold the mutex. A missing host counts as not ready.
bool HVWindow::hostReady() { return m_hostWindow && m_hostWindow->allLayersHaveContent(); }

// A repeated frame returns early and leaves the draw state alone. A new frame with a ready host
// goes straight to state 2; otherwise state 0 makes the next successful beginDraw() report a first
// draw.
bool HVWindow::moveHost(const ZIntRect& hostFrame) {
  ZLockGuard guard(&m_mutex);
  if (sameRect(hostFrame, m_hostFrame)) return false;
  m_hostFrame = hostFrame;
  if (hostReady()) {
    m_drawState = 2;
    return true;
  }
  m_drawState = 0;
  return false;
}

// State 0 moves to 1 and sets first; state 1 refuses further draws until finishHostChange() moves
// it to 2; state 2 allows every draw with first false. A host that is not ready leaves the state
// unchanged, so the first draw is still reported later.
bool HVWindow::beginDraw(bool* first) {
  ZLockGuard guard(&m_mutex);
  if (first) *first = false;
  if (!hostReady() || m_drawState == 1) return false;
  if (m_drawState == 0) {
    if (first) *first = true;
    m_drawState = 1;
  }
  return true;
}

bool HVWindow::finishHostChange() {
  ZLockGuard guard(&m_mutex);
  // Only state 1 can be finished, so a second call in a row answers false.
  if (!hostReady() || m_drawState != 1) return false;
  m_drawState = 2;
  return true;
}

void HVWindow::invalidate(const std::vector<ZIntRect>& region) {
  ZLockGuard guard(&m_mutex);
  for (const ZIntRect& rect : region) m_layer->invalidate(rect);
}

// The layer's lock outlives the call, so neither call takes the window's
// mutex: unlocking under it would take the two in the other order than
// beginDraw() does. The layer is the one fixed at creation, so a layer
// replaced by presentSamples() meanwhile cannot leave the lock taken.
void HVWindow::lockShared() {
  if (MHVPSharedLayer* shared = zCast<MHVPSharedLayer>(m_sharedLayer.get())) shared->lockShared();
}

// Tests the same fixed layer as lockShared(), so a window for which that call did nothing does
// nothing here either.
void HVWindow::unlockShared() {
  if (MHVPSharedLayer* shared = zCast<MHVPSharedLayer>(m_sharedLayer.get()))
    shared->unlockShared();
}

HVNotifyIcon::HVNotifyIcon(uint32_t windowId, uint32_t iconId)
    : m_windowId(windowId), m_iconId(iconId) {}

void HVNotifyIcon::create(ZSmartPtr<HVNotifyIcon>& out, uint32_t windowId, uint32_t iconId) {
  out = ZSmartPtr<HVNotifyIcon>(new HVNotifyIcon(windowId, iconId));
}

// Both ids are set only in the constructor and need no lock; the mutex guards the icon alone.
uint32_t HVNotifyIcon::windowId() { return m_windowId; }

uint32_t HVNotifyIcon::iconId() { return m_iconId; }

void HVNotifyIcon::icon(ZSmartPtr<ZBitmap>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_icon;
}

void HVNotifyIcon::setIcon(ZBitmap* icon) {
  ZLockGuard guard(&m_mutex);
  m_icon = icon;
}
