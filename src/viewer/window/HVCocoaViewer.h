// The viewer of an ordinary session: one GTK window per remote display,
// each an HVViewerWindowController over the session renderer the
// connection's renderer holder made for that display. It places the
// windows (from the record's saved "windowState" when it has one), sets
// their initial scale, keeps their toolbars, titles, cursors, notifiers and
// overlays in step with the connection, takes screenshots, carries out the
// toolbar's zoom actions, handles remote print jobs (HVViewerPrintJobs)
// and ends the session when the user closes a display window. Logs under
// "CocoaViewer" without an object.
//
// Threading: main thread only; no lock. The per-connection controller is
// borrowed until cleanup(); the renderer holder's and the connection's
// callbacks arrive on the main thread and do nothing after cleanup(). The
// window controllers are owned.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "viewer/core/HVViewerWithActions.h"
#include "viewer/display/HVViewerPrintJobs.h"
#include "viewer/view/HVViewerRendererViewProtocol.h"
#include "viewer/window/HVViewerWindowController.h"

class HVGLRenderer;
class HVGLRendererHolder;
class MHVPWindowedRenderer;
class ZData;
class ZMutableDictionary;

class HVCocoaViewer : public HVViewerWithActions, public MHVPrintJobDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVCocoaViewer, HVViewerWithActions, MHVPrintJobDelegate)

 public:
  // The window controllers take these services (tests give their own).
  static void create(ZSmartPtr<HVCocoaViewer>& out, HVServerConnectionController* connection,
                     const HVViewerWindowController::Services& services =
                         HVViewerWindowController::Services());
  ~HVCocoaViewer() override;

  // ---- HVViewer ----
  void cleanup() override;
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t maxWidth, int32_t maxHeight) override;
  void initialize(bool shouldObserve) override;
  void updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double scale, int64_t x,
                    int64_t y) override;
  void framebufferFetched() override;
  void close() override;
  void activate() override;
  void applicationDeactivated() override;
  void activated(ZObject* windowController, ZNotification* notification) override;
  void deactivated(ZObject* windowController, ZNotification* notification) override;

  // ---- HVViewerWithActions' display side ----
  void updateTitle() override;
  void updateSettings() override;
  void setFocused(bool focused) override;
  void setAutofocus(bool enabled) override;
  void showObservingNotifier() override;
  void updateConnectionInfo() override;
  void updatePlayerPanel(bool show) override;
  void updateRecordingControl() override;
  void windowShown(ZNotification* notification) override;
  void windowHidden(ZNotification* notification) override;
  void windowClosed(ZObject* windowController) override;
  void requestLockMessage() override;
  void updateMainMenu() override;
  void clipboardSending() override;
  void clipboardSendError() override;
  void clipboardSent() override;
  void clipboardReceiving() override;
  void clipboardReceiveError() override;
  void clipboardReceived() override;
  void reconnecting(HVRemoteConnection* connection, ZObject* reason) override;
  void reconnected(HVRemoteConnection* connection) override;
  void rendererError(ZObject* error) override;
  void appSettingsChanged() override;
  // 3 when nothing else asks and two or more display windows are open.
  int32_t closeDenialReason() override;
  void performAction(const ZString* name, ZObject* parameter) override;
  void shortcutSent(HVShortcutMapping* mapping, bool pcNames) override;

  // Also updates the windows' toolbars.
  void setZoomControlStates(bool actual, bool fit) override;

  // ---- MHVPrintJobDelegate ----
  void showPrintDialog(const ZArray* printerNames, const ZString* title) override;
  // Opens the file through the platform helper as a file:// URL.
  void openFile(const ZString* path) override;

  // ---- Window controllers, print sheet ----
  // Composed text being typed (a dead key, input-method text), or null to
  // hide it, shown in every display view.
  void showCombiningString(ZString* text);
  void printChoice(int64_t actionIndex, int64_t printerIndex);
  // A remote print job (PDF data) from the connection's printing interface.
  void printerDataReceived(MObject* printing, ZData* data);

  // ---- Renderer holder callbacks ----
  void createWindow(MHVPWindowedRenderer* renderer);
  void presentWindows();
  void rendererRemoved(MHVPWindowedRenderer* renderer);
  void createWindowForRenderer(HVGLRenderer* renderer);

  // The initial content rectangle (or frame) for a display: from the
  // saved state when asked and usable, else the default size (defaultPlacement
  // set). Rectangles as HVViewerWindowController has them.
  ZRect initialFrame(int32_t displayIdentifier, bool useSavedState, bool wantContentRect,
                     bool& defaultPlacement);
  // The window states of displays whose windows went during the session.
  ZMutableDictionary* closedWindowStates() const { return m_closedWindowStates.get(); }
  const std::vector<ZSmartPtr<HVViewerWindowController>>& windowControllers() const {
    return m_windowControllers;
  }
  HVViewerWindowController* activeWindowController() const { return m_activeWindowController.get(); }
  HVViewerPrintJobs* printJobs() const { return m_printJobs.get(); }
  bool isClosing() const { return m_isClosing; }

  // A renderer's display: its lead layer's index and identifier (0 when
  // it has none).
  static int32_t displayIndexOf(HVGLRenderer* renderer);
  static int32_t displayIdentifierOf(HVGLRenderer* renderer);

 private:
  // One of the viewer's windows has the keyboard focus.
  bool hasKeyWindow() const;
  HVCocoaViewer(HVServerConnectionController* connection,
                const HVViewerWindowController::Services& services);

  // The controllers whose views show a remote display.
  std::vector<HVViewerWindowController*> displayWindows() const;
  template <class F>
  void forEachDisplayView(F f) const;
  HVViewerWindowController* controllerFor(ZObject* windowController) const;
  void updateLocalCursor();
  // The rest of presenting a window, once GTK has laid it out.
  void finishPresenting(HVViewerWindowController* controller, bool locked, double backingScale);
  void rendererHolder(ZSmartPtr<HVGLRendererHolder>& out);
  void bindConnectionEvents();
  void unbindConnectionEvents();
  void savedWindowState(ZSmartPtr<ZDictionary>& out, int32_t displayIdentifier);

  // Connection events (posted to the main thread).
  void framebufferValidatedEvent(HVRemoteConnection* connection);
  void desktopResizedEvent(HVRemoteConnection* connection, int64_t width, int64_t height);
  void pointerMovedEvent(HVRemoteConnection* connection, int64_t x, int64_t y);
  void cursorStateEvent(HVRemoteConnection* connection, int32_t state);
  void settingsChangedEvent(HVRemoteConnection* connection);
  void reconnectingEvent(HVRemoteConnection* connection, ZObject* reason);
  void reconnectFinishedEvent(HVRemoteConnection* connection);
  void lockStateEvent(HVRemoteConnection* connection, bool locked);

  HVViewerWindowController::Services m_services;
  std::vector<ZSmartPtr<HVViewerWindowController>> m_windowControllers;
  ZSmartPtr<HVViewerWindowController> m_activeWindowController;
  ZSmartPtr<HVViewerPrintJobs> m_printJobs;
  ZSmartPtr<ZMutableDictionary> m_closedWindowStates;
  // What the callbacks were bound to, to unbind them in cleanup().
  ZSmartPtr<HVGLRendererHolder> m_holder;
  ZSmartPtr<HVRemoteConnection> m_eventSource;
  bool m_isRestarting = false;
  bool m_isClosing = false;
  bool m_isCleanedUp = false;
};
