// The scene behind one session view. It owns a render manager and builds in
// it the trees that show a remote screen: a background tree, the zoomable
// and scrollable screen tree holding the session's layers, and an overlay
// tree above them. The renderer view drives it (scene set-up, geometry,
// frames, input, zoom); the screen tree calls it back with the layout
// requests it collected (an update mask, handled once per frame); the
// session side (the renderer holder, or a remote window record) adds and
// removes layers and sets the remote screen rectangle through
// MHVPWindowedRenderer.
//
// Update mask bits: 0x1 screen layout, 0x1000 layer updates, 0x2000 keep
// the fit zoom when the zoom was at fit, 0x4000 refit. Other bits belong to
// the overlays (notifiers, panels, cursor) and pass through unhandled here.
//
// Threading: the view-facing and screen-tree operations, set-up, frames and
// clean-up run on the main thread. The session face runs on any thread: it
// only changes scene properties through the render manager, which queues
// changes made off the main thread until the next frame. The listener lists
// run on the main thread with no lock of the renderer held (the renderer has
// none); the update-mask handling runs under the render manager's lock.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"
#include "session_renderer/layers/MHVPRenderer.h"

class HVGLLayerHolder;
class ZArray;
class ZBitmap;
class ZColor;
class ZGLContext;
class ZGLEvent;
class ZGLMosaicSprite;
class ZGLPanRecognizer;
class ZGLRenderManager;
class ZGLRenderTree;
class ZGLScrollRenderTree;
class ZGLSceneObject;
class HVGLScreenTree;

