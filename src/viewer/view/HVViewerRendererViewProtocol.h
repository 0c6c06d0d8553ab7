// How viewers and window controllers address a session's renderer view,
// and what the view asks of them in return.
//
// HVViewerRendererViewProtocol is the one interface through which a viewer
// or a window controller talks to the renderer view of its window: life
// cycle, focus, geometry and zoom, the cursor, notifiers and overlays.
// MHVRendererViewWindowController is what the view asks of the controller
// of its window; the viewer it reaches as HVViewerWithActions.
//
// Threading: main thread only, both. The view calls its viewer and window
// controller with no lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

typedef struct _GtkWidget GtkWidget;

class HVClipboard;
class HVGLRenderer;
class HVServerConnectionController;
class ZBitmap;
class ZString;

class HVViewerRendererViewProtocol : public MObject {
  Z_DECLARE_INTERFACE(HVViewerRendererViewProtocol)

 public:
  // The widget to place in the window's content area.
  virtual GtkWidget* widget() const = 0;

  // ---- Life cycle, focus and settings ----
  // Stops drawing and lets the renderer and the controller go; the last
  // call the view gets before it is released.
  virtual void cleanup() = 0;
  virtual void setConnectionDelegate(HVServerConnectionController* delegate) = 0;
  virtual void stopDrawing() = 0;
  // Starts drawing: the first call ends the initial fit.
  virtual void activate() = 0;
  // Gives the session's focus up, as when a menu opens.
  virtual void dropLock() = 0;
  virtual void updateAppSettings(bool initial) = 0;
  virtual void setFocused(bool focused) = 0;
  virtual void setAutofocusEnabled(bool enabled) = 0;
  virtual void setObserveMode(bool observe) = 0;
  virtual bool hasLayers() = 0;
  virtual HVGLRenderer* renderer() const = 0;

  // ---- Sizing, zoom and cursor ----
  virtual void updateRendererFrame() = 0;
  virtual void updateFramebufferParameters() = 0;
  virtual void setRendererCursorPosition(const ZIntPoint& point) = 0;
  // The remote cursor's picture, its hot spot in bitmap pixels and its
  // pixels per point.
  virtual void updateCursorBitmap(ZBitmap* bitmap, const ZIntPoint& hotSpot, double scale) = 0;
  virtual void zoomFit() = 0;
  virtual void zoomOneToOne() = 0;
  virtual void setFullscreenMode(bool fullscreen) = 0;
  virtual void setShowSystemCursor(bool show) = 0;
  virtual void setViewAutofitted() = 0;
  virtual void windowWillStartResize() = 0;
  virtual void windowDidEndResize() = 0;
  virtual void setWindowTabbed(bool tabbed) = 0;
  // The content size, keeping the remote screen's aspect, for a proposed
  // window content size.
  virtual ZSize contentSizeWithAspect(const ZSize& proposed, const ZSize& minimum) = 0;
  // The remote screen rectangle (zeros before it is known).
  virtual ZIntRect logicalRect() = 0;

  // ---- Notifiers and overlays ----
  virtual void showClipboardSendingNotifier() = 0;
  virtual void showClipboardSendErrorNotifier() = 0;
  virtual void showClipboardSentNotifier() = 0;
  virtual void showClipboardReceivingNotifier() = 0;
  virtual void showClipboardReceivingErrorNotifier() = 0;
  virtual void showClipboardReceivedNotifier() = 0;
  // canInject: the remote side can take input.
  virtual void showObservingNotifier(bool canInject) = 0;
  virtual void showLockStateChangedNotifier(bool locked) = 0;
  // Null or empty hides it.
  virtual void showCombiningStringNotifier(ZString* text) = 0;
  virtual void showMappedShortcutNotifier(ZString* text) = 0;
  virtual void showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                                       ZString* details) = 0;
  virtual void hideConnectionInfoPanel() = 0;
  // Null hides the reconnect screen (and the display-sleep dimmer).
  virtual void setReconnectString(ZString* text) = 0;
  virtual void showDisplaySleepDimmer() = 0;
  virtual void hideDisplaySleepDimmer() = 0;
  virtual void setRecordingActive(bool active) = 0;
  // The remote screen as a picture, rows top first: at the current zoom
  // (at most one remote pixel per pixel) for 0 x 0, else scaled to fit the
  // size. Null while the remote screen has no size.
  virtual void captureScreenshot(ZSmartPtr<ZBitmap>& out, const ZIntSize& size) = 0;
  // The pen's state for the connection panel, or null.
  virtual void tabletInfoString(ZSmartPtr<ZString>& out) = 0;

  // ---- Drag out: what the server handed over for a drag that left the
  // view (its contents, or its remote files as file URL strings); a null
  // image means the default one. ----
  virtual void setDragPasteboard(HVClipboard* contents, ZBitmap* image) = 0;
  virtual void setRemoteFilePaths(const std::vector<std::string>& urls, ZBitmap* image) = 0;
};

// The controller of the view's window as the view sees it.
class MHVRendererViewWindowController : public MObject {
  Z_DECLARE_INTERFACE(MHVRendererViewWindowController)

 public:
  // Width over height the window's content keeps while resized; 0 lets it
  // take any shape.
  virtual void setContentAspectRatio(float ratio) = 0;
  virtual void resizeWindowWithAspect() = 0;
  virtual void resizeWindowWithAspectForceFit() = 0;
  // False when the window cannot take that content size.
  virtual bool resizeWindowWithContentSize(const ZSize& size, bool forceFit) = 0;
  // The typed text as last processed.
  virtual void setLastString(ZString* text) = 0;
};
