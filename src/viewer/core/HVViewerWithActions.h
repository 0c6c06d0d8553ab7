// The base of the ordinary session viewer (one remote screen in windows):
// the viewer's state (observe mode, screen lock, reconnect, recording,
// zoom controls, autofocus, application settings), the queries the menu
// and toolbar models read, three periodic timers, pausing while hidden,
// the close confirmation, the initial window content size, and
// performAction, which turns named actions into the controller's and the
// remote connection's operations. The display side (windows, views,
// notifiers, menus) is a derived viewer's. Logs under "ViewerA".
//
// Threading: main thread only; no lock. The controller is borrowed: it is
// cleared by cleanup(), after which every tick, reconnect notice and
// connection query does nothing or answers false or 0. The timers call the
// viewer without holding it; they are stopped by cleanup() and at the
// latest by the destructor.
#pragma once

#include <cstdint>

#include "app/dispatch/HVViewer.h"
#include "foundation/ZObject.h"

class HVRemoteConnection;
class HVServerConnectionController;
class MHVPlaybackControl;
class MHVScreenLocking;
class RFBServerSettings;
class ZString;
class ZTimer;

class HVViewerWithActions : public HVViewer, public MHVViewerActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVViewerWithActions, HVViewer, MHVViewerActions)

 public:
  ~HVViewerWithActions() override;

  // ---- HVViewer ----
  // Refreshes the settings, attaches to the controller and starts the
  // timers. A derived viewer calls it at the end of its own initialize.
  void initialize(bool shouldObserve) override;
  // Detaches from the controller and stops the timers. A derived viewer
  // calls it first in its own cleanup.
  void cleanup() override;
  // Tells the controller, unless autofocus is on (the view then asks for
  // the focus itself).
  void activated(ZObject* windowController, ZNotification* notification) override;
  void deactivated(ZObject* windowController, ZNotification* notification) override;

  // ---- Display side, the derived viewer's ----
  virtual void updateTitle() = 0;
  virtual void updateSettings() = 0;
  virtual void showObservingNotifier() = 0;
  virtual void updateConnectionInfo() = 0;
  virtual void updatePlayerPanel(bool show) = 0;
  virtual void updateRecordingControl() = 0;
  virtual void windowClosed(ZObject* windowController) = 0;
  // Asks the user for the lock message; the answer comes back through
  // lockScreenWithMessage or cancelScreenLock.
  virtual void requestLockMessage() = 0;
  // Rebuilds the main-menu and toolbar models.
  virtual void updateMainMenu() = 0;
  virtual void rendererError(ZObject* error) = 0;
  void appSettingsChanged() override = 0;
  // Shows which shortcut was sent in place of the user's chord.
  void shortcutSent(HVShortcutMapping* mapping, bool pcNames) override = 0;

  // ---- Settings and state ----
  // Reads the application settings; resumes the connection when pausing
  // while hidden was just switched off.
  virtual void loadAppSettings();
  virtual void connectionType(ZSmartPtr<ZString>& out);
  // A copy of the remote connection's live settings; null without one.
  virtual void currentSettings(ZSmartPtr<RFBServerSettings>& out);
  virtual bool isObserving();
  virtual bool isObserveForced();
  virtual bool isScreenLockSupported();
  // Ready and no lock request waiting for the server's answer.
  virtual bool canChangeScreenLock();
  virtual bool isScreenLocked();
  virtual bool isConnectionInfoShown() { return m_isConnectionInfoShown; }
  virtual bool isReconnecting() { return m_isReconnecting; }
  virtual bool isPlayingRecording();
  virtual bool isRecording() { return m_isRecording; }
  virtual bool canZoomActual() { return m_canZoomActual; }
  virtual bool canZoomFit() { return m_canZoomFit; }
  // 0 smart, 1 raw keys, 2 raw keys with all shortcuts.
  virtual int32_t keyboardMode();
  virtual bool isAutofocusEnabled() { return m_isAutofocusEnabled; }
  // Seconds since the current recording started; 0 without one.
  virtual double recordingDuration();
  // The server resizes its desktop to the window (live resize).
  virtual bool providesResizeHint();
  // The size the server proposes for a live resize from old to new.
  virtual void resizeHint(int64_t oldWidth, int64_t oldHeight, int64_t newWidth, int64_t newHeight,
                          int64_t& width, int64_t& height);
  // The window's content size, for a server that resizes to it.
  virtual void setSize(int64_t width, int64_t height);
  virtual void setAutofocus(bool enabled) { m_isAutofocusEnabled = enabled; }
  virtual void setZoomControlStates(bool actual, bool fit);
  // A window was shown again or hidden (miniaturized, another space):
  // resumes or pauses the connection when the settings ask for it.
  virtual void windowShown(ZNotification* notification);
  virtual void windowHidden(ZNotification* notification);

  // ---- Connection events ----
  // An automatic reconnect started or ended; reason: the connection's text,
  // which a derived viewer may fill.
  virtual void reconnecting(HVRemoteConnection* connection, ZObject* reason);
  virtual void reconnected(HVRemoteConnection* connection);
  // Puts the connection information's title, subtitle and details on the
  // clipboard as text.
  virtual void copyConnectionInfo();
  // Why closing the window needs the user's word: 0 it does not, 1 work
  // would be interrupted (a file transfer), 2 a live session would end.
  virtual int32_t closeDenialReason();
  // Runs a named action of the toolbar, the menus, the playback panel or
  // the keys; the parameter's class depends on the action, a wrong one is
  // ignored.
  void performAction(const ZString* name, ZObject* parameter) override;
  void connectionInfoChanged() override;

  // ---- Lock message answers ----
  // Locks the remote screen with the message (none when empty).
  void lockScreenWithMessage(ZString* message);
  void cancelScreenLock();

  // The window's content size stored in the record's window state, at
  // least 420 x 300; 1024 x 768 without a usable one.
  static void initialSize(const RFBServerSettings* settings, float& width, float& height);
  // The backing scale of the screen under the pointer, else of the main
  // screen.
  static float initialScale();

  HVServerConnectionController* connection() const { return m_connection; }
  bool isLockRequestPending() const { return m_isLockRequestPending; }
  bool cursorState() const { return m_cursorState; }
  bool isInputLockIndicatorEnabled() const { return m_isInputLockIndicatorEnabled; }
  bool isDefaultSyncClipboard() const { return m_isDefaultSyncClipboard; }
  bool pauseOnHide() const { return m_pauseOnHide; }

 protected:
  // The connection type is read from the controller's settings record.
  explicit HVViewerWithActions(HVServerConnectionController* connection);

  // The remote connection, null without a controller or connection.
  void remoteConnection(ZSmartPtr<HVRemoteConnection>& out);
  // Its playback control, null without one.
  void playbackControl(ZSmartPtr<MHVPlaybackControl>& out);
  // The server has reported the lock state: a new request may be made.
  void lockStateReported() { m_isLockRequestPending = false; }
  void setCursorState(bool shown) { m_cursorState = shown; }
  void setRecording(bool recording) { m_isRecording = recording; }
  void setConnectionInfoShown(bool shown) { m_isConnectionInfoShown = shown; }

 private:
  void screenLocking(ZSmartPtr<MHVScreenLocking>& out);
  void connectionInfoTick(ZTimer* timer);
  void playerTick(ZTimer* timer);
  void recordingTick(ZTimer* timer);
  void stopTimers();
  // The playback actions; each refreshes the player panel afterwards.
  void playbackAction(const char* name, ZObject* parameter);

  HVServerConnectionController* m_connection;
  ZSmartPtr<ZString> m_connectionType;
  bool m_isAutofocusEnabled = false;
  bool m_isInputLockIndicatorEnabled = false;
  bool m_isDefaultSyncClipboard = true;
  bool m_pauseOnHide = false;
  bool m_cursorState = true;
  bool m_isConnectionInfoShown = false;
  bool m_isReconnecting = false;
  bool m_isRecording = false;
  bool m_canZoomActual = false;
  bool m_canZoomFit = false;
  bool m_isLockRequestPending = false;
  ZSmartPtr<ZTimer> m_connectionInfoTimer;
  ZSmartPtr<ZTimer> m_playerTimer;
  ZSmartPtr<ZTimer> m_recordingTimer;
};
