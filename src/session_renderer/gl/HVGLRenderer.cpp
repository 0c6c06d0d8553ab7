/*
 * Connects a remote session to a scene graph: it builds the render trees, turns view points into
 * remote screen pixels and passes input on to listener lists. Calls that change the picture leave
 * bits in the scroll tree's update mask, and layoutForUpdateMask works them off later, inside the
 * frame. Members that other threads need are read through the session getters, which copy a
 * counted reference under m_membersLock. create comes first, then setupScene with a context;
 * cleanup empties the members, which is why so many methods test for null.
 */
#include "session_renderer/gl/HVGLRenderer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLLayer.h"
#include "gl/scene/objects/ZGLMosaicSprite.h"
#include "gl/scene/objects/ZGLPanRecognizer.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLControl.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLToolbar.h"
#include "session_renderer/gl/HVGLAlert.h"
#include "session_renderer/gl/HVGLConnectionInfoPanel.h"
#include "session_renderer/gl/HVGLCursor.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLLayerScreenshot.h"
#include "session_renderer/gl/HVGLNotifier.h"
#include "session_renderer/gl/HVGLScrollRenderer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/layers/HVPLayer.h"

Z_CLASS_NAME_DEF(HVGLRenderer);

namespace {

constexpr const char* kTag = "GLRenderer";
constexpr float kZoomDuration = 0.25f;

HVDesktopRect desktopRectOf(const ZIntRect& r) {
  return HVDesktopRect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

ZIntRect intRectOf(const HVDesktopRect& r) { return ZIntRect{{r.x, r.y}, {r.width, r.height}}; }

// A divisor the point conversion may use: finite and above zero.
bool usableDivisor(double value) { return std::isfinite(value) && value > 0; }

// v clamped into [origin, origin + extent - 1]; the origin for an empty
// extent or a value that is not a number.
int64_t clampInto(double v, int64_t origin, int64_t extent) {
  // The finite test has to precede the cast, because converting NaN or infinity to an integer is
  // undefined.
  if (!std::isfinite(v) || extent <= 0) return origin;
  // The last valid pixel: origin 100 and extent 50 give 149, so a value of 200 comes back as 149.
  const double last = static_cast<double>(origin) + static_cast<double>(extent) - 1;
  return static_cast<int64_t>(std::clamp(v, static_cast<double>(origin), last));
}

ZSmartPtr<ZNumber> floatNumber(float value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  return n;
}

ZSmartPtr<ZNumber> boolNumber(bool value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  return n;
}

}  // namespace

HVGLRenderer::HVGLRenderer() = default;

// Makes the manager, its listeners and the layer holder, but no trees. Layers can therefore be
// added before setupScene brings a context.
void HVGLRenderer::create(ZSmartPtr<HVGLRenderer>& out) {
  ZSmartPtr<HVGLRenderer> renderer(new HVGLRenderer());
  ZGLRenderManager::create(renderer->m_renderManager, nullptr);
  ZGLRenderManager* manager = renderer->m_renderManager.get();
  HVGLShadowSprite::registerModel(manager);
  manager->frameSyncListeners().add(newSelector(renderer.get(), &HVGLRenderer::resetGLState));
  manager->trackingReleasedListeners().add(
      newSelector(renderer.get(), &HVGLRenderer::trackingReleased));
  manager->hoverChangedListeners().add(newSelector(renderer.get(), &HVGLRenderer::hoverChanged));
  HVGLLayerHolder::create(renderer->m_layerHolder, manager);
  out = renderer;
}

HVGLRenderer::~HVGLRenderer() {
  zLog(kTag, this, 3, "dtor.");
  // Others may still hold the tree through sessionScreenTree(), so it must not keep pointing at
  // this object.
  if (m_screenTree) m_screenTree->setDelegate(nullptr);
  m_overlays.clearAlert();
  // The manager's queued changes hold the scene objects, which hold the
  // manager: without clean-up only its shutdown lets them go.
  if (m_renderManager) {
    // Listeners are removed before the shutdown, so that nothing calls into an object being
    // destroyed. After cleanup() the manager is gone and this block is skipped.
    m_renderManager->frameSyncListeners().removeFromSelectorList(this);
    m_renderManager->trackingReleasedListeners().removeFromSelectorList(this);
    m_renderManager->hoverChangedListeners().removeFromSelectorList(this);
    m_renderManager->shutdown();
  }
}

// Runs on the manager's frame sync notice and brings the state manager back to a known start. The
// reset comes first so that the depth and blend settings after it stand.
void HVGLRenderer::resetGLState() {
  ZGLStateManager* states = m_renderManager ? m_renderManager->stateManager() : nullptr;
  if (!states) return;
  states->reset();
  states->setDepthTest(false);
  states->setBlendMode(kZGLBlendPremultiplied);
}

void HVGLRenderer::trackingReleased() { m_overlays.keepPlayerPanelUp(); }

// Climbs through the parents, so the picture inside a button counts as the button. Null, meaning
// nothing under the pointer, is not interactive.
bool HVGLRenderer::isInteractive(ZGLSceneObject* object) {
  for (ZGLSceneObject* at = object; at; at = at->parent())
    if (zCast<ZGLControl>(at) || zCast<ZGLToolbar>(at) || zCast<ZGLLayer>(at)) return true;
  return false;
}

void HVGLRenderer::hoverChanged(ZGLSceneObject* from, ZGLSceneObject* to) {
  const bool wasInteractive = isInteractive(from);
  const bool isNowInteractive = isInteractive(to);
  // Reports crossings between the two kinds of area; moving from one button straight to another
  // stays silent.
  if (wasInteractive != isNowInteractive) controlHoverListeners.invoke(isNowInteractive);
}

void HVGLRenderer::setupScene(ZGLContext* context) {
  ZAssertMainThread();
  ZGLRenderManager* manager = m_renderManager.get();
  // The screen tree doubles as the mark that the scene exists, so a second call does nothing, even
  // with another context.
  if (!manager || m_screenTree) return;
  manager->attachContext(context);
  ZGLRenderTree* root = manager->rootRenderer();
  if (root) root->setOwnTarget(false);

  ZSmartPtr<ZGLRenderTree> backgroundTree;
  ZGLRenderTree::create(backgroundTree, manager);
  {
    // The tree is built in a local and the lock covers just the assignment, since
    // setLayersUseAlpha may read the member from another thread.
    ZLockGuard guard(&m_membersLock);
    m_backgroundTree = backgroundTree;
  }
  m_backgroundTree->setOwnTarget(false);
  manager->addRenderTree(m_backgroundTree.get());

  ZSmartPtr<HVGLScrollRenderer> screenTree;
  HVGLScrollRenderer::create(screenTree, manager);
  {
    ZLockGuard guard(&m_membersLock);
    m_screenTree = screenTree;
  }
  // Trees are added from back to front: background, remote screen, overlays. A clear mask of zero
  // keeps this one from wiping what the background has drawn.
  m_screenTree->setClearMask(0);
  m_screenTree->setOwnTarget(false);
  m_screenTree->setDelegate(this);
  manager->addRenderTree(m_screenTree.get());

  ZGLPanRecognizer::create(m_panRecognizer, manager);
  // At least and at most one touch, so this recognizer takes one-finger pans. setScreenMode
  // removes it outside the normal mode.
  m_panRecognizer->setTouchRange(1, 1);
  m_screenTree->addGestureRecognizer(m_panRecognizer.get());

  ZSmartPtr<ZGLRenderTree> overlayTree;
  ZGLRenderTree::create(overlayTree, manager);
  overlayTree->setClearMask(0);
  manager->addRenderTree(overlayTree.get());

  m_screenTree->addChild(m_layerHolder.get());

  ZGLMosaicSprite::create(m_backgroundSprite, manager);
  m_backgroundSprite->setEffect(3);
  m_backgroundTree->addChild(m_backgroundSprite.get());

  HVGLCursor::create(m_cursor, manager);
  m_cursor->setVisible(false);
  m_screenTree->addChild(m_cursor.get());

  // The notifier and the info panel hooked up below come from the overlays, so the build has to
  // run before that.
  m_overlays.build(manager, root, overlayTree.get());
  m_overlays.notifier()->m_linkHoverObservers.add(newSelector(this, &HVGLRenderer::onLinkHover));
  m_overlays.notifier()->m_linkClickObservers.add(newSelector(this, &HVGLRenderer::onLinkClick));
  if (ZGLButton* copy = m_overlays.connectionInfoPanel()->button())
    copy->m_touchUpInsideEvents.add(newSelector(this, &HVGLRenderer::onCopyButton));
}

// Empties the shared members under the lock and shuts the manager down outside it. A thread that
// took a reference from a getter earlier keeps its object alive; later calls to the getters return
// null.
void HVGLRenderer::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup");
  if (m_screenTree) m_screenTree->setDelegate(nullptr);
  // Released after the lock: their last counts may go here.
  ZSmartPtr<HVGLScrollRenderer> screenTree;
  ZSmartPtr<HVGLLayerHolder> layerHolder;
  ZSmartPtr<ZGLRenderManager> manager;
  ZSmartPtr<ZGLRenderTree> backgroundTree;
  {
    ZLockGuard guard(&m_membersLock);
    screenTree = m_screenTree;
    m_screenTree = nullptr;
    layerHolder = m_layerHolder;
    m_layerHolder = nullptr;
    manager = m_renderManager;
    m_renderManager = nullptr;
    backgroundTree = m_backgroundTree;
    m_backgroundTree = nullptr;
  }
  // The local reference still holds the manager here, so the overlays let go of their objects
  // before its shutdown.
  m_overlays.clear();
  m_backgroundSprite = nullptr;
  m_cursor = nullptr;
  m_panRecognizer = nullptr;
  if (manager) {
    // Detached before the shutdown, so that it cannot call back into this half-emptied renderer.
    manager->frameSyncListeners().removeFromSelectorList(this);
    manager->trackingReleasedListeners().removeFromSelectorList(this);
    manager->hoverChangedListeners().removeFromSelectorList(this);
    manager->shutdown();
  }
}

