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
#include "viewer/view/HVViewerRendererViewProtocol.h"

typedef struct _GdkCursor GdkCursor;
typedef struct _GdkTexture GdkTexture;
typedef struct _GtkEventController GtkEventController;
typedef struct _GtkIMContext GtkIMContext;

class HVClipboard;
class MHVAppleRFBFeatures;
class HVViewerWithActions;
class ZGLTabletPointEvent;
struct HVInputEvent;
class ZNotification;

class HVViewerRendererViewOpenGL : public ZGLHostView, public HVViewerRendererViewProtocol {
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
  // A key went up; only the keys whose presses come as editing commands
  // are sent.
  void keyUp(uint32_t keyval);
  // An editing command of the text input; true when taken.
  bool doCommand(const char* command);
  // Text typed (committed by the input method) or deleted from the end.
  void insertText(const std::string& utf8);
  void deleteBackward();
  void textDidChange(const std::u16string& current);
  const std::u16string& previousText() const { return m_previousText; }
  const std::u16string& fieldText() const { return m_fieldText; }

  // ---- Drag and drop (only with a server that offers Apple drags) ----
  // Drag operations as a drop target answers them.
  enum DragOperation : int32_t { kDragNone = 0, kDragCopy = 1, kDragGeneric = 4 };
  // What a local drag carries: local file paths, else data by type
  // identifier ("public.utf8-plain-text").
  struct DropContent {
    std::vector<std::string> filePaths;
    std::vector<std::pair<std::string, std::string>> data;
  };
  // Drop in: the drag's content goes into the server's drag clipboard and
  // the drop starts there; while it lasts the remote pointer follows with
  // its left button held, and the drop (or leaving) releases it.
  int32_t draggingEntered(const DropContent& content);
  int32_t draggingUpdated(const ZPoint& point);
  void draggingExited();
  bool performDragOperation();
  bool isDropActive() const { return m_isDNDActive; }
  // Drag out: what the server handed over for a drag that left the view,
  // its contents or its remote files (file URL strings); a null image
  // means the default one. The local drag starts at the next left-button
  // drag outside the view.
  void setDragPasteboard(HVClipboard* contents, ZBitmap* image) override;
  void setRemoteFilePaths(const std::vector<std::string>& urls, ZBitmap* image) override;
  // A left-button drag event outside the view (the local drag starts
  // here); at a view point.
  void mouseDraggedOutside(const ZPoint& point);
  // The local drag of remote files was dropped into the folder: they are
  // fetched there; their names are returned.
  std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(const std::string& folder);
  // The local drag ended: the remote drag ends too.
  void draggingSessionEnded();
  // Removes the folders of the local drags, with what they hold.
  void removeDragFolders();
  // What the last local drag out carried, for tests: "contents", "files"
  // (with the promised extensions) or "unavailable".
  const std::string& lastDragOut() const { return m_lastDragOut; }
  uint64_t dragOutsStarted() const { return m_dragOutsStarted; }
  const std::vector<std::string>& lastDragExtensions() const { return m_lastDragExtensions; }

  // ---- Read by the viewer and by tests ----
  bool isFocused() const { return m_isFocused; }
  bool isMouseIn() const { return m_isMouseIn; }
  bool isActivated() const { return m_isActivated; }
  bool isAspectResizeMode() const { return m_isAspectResizeMode; }
  bool isSuperZoomEnabled() const { return m_isSuperZoomEnabled; }
  bool isCursorOverLink() const { return m_isCursorOverLink; }
  uint8_t mouseButtonsState() const { return m_currentMouseButtonsState; }
  // The cursor shown over the view: "default", "pointer", "none" (blank)
  // or "remote" (the remote cursor's picture).
  const char* cursorKind() const { return m_cursorKind; }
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
  friend struct HVViewerRendererViewDrag;

  bool initializeView(const ZRect& frame, HVGLRenderer* renderer, ZSmartPtr<ZString>& error);
  void attachRenderer(HVGLRenderer* renderer);
  void installInput();
  void installDragAndDrop();
  // Starts the local drag of the toolkit; "contents" and "files" carry
  // data, "unavailable" only the stop image.
  void beginLocalDrag(const char* kind, const ZPoint& point);
  bool fileTransferAvailable();
  // Posts one more left-button drag step after the current event.
  void sendDummyDraggingEvent();
  // A new GDK texture of the bitmap, or null.
  static GdkTexture* bitmapTexture(ZBitmap* bitmap);
  MHVAppleRFBFeatures* appleFeatures() const;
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
  void sendKeysym(uint16_t keysym, bool pressed);
  bool playingRecording() const;
  void perform(const char* action);
  void showMessage(const char* logLine, const char* text, double visible);
  void applyCursor(const char* kind);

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
  // The remote cursor as a GTK cursor, and the blank one.
  GdkCursor* m_lastRemoteCursor = nullptr;
  GdkCursor* m_blankCursor = nullptr;
  const char* m_cursorKind = "default";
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
  bool m_isShowingSystemCursor = false;
  bool m_isAspectResizeMode = true;
  bool m_isDNDActive = false;
  // A left-button drag was inside the view at its last event.
  bool m_dragWasInView = false;
  // Armed for a drag out: the server's contents or remote file paths.
  ZSmartPtr<HVClipboard> m_dragPasteboard;
  ZSmartPtr<ZBitmap> m_dragImage;
  std::vector<std::string> m_remoteFilePaths;
  std::vector<std::string> m_draggedRemoteFilePaths;
  // The folders remote files were fetched into for local drags.
  std::vector<std::string> m_dragFolders;
  std::string m_lastDragOut;
  uint64_t m_dragOutsStarted = 0;
  std::vector<std::string> m_lastDragExtensions;
  // The GTK drag out in progress, held until it ends.
  void* m_localDrag = nullptr;
  // The drop target; a drop entered whose content is not loaded yet.
  GtkEventController* m_dropTarget = nullptr;
  bool m_dropEnterPending = false;
  // Where the drop in progress last moved the remote pointer, and where
  // the local drag last was over the view.
  ZPoint m_lastDropPoint;
  ZPoint m_dropPointer;
  bool m_isWindowTabbed = false;
  bool m_wasTabletProximityEventSent = false;
  bool m_isCursorOverLink = false;
  bool m_inLiveResize = false;
  // The hidden text field: its contents and what was last processed.
  std::u16string m_fieldText = u" ";
  std::u16string m_previousText = u" ";
};
