// The renderer view of a session window: a GTK GL area (the toolkit's host
// view) that drives the session renderer's frames, keeps the scene's
// viewport and zoom bounds in step with its size and the remote screen,
// shows the cursor the user should see, puts the viewer's notifiers and
// overlays on the scene, and turns pointer, scroll, pen and key input into
// scene events or calls on the connection's controller, which alone decides
// what reaches the server. Logs under "ViewerOpenGLView".
//
// Frames are drawn on the main thread only, from the widget's frame clock
// (the display link): no flag of the view is read on another thread. While
// drawing is on, the clock runs only while the scene or a layer has
// something new: the scene's changes and the pictures a connection draws
// into its layers' framebuffers wake it; idle, the view does nothing.
//
// Threading: main thread only. It holds the renderer and the controller
// (from setConnectionDelegate to cleanup); the viewer and the window
// controller are borrowed and must outlive the view's use of them (the
// window controller clears itself with setWindowController(null)).
// Callbacks to them run with no lock held.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/services/ZAppSettings.h"
#include "platform/appkit/opengl/ZGLHostView.h"
#include "viewer/view/HVViewerCursor.h"
#include "viewer/view/HVViewerDragAndDrop.h"
#include "viewer/view/HVViewerRendererViewProtocol.h"
#include "viewer/view/HVViewerTextInput.h"

typedef struct _GtkEventController GtkEventController;
typedef struct _GtkIMContext GtkIMContext;

class HVClipboard;
class HVViewerWithActions;
class ZGLTabletPointEvent;
struct HVInputEvent;
class ZNotification;