// Hands out a counted reference copied under the lock. A caller on another thread can go on using
// the holder even if cleanup() drops the member right afterwards.
ZSmartPtr<HVGLLayerHolder> HVGLRenderer::sessionLayerHolder() {
  ZLockGuard guard(&m_membersLock);
  return m_layerHolder;
}

ZSmartPtr<HVGLScrollRenderer> HVGLRenderer::sessionScreenTree() {
  ZLockGuard guard(&m_membersLock);
  return m_screenTree;
}

ZSmartPtr<ZGLRenderManager> HVGLRenderer::sessionManager() {
  ZLockGuard guard(&m_membersLock);
  return m_renderManager;
}

bool HVGLRenderer::renderFrame() {
  ZAssertMainThread();
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager) return false;
  // Layers can have new content without a scene change, so they are asked here; otherwise the
  // manager might see no reason to draw.
  if (m_layerHolder && m_layerHolder->anyLayerNeedsUpdate()) manager->setNeedsDisplay();
  const bool drew = manager->renderFrame();
  // With m_redrawAfterFrame set, the next frame is requested at once and the answer is true even
  // if this one drew nothing.
  if (!m_redrawAfterFrame) return drew;
  manager->setNeedsDisplay();
  return true;
}

void HVGLRenderer::setViewportFrame(float backingScale, float secondScale, float thirdScale,
                                    const ZRect& rect) {
  ZAssertMainThread();
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager || !m_screenTree) return;
  manager->setProperty(manager->renderersHolder(), nullptr, kZGLHolderKeyChangeNotice);
  // Compared before the manager gets the new scale, as afterwards the two would match and the
  // change would go unnoticed.
  if (m_screenTree->contentScale() != backingScale) m_screenTree->setZoomChanged(true);
  manager->setContentScale(backingScale);
  manager->setSecondScale(secondScale);
  manager->setThirdScale(thirdScale);
  ZGLRenderTree* root = manager->rootRenderer();
  if (auto* notifierRoot = zCast<ZGLNotifierRenderer>(root)) {
    // Points become pixels: a view of 400 by 300 at a backing scale of 2 is 800 by 600.
    notifierRoot->setViewPixelRect(
        ZRect{{rect.origin.x * backingScale, rect.origin.y * backingScale},
              {rect.size.width * backingScale, rect.size.height * backingScale}});
    notifierRoot->setViewRect(rect);
  }
  m_overlays.overlayTree()->setFrame(rect);
  if (root) root->setFrame(rect);
  m_backgroundTree->setProjectionRect(rect);
  m_screenTree->setProjectionRect(rect);
  if (root) root->setProjectionRect(rect);
  layoutOverlays(rect);
}

