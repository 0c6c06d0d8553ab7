#include "session_renderer/gl/HVGLRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLMosaicSprite.h"
#include "gl/scene/objects/ZGLPanRecognizer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/scene/objects/ZGLScrollRenderTree.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "session_renderer/gl/HVGLLayerHolder.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/layers/HVPLayer.h"

Z_CLASS_NAME_DEF(HVGLRenderer);

namespace {

constexpr const char* kTag = "GLRenderer";

HVDesktopRect desktopRectOf(const ZIntRect& r) {
  return HVDesktopRect{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

ZIntRect intRectOf(const HVDesktopRect& r) { return ZIntRect{{r.x, r.y}, {r.width, r.height}}; }

// A divisor the point conversion may use: finite and above zero.
bool usableDivisor(double value) { return std::isfinite(value) && value > 0; }

// v clamped into [origin, origin + extent - 1]; the origin for an empty
// extent or a value that is not a number.
int64_t clampInto(double v, int64_t origin, int64_t extent) {
  if (!std::isfinite(v) || extent <= 0) return origin;
  const double last = static_cast<double>(origin) + static_cast<double>(extent) - 1;
  return static_cast<int64_t>(std::clamp(v, static_cast<double>(origin), last));
}

}  // namespace

// The screen tree: the toolkit's scroll tree that collects the renderer's
// layout requests in an update mask and hands them over once per frame,
// before its children are prepared, and keeps the session's zoom state.
class HVGLScreenTree : public ZGLScrollRenderTree {
 public:
  explicit HVGLScreenTree(HVGLRenderer* renderer) : m_renderer(renderer) {}

  void addMask(uint32_t bits) {
    ZGLRenderManager* manager = renderManager();
    if (!manager) return;
    ZLockGuard guard(manager->mutex());
    m_updateMask |= bits;
    guard.unlock();
    manager->setNeedsDisplay();
  }

  void prepareTree(ZGLPrepareInfo* info) override {
    ZGLRenderManager* manager = renderManager();
    if (manager && m_renderer) {
      ZLockGuard guard(manager->mutex());
      const uint32_t mask = m_updateMask;
      if (mask != 0) {
        // Layers are asked again every frame from now on.
        m_updateMask = HVGLRenderer::kUpdateLayers;
        m_renderer->layoutForUpdateMask(frameNow(), mask);
      }
    }
    ZGLScrollRenderTree::prepareTree(info);
  }

  void detachRenderer() { m_renderer = nullptr; }
  // The zoom bounds at once (main thread, in the layout).
  float maximumZoomScaleNow() const { return m_maximumZoomScale; }
  void applyZoomBounds(float minimum, float maximum) {
    m_minimumZoomScale = minimum;
    m_maximumZoomScale = maximum;
  }

  // Set on the main thread by the renderer and the views.
  int32_t screenMode = 0;
  bool oneToOne = false;
  bool zoomChanged = false;
  bool superZoom = false;
  bool fitCappedAtOne = false;
  bool scaleReporting = true;
  bool observeMode = true;
  float fitScale = 0.0f;

 private:
  HVGLRenderer* m_renderer;  // owns the tree
  uint32_t m_updateMask = 0;
};

HVGLRenderer::HVGLRenderer() = default;

void HVGLRenderer::create(ZSmartPtr<HVGLRenderer>& out) {
  ZSmartPtr<HVGLRenderer> renderer(new HVGLRenderer());
  ZGLRenderManager::create(renderer->m_renderManager, nullptr);
  HVGLShadowSprite::registerModel(renderer->m_renderManager.get());
  renderer->m_renderManager->frameSyncListeners().add(
      newSelector(renderer.get(), &HVGLRenderer::resetGLState));
  HVGLLayerHolder::create(renderer->m_layerHolder, renderer->m_renderManager.get());
  out = renderer;
}

HVGLRenderer::~HVGLRenderer() {
  zLog(kTag, this, 3, "dtor.");
  if (m_screenTree) m_screenTree->detachRenderer();
  m_screenTree = nullptr;
  m_backgroundTree = nullptr;
  m_overlayTree = nullptr;
  m_backgroundSprite = nullptr;
  m_panRecognizer = nullptr;
  m_layerHolder = nullptr;
  // The manager's queued changes hold the scene objects, which hold the
  // manager: without clean-up only its shutdown lets them go.
  if (m_renderManager) {
    m_renderManager->frameSyncListeners().removeFromSelectorList(this);
    m_renderManager->shutdown();
  }
}

void HVGLRenderer::resetGLState() {
  ZGLStateManager* states = m_renderManager ? m_renderManager->stateManager() : nullptr;
  if (!states) return;
  states->reset();
  states->setDepthTest(false);
  states->setBlendMode(kZGLBlendPremultiplied);
}

void HVGLRenderer::setupScene(ZGLContext* context) {
  ZAssertMainThread();
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager || m_screenTree) return;
  manager->attachContext(context);
  if (ZGLRenderTree* root = manager->rootRenderer()) root->setOwnTarget(false);

  ZGLRenderTree::create(m_backgroundTree, manager);
  m_backgroundTree->setOwnTarget(false);
  manager->addRenderTree(m_backgroundTree.get());

  m_screenTree = new HVGLScreenTree(this);
  m_screenTree->attach(manager);
  m_screenTree->setClearMask(0);
  m_screenTree->setOwnTarget(false);
  manager->addRenderTree(m_screenTree.get());

  ZGLPanRecognizer::create(m_panRecognizer, manager);
  m_panRecognizer->setTouchRange(1, 1);
  m_screenTree->addGestureRecognizer(m_panRecognizer.get());

  ZGLRenderTree::create(m_overlayTree, manager);
  m_overlayTree->setClearMask(0);
  manager->addRenderTree(m_overlayTree.get());

  m_screenTree->addChild(m_layerHolder.get());

  ZGLMosaicSprite::create(m_backgroundSprite, manager);
  m_backgroundSprite->setEffect(3);
  m_backgroundTree->addChild(m_backgroundSprite.get());
}

void HVGLRenderer::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup");
  if (m_screenTree) m_screenTree->detachRenderer();
  m_screenTree = nullptr;
  m_backgroundTree = nullptr;
  m_overlayTree = nullptr;
  m_backgroundSprite = nullptr;
  m_panRecognizer = nullptr;
  m_layerHolder = nullptr;
  if (m_renderManager) {
    m_renderManager->frameSyncListeners().removeFromSelectorList(this);
    m_renderManager->shutdown();
  }
  m_renderManager = nullptr;
}

