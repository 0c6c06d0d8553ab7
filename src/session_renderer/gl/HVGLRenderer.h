// The scene behind one session view. It owns a render manager and builds in
// it the trees that show a remote screen: a background tree, the zoomable
// and scrollable screen tree (HVGLScrollRenderer) holding the session's
// layers and the remote cursor, and an overlay tree with the notifiers, the
// reconnect screen, the connection-information panel, the recording
// indicator, the playback panel and the in-session alert.
//
// It has three faces: the renderer view drives it (scene set-up, geometry,
// frames, input, zoom, notifiers and panels); the screen tree calls it back
// as its HVGLScrollRendererDelegate (the layout requests it collected in an
// update mask, handled once per frame, and the input it recognised, mapped
// here to remote points and handed to the listener lists); the session side
// (the renderer holder, or a remote window record) adds and removes layers
// and sets the remote screen rectangle through MHVPWindowedRenderer.
//
// Threading: the view-facing and delegate operations, set-up, frames and
// clean-up run on the main thread; the listener lists run there with no
// lock of the renderer or of its render manager held: what the frame's
// layout or an animation's end reports reaches them once the frame has let
// the lock go. layoutForUpdateMask runs inside the frame with the render
// manager's lock held. The session face runs on any thread: it
// only changes scene properties through the render manager, which queues
// changes made off the main thread until the next frame. It takes the
// objects it uses under a small lock of its own (held for the copy only),
// so that a protocol thread meeting clean-up finds them or finds nothing.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"
#include "session_renderer/gl/HVGLScrollRendererDelegate.h"
#include "session_renderer/gl/HVGLScrollSteps.h"
#include "session_renderer/gl/HVGLSessionOverlays.h"
#include "session_renderer/layers/MHVPRenderer.h"

class HVGLAlert;
class HVGLConnectionInfoPanel;
class HVGLCursor;
class HVGLLayerHolder;
class HVGLNotifier;
class HVGLScrollRenderer;
class ZArray;
class ZBitmap;
class ZColor;
class ZDictionary;
class ZGLContext;
class ZGLControl;
class ZGLEvent;
class ZGLMosaicSprite;
class ZGLPanRecognizer;
class ZGLRenderManager;
class ZGLRenderTree;
class ZGLSceneObject;
class ZGLTabletEvent;
class ZString;