// Does the scale part of setViewportFrame alone, working out the pixel rectangle again from the
// view rectangle already stored in the root.
void HVGLRenderer::setBackingScale(float scale) {
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager || !m_screenTree) return;
  manager->setProperty(manager->renderersHolder(), nullptr, kZGLHolderKeyChangeNotice);
  if (m_screenTree->contentScale() != scale) m_screenTree->setZoomChanged(true);
  manager->setContentScale(scale);
  if (auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer())) {
    const ZRect r = root->viewRect();
    root->setViewPixelRect(ZRect{{r.origin.x * scale, r.origin.y * scale},
                                 {r.size.width * scale, r.size.height * scale}});
  }
}

void HVGLRenderer::refreshViewPixelRect() {
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager) return;
  manager->setProperty(manager->renderersHolder(), nullptr, kZGLHolderKeyChangeNotice);
  if (auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer())) {
    ZSmartPtr<ZObject> pixels;
    // Reads the pixel rectangle back through the manager and sets the same value again after the
    // change notice. An answer of another type is ignored.
    manager->getProperty(pixels, root, kZGLNotifierKeyViewPixelRect);
    if (auto* rect = zCast<ZGLRectValue>(pixels.get())) root->setViewPixelRect(rect->rect());
  }
}

// Places the player panel and the background and passes the new frame to the screen tree. It reads
// the sprite, the tree and the manager unchecked, so they must exist.
void HVGLRenderer::layoutOverlays(const ZRect& rect) {
  m_overlays.placePlayerPanel(rect);
  m_backgroundSprite->setFrame(rect);
  m_backgroundTree->setFrame(rect);
  // Asks the next layout to follow the new size if the zoom was at the fit value; a zoom the user
  // picked is left alone.
  addUpdateMask(kHVGLUpdateKeepFitZoom);
  ZSmartPtr<ZGLRectValue> frame;
  ZGLRectValue::create(frame, rect);
  // Duration and delay are both zero, so the frame change goes through the animation queue without
  // a visible transition.
  m_renderManager->animateProperty(m_screenTree.get(), nullptr, frame.get(), kZGLKeyFrame, true,
                                   0.0f, 0.0f, true);
}

void HVGLRenderer::handleEvent(ZGLEvent* event) {
  ZAssertMainThread();
  if (!m_renderManager || !event) return;
  // In the other modes layoutScreen holds the zoom at the fit value, so one-finger pans and zoom
  // gestures are dropped here. Pans with two fingers still go through.
  if (screenMode() != kHVGLScreenModeNormal) {
    if (auto* pan = zCast<ZGLPanEvent>(event); pan && pan->m_touchCount == 1) return;
    if (zCast<ZGLZoomEvent>(event)) return;
  }
  m_renderManager->dispatchEvent(event);
}

// View points have y pointing up, remote pixels have y pointing down, so both branches below flip
// the vertical axis. Without a screen tree the answer is the remote screen's origin.
ZIntPoint HVGLRenderer::viewPointToScreenPoint(const ZPoint& point) {
  const HVDesktopRect screen = logicalRect();
  if (!m_screenTree) return ZIntPoint{screen.x, screen.y};
  const ZRect f = m_screenTree->frame();
  const ZRect c = m_screenTree->contentRect();
  double x = 0;
  double y = 0;
  if (screenMode() == kHVGLScreenModeStretch) {
    // Stretched content fills the frame on each axis separately. With a frame of 800 by 400 at the
    // origin and content of 1600 by 800, the point (200, 300) gives x = 400 and y = (400 - 300) *
    // 800 / 400 = 200.
    if (usableDivisor(f.size.width)) x = (point.x - f.origin.x) * c.size.width / f.size.width;
    if (usableDivisor(f.size.height))
      y = (f.origin.y + f.size.height - point.y) * c.size.height / f.size.height;
  } else {
    // The content offset names the content point shown at the middle of the frame, in y-up
    // coordinates. With a frame of 800 by 600 at the origin, content of 1000 by 800, zoom 2 and
    // offset (500, 400), the point (600, 500) gives x = 200 / 2 + 500 = 600 and y = -200 / 2 + 800
    // - 400 = 300.
    const ZPoint o = m_screenTree->contentOffsetValue();
    // The tree never stores an unusable zoom; one read while it changes
    // counts as 1.
    double z = m_screenTree->zoomScale();
    if (!usableDivisor(z)) z = 1.0;
    x = (point.x - f.origin.x - f.size.width * 0.5) / z + o.x;
    y = (f.origin.y + f.size.height - point.y - f.size.height * 0.5) / z + c.size.height - o.y;
  }
  // Truncated toward zero as the remote side counts pixels, then held on
  // the screen: a point left of or above it is its first column or row.
  return ZIntPoint{
      clampInto(static_cast<double>(screen.x) + std::trunc(x), screen.x, screen.width),
      clampInto(static_cast<double>(screen.y) + std::trunc(y), screen.y, screen.height)};
}

void HVGLRenderer::setObserveMode(bool observe) {
  if (m_screenTree) m_screenTree->setObserveMode(observe);
}

float HVGLRenderer::zoomScale() { return m_screenTree ? m_screenTree->zoomScale() : 1.0f; }