ZGLScrollRenderTree* HVGLRenderer::screenTree() const { return m_screenTree.get(); }

bool HVGLRenderer::renderFrame() {
  ZAssertMainThread();
  ZGLRenderManager* manager = m_renderManager.get();
  if (!manager) return false;
  if (m_layerHolder && m_layerHolder->anyLayerNeedsUpdate()) manager->setNeedsDisplay();
  const bool drew = manager->renderFrame();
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
  if (m_screenTree->contentScale() != backingScale) m_screenTree->zoomChanged = true;
  manager->setContentScale(backingScale);
  manager->setSecondScale(secondScale);
  manager->setThirdScale(thirdScale);
  ZGLRenderTree* root = manager->rootRenderer();
  if (auto* notifierRoot = zCast<ZGLNotifierRenderer>(root)) {
    notifierRoot->setViewPixelRect(ZRect{{rect.origin.x * backingScale, rect.origin.y * backingScale},
                                         {rect.size.width * backingScale,
                                          rect.size.height * backingScale}});
    notifierRoot->setViewRect(rect);
  }
  m_overlayTree->setFrame(rect);
  if (root) root->setFrame(rect);
  m_backgroundTree->setProjectionRect(rect);
  m_screenTree->setProjectionRect(rect);
  if (root) root->setProjectionRect(rect);
  layoutOverlays(rect);
}

void HVGLRenderer::layoutOverlays(const ZRect& rect) {
  m_backgroundSprite->setFrame(rect);
  m_backgroundTree->setFrame(rect);
  addUpdateMask(kUpdateKeepFit);
  ZSmartPtr<ZGLRectValue> frame;
  ZGLRectValue::create(frame, rect);
  m_renderManager->animateProperty(m_screenTree.get(), nullptr, frame.get(), kZGLKeyFrame, true,
                                   0.0f, 0.0f, true);
}