class HVGLRenderer : public ZObject,
                     public MHVPWindowedRenderer,
                     public HVGLScrollRendererDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLRenderer, ZObject, MHVPWindowedRenderer, MHVPRenderer,
                                  HVGLScrollRendererDelegate)

 public:
  // The update-mask bits a new remote screen rectangle asks for: every
  // layout (0x1 to 0x200) and a refit.
  static constexpr uint32_t kUpdateForScreenRect = 0x43FF;

  // A renderer with its manager (no GPU context yet) and its layer holder.
  static void create(ZSmartPtr<HVGLRenderer>& out);
  ~HVGLRenderer() override;

  // Builds the scene on the view's context; once, when a view attaches.
  void setupScene(ZGLContext* context);
  // Releases the scene (the alert stays) and shuts the manager down;
  // afterwards only destruction is valid.
  void cleanup();

  // Marks the manager as needing display when a layer has pending work,
  // then runs its frame. True when it drew (always with redraw-after-frame).
  bool renderFrame();
  void setRedrawAfterFrame(bool redraw) { m_redrawAfterFrame = redraw; }
  // The view's geometry: backing scale, two further scales and the view
  // rectangle in points.
  void setViewportFrame(float backingScale, float secondScale, float thirdScale,
                        const ZRect& rect);
  void setBackingScale(float scale);
  void refreshViewPixelRect();
  // The view's input; in screen modes other than 0 one-finger pans and
  // pinches are dropped.
  void handleEvent(ZGLEvent* event);
  void noteInputEvent() {}

  // A view point (origin bottom-left, y up) as a remote point (y down),
  // always inside the remote screen; the screen's origin for an empty one.
  ZIntPoint viewPointToScreenPoint(const ZPoint& point);

  void setObserveMode(bool observe);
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
  void setScrollIndicatorImage(ZBitmap* bitmap);
  void setShadowImage(ZBitmap* bitmap);
  void setCursorImage(ZBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY);
  void setCursorScale(float scale);
  // Remote pixels, y downwards, including the screen's origin.
  void setRemoteCursorPosition(int64_t x, int64_t y, bool force);
  void hideLocalCursor();
  void showStatusNotifier(ZBitmap* icon, ZString* text, ZDictionary* style, double fadeIn,
                          double visible, double fadeOut);
  void showNotifier(ZString* text, ZDictionary* style, double fadeIn, double visible,
                    double fadeOut);
  void showCombiningNotifier(ZString* text, ZDictionary* style);
  void hideCombiningNotifier();
  void setRecordingImage(ZBitmap* bitmap);
  void setRecordingVisible(bool visible);
  void setConnectionInfoPanelImages(ZBitmap* background, ZBitmap* normal, ZBitmap* hovered,
                                    ZBitmap* pushed);
  void setConnectionInfoButtonTooltip(ZString* text);
  void showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                               ZString* details);
  void hideConnectionInfoPanel();
  void setReconnectDimmerImage(ZBitmap* bitmap);
  void setDisplaySleepDimmerImage(ZBitmap* bitmap);
  // Null text hides the reconnect screen; a text shows it with the spinner
  // (reconnecting) or the picture (the remote display sleeps).
  void setReconnectText(ZString* text, bool reconnecting);
  void setPlayerPanel(ZGLSceneObject* panel);
  // Main thread (other subsystems post it there). A duration above 0 shows
  // the alert that long, below 0 until answered, 0 takes it down.
  void showAlert(ZString* message, ZString* buttonTitle, ZDictionary* style, double duration);

  // The remote screen as a picture of the layers (no cursor, no overlays),
  // rows top first: scaled to fit width x height, or at the current scale
  // (at most 1) for (0, 0). Null for a remote screen with an empty side, a
  // size below one pixel or when the GPU cannot draw it.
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
  // Null after clean-up.
  void layers(ZSmartPtr<ZArray>& out) override;
  HVDesktopRect visibleRect() override { return logicalRect(); }
  void setVisibleRect(const HVDesktopRect& rect) override { setScreenRect(rect); }
  // The remote screen rectangle (zeros after clean-up).
  HVDesktopRect logicalRect();
  void setScreenRect(const HVDesktopRect& rect) override;
  void setLayersUseAlpha(bool useAlpha) override;
  void enterWindowedMode() override;
  bool allLayersHaveContent() override;

  // The screen tree's delegate (main thread).
  void pointerMoved(const ZPoint& point) override;
  ZIntPoint pointerButton(const ZPoint& point, int32_t button, bool pressed,
                          bool physicalMouse) override;
  void scrollWheel(const ZPoint& point, float delta) override;
  void magnify(const ZPoint& point, float delta) override;
  void draggingChanged(bool dragging, int64_t value) override;
  void singleTap(const ZPoint& point) override;
  void twoFingerTap(const ZPoint& point) override;
  void doubleTap(const ZPoint& point) override;
  void edgePulled(int32_t edge) override;
  void zoomEnded(float zoom) override;
  void twoFingerPan(ZGLPanEvent* event) override;
  void tabletPoint(ZGLTabletPointEvent* event) override;
  void tabletProximity(ZGLTabletProximityEvent* event) override;
  void setLayerFiltering(bool smooth) override;
  void layoutForUpdateMask(const ZRect& viewRect, uint32_t mask) override;

  // Adds bits to the screen tree's update mask (any thread).
  void addUpdateMask(uint32_t bits);

  // Listener lists (main thread; the renderer view subscribes).
  ZSelectorList<int32_t> edgePullListeners;
  ZSelectorList<int64_t, int64_t> cursorMovedListeners;
  ZSelectorList<int64_t, int64_t, int32_t, bool, bool> mouseButtonListeners;
  ZSelectorList<int64_t, int64_t, float> scrollListeners;
  ZSelectorList<int64_t, int64_t, int64_t> stepXPlusListeners;
  ZSelectorList<int64_t, int64_t, int64_t> stepXMinusListeners;
  ZSelectorList<int64_t, int64_t, int64_t> stepYPlusListeners;
  ZSelectorList<int64_t, int64_t, int64_t> stepYMinusListeners;
  ZSelectorList<int64_t, int64_t, float> magnifyListeners;
  ZSelectorList<int64_t, int64_t> tapListeners;
  ZSelectorList<int64_t, int64_t> twoFingerTapListeners;
  ZSelectorList<int64_t, int64_t> doubleTapListeners;
  ZSelectorList<bool, int64_t> draggingListeners;
  ZSelectorList<double> scaleListeners;
  ZSelectorList<ZGLTabletPointEvent*> tabletPointListeners;
  ZSelectorList<ZGLTabletProximityEvent*> tabletProximityListeners;
  ZSelectorList<> copyButtonListeners;
  ZSelectorList<ZString*, int32_t> tooltipHoverListeners;
  ZSelectorList<ZString*> tooltipClickListeners;
  ZSelectorList<bool> controlHoverListeners;
  ZSelectorList<int32_t> alertButtonListeners;

  ZGLRenderManager* renderManager() const { return m_renderManager.get(); }
  HVGLScrollRenderer* screenTree() const { return m_screenTree.get(); }
  ZGLRenderTree* backgroundTree() const { return m_backgroundTree.get(); }
  ZGLRenderTree* overlayTree() const { return m_overlays.overlayTree(); }
  HVGLLayerHolder* layerHolder() const { return m_layerHolder.get(); }
  HVGLCursor* cursor() const { return m_cursor.get(); }
  HVGLNotifier* statusNotifier() const { return m_overlays.statusNotifier(); }
  HVGLNotifier* notifier() const { return m_overlays.notifier(); }
  HVGLNotifier* combiningNotifier() const { return m_overlays.combiningNotifier(); }
  HVGLReconnectScreen* reconnectScreen() const { return m_overlays.reconnectScreen(); }
  HVGLConnectionInfoPanel* connectionInfoPanel() const { return m_overlays.connectionInfoPanel(); }
  HVGLBlinkNotifier* recordingNotifier() const { return m_overlays.recordingNotifier(); }
  HVGLAlert* alert() const { return m_overlays.alert(); }
  // Remote pixels of two-finger pan per scroll step.
  float scrollStepSize = 10.0f;
  // Every mapped pointer event also moves the cursor to the mapped point.
  bool trackLocalCursor = true;

 private:
  HVGLRenderer();
  void resetGLState();
  void trackingReleased();
  void hoverChanged(ZGLSceneObject* from, ZGLSceneObject* to);
  static bool isInteractive(ZGLSceneObject* object);
  void layoutOverlays(const ZRect& rect);
  void layoutScreen(const ZRect& rect, uint32_t mask);
  void updateZoomBounds(bool keepFit, float fit);
  void setZoomNow(float zoom);
  void centreOnCursor();
  void reportScale(double scale);
  // The same from under the render manager's lock: told once it is free.
  void reportScaleWithoutLock(double scale);
  bool scaleReportingOn();
  ZIntPoint mapPointerPoint(const ZPoint& point);
  void moveLocalCursor(int64_t x, int64_t y);
  void mapTap(const ZPoint& point, ZSelectorList<int64_t, int64_t>& listeners);
  void mapTablet(ZGLTabletEvent* event);
  void setTreeNow(ZObject* value, uint32_t key);
  // Forwarders of the scene objects' own lists.
  void onLinkHover(ZString* link, int32_t phase);
  void onLinkClick(ZString* link);
  void onCopyButton(ZGLControl* button);
  void onAlertResult(HVGLAlert* alert, int32_t result);
  // The session face's objects, or null after clean-up (any thread).
  ZSmartPtr<HVGLLayerHolder> sessionLayerHolder();
  ZSmartPtr<HVGLScrollRenderer> sessionScreenTree();
  ZSmartPtr<ZGLRenderManager> sessionManager();

  // Guards the render manager, the screen tree, the background tree and
  // the layer holder while the session face copies them or clean-up clears
  // them.
  pthread_mutex_t m_membersLock = PTHREAD_MUTEX_INITIALIZER;

  ZSmartPtr<ZGLRenderManager> m_renderManager;
  ZSmartPtr<HVGLScrollRenderer> m_screenTree;
  ZSmartPtr<ZGLRenderTree> m_backgroundTree;
  ZSmartPtr<ZGLMosaicSprite> m_backgroundSprite;
  ZSmartPtr<HVGLCursor> m_cursor;
  ZSmartPtr<ZGLPanRecognizer> m_panRecognizer;
  ZSmartPtr<HVGLLayerHolder> m_layerHolder;
  // The notifiers, panels, reconnect screen and alert (main thread).
  HVGLSessionOverlays m_overlays;
  bool m_redrawAfterFrame = false;
  // A two-finger pan's scroll steps (main thread).
  HVGLScrollSteps m_scrollSteps;
};
