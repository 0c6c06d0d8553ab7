// One window of a session viewer and its controller: a GTK window holding
// the viewer's toolbar over the session's renderer view. The controller
// builds the window, makes the renderer view, keeps the content's aspect
// ratio and minimum size in step with the remote screen (as window-manager
// size hints on the X11 window; GTK has no way to constrain an interactive
// resize), reports size, focus, minimizing and closing to the viewer, asks
// before a session window closes, runs the print and lock-message sheets,
// composes the window title and gives the window's state for saving.
// Logs under "ViewerWindow" at the debug level.
//
// Geometry: rectangles are in screen points with the origin at the top
// left of the main screen, y downwards (X11's way). The frame is the GTK
// window (toolbar included, the window manager's decoration not); the
// content is the renderer view's area. Every size the controller asks for
// keeps the window, with its decoration, inside the work area of its
// monitor, shrinking it as a whole while the aspect is kept (the ratio
// hint carries the work area as the maximum size too). Placement and
// aspect-kept resizing work on X11 only; on Wayland the compositor places
// windows and GTK cannot constrain a resize, so the window then takes any
// shape and the view letterboxes the remote screen.
//
// Threading: main thread only; no lock. The viewer is borrowed: it owns the
// controller and calls cleanup() before it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ZGeometry.h"
#include "app/shell/HVApplicationParts.h"
#include "foundation/ZObject.h"
#include "viewer/view/HVViewerRendererViewProtocol.h"

typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVCocoaViewer;
class HVGLRenderer;
class HVPlatformHelper;
class HVPlayerPanel;
class HVViewerRendererViewOpenGL;
class HVViewerToolbarController;
class RFBServerSettings;
class ZAppSettings;
class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZString;