float HVGLRenderer::minimumZoomScale() {
  return m_screenTree ? m_screenTree->minimumZoomScale() : 1.0f;
}

float HVGLRenderer::maximumZoomScale() {
  return m_screenTree ? m_screenTree->maximumZoomScale() : 1.0f;
}

// Has effect in the normal mode alone, and updateZoomBounds writes the minimum again on the next
// screen layout.
void HVGLRenderer::setMinimumZoomScale(float scale) {
  if (m_screenTree && screenMode() == kHVGLScreenModeNormal)
    m_screenTree->setMinimumZoomScale(scale);
}

void HVGLRenderer::setMaximumZoomScale(float scale) {
  if (!m_screenTree || screenMode() != kHVGLScreenModeNormal) return;
  m_screenTree->setMaximumZoomScale(scale);
  // Keeps updateZoomBounds from replacing the maximum just set; leaveOneToOneMode() gives it back
  // to the layout.
  m_screenTree->setOneToOne(true);
}

void HVGLRenderer::leaveOneToOneMode() {
  if (m_screenTree) m_screenTree->setOneToOne(false);
}

void HVGLRenderer::zoomOneToOne(bool animated) {
  if (!m_screenTree) return;
  m_screenTree->clearZoomAnchor();
  if (animated)
    m_screenTree->animateZoomScale(1.0f, kZoomDuration, 0.0f);
  else
    m_screenTree->setZoomScale(1.0f);
  // Reports the scale aimed at, also while an animation is still on its way there. At zoom 1 that
  // is the content scale itself.
  if (scaleReportingOn()) reportScale(m_screenTree->contentScale());
}

void HVGLRenderer::zoomFit(bool animated, bool report, float scale) {
  if (!m_screenTree) return;
  m_screenTree->clearZoomAnchor();
  if (animated)
    m_screenTree->animateZoomScale(scale, kZoomDuration, 0.0f);
  else
    m_screenTree->setZoomScale(scale);
  // Despite its name, the report flag asks for centring on the cursor. Whether the scale is
  // reported depends on scaleReportingOn() below.
  if (report) addUpdateMask(kHVGLUpdateCentreOnCursor);
  // Zoom times content scale: a fit of 0.5 on a display with scale 2 reports 1.0.
  if (scaleReportingOn()) reportScale(static_cast<double>(m_screenTree->contentScale()) * scale);
}

void HVGLRenderer::setLiveResize(bool reportingOn, bool reportNow) {
  if (!m_screenTree) return;
  // Goes by the arguments, not by the tree's flag, which is not updated until the line after.
  if (reportingOn && reportNow)
    reportScale(static_cast<double>(zoomScale()) * m_screenTree->contentScale());
  m_screenTree->setScaleReporting(reportingOn);
}

bool HVGLRenderer::scaleReportingOn() { return m_screenTree && m_screenTree->scaleReporting(); }

void HVGLRenderer::reportScale(double scale) { scaleListeners.invoke(scale); }

void HVGLRenderer::reportScaleWithoutLock(double scale) {
  // A listener asks the session for its state, whose lock a protocol
  // thread holds while it waits for this manager's.
  ZSmartPtr<HVGLRenderer> self(this);
  // The captured reference keeps the renderer alive until the call has run.
  m_renderManager->callWithoutLock([self, scale] { self->reportScale(scale); });
}

int32_t HVGLRenderer::screenMode() { return m_screenTree ? m_screenTree->screenMode() : 0; }

void HVGLRenderer::setScreenMode(int32_t mode) {
  // Leaving early for an unchanged mode also keeps the pan recognizer from being added twice.
  if (!m_screenTree || mode == screenMode()) return;
  m_screenTree->setScreenMode(mode);
  if (m_layerHolder)
    m_layerHolder->setShadowsVisible(mode != kHVGLScreenModeStretch &&
                                     mode != kHVGLScreenModeWindowed);
  // One-finger panning belongs to the normal mode, in line with the events handleEvent drops in
  // the others.
  if (mode != kHVGLScreenModeNormal)
    m_screenTree->removeGestureRecognizer(m_panRecognizer.get());
  else
    m_screenTree->addGestureRecognizer(m_panRecognizer.get());
}

void HVGLRenderer::setBackgroundImage(ZBitmap* bitmap) {
  if (!m_backgroundSprite) return;
  m_backgroundSprite->setBitmap(bitmap);
  m_backgroundSprite->setVisible(true);
  // The picture covers the whole view, so the tree need not clear first. setBackgroundColor goes
  // the other way: it hides the sprite and turns clearing on.
  m_backgroundTree->setClearMask(0);
}

void HVGLRenderer::setBackgroundColor(ZColor* color) {
  if (!m_backgroundTree) return;
  m_backgroundSprite->setVisible(false);
  m_backgroundTree->setClearMask(1);
  m_backgroundTree->setBackgroundColor(color);
}

void HVGLRenderer::setScrollIndicatorImage(ZBitmap* bitmap) {
  if (!m_screenTree) return;
  m_screenTree->setHorizontalScrollBarBitmap(bitmap);
  m_screenTree->setVerticalScrollBarBitmap(bitmap);
}

void HVGLRenderer::setShadowImage(ZBitmap* bitmap) {
  if (m_layerHolder) m_layerHolder->setShadowBitmap(bitmap);
}

void HVGLRenderer::setCursorImage(ZBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY) {
  if (!m_cursor) return;
  m_cursor->setBitmap(bitmap);
  m_cursor->setHotSpot(hotSpotX, hotSpotY);
}

void HVGLRenderer::setCursorScale(float scale) {
  if (!m_cursor) return;
  m_cursor->setScale(scale);
  // Setting a scale also shows the cursor, even after hideLocalCursor().
  m_cursor->setVisible(true);
  addUpdateMask(kHVGLUpdateCursor);
}

void HVGLRenderer::setRemoteCursorPosition(int64_t x, int64_t y, bool force) {
  // The cursor moves in either case; the view follows when forced or in follow mode.
  moveLocalCursor(x, y);
  if (m_screenTree && (force || m_screenTree->followMode()))
    addUpdateMask(kHVGLUpdateCentreOnCursor);
}