void HVGLRenderer::handleEvent(ZGLEvent* event) {
  ZAssertMainThread();
  if (!m_renderManager || !event) return;
  if (screenMode() != kScreenModeNormal) {
    if (auto* pan = zCast<ZGLPanEvent>(event); pan && pan->m_touchCount == 1) return;
    if (zCast<ZGLZoomEvent>(event)) return;
  }
  m_renderManager->dispatchEvent(event);
}

ZIntPoint HVGLRenderer::viewPointToScreenPoint(const ZPoint& point) {
  const HVDesktopRect screen = logicalRect();
  if (!m_screenTree) return ZIntPoint{screen.x, screen.y};
  const ZRect f = m_screenTree->frame();
  const ZRect c = m_screenTree->contentRect();
  double x = 0;
  double y = 0;
  if (screenMode() == kScreenModeStretch) {
    if (usableDivisor(f.size.width)) x = (point.x - f.origin.x) * c.size.width / f.size.width;
    if (usableDivisor(f.size.height))
      y = (f.origin.y + f.size.height - point.y) * c.size.height / f.size.height;
  } else {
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
  const double tx = std::trunc(x);
  const double ty = std::trunc(y);
  return ZIntPoint{clampInto(static_cast<double>(screen.x) + tx, screen.x, screen.width),
                   clampInto(static_cast<double>(screen.y) + ty, screen.y, screen.height)};
}

float HVGLRenderer::zoomScale() { return m_screenTree ? m_screenTree->zoomScale() : 1.0f; }

float HVGLRenderer::minimumZoomScale() {
  return m_screenTree ? m_screenTree->minimumZoomScale() : 1.0f;
}

float HVGLRenderer::maximumZoomScale() {
  return m_screenTree ? m_screenTree->maximumZoomScale() : 1.0f;
}

void HVGLRenderer::setMinimumZoomScale(float scale) {
  if (m_screenTree && screenMode() == kScreenModeNormal) m_screenTree->setMinimumZoomScale(scale);
}

void HVGLRenderer::setMaximumZoomScale(float scale) {
  if (!m_screenTree || screenMode() != kScreenModeNormal) return;
  m_screenTree->setMaximumZoomScale(scale);
  m_screenTree->oneToOne = true;
}

void HVGLRenderer::leaveOneToOneMode() {
  if (m_screenTree) m_screenTree->oneToOne = false;
}

void HVGLRenderer::zoomOneToOne(bool animated) {
  if (!m_screenTree) return;
  m_screenTree->clearZoomAnchor();
  if (animated)
    m_screenTree->animateZoomScale(1.0f, 0.25f, 0.0f);
  else
    m_screenTree->setZoomScale(1.0f);
  if (scaleReportingOn()) reportScale(m_screenTree->contentScale());
}

void HVGLRenderer::zoomFit(bool animated, bool report, float scale) {
  if (!m_screenTree) return;
  m_screenTree->clearZoomAnchor();
  if (animated)
    m_screenTree->animateZoomScale(scale, 0.25f, 0.0f);
  else
    m_screenTree->setZoomScale(scale);
  if (report) addUpdateMask(kUpdateCentreOnCursor);
  if (scaleReportingOn()) reportScale(static_cast<double>(m_screenTree->contentScale()) * scale);
}

void HVGLRenderer::setLiveResize(bool reportingOn, bool reportNow) {
  if (!m_screenTree) return;
  if (reportingOn && reportNow)
    reportScale(static_cast<double>(zoomScale()) * m_screenTree->contentScale());
  m_screenTree->scaleReporting = reportingOn;
}

bool HVGLRenderer::scaleReportingOn() { return m_screenTree && m_screenTree->scaleReporting; }

void HVGLRenderer::reportScale(double scale) { m_scaleListeners.invoke(scale); }

int32_t HVGLRenderer::screenMode() { return m_screenTree ? m_screenTree->screenMode : 0; }

void HVGLRenderer::setScreenMode(int32_t mode) {
  if (!m_screenTree || mode == m_screenTree->screenMode) return;
  m_screenTree->screenMode = mode;
  if (m_layerHolder)
    m_layerHolder->setShadowsVisible(mode != kScreenModeStretch && mode != kScreenModeWindowed);
  if (mode != kScreenModeNormal)
    m_screenTree->removeGestureRecognizer(m_panRecognizer.get());
  else
    m_screenTree->addGestureRecognizer(m_panRecognizer.get());
}

void HVGLRenderer::setBackgroundImage(ZBitmap* bitmap) {
  if (!m_backgroundSprite) return;
  m_backgroundSprite->setBitmap(bitmap);
  m_backgroundSprite->setVisible(true);
  m_backgroundTree->setClearMask(0);
}

void HVGLRenderer::setBackgroundColor(ZColor* color) {
  if (!m_backgroundTree) return;
  m_backgroundSprite->setVisible(false);
  m_backgroundTree->setClearMask(1);
  m_backgroundTree->setBackgroundColor(color);
}

void HVGLRenderer::setShadowImage(ZBitmap* bitmap) {
  if (m_layerHolder) m_layerHolder->setShadowBitmap(bitmap);
}

int32_t HVGLRenderer::leadLayerDisplayIndex() {
  return m_layerHolder ? m_layerHolder->leadDisplayIndex() : -1;
}

int64_t HVGLRenderer::leadLayerOrderKey() {
  return m_layerHolder ? m_layerHolder->leadOrderKey() : INT64_MAX;
}

int32_t HVGLRenderer::contextStatus() {
  ZGLRenderManager* manager = m_renderManager.get();
  return manager && manager->stateManager() && manager->stateManager()->context() ? 0 : -1;
}

void HVGLRenderer::gpuContext(ZSmartPtr<ZGLContext>& out) {
  ZGLRenderManager* manager = m_renderManager.get();
  out = manager && manager->stateManager() ? manager->stateManager()->context() : nullptr;
}

void HVGLRenderer::addLayer(HVPLayer* layer) {
  if (m_layerHolder && layer) m_layerHolder->addLayer(layer);
}

void HVGLRenderer::removeLayer(HVPLayer* layer) {
  if (m_layerHolder && layer) m_layerHolder->removeLayer(layer);
}

void HVGLRenderer::removeAllLayers() {
  if (m_layerHolder) m_layerHolder->removeAllLayers();
}

void HVGLRenderer::layers(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  if (m_layerHolder) m_layerHolder->layers(out);
}

HVDesktopRect HVGLRenderer::logicalRect() {
  return m_layerHolder ? desktopRectOf(m_layerHolder->screenRect()) : HVDesktopRect{};
}

void HVGLRenderer::setScreenRect(const HVDesktopRect& rect) {
  if (!m_layerHolder) return;
  m_layerHolder->setScreenRect(intRectOf(rect));
  addUpdateMask(kUpdateForScreenRect);
}

void HVGLRenderer::setLayersUseAlpha(bool useAlpha) {
  if (!m_layerHolder) return;
  ZSmartPtr<ZColor> clear;
  ZColor::clearColor(clear);
  if (m_backgroundTree) m_backgroundTree->setBackgroundColor(clear.get());
  m_layerHolder->setLayersUseAlpha(useAlpha);
}

bool HVGLRenderer::allLayersHaveContent() {
  return m_layerHolder && m_layerHolder->allLayersHaveContent();
}

void HVGLRenderer::addUpdateMask(uint32_t bits) {
  if (m_screenTree) m_screenTree->addMask(bits);
}

void HVGLRenderer::layoutForUpdateMask(const ZRect& rect, uint32_t mask) {
  if (!m_layerHolder) return;
  if (mask & kUpdateLayers) m_layerHolder->updateLayers(&mask);
  if (mask & kUpdateScreenLayout) layoutScreen(rect, mask);
}

void HVGLRenderer::layoutScreen(const ZRect& rect, uint32_t mask) {
  const ZIntRect screen = m_layerHolder->screenRectNow();
  if (static_cast<int64_t>(rect.size.width) == 0 || static_cast<int64_t>(rect.size.height) == 0 ||
      screen.size.width <= 0 || screen.size.height <= 0)
    return;
  HVGLScreenTree& tree = *m_screenTree;
  float fit = 1.0f;
  if (tree.screenMode != kScreenModeWindowed)
    fit = std::min(static_cast<float>(rect.size.width / static_cast<double>(screen.size.width)),
                   static_cast<float>(rect.size.height / static_cast<double>(screen.size.height)));
  bool keepFit = false;
  if (mask & kUpdateRefit)
    keepFit = true;
  else if (mask & kUpdateKeepFit)
    keepFit = tree.fitScale == 0.0f || std::fabs(tree.zoomScaleNow() - tree.fitScale) < 1e-5f;
  tree.applyContentRect(
      ZRect{{0, 0}, {static_cast<double>(screen.size.width), static_cast<double>(screen.size.height)}});
  tree.fitScale = fit;
  updateZoomBounds(keepFit, fit);
}

void HVGLRenderer::updateZoomBounds(bool keepFit, float fit) {
  HVGLScreenTree& tree = *m_screenTree;
  const float b = tree.contentScaleNow();
  if (tree.superZoom) {
    tree.applyZoomBounds(fit, fit);
    setZoomNow(fit);
  } else {
    const float minimum = fit > 1.0f && tree.fitCappedAtOne ? 1.0f : fit;
    const float maximum =
        tree.oneToOne ? tree.maximumZoomScaleNow() : (fit < 2 * b ? 2 * b : minimum);
    tree.applyZoomBounds(minimum, maximum);
    if (keepFit || tree.screenMode != kScreenModeNormal) setZoomNow(fit);
  }
  if (tree.isPropertyAnimating(kZGLKeyFrame)) return;
  if (tree.zoomChanged && tree.scaleReporting && !m_scaleListeners.empty())
    reportScale(static_cast<double>(b) * tree.zoomScaleNow());
  tree.zoomChanged = false;
}

void HVGLRenderer::setZoomNow(float zoom) {
  HVGLScreenTree& tree = *m_screenTree;
  if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
  if (std::fabs(tree.zoomScaleNow() - zoom) > 1e-5f) tree.zoomChanged = true;
  tree.applyZoomScale(zoom);
  const ZRect c = tree.contentRectNow();
  tree.applyContentOffset(
      ZPoint{c.origin.x + c.size.width / 2, c.origin.y + c.size.height / 2});
}

void HVGLRenderer::setLayerFiltering(bool smooth) {
  if (m_layerHolder) m_layerHolder->setLayerFiltering(smooth);
}

void HVGLRenderer::pointerMoved(const ZPoint& point) {
  const ZIntPoint p = viewPointToScreenPoint(point);
  m_cursorMovedListeners.invoke(p.x, p.y);
}

ZIntPoint HVGLRenderer::pointerButton(const ZPoint& point, int32_t button, bool pressed,
                                      bool physical) {
  const ZIntPoint p = viewPointToScreenPoint(point);
  m_mouseButtonListeners.invoke(p.x, p.y, button, pressed, physical);
  return p;
}

void HVGLRenderer::zoomEnded(float zoom) {
  if (scaleReportingOn())
    reportScale(static_cast<double>(m_screenTree->contentScale()) * zoom);
}

namespace {

// The prepare pass of a render tree over one node and its subtree, into
// another target.
void prepareSubtree(ZGLSceneObject* node, ZGLPrepareInfo* info) {
  if (!node->isDisplayedNow()) {
    node->m_drawnThisFrame = false;
    return;
  }
  const ZGLMatrix4 world = node->prepare(info);
  node->m_drawnThisFrame = true;
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  if (!list || list->count() == 0) return;
  ZSmartPtr<ZGLPrepareInfo> childInfo;
  ZGLPrepareInfo::copy(childInfo, *info);
  childInfo->accumulatedMatrix = world;
  if (auto* sprite = zCast<ZGLSprite>(node)) {
    const ZRect f = sprite->frameNow();
    childInfo->offset[0] += f.origin.x;
    childInfo->offset[1] += f.origin.y;
  }
  for (uint64_t i = 0; i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      prepareSubtree(child, childInfo.get());
}

void renderSubtree(ZGLSceneObject* node, ZGLRenderInfo* info) {
  if (!node->m_drawnThisFrame) return;
  node->render(info);
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  for (uint64_t i = 0; list && i < list->count(); ++i)
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      renderSubtree(child, info);
}

}  // namespace

void HVGLRenderer::drawLayersForShot(int64_t width, int64_t height, const ZIntRect& screen) {
  ZGLStateManager* states = m_renderManager->stateManager();
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  info->viewport[2] = info->visibleRect[2] = static_cast<double>(width);
  info->viewport[3] = info->visibleRect[3] = static_cast<double>(height);
  states->makeViewMatrix(info->viewMatrix);
  states->makeRectProjection(info->projection,
                             ZRect{{0, 0},
                                   {static_cast<double>(screen.size.width),
                                    static_cast<double>(screen.size.height)}});
  prepareSubtree(m_layerHolder.get(), info.get());
  renderSubtree(m_layerHolder.get(), info.get());
}

void HVGLRenderer::renderScreenshot(ZSmartPtr<ZBitmap>& out, int64_t width, int64_t height) {
  ZAssertMainThread();
  out = nullptr;
  ZGLRenderManager* manager = m_renderManager.get();
  ZGLStateManager* states = manager ? manager->stateManager() : nullptr;
  if (!states || !m_layerHolder || !m_screenTree) return;
  const ZIntRect screen = m_layerHolder->screenRectNow();
  // Either side empty: there is no picture to scale.
  if (screen.size.width <= 0 || screen.size.height <= 0 || width < 0 || height < 0) return;
  const double sw = static_cast<double>(screen.size.width);
  const double sh = static_cast<double>(screen.size.height);
  double s = 0;
  if (width == 0 && height == 0) {
    s = std::min(static_cast<double>(m_screenTree->zoomScaleNow()) * m_screenTree->contentScaleNow(),
                 1.0);
  } else {
    s = std::min(static_cast<double>(width) / sw, static_cast<double>(height) / sh);
  }
  if (!(s > 0) || !std::isfinite(s)) return;
  int32_t maxWidth = 0, maxHeight = 0;
  states->maxViewportSize(maxWidth, maxHeight);
  const double maxTexture = states->maxTextureSize();
  const double limitW = std::min<double>(maxWidth > 0 ? maxWidth : maxTexture, maxTexture);
  const double limitH = std::min<double>(maxHeight > 0 ? maxHeight : maxTexture, maxTexture);
  if (sw * s > limitW) s = limitW / sw;
  if (sh * s > limitH) s = limitH / sh;
  const int64_t outW = static_cast<int64_t>(sw * s);
  const int64_t outH = static_cast<int64_t>(sh * s);
  if (outW < 1 || outH < 1) return;

  ZSmartPtr<ZGLFrameBuffer> target;
  ZGLFrameBuffer::create(target, states, false, false);
  ZSmartPtr<ZGLTexture> texture;
  states->newTextureOfSizeChecked(texture, ZIntSize{outW, outH});
  if (!target || !texture || target->attachTexture(texture.get()) != kZResultOK) {
    zLog(kTag, this, 1, "screenshot target of %lldx%lld not made", static_cast<long long>(outW),
         static_cast<long long>(outH));
    return;
  }
  ZSmartPtr<ZGLFrameBuffer> previous;
  states->currentFrameBuffer(previous);
  int32_t saved[4];
  states->getViewport(saved[0], saved[1], saved[2], saved[3]);
  if (states->setFrameBuffer(target.get()) != kZResultOK) return;
  states->setViewport(0, 0, static_cast<int32_t>(outW), static_cast<int32_t>(outH));
  const float* background = m_backgroundTree->background();
  states->setClearColor(background[0], background[1], background[2], background[3]);
  states->setScissorTest(false);
  states->setDepthTest(false);
  states->clear(kZGLClearColor);
  states->pushBlendState();
  states->setBlendMode(kZGLBlendPremultiplied);
  {
    ZLockGuard guard(manager->mutex());
    drawLayersForShot(outW, outH, screen);
  }
  std::vector<uint8_t> rows(static_cast<size_t>(outW * outH * 4));
  states->readPixels(0, 0, static_cast<int32_t>(outW), static_cast<int32_t>(outH), rows.data());
  states->popBlendState();
  states->setFrameBuffer(previous.get());
  states->setViewport(saved[0], saved[1], saved[2], saved[3]);
  // The next frame prepares the layers for the view again.
  manager->setNeedsDisplay();

  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  if (bitmap->setSize(outW, outH) != kZResultOK) return;
  const size_t rowBytes = static_cast<size_t>(outW * 4);
  // GL numbers rows from the bottom; the picture's first row is the top.
  for (int64_t y = 0; y < outH; ++y)
    std::copy_n(rows.data() + static_cast<size_t>(outH - 1 - y) * rowBytes, rowBytes,
                bitmap->rowPointer(y));
  out = bitmap.get();
}