class HVGLRenderer : public ZObject, public MHVPWindowedRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLRenderer, ZObject, MHVPWindowedRenderer, MHVPRenderer)

 public:
  // Screen modes: 0 zoomable, 2 stretched to the view, 3 windowed
  // (unscaled, anchored top-left).
  enum : int32_t { kScreenModeNormal = 0, kScreenModeStretch = 2, kScreenModeWindowed = 3 };
  enum : uint32_t {
    kUpdateScreenLayout = 0x1,
    kUpdateCursor = 0x40,
    kUpdateCentreOnCursor = 0x800,
    kUpdateLayers = 0x1000,
    kUpdateKeepFit = 0x2000,
    kUpdateRefit = 0x4000,
    // What a new remote screen rectangle asks for.
    kUpdateForScreenRect = 0x43FF,
  };

  // A renderer with its manager (no GPU context yet) and its layer holder.
  static void create(ZSmartPtr<HVGLRenderer>& out);
  ~HVGLRenderer() override;

  // Builds the scene on the view's context; once, when a view attaches.
  void setupScene(ZGLContext* context);
  // Releases the scene and shuts the manager down; afterwards only
  // destruction is valid.
  void cleanup();

  // Marks the manager as needing display when a layer has pending work,
  // then runs its frame. True when it drew (always with redraw-after-frame).
  bool renderFrame();
  void setRedrawAfterFrame(bool redraw) { m_redrawAfterFrame = redraw; }
  // The view's geometry: backing scale, two further scales and the view
  // rectangle in points.
  void setViewportFrame(float backingScale, float secondScale, float thirdScale,
                        const ZRect& rect);
  // The view's input; in screen modes other than 0 one-finger pans and
  // pinches are dropped.
  void handleEvent(ZGLEvent* event);
  void noteInputEvent() {}

  // A view point (origin bottom-left, y up) as a remote point (y down),
  // always inside the remote screen; the screen's origin for an empty one.
  ZIntPoint viewPointToScreenPoint(const ZPoint& point);

  float zoomScale();
  float minimumZoomScale();
  float maximumZoomScale();
  // Only in screen mode 0.
  void setMinimumZoomScale(float scale);
  void setMaximumZoomScale(float scale);
  void leaveOneToOneMode();
  void zoomOneToOne(bool animated);
  void zoomFit(bool animated, bool report, float scale);
  void setLiveResize(bool reportingOn, bool reportNow);
  int32_t screenMode();
  void setScreenMode(int32_t mode);

  void setBackgroundImage(ZBitmap* bitmap);
  void setBackgroundColor(ZColor* color);
  void setShadowImage(ZBitmap* bitmap);

  // The remote screen as a picture of the layers (no cursor, no overlays),
  // rows top first: scaled to fit width x height, or at the current scale
  // (at most 1) for (0, 0). Null for an empty remote screen, a size below
  // one pixel or when the GPU cannot draw it.
  void renderScreenshot(ZSmartPtr<ZBitmap>& out, int64_t width, int64_t height);

  int32_t leadLayerDisplayIndex();
  int64_t leadLayerOrderKey();

  // The session face (any thread).
  bool stateFlag() { return true; }
  void setStateFlag(bool) {}
  // 0 with a GPU context, -1 without.
  int32_t contextStatus();
  void gpuContext(ZSmartPtr<ZGLContext>& out);
  HVDesktopRect desktopRect() override { return logicalRect(); }
  void addLayer(HVPLayer* layer) override;
  void removeLayer(HVPLayer* layer) override;
  void removeAllLayers();
  void layers(ZSmartPtr<ZArray>& out) override;
  HVDesktopRect visibleRect() override { return logicalRect(); }
  void setVisibleRect(const HVDesktopRect& rect) override { setScreenRect(rect); }
  // The remote screen rectangle (zeros after clean-up).
  HVDesktopRect logicalRect();
  void setScreenRect(const HVDesktopRect& rect) override;
  void setLayersUseAlpha(bool useAlpha) override;
  void enterWindowedMode() override { setScreenMode(kScreenModeWindowed); }
  bool allLayersHaveContent() override;

  // Called by the screen tree once per frame with its bounds and the
  // collected mask (main thread, under the manager's lock).
  void layoutForUpdateMask(const ZRect& rect, uint32_t mask);
  // Smooth filtering (true) or point sampling for every layer.
  void setLayerFiltering(bool smooth);
  // Pointer input the screen tree recognised, in view points.
  void pointerMoved(const ZPoint& point);
  ZIntPoint pointerButton(const ZPoint& point, int32_t button, bool pressed, bool physical);
  void zoomEnded(float zoom);
  // Adds bits to the screen tree's mask (any thread).
  void addUpdateMask(uint32_t bits);

  // Listener lists (main thread).
  ZSelectorList<int64_t, int64_t>& cursorMovedListeners() { return m_cursorMovedListeners; }
  ZSelectorList<int64_t, int64_t, int32_t, bool, bool>& mouseButtonListeners() {
    return m_mouseButtonListeners;
  }
  ZSelectorList<double>& scaleListeners() { return m_scaleListeners; }

  ZGLRenderManager* renderManager() const { return m_renderManager.get(); }
  ZGLScrollRenderTree* screenTree() const;
  ZGLRenderTree* backgroundTree() const { return m_backgroundTree.get(); }
  ZGLRenderTree* overlayTree() const { return m_overlayTree.get(); }
  HVGLLayerHolder* layerHolder() const { return m_layerHolder.get(); }

 private:
  HVGLRenderer();
  void resetGLState();
  void layoutOverlays(const ZRect& rect);
  void layoutScreen(const ZRect& rect, uint32_t mask);
  void updateZoomBounds(bool keepFit, float fit);
  void setZoomNow(float zoom);
  void reportScale(double scale);
  bool scaleReportingOn();
  // Prepares and draws the layer holder into the bound target at the
  // projection of the remote screen (main thread).
  void drawLayersForShot(int64_t width, int64_t height, const ZIntRect& screen);

  ZSmartPtr<ZGLRenderManager> m_renderManager;
  ZSmartPtr<HVGLScreenTree> m_screenTree;
  ZSmartPtr<ZGLRenderTree> m_backgroundTree;
  ZSmartPtr<ZGLRenderTree> m_overlayTree;
  ZSmartPtr<ZGLMosaicSprite> m_backgroundSprite;
  ZSmartPtr<ZGLPanRecognizer> m_panRecognizer;
  ZSmartPtr<HVGLLayerHolder> m_layerHolder;
  bool m_redrawAfterFrame = false;
  bool m_trackLocalCursor = true;

  ZSelectorList<int64_t, int64_t> m_cursorMovedListeners;
  ZSelectorList<int64_t, int64_t, int32_t, bool, bool> m_mouseButtonListeners;
  ZSelectorList<double> m_scaleListeners;
};