void HVGLRenderer::hideLocalCursor() {
  if (m_cursor) m_cursor->setVisible(false);
}

void HVGLRenderer::showStatusNotifier(ZBitmap* icon, ZString* text, ZDictionary* style,
                                      double fadeIn, double visible, double fadeOut) {
  // The overlays answer with the update bits their change needs, and zero means no layout pass.
  // The other overlay calls below follow the same pattern.
  if (uint32_t bits = m_overlays.showStatusNotifier(icon, text, style, fadeIn, visible, fadeOut))
    addUpdateMask(bits);
}

void HVGLRenderer::showNotifier(ZString* text, ZDictionary* style, double fadeIn,
                                double visible, double fadeOut) {
  if (uint32_t bits = m_overlays.showNotifier(text, style, fadeIn, visible, fadeOut))
    addUpdateMask(bits);
}

void HVGLRenderer::showCombiningNotifier(ZString* text, ZDictionary* style) {
  if (uint32_t bits = m_overlays.showCombiningNotifier(text, style)) addUpdateMask(bits);
}

void HVGLRenderer::hideCombiningNotifier() { m_overlays.hideCombiningNotifier(); }

void HVGLRenderer::setRecordingImage(ZBitmap* bitmap) { m_overlays.setRecordingImage(bitmap); }

void HVGLRenderer::setRecordingVisible(bool visible) {
  if (uint32_t bits = m_overlays.setRecordingVisible(visible)) addUpdateMask(bits);
}

void HVGLRenderer::setConnectionInfoPanelImages(ZBitmap* background, ZBitmap* normal,
                                                ZBitmap* hovered, ZBitmap* pushed) {
  m_overlays.setConnectionInfoPanelImages(background, normal, hovered, pushed);
}

void HVGLRenderer::setConnectionInfoButtonTooltip(ZString* text) {
  m_overlays.setConnectionInfoButtonTooltip(text);
}

void HVGLRenderer::showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                                           ZString* details) {
  if (uint32_t bits = m_overlays.showConnectionInfoPanel(icon, title, subtitle, details))
    addUpdateMask(bits);
}

void HVGLRenderer::hideConnectionInfoPanel() { m_overlays.hideConnectionInfoPanel(); }

void HVGLRenderer::setReconnectDimmerImage(ZBitmap* bitmap) {
  m_overlays.setReconnectDimmerImage(bitmap);
}

void HVGLRenderer::setDisplaySleepDimmerImage(ZBitmap* bitmap) {
  m_overlays.setDisplaySleepDimmerImage(bitmap);
}

void HVGLRenderer::setReconnectText(ZString* text, bool reconnecting) {
  if (uint32_t bits = m_overlays.setReconnectText(text, reconnecting)) addUpdateMask(bits);
}

void HVGLRenderer::setPlayerPanel(ZGLSceneObject* panel) {
  if (!m_overlays.setPlayerPanel(panel)) return;
  // Placed now when the view already has its size.
  const ZRect view = m_overlays.overlayTree()->frame();
  // A view without a size yet is skipped here; setViewportFrame places the panel later through
  // layoutOverlays.
  if (view.size.width > 0 && view.size.height > 0) layoutOverlays(view);
  m_overlays.showPlayerPanel();
}

void HVGLRenderer::showAlert(ZString* message, ZString* buttonTitle, ZDictionary* style,
                             double duration) {
  ZAssertMainThread();
  bool created = false;
  HVGLAlert* alert =
      m_renderManager ? m_overlays.alertForShowing(m_renderManager.get(), created) : nullptr;
  if (!alert) {
    zLog(kTag, this, 3, "::showAlert render manager is null. alert no show");
    return;
  }
  // The alert is reused, so its observer is added just when it was created. Adding it on every
  // call would report one result several times.
  if (created) alert->m_resultObservers.add(newSelector(this, &HVGLRenderer::onAlertResult));
  alert->show(message, buttonTitle, style, duration);
  addUpdateMask(kHVGLUpdateAlert);
  m_screenTree->requestLayout();
}

int32_t HVGLRenderer::leadLayerDisplayIndex() {
  return m_layerHolder ? m_layerHolder->leadDisplayIndex() : -1;
}

int64_t HVGLRenderer::leadLayerOrderKey() {
  return m_layerHolder ? m_layerHolder->leadOrderKey() : INT64_MAX;
}

// Answers 0 when a GPU context is attached and -1 otherwise. The local reference keeps the manager
// alive through the chain of calls.
int32_t HVGLRenderer::contextStatus() {
  ZSmartPtr<ZGLRenderManager> manager = sessionManager();
  return manager && manager->stateManager() && manager->stateManager()->context() ? 0 : -1;
}

void HVGLRenderer::gpuContext(ZSmartPtr<ZGLContext>& out) {
  ZSmartPtr<ZGLRenderManager> manager = sessionManager();
  out = manager && manager->stateManager() ? manager->stateManager()->context() : nullptr;
}

void HVGLRenderer::addLayer(HVPLayer* layer) {
  // Takes its own reference, so the holder outlives the call even if cleanup() runs on the main
  // thread meanwhile.
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  if (holder && layer) holder->addLayer(layer);
}

void HVGLRenderer::removeLayer(HVPLayer* layer) {
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  if (holder && layer) holder->removeLayer(layer);
}

void HVGLRenderer::removeAllLayers() {
  if (ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder()) holder->removeAllLayers();
}

void HVGLRenderer::layers(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  if (ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder()) holder->layers(out);
}

HVDesktopRect HVGLRenderer::logicalRect() {
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  return holder ? desktopRectOf(holder->screenRect()) : HVDesktopRect{};
}

void HVGLRenderer::setScreenRect(const HVDesktopRect& rect) {
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  if (!holder) return;
  holder->setScreenRect(intRectOf(rect));
  // The new rectangle takes effect in the picture when the next layout pass reads these bits.
  addUpdateMask(kUpdateForScreenRect);
}