class HVViewerWindowController : public ZObject,
                                 public MHVRendererViewWindowController,
                                 public MHVTerminationVeto {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVViewerWindowController, ZObject,
                                  MHVRendererViewWindowController, MHVTerminationVeto)

 public:
  // Where the controller takes its settings, images and alerts; null
  // members mean the shared ones.
  struct Services {
    ZSmartPtr<HVPlatformHelper> platform;
    ZSmartPtr<ZAppSettings> settings;
  };

  // The smallest content a window takes before the remote screen is known.
  static constexpr double kMinContentWidth = 420;
  static constexpr double kMinContentHeight = 300;

  HVViewerWindowController(HVCocoaViewer* viewer, const ZRect& initialContentRect,
                           const Services& services = Services());
  ~HVViewerWindowController() override;

  // Makes the renderer view (the OpenGL one) over the session renderer and
  // puts it into the window; a view that cannot be made goes to the
  // viewer's rendererError and the window stays without content.
  void createRendererView(HVGLRenderer* renderer, bool isPlayer);

  // The window, built on the first request.
  GtkWindow* window();
  HVViewerRendererViewProtocol* rendererView() const;
  HVViewerRendererViewOpenGL* openGLView() const { return m_rendererView.get(); }
  HVViewerToolbarController* toolbarController() const { return m_toolbarController.get(); }
  // The playback panel, made once the renderer view has its scene (null
  // before); drawn over the session only in a window that plays a
  // recording.
  HVPlayerPanel* playerPanel() const { return m_panelController.get(); }
  HVCocoaViewer* viewer() const { return m_viewer; }
  bool isPresented() const { return m_isPresented; }
  // Gives the keyboard focus to the renderer view: at its making and after
  // every use of the toolbar, so that typing goes to the session.
  void focusContent();
  // Runs the function once the renderer view has been given its size by
  // GTK (at once when it has one): a window's layout comes after it is
  // shown. It runs right after that layout, before the frame is drawn, so
  // the frame already shows what it sets up. Nothing when the window goes
  // first.
  void whenContentLaidOut(std::function<void()> function);
  // The content size with the height the held aspect gives its width;
  // unchanged while no aspect is held.
  ZSize sizeWithContentAspect(const ZSize& size) const;
  bool isPresenting() const { return m_isPresenting; }
  void setIsPresenting(bool presenting) { m_isPresenting = presenting; }
  void setIsPresented(bool presented) { m_isPresented = presented; }
  const std::string& windowTitle() const { return m_windowTitle; }

  // ---- Called by the viewer ----
  // Installs a new toolbar row when the model changed the layout.
  void setToolbarModel(ZDictionary* model);
  void updateRecControl(ZString* text);
  // Title "name [number] (protocol) - extra"; the number only when > 0,
  // the extra part only when given.
  void setWindowTitleForSettings(RFBServerSettings* settings, ZString* extra, int32_t number);
  void updateWindowTitle();
  bool isFullscreen() const;
  void setContentAspectRatio(float ratio, bool forced);
  void setViewAutofitted();
  // Reports the content size to the viewer, truncated, when it changed.
  void setViewerSize(const ZSize& size);
  // Places the window frame (moves and resizes the X11 window).
  void setFrame(const ZRect& frame);
  // Places the window's top left there, or as near as keeps it inside the
  // work area (a saved place on a screen that has gone).
  void moveTo(const ZPoint& topLeft);
  // Centres the window on its work area.
  void center();
  void storeCurrentWindowState();
  // "windowTopLeftX", "windowTopLeftY", "windowWidth", "windowHeight",
  // "contentWidth", "contentHeight" (floats) from the stored state.
  void windowState(ZSmartPtr<ZMutableDictionary>& out) const;
  void requestLockMessage();
  void showPrintDialog(const ZArray* printerNames, const ZString* title);
  // True when the viewer wants the user's word before the session ends;
  // the application's quit asks it through the window.
  bool shouldCancelAppTermination() override;
  // The window asks whether it may close, as its close button does.
  void performClose();
  // Closes the window without asking (the viewer closes it).
  void close();
  void cleanup();

  // ---- MHVRendererViewWindowController ----
  void setContentAspectRatio(float ratio) override { setContentAspectRatio(ratio, false); }
  void resizeWindowWithAspect() override;
  void resizeWindowWithAspectForceFit() override;
  bool resizeWindowWithContentSize(const ZSize& size, bool forceFit) override;
  void setLastString(ZString* text) override;

  // ---- Window events (the GTK handlers end here) ----
  void windowDidResize();
  void windowWillEnterFullScreen();
  void windowDidExitFullScreen();
  // False keeps the window open.
  bool windowShouldClose();
  void windowWillClose();
  void windowDidBecomeKey();
  void windowDidResignKey();
  void windowDidMiniaturize();
  void windowDidDeminiaturize();

  // ---- Geometry rules ----
  // The content minimum size for a width-over-height ratio (> 0).
  static ZSize minContentSizeForAspect(float ratio);
  // The frame moved and shrunk into the visible area.
  static ZRect ensureWindowFrame(ZRect frame, const ZRect& visible);
  // The content size for a request, made to fit the limit: shrunk as a
  // whole when the aspect is kept, else each side cut on its own; at
  // least 1 x 1.
  static ZSize fitContentSize(const ZSize& requested, const ZSize& limit, bool keepAspect);
  static std::string composeTitle(const std::string& name, const std::string& protocol,
                                  const ZString* extra, int32_t number);

  // ---- Read by the viewer and by tests ----
  float contentAspectRatio() const { return m_contentAspectRatio; }
  ZSize contentMinSize() const { return m_contentMinSize; }
  ZIntSize currentViewerSize() const { return m_currentViewerSize; }
  bool isViewAutofitted() const { return m_isViewAutofitted; }
  // The window's frame and content size as they are now.
  ZRect frame();
  ZSize contentSize();
  // The work area of the monitor the window is on; before the window is
  // shown, the main screen's.
  ZRect visibleFrame();
  // Where the window may lie: the work area less the window manager's
  // decoration around the window.
  ZRect roomForFrame();
  const std::u16string& lastString() const { return m_lastString; }
  // The X11 window, 0 before the window is realized or off X11.
  unsigned long xid();

 private:
  void loadWindow();
  // The window manager's decoration around the window (left, right, top,
  // bottom), zero while it has none or off X11.
  struct Insets {
    double left = 0, right = 0, top = 0, bottom = 0;
  };
  Insets frameExtents();
  // The content's aspect is held: a ratio, neither autofitted nor full screen.
  bool isAspectKept() const;
  static bool laidOut(GtkWidget* content);
  void stopLayoutWatch();
  void applySizeHints();
  ZSize frameSizeForContent(const ZSize& content);
  ZSize contentSizeForFrame(const ZSize& frame);
  // The height above the session: the menu bar and the toolbar.
  double toolbarHeight();
  int32_t closeDenialReason();
  void settings(ZSmartPtr<ZAppSettings>& out);

  HVCocoaViewer* m_viewer;
  Services m_services;
  ZSmartPtr<HVViewerToolbarController> m_toolbarController;
  ZSmartPtr<HVPlayerPanel> m_panelController;
  ZSmartPtr<HVViewerRendererViewOpenGL> m_rendererView;
  ZRect m_initialContentRect;
  float m_contentAspectRatio = 0;
  ZSize m_contentMinSize{kMinContentWidth, kMinContentHeight};
  bool m_isViewAutofitted = false;
  bool m_isFullscreenOrIntermediate = false;
  bool m_isPlayer = false;
  ZIntSize m_currentViewerSize{0, 0};
  std::string m_windowTitle;
  ZRect m_currentWindowFrame{};
  ZSize m_currentContentSize{};
  std::u16string m_lastString = u" ";
  bool m_isPresented = false;
  bool m_isPresenting = false;
  // The frame clock watched for the content's first layout, and the watch.
  GdkFrameClock* m_layoutClock = nullptr;
  unsigned long m_layoutHandler = 0;
  unsigned m_panelTick = 0;
  // Runs f from a tick of the view once ready() holds; tick: the id kept.
  void whenReady(std::function<bool()> ready, std::function<void()> f, unsigned& tick);
  // Set once the viewer was told the window closes.
  bool m_closed = false;
  bool m_isMinimized = false;
  GtkWindow* m_window = nullptr;
  GtkWidget* m_box = nullptr;
  GtkWidget* m_menuBar = nullptr;
  GtkWidget* m_toolbarHolder = nullptr;
  GtkWidget* m_toolbar = nullptr;
  // The delayed title update in full screen.
  unsigned m_titleSource = 0;
};