// The view holds its concerns as parts with their own state: the cursor
// (HVViewerCursor), the hidden text field (HVViewerTextInput) and drag and
// drop (HVViewerDragAndDrop); it draws, sizes and zooms, and routes pointer
// input, itself.
class HVViewerRendererViewOpenGL : public ZGLHostView,
                                   public HVViewerRendererViewProtocol,
                                   private HVViewerTextInput::Host,
                                   private HVViewerDragAndDrop::Host {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVViewerRendererViewOpenGL, ZGLHostView,
                                  HVViewerRendererViewProtocol)

 public:
  // Where the view takes its images and settings; null members mean the
  // registry's platform helper and the shared settings.
  struct Services {
    ZSmartPtr<HVPlatformHelper> platform;
    ZSmartPtr<ZAppSettings> settings;
  };

  // A view of the frame's size in points over the renderer, whose scene it
  // builds once GTK gives the area its context (when the window first
  // shows it). Null with error set when no view could be made.
  static void create(ZSmartPtr<HVViewerRendererViewOpenGL>& out, const ZRect& frame,
                     HVViewerWithActions* viewer, HVGLRenderer* renderer,
                     ZSmartPtr<ZString>& error, const Services& services = Services());
  ~HVViewerRendererViewOpenGL() override;

  void setWindowController(MHVRendererViewWindowController* controller) {
    m_windowController = controller;
  }

  // ---- HVViewerRendererViewProtocol ----
  GtkWidget* widget() const override { return ZGLHostView::widget(); }
  void cleanup() override;
  void setConnectionDelegate(HVServerConnectionController* delegate) override;
  void stopDrawing() override;
  void activate() override;
  void dropLock() override;
  void updateAppSettings(bool initial) override;
  void setFocused(bool focused) override;
  void setAutofocusEnabled(bool enabled) override;
  void setObserveMode(bool observe) override;
  bool hasLayers() override;
  HVGLRenderer* renderer() const override { return m_renderer.get(); }

  void updateRendererFrame() override;
  void updateFramebufferParameters() override;
  void setRendererCursorPosition(const ZIntPoint& point) override;
  void updateCursorBitmap(ZBitmap* bitmap, const ZIntPoint& hotSpot, double scale) override;
  void zoomFit() override;
  void zoomOneToOne() override;
  void setFullscreenMode(bool fullscreen) override;
  void setShowSystemCursor(bool show) override;
  void setViewAutofitted() override { m_isViewAutofitted = true; }
  void windowWillStartResize() override;
  void windowDidEndResize() override;
  void setWindowTabbed(bool tabbed) override;
  ZSize contentSizeWithAspect(const ZSize& proposed, const ZSize& minimum) override;
  ZIntRect logicalRect() override;

  void showClipboardSendingNotifier() override;
  void showClipboardSendErrorNotifier() override;
  void showClipboardSentNotifier() override;
  void showClipboardReceivingNotifier() override;
  void showClipboardReceivingErrorNotifier() override;
  void showClipboardReceivedNotifier() override;
  void showObservingNotifier(bool canInject) override;
  void showLockStateChangedNotifier(bool locked) override;
  void showCombiningStringNotifier(ZString* text) override;
  void showMappedShortcutNotifier(ZString* text) override;
  void showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                               ZString* details) override;
  void hideConnectionInfoPanel() override;
  void setReconnectString(ZString* text) override;
  void showDisplaySleepDimmer() override;
  void hideDisplaySleepDimmer() override;
  void setRecordingActive(bool active) override;
  void captureScreenshot(ZSmartPtr<ZBitmap>& out, const ZIntSize& size) override;
  void tabletInfoString(ZSmartPtr<ZString>& out) override;

  // ---- Further operations ----
  void restartDrawing();
  bool isDrawingEnabled() const { return m_isOpenGLProcessingEnabled; }
  // The largest zoom at which the whole remote screen fits the view.
  float optimalScale();
  bool isAspectResizingActive() const;
  void updateWindowAspectRatio();
  void updateToolbarZoomControlStates();
  void updateSystemCursor();
  void hideRendererCursor();
  // Asks the controller for focus at a remote point; (0, 0) means where
  // the pointer is. Only with autofocus, the pointer in and no focus yet.
  void requestFocus(const ZIntPoint& point);
  void refocus();
  void menuDidBeginTracking(ZNotification* notification);
  void menuDidEndTracking(ZNotification* notification);
  void toolbarInvalidated(ZNotification* notification);

  // ---- Input (the GTK handlers end here; points are view points) ----
  void doMouseEntered(const ZPoint* point);
  // withEvent: a real leave, whose left button state counts; leftDown: that
  // state.
  void doMouseExited(bool withEvent, bool leftDown);
  void mouseMoved(const ZPoint& point, bool leftDragging);
  // A window-system button (1 left, 2 middle, 3 right, 8 back, 9 forward)
  // went down or up.
  void mouseButton(uint32_t button, bool pressed, const ZPoint& point);
  // Phases of a touchpad scroll, as a server taking raw scroll gestures
  // counts them; a wheel has none.
  enum ScrollPhase : int32_t {
    kScrollPhaseNone = 0,
    kScrollPhaseBegan = 1,
    kScrollPhaseChanged = 2,
    kScrollPhaseEnded = 4,
  };
  // A wheel or touchpad scroll in GTK's units (lines for a wheel, pixels
  // when precise), y growing downwards. A server that takes raw scroll
  // gestures is offered it first.
  void scrollWheel(double dx, double dy, bool precise, int32_t phase = kScrollPhaseNone);
  // A pen event at a view point: subtype 1 a pen sample (motion or a
  // button), 2 the pen entering or leaving proximity. True when it was
  // handled as a pen event, and the pointer handler makes no mouse event.
  enum TabletSubtype : int32_t { kTabletPoint = 1, kTabletProximity = 2 };
  bool checkAndSendTabletEvents(int32_t subtype, const HVInputEvent& event, const ZPoint& point);
  void magnifyGesture(int32_t phase, double magnification);
  void rotateGesture(int32_t phase, double degrees);

  // ---- Parts ----
  HVViewerTextInput& textInput() { return m_textInput; }
  HVViewerDragAndDrop& dragAndDrop() { return m_drag; }
  const HVViewerCursor& cursor() const { return m_cursor; }
  void setDragPasteboard(HVClipboard* contents, ZBitmap* image) override {
    m_drag.setDragPasteboard(contents, image);
  }
  void setRemoteFilePaths(const std::vector<std::string>& urls, ZBitmap* image) override {
    m_drag.setRemoteFilePaths(urls, image);
  }

  // ---- Read by the viewer and by tests ----
  bool isFocused() const { return m_isFocused; }
  bool isMouseIn() const { return m_isMouseIn; }
  bool isActivated() const { return m_isActivated; }
  bool isAspectResizeMode() const { return m_isAspectResizeMode; }
  bool isSuperZoomEnabled() const { return m_isSuperZoomEnabled; }
  uint8_t mouseButtonsState() const { return m_currentMouseButtonsState; }
  // The pointer in view points, as the window system last reported it.
  ZPoint pointerLocation() const { return m_pointerLocation; }
  // Scene frames drawn (always on the main thread).
  uint64_t sceneFramesDrawn() const { return m_sceneFrames; }
  // The renderer's scene is made (GL is up and the renderer attached).
  bool isSceneReady() const { return m_sceneReady; }

 protected:
  HVViewerRendererViewOpenGL(HVViewerWithActions* viewer, const Services& services);

  void setupGLState() override;
  bool renderScene() override;
  void areaResized() override;
  // A layer's upload is still pending after a frame (one that failed, or a
  // sprite shown again after missing changes while hidden).
  bool hasPendingContent() override;
  void sendEvent(ZGLEvent* event) override;

 private:
  friend struct HVViewerRendererViewGtk;

  bool initializeView(const ZRect& frame, HVGLRenderer* renderer, ZSmartPtr<ZString>& error);
  void attachRenderer(HVGLRenderer* renderer);
  void installInput();
  void loadBitmaps();
  void updateBitmapsWithCurrentBSScale();
  void updateRendererBackground();
  void image(ZSmartPtr<ZBitmap>& out, const char* name);
  double backingScale() const;
  ZSize viewSize() const;
  bool isKeyWindow() const;
  bool inLiveResize() const { return m_inLiveResize; }
  ZIntPoint pointerRemotePoint();
  void resizeCrutch();
  void checkIfMouseOutsideAfterResize();
  void mouseButtonCommon(const ZPoint& point);
  bool insideView(const ZPoint& point) const;
  void showMessage(const char* logLine, const char* text, double visible);

  // HVViewerTextInput::Host
  bool textInputConnected() override { return m_delegate; }
  bool textInputPlayingRecording() override;
  void textInputSendKeysym(uint16_t keysym, bool pressed) override;
  void textInputSendString(ZString* text) override;
  void textInputPerform(const char* action) override;
  void textInputChanged(ZString* current) override;
  // HVViewerDragAndDrop::Host
  GtkWidget* dragWidget() const override { return widget(); }
  ZSize dragViewSize() const override { return viewSize(); }
  HVServerConnectionController* dragController() const override { return m_delegate.get(); }
  HVGLRenderer* dragRenderer() const override { return m_renderer.get(); }
  bool dragObserving() const override { return m_isObserveMode; }
  void dragMovedRemotePointer(const ZIntPoint& remote) override {
    setRendererCursorPosition(remote);
  }
  void dragEnteredAt(const ZPoint& point) override { doMouseEntered(&point); }
  void dragPostStep() override;

  // Renderer callbacks.
  void rendererCursorMoved(int64_t x, int64_t y);
  void rendererMouseButton(int64_t x, int64_t y, int32_t button, bool pressed, bool physical);
  void rendererScaleChanged(double scale);
  void rendererConnectionInfoCopyPushed();
  void rendererTabletPointProcessed(ZGLTabletPointEvent* event);
  void rendererTooltipLinkHovered(ZString* link, int32_t phase);
  void rendererTooltipLinkClicked(ZString* link);

  HVViewerWithActions* m_viewer = nullptr;
  MHVRendererViewWindowController* m_windowController = nullptr;
  ZSmartPtr<HVServerConnectionController> m_delegate;
  ZSmartPtr<HVGLRenderer> m_renderer;
  ZSmartPtr<HVPlatformHelper> m_platform;
  ZSmartPtr<ZAppSettings> m_settings;
  HVViewerCursor m_cursor;
  HVViewerTextInput m_textInput{*this};
  HVViewerDragAndDrop m_drag{*this};
  GtkIMContext* m_inputMethod = nullptr;
  // Owned by the area.
  std::vector<GtkEventController*> m_ownControllers;
  // The size the view was made with, until the window gives it one.
  ZSize m_frameSize;
  // The touchpad scroll in progress has had its first step.
  bool m_scrollBegan = false;
  // The pinch's scale at its last step.
  double m_lastZoomScale = 1;
  // The primary button is down (the host view's press gesture).
  bool m_leftDown = false;
  uint64_t m_sceneFrames = 0;
  // The renderer's scene is built (at the area's first realization).
  bool m_sceneReady = false;
  bool m_isOpenGLProcessingEnabled = false;
  uint8_t m_currentMouseButtonsState = 0;
  ZIntPoint m_cursorPosition;
  ZPoint m_pointerLocation;
  bool m_isActivated = false;
  bool m_isFocused = false;
  bool m_isAutofocusEnabled = false;
  bool m_isObserveMode = false;
  bool m_isFullscreenMode = false;
  bool m_isMouseIn = false;
  bool m_isClipboardNotifierEnabled = false;
  bool m_isMagnifyGestureGoesToServer = false;
  bool m_isBlackBackground = false;
  bool m_isViewAutofitted = false;
  bool m_isSuperZoomEnabled = false;
  bool m_isJustZoomedActual = false;
  ZIntSize m_lastLogicalSize;
  bool m_isAspectResizeMode = true;
  bool m_isWindowTabbed = false;
  bool m_wasTabletProximityEventSent = false;
  bool m_inLiveResize = false;
};