void HVGLRenderer::setLayersUseAlpha(bool useAlpha) {
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  if (!holder) return;
  ZSmartPtr<ZGLRenderTree> background;
  {
    // Just the pointer is copied under the lock; the colour is set after it has been released, so
    // the scene is not entered with the lock held.
    ZLockGuard guard(&m_membersLock);
    background = m_backgroundTree;
  }
  // Before setupScene there is no background tree, yet the alpha setting still reaches the layer
  // holder.
  if (background) {
    ZSmartPtr<ZColor> clear;
    ZColor::clearColor(clear);
    background->setBackgroundColor(clear.get());
  }
  holder->setLayersUseAlpha(useAlpha);
}

void HVGLRenderer::enterWindowedMode() {
  if (ZMainThreadLoop::isMainThread()) {
    setScreenMode(kHVGLScreenModeWindowed);
    return;
  }
  // The mode moves a gesture recognizer, which belongs to the main thread.
  ZSmartPtr<HVGLRenderer> self(this);
  // The posted code holds a reference, so the renderer cannot go away before the mode has been
  // changed.
  ZSmartPtr<ZSelector> post;
  codeSelector(post, [self] { self->setScreenMode(kHVGLScreenModeWindowed); });
  performOnMainThread(post.get(), false);
}

bool HVGLRenderer::allLayersHaveContent() {
  ZSmartPtr<HVGLLayerHolder> holder = sessionLayerHolder();
  return holder && holder->allLayersHaveContent();
}

// Goes through the locked getter because setScreenRect and similar calls may come from other
// threads. Without a screen tree the bits are dropped.
void HVGLRenderer::addUpdateMask(uint32_t bits) {
  if (ZSmartPtr<HVGLScrollRenderer> tree = sessionScreenTree()) tree->addToUpdateMask(bits);
}

// The tree's own property at once: the layout runs inside the frame, under
// the manager's lock, after the queued changes were applied.
void HVGLRenderer::setTreeNow(ZObject* value, uint32_t key) {
  m_renderManager->setPropertyLocked(m_screenTree.get(), value, key);
}

// Works off the update bits in a fixed order, since later steps read what earlier ones set:
// layers, screen geometry and zoom, overlays, cursor, and centring at the end.
void HVGLRenderer::layoutForUpdateMask(const ZRect& viewRect, uint32_t mask) {
  if (!m_layerHolder || !m_screenTree) return;
  // The mask is passed by address, so bits changed by the layers take effect in the steps below.
  if (mask & kHVGLUpdateLayers) m_layerHolder->updateLayers(&mask);
  if (mask & kHVGLUpdateScreenLayout) layoutScreen(viewRect, mask);
  m_overlays.layout(viewRect, mask);
  if ((mask & kHVGLUpdateCursor) && m_cursor) {
    // Needs the bounding box and the screen height after layoutScreen, so the cursor lands on the
    // geometry of this pass.
    const ZGLBBox& box = m_screenTree->boundingBox();
    m_cursor->updateDrawOffset(static_cast<double>(m_layerHolder->screenRectNow().size.height),
                               ZPoint{box.x, box.y});
  }
  // Comes last because the target is clamped to the content rectangle that layoutScreen may just
  // have replaced, and because setZoomNow would move the offset back to the middle.
  if (mask & kHVGLUpdateCentreOnCursor) centreOnCursor();
}

void HVGLRenderer::layoutScreen(const ZRect& rect, uint32_t mask) {
  const ZIntRect screen = m_layerHolder->screenRectNow();
  // The casts drop fractions, so a view less than one point wide or high counts as empty. Empty
  // sizes leave here, before the divisions for the fit.
  if (static_cast<int64_t>(rect.size.width) == 0 || static_cast<int64_t>(rect.size.height) == 0 ||
      screen.size.width <= 0 || screen.size.height <= 0)
    return;
  HVGLScrollRenderer& tree = *m_screenTree;
  // The smaller ratio lets the whole screen show: a screen of 1600 by 900 in a view of 800 by 600
  // gives min(0.5, 0.667) = 0.5. In windowed mode the fit stays 1.
  float fit = 1.0f;
  if (tree.screenModeNow() != kHVGLScreenModeWindowed)
    fit = std::min(static_cast<float>(rect.size.width / static_cast<double>(screen.size.width)),
                   static_cast<float>(rect.size.height / static_cast<double>(screen.size.height)));
  // Decides whether the zoom follows the new fit. A refit forces it; a plain resize does so if no
  // fit was stored yet or the zoom still equals the old one. This must be settled before
  // setFitScaleNow overwrites the old fit: at zoom 0.5 and old fit 0.5 the zoom follows, at zoom
  // 1.0 it stays.
  bool keepFit = false;
  if (mask & kHVGLUpdateRefit)
    keepFit = true;
  else if (mask & kHVGLUpdateKeepFitZoom)
    keepFit = tree.fitScaleNow() == 0.0f ||
              std::fabs(tree.zoomScaleNow() - tree.fitScaleNow()) < 1e-5f;
  // Set before the zoom, because setZoomNow centres the view on this rectangle.
  tree.applyContentRect(ZRect{
      {0, 0}, {static_cast<double>(screen.size.width), static_cast<double>(screen.size.height)}});
  tree.setFitScaleNow(fit);
  updateZoomBounds(keepFit, fit);
  if (ZGLRenderTree* root = m_renderManager->rootRenderer()) root->setBoundingRect(rect);
}

void HVGLRenderer::updateZoomBounds(bool keepFit, float fit) {
  HVGLScrollRenderer& tree = *m_screenTree;
  const float b = tree.contentScaleNow();
  if (tree.superZoomNow()) {
    // Minimum and maximum both become the fit, which leaves the user no room to zoom.
    setTreeNow(floatNumber(fit), kZGLScrollKeyMinimumZoomScale);
    setTreeNow(floatNumber(fit), kZGLScrollKeyMaximumZoomScale);
    setZoomNow(fit);
  } else {
    // A remote screen smaller than the view has a fit above 1, for example 1.5. With the cap on,
    // the minimum is then 1.0, so the user can still go back to actual size.
    const float minimum = fit > 1.0f && tree.fitCappedAtOneNow() ? 1.0f : fit;
    setTreeNow(floatNumber(minimum), kZGLScrollKeyMinimumZoomScale);
    // In one-to-one mode the maximum set by the caller is kept. Otherwise it is twice the content
    // scale: at scale 2 a fit of 0.5 gives 4, while a fit of 4 or more makes the maximum equal to
    // the minimum.
    if (!tree.oneToOneNow())
      setTreeNow(floatNumber(fit < 2 * b ? 2 * b : minimum), kZGLScrollKeyMaximumZoomScale);
    if (keepFit || tree.screenModeNow() != kHVGLScreenModeNormal) setZoomNow(fit);
  }
  // While the frame is still animating, neither the report nor the clearing below takes place, so
  // the change stays marked for a later pass.
  if (tree.isPropertyAnimating(kZGLKeyFrame)) return;
  if (tree.zoomChangedNow() && tree.scaleReportingNow() && !scaleListeners.empty())
    reportScaleWithoutLock(static_cast<double>(b) * tree.zoomScaleNow());
  // Cleared even when nobody was told, so an old change is not reported once reporting is turned
  // on.
  setTreeNow(boolNumber(false), kHVGLScrollKeyZoomChanged);
}

void HVGLRenderer::setZoomNow(float zoom) {
  HVGLScrollRenderer& tree = *m_screenTree;
  // Written as a negation so that NaN, which fails every comparison, is refused along with zero
  // and negative values.
  if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
  // Marks a real change alone; updateZoomBounds reads the mark afterwards to decide on a report.
  // Differences up to 1e-5 count as rounding.
  if (std::fabs(tree.zoomScaleNow() - zoom) > 1e-5f)
    setTreeNow(boolNumber(true), kHVGLScrollKeyZoomChanged);
  tree.applyZoomScale(zoom);
  // The offset is the content point at the middle of the view, so half the size centres it: 1000
  // by 800 gives (500, 400).
  const ZRect c = tree.contentRectNow();
  tree.applyContentOffset(ZPoint{c.origin.x + c.size.width / 2, c.origin.y + c.size.height / 2});
}

void HVGLRenderer::centreOnCursor() {
  if (!m_cursor) return;
  HVGLScrollRenderer& tree = *m_screenTree;
  const ZRect c = tree.contentRectNow();
  const ZPoint p = m_cursor->position();
  // The cursor counts y downward and the content upward: at a content height of 800, a cursor at y
  // = 100 becomes 700. Clamping keeps a cursor beyond the edge from pulling the view off the
  // content.
  const ZPoint target{std::clamp(p.x, c.origin.x, c.origin.x + c.size.width),
                      std::clamp(c.size.height - p.y, c.origin.y, c.origin.y + c.size.height)};
  ZSmartPtr<ZGLZPointValue> focus;
  ZGLZPointValue::create(focus, target);
  setTreeNow(focus, kHVGLScrollKeyFocusPoint);
  // The duration serves one centring and is then set back to zero, so the next one jumps unless a
  // new duration is given.
  if (tree.focusDurationNow() > 0) {
    m_renderManager->retargetPropertyAnimation(&tree, nullptr, focus, kZGLScrollKeyContentOffset,
                                               true, tree.focusDurationNow(), 0.0f,
                                               ZGLAnimationCurve::make(1, 0));
    tree.setFocusDurationNow(0);
  } else {
    tree.applyContentOffset(target);
  }
  if (tree.focusNotifyNow()) {
    // Cleared before the post, so one request leads to one notification. Posting it takes
    // pointerMoved and its listeners out of the frame and away from the manager's lock.
    tree.setFocusNotifyNow(false);
    ZSmartPtr<HVGLRenderer> self(this);
    ZSmartPtr<ZSelector> post;
    codeSelector(post, [self, target] { self->pointerMoved(target); });
    performOnMainThread(post.get(), false);
  }
}

void HVGLRenderer::setLayerFiltering(bool smooth) {
  if (m_layerHolder) m_layerHolder->setLayerFiltering(smooth);
}

// Shared by moves, buttons and the start of a two-finger pan: converts the point and, with
// trackLocalCursor on, moves the drawn cursor there without waiting for the remote side.
ZIntPoint HVGLRenderer::mapPointerPoint(const ZPoint& point) {
  const ZIntPoint p = viewPointToScreenPoint(point);
  if (trackLocalCursor) moveLocalCursor(p.x, p.y);
  return p;
}

void HVGLRenderer::moveLocalCursor(int64_t x, int64_t y) {
  if (!m_cursor) return;
  const HVDesktopRect screen = logicalRect();
  // Relative to the remote screen's origin: on a screen that starts at x = 1920, the position 2020
  // puts the cursor at 100.
  m_cursor->setPosition(static_cast<double>(x - screen.x), static_cast<double>(y - screen.y));
  m_cursor->setVisible(true);
  addUpdateMask(kHVGLUpdateCursor);
}

void HVGLRenderer::pointerMoved(const ZPoint& point) {
  const ZIntPoint p = mapPointerPoint(point);
  cursorMovedListeners.invoke(p.x, p.y);
  // Pointer movement also brings the player panel back.
  m_overlays.showPlayerPanel();
}

ZIntPoint HVGLRenderer::pointerButton(const ZPoint& point, int32_t button, bool pressed,
                                      bool physicalMouse) {
  const ZIntPoint p = mapPointerPoint(point);
  mouseButtonListeners.invoke(p.x, p.y, button, pressed, physicalMouse);
  return p;
}

void HVGLRenderer::scrollWheel(const ZPoint& point, float delta) {
  // Converts without mapPointerPoint, so scrolling, like magnifying below, leaves the local cursor
  // where it is.
  const ZIntPoint p = viewPointToScreenPoint(point);
  scrollListeners.invoke(p.x, p.y, delta);
}

void HVGLRenderer::magnify(const ZPoint& point, float delta) {
  const ZIntPoint p = viewPointToScreenPoint(point);
  magnifyListeners.invoke(p.x, p.y, delta);
}

void HVGLRenderer::draggingChanged(bool dragging, int64_t value) {
  draggingListeners.invoke(dragging, value);
}

// Common path of the three taps. In observe mode the local cursor stays put, but the listeners
// still hear of the tap.
void HVGLRenderer::mapTap(const ZPoint& point, ZSelectorList<int64_t, int64_t>& listeners) {
  const ZIntPoint p = viewPointToScreenPoint(point);
  if (m_screenTree && !m_screenTree->observeMode() && trackLocalCursor) moveLocalCursor(p.x, p.y);
  listeners.invoke(p.x, p.y);
}

void HVGLRenderer::singleTap(const ZPoint& point) { mapTap(point, tapListeners); }
void HVGLRenderer::twoFingerTap(const ZPoint& point) { mapTap(point, twoFingerTapListeners); }
void HVGLRenderer::doubleTap(const ZPoint& point) { mapTap(point, doubleTapListeners); }

void HVGLRenderer::edgePulled(int32_t edge) {
  if (!m_screenTree || m_screenTree->observeMode()) return;
  static constexpr int32_t kReported[] = {1, 2, 3, 0};
  // The range test guards the table lookup, which uses the edge minus one as its index. The last
  // of the four edges is reported as 0.
  if (edge < kHVGLEdgeLeft || edge > kHVGLEdgeTop) return;
  edgePullListeners.invoke(kReported[edge - 1]);
  // Resets the pulled edge once the listeners have been told, which ends this pull.
  m_screenTree->setPulledEdge(kHVGLEdgeNone);
}

void HVGLRenderer::zoomEnded(float zoom) {
  if (scaleReportingOn()) reportScale(static_cast<double>(m_screenTree->contentScale()) * zoom);
}

// Turns a continuous pan into whole scroll steps. The beginning fixes the origin, changes yield
// steps, and other states, such as the end, are ignored.
void HVGLRenderer::twoFingerPan(ZGLPanEvent* event) {
  if (!event) return;
  if (event->m_state == kZGLEventBegan) {
    const ZIntPoint origin = mapPointerPoint(event->location());
    m_scrollSteps.begin(origin.x, origin.y);
    return;
  }
  if (event->m_state != kZGLEventChanged) return;
  // The translation, the current zoom and scrollStepSize go in together; m_scrollSteps keeps the
  // state between events, so a pan has to begin before its changes count.
  const HVGLScrollSteps::Steps steps =
      m_scrollSteps.change(event->m_translation, zoomScale(), scrollStepSize);
  const int64_t x = m_scrollSteps.originX(), y = m_scrollSteps.originY();
  // Steps are reported at the point where the pan began, not under the moving fingers. Listeners
  // get positive counts and the list tells the direction: -3 across goes to stepXMinusListeners as
  // 3.
  if (steps.x > 0) stepXPlusListeners.invoke(x, y, steps.x);
  if (steps.x < 0) stepXMinusListeners.invoke(x, y, -steps.x);
  if (steps.y > 0) stepYPlusListeners.invoke(x, y, steps.y);
  if (steps.y < 0) stepYMinusListeners.invoke(x, y, -steps.y);
}

void HVGLRenderer::mapTablet(ZGLTabletEvent* event) {
  const ZIntPoint p = viewPointToScreenPoint(event->location());
  if (m_screenTree && !m_screenTree->observeMode() && trackLocalCursor) moveLocalCursor(p.x, p.y);
  // Overwrites the view point in the event with remote pixels, so this must run once per event and
  // before the listeners; a second pass would convert pixels as if they were points.
  event->setLocation(ZPoint{static_cast<double>(p.x), static_cast<double>(p.y)});
  m_overlays.showPlayerPanel();
}

void HVGLRenderer::tabletPoint(ZGLTabletPointEvent* event) {
  if (!event) return;
  mapTablet(event);
  tabletPointListeners.invoke(event);
}

void HVGLRenderer::tabletProximity(ZGLTabletProximityEvent* event) {
  if (!event) return;
  mapTablet(event);
  tabletProximityListeners.invoke(event);
}

void HVGLRenderer::onLinkHover(ZString* link, int32_t phase) {
  tooltipHoverListeners.invoke(link, phase);
}

void HVGLRenderer::onLinkClick(ZString* link) { tooltipClickListeners.invoke(link); }

void HVGLRenderer::onCopyButton(ZGLControl*) { copyButtonListeners.invoke(); }

void HVGLRenderer::onAlertResult(HVGLAlert*, int32_t result) {
  // A fade's end is told under the render manager's lock; a click is not.
  ZSmartPtr<HVGLRenderer> self(this);
  ZSmartPtr<ZGLRenderManager> manager = sessionManager();
  // Clicks, and results that arrive after the manager is gone, are passed on directly, as there is
  // no manager's lock to step out of.
  if (!manager || result != HVGLAlert::kFadedOut) {
    alertButtonListeners.invoke(result);
    return;
  }
  // The captured reference keeps the renderer and its listener list alive until the call has run.
  manager->callWithoutLock([self, result] { self->alertButtonListeners.invoke(result); });
}

void HVGLRenderer::renderScreenshot(ZSmartPtr<ZBitmap>& out, int64_t width, int64_t height) {
  ZAssertMainThread();
  // Cleared up front, so the caller gets null rather than an old bitmap when the scene is not set
  // up.
  out = nullptr;
  if (!m_renderManager || !m_layerHolder || !m_screenTree) return;
  // Device pixels per remote pixel as now displayed: zoom 0.5 at content scale 2 gives 1.0.
  const double currentScale =
      static_cast<double>(m_screenTree->zoomScaleNow()) * m_screenTree->contentScaleNow();
  HVGLLayerScreenshot::render(out, m_renderManager.get(), m_layerHolder.get(), currentScale,
                              m_backgroundTree->background(), width, height);
}
