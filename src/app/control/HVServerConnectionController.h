// The controller of one session: it turns the computer's settings record,
// the application settings and the global policy into the arguments of a
// remote connection, obtains the connection from the factory, subscribes to
// its events, hands it a renderer and starts it; it then turns the
// connection's events into its state and into reports to its delegate (the
// dispatcher). It can play a recording in place of connecting. Logs under
// "ServerConnection".
//
// Threading: main thread only; it has no lock. The connection's events are
// posted to the main thread, and the delegates and the viewer are called
// there with no lock held. It owns the remote connection and holds the
// settings record and both delegates; the viewer is borrowed (it detaches
// itself before it goes).
//
// It is a façade over parts that own their state (HVControllerHost says
// what they may ask of it): the clipboard (HVControllerClipboard) and
// the screenshots, recordings and playback (HVControllerRecorder). It
// wires the connection's event lists and routes each event to its part.
#pragma once

#include <cstdint>

#include "app/control/HVControllerClipboard.h"
#include "app/control/HVControllerHost.h"
#include "app/control/HVControllerRecorder.h"
#include "app/dispatch/HVServerConnection.h"
#include "foundation/ZObject.h"
#include "settings/HVGlobalPolicy.h"

class HVClipboard;
class HVKeyMapper;
class HVPlatformHelper;
class HVRemoteConnectionInfo;
class HVViewer;
class MHVAppleGestures;
class MHVAppleRFBFeatures;
class MHVClipboardOperations;
class MHVPlaybackControl;
class MHVRecordingControl;
class MHVRemoteConnectionHVP;
class MHVRemoteConnectionRFB;
class MHVScreenLocking;
class MHVTabletEvents;
class MHVServerConnectionDelegate;
class MHVServerConnectionInitDelegate;
class SSHServerSettings;
class ZAppSettings;
class ZArray;
class ZMutableArray;
class ZNotification;
class ZNumber;
class ZSavePanel;
struct ZTabletPointEvent;
struct ZTabletProximityEvent;

// Marks a viewer's delegate; it adds no operation of its own.
class MHVViewerDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVViewerDelegate)
};

enum HVServerConnectionState : int32_t {
  kHVServerConnectionIdle = 0,
  kHVServerConnectionEstablishing = 1,
  kHVServerConnectionEstablishingSSH = 2,
  kHVServerConnectionSecurityTypeRequested = 3,
  kHVServerConnectionSSHPasswordRequested = 4,
  kHVServerConnectionSSHPassphraseRequested = 5,
  kHVServerConnectionSessionSelectRequested = 7,
  kHVServerConnectionWaitingSessionSelectConfirm = 8,
  kHVServerConnectionSessionSelectFailed = 9,
  kHVServerConnectionAuthFailed = 10,
  kHVServerConnectionAuthenticated = 11,
  // The running state: input is sent only in it.
  kHVServerConnectionFramebufferFetched = 13,
  kHVServerConnectionError = 15,
  kHVServerConnectionDeactivated = 16,
  kHVServerConnectionFileClientReady = 17,
};

class HVServerConnectionController : public HVServerConnection,
                                     public MHVViewerDelegate,
                                     private HVControllerHost {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVServerConnectionController, HVServerConnection,
                                  MHVViewerDelegate)

 public:
  // Each argument may be null.
  HVServerConnectionController(MHVServerConnectionDelegate* delegate,
                               MHVServerConnectionInitDelegate* initDelegate,
                               RFBServerSettings* settings);
  ~HVServerConnectionController() override;
  // The application settings read by establish and the keyboard profiles
  // kept in them; the shared store and mapper when none is set.
  void setAppSettings(ZAppSettings* settings);
  // The policy read by establish; the registered one when none is set.
  void setPolicy(MHVGlobalPolicy* policy);
  // The desktop (clipboard, alerts) as the controller reaches it; the
  // registered platform helper when none is set.
  void setPlatformHelper(HVPlatformHelper* helper);

  // ---- HVServerConnection ----
  void settings(ZSmartPtr<RFBServerSettings>& out) override;
  void remoteConnection(ZSmartPtr<HVRemoteConnection>& out) override;
  // Builds the arguments, obtains the connection and starts it; without a
  // connection for the record the state becomes the error state and the
  // delegate hears connectionError on a later turn of the main loop.
  void establish(bool observe, bool curtain, bool fileTransferOnly) override;
  void playRecording(ZString* path) override;
  void dropConnection() override { drop(); }
  void setDeactivated() override { deactivate(); }
  // A loss releases the buttons held, unless a drag is in progress, and
  // ends the drag.
  void setViewerFocused(bool focused) override;
  void showFileManager() override {}
  bool isPastInitialState() override { return m_state != kHVServerConnectionIdle; }
  int32_t state() const override { return m_state; }
  bool playingRecording() const override { return m_playingRecording; }
  int32_t keyboardMode() const override { return m_keyboardMode; }
  // First-frame work, once per shown session.
  void sessionShown() override;
  void closeFileManager() override {}

  // Cancels and releases the remote connection and its feature interfaces
  // and leaves the running state (state 16), so that late events and input
  // find neither.
  void drop();
  // State 16; gives up the keyboard focus.
  void deactivate();

  // ---- Keyboard profile ----
  // The profiles read by the keyboard operations, in place of those of the
  // application settings.
  void setKeyMapper(HVKeyMapper* mapper);
  // Chooses the profile from the connection's live settings and applies it.
  void setUpKeyboardProfile();
  // Applies the profile's mode and modifier map; with mode 2 and focus the
  // delegate takes the global input lock, else it is released.
  void updateKeyboardProfile();
  // The preferences changed: re-applies the profile, refreshes the viewer.
  void applicationSettingsChanged();
  // Localised name of the keyboard mode, or null for an unknown one.
  void keyboardModeName(ZSmartPtr<ZString>& out);
  // keyboardModeName while focused, else null.
  void focusedKeyboardModeName(ZSmartPtr<ZString>& out);
  // A held modifier is a key of the connection's modifier map.
  bool pressedModifiersRemapped() override;
  // The modifier map sends the modifier as nothing.
  bool isModifierSuppressed(ZString* name) override;
  const ZString* keyboardProfile() const { return m_keyboardProfile; }
  // The profiles and the settings store in use: those set, else the shared
  // ones.
  HVKeyMapper* keyMapper();
  ZAppSettings* appSettings();
  void keyboardProfileName(ZSmartPtr<ZString>& out) override;
  // No connection of this program shows remote applications as local
  // windows yet: always 0.
  int32_t windowOperationsMode() override { return 0; }

  // ---- Input, checked against state, connection, observe, focus ----
  // Dropped silently when a check fails. Releases of modifiers and caps
  // lock pass without focus, so a key let go after the focus left still
  // reaches the server.
  void sendXKeysym(const HVKeyEvent& key) override;
  // Sends the profile's mapping for the chord held with this key; false
  // when no mapping applies (the caller sends the key itself).
  bool sendMappedKeySequence(uint16_t keysym) override;
  void changeKeyModifierState(ZString* name, bool pressed) override;
  void changeCapsLockState(bool state, bool pressed, bool flag) override;
  void sendUnicodeString(ZString* text) override;
  // Sent only in the running state with a connection and never while
  // observing; force skips the focus and duplicate checks only.
  void sendPointerEvent(uint8_t buttons, int64_t x, int64_t y, bool force);
  // Any state, with a connection, focus and control.
  void sendScrollEvent(int64_t x, int64_t y, uint8_t flags, float dx, float dy);
  void rendererViewScaleChanged(int32_t value, float scale);
  void rendererViewDragStarted();

  // ---- Trackpad gestures ----
  // Each answers whether the event was consumed: true when observing (the
  // event is dropped), the interface's answer when the server takes
  // gestures, false without the interface (the viewer handles it).
  bool gestureBegan(int32_t kind, uint16_t x, uint16_t y);
  bool gestureEnded(int32_t kind, uint16_t x, uint16_t y);
  bool quickLookGesture(uint16_t x, uint16_t y);
  bool magnifyGesture(uint16_t x, uint16_t y, double magnification);
  bool swipeGesture(const int32_t values[4], uint16_t x, const float floats[6], int32_t y);
  bool rotateGesture(uint16_t x, uint16_t y, double rotation);
  bool smartMagnifyGesture(uint16_t x, uint16_t y);
  // A trackpad scroll as the server's raw gesture: line deltas, fixed-point
  // deltas and point deltas of the axes 2, 1 and 3, in that order.
  bool appleScrollWheel(const int16_t lineDeltas[3], const int32_t fixedDeltas[3],
                        const int32_t pointDeltas[3], int32_t phase, int32_t momentumPhase,
                        int32_t scrollCount, int32_t flags, uint16_t x, uint16_t y);

  // ---- Pen tablet ----
  // Each answers whether the server took the record: false while observing
  // (the record is dropped) and without the interface (the viewer handles
  // the pen). Points are in the remote screen's coordinates.
  bool tabletPoint(const ZTabletPointEvent& event);
  bool sendTabletEvent(const ZTabletProximityEvent& event);

  // ---- Focus ----
  void rendererViewRequestFocus(int64_t x, int64_t y);
  void rendererViewRelinquishFocus();
  void viewerActivated();
  void viewerDeactivated();
  void viewerWindowClosed();
  // A multi-window viewer made its first local window.
  void firstWindowShown();

  bool dragging() const { return m_dragging; }
  uint8_t lastButtons() const { return m_lastButtons; }
  int64_t lastX() const { return m_lastX; }
  int64_t lastY() const { return m_lastY; }
  // Borrows the viewer and subscribes to its failures; null detaches.
  void attachViewer(HVViewer* viewer);
  void detachViewer();

  uint32_t options() const { return m_options; }
  bool observeMode() const { return m_observeMode; }
  bool viewOnly() const { return m_viewOnly; }
  bool focused() const { return m_focused; }
  bool isSessionShown() const { return m_sessionShown; }
  HVViewer* viewer() const { return m_viewer; }
  ZMutableArray* playbackSpeeds() const { return m_recorder->playbackSpeeds(); }
  uint64_t playbackSpeedIndex() const { return m_recorder->playbackSpeedIndex(); }
  MHVAppleGestures* appleGestures() const { return m_appleGestures; }
  MHVTabletEvents* tabletEvents() const { return m_tabletEvents; }
  MHVAppleRFBFeatures* appleFeatures() const { return m_appleFeatures; }
  MHVRemoteConnectionRFB* rfb() const { return m_rfb; }
  MHVRemoteConnectionHVP* hvp() const { return m_hvp; }
  MHVClipboardOperations* clipboard() const { return m_clipboard.operations(); }
  HVRemoteConnectionInfo* connectionInfo() const { return m_connectionInfo; }

  // ---- Clipboard ----
  // Local changes go to the server only with auto-sync on and control of
  // the session; the server's requests for local data and its promises are
  // served under the same conditions (a refused request is answered with
  // an empty clipboard, so the server never waits).
  void localPasteboardModified();
  void clipboardDataRequested(MHVClipboardOperations* sender, HVClipboard* request);
  void clipboardDataSent(MHVClipboardOperations* sender, int32_t status);
  void clipboardPromisesReceived(MHVClipboardOperations* sender, HVClipboard* promises);
  void clipboardDataReceiving(MHVClipboardOperations* sender);
  void clipboardDataReceived(MHVClipboardOperations* sender, HVClipboard* data, int32_t status);
  // The viewer's clipboard actions.
  void sendClipboard() override;
  void getClipboard() override;
  void setClipboardAutoSync(bool enabled) override;
  void toggleClipboardAutoSync() override;
  // The next local change is the controller's own write and is not sent.
  bool skipNextPasteboardChange() const { return m_clipboard.skipNextPasteboardChange(); }

  // ---- Live settings ----
  // A view-only session stays observing whatever is asked ("forced").
  void setObserveMode(bool observe) override;
  // Each writes the connection's live record and has it applied; a
  // protocol whose record lacks the setting is left alone.
  void setServerOS(ZString* os) override;
  // An index past the display list selects nothing.
  void setDisplay(uint32_t index) override;
  void setBPP(int32_t bpp) override;
  void toggleAppleServerScaling() override;
  void setAppleQuality(ZString* name) override;
  void setRDPScale(ZString* profile) override;
  void setTEVOQuality(ZString* level) override;
  // Displays 0 to 9 only; another number writes nothing.
  void setDisplayMode(int64_t display, ZNumber* mode) override;
  void toggleHideLocalCursor() override;
  void toggleAlwaysShowCursor() override;
  void toggleSound() override;

  // ---- Screenshots, recording and playback ----
  // Each asks for the file in a save panel. A screenshot or recording that
  // cannot be saved is reported in an alert; a name the panel did not show
  // (the extension added to the user's) never replaces an existing file.
  void takeScreenshot() override;
  void startRecording() override;
  void stopRecording() override;
  // Plays the recording again from its beginning. False when there is no
  // playback to restart, and when the file cannot be opened (the session
  // then fails with the error).
  bool restartPlayback() override;
  // One step through the speed table, staying at its ends.
  void speedDown() override;
  void speedUp() override;
  // The current speed's name, or "N/A".
  void playbackSpeedName(ZSmartPtr<ZString>& out) override;
  void playbackFinished(HVRemoteConnection* connection);
  bool recordingEnded() const override { return m_recorder->recordingEnded(); }
  double recordingStartTime() const override { return m_recorder->recordingStartTime(); }
  MHVPlaybackControl* playbackControl() const { return m_recorder->playbackControl(); }

  // ---- Connection events (main thread) ----
  void sshTunnelEstablishing();
  void sshPassphraseRequested();
  void sshPasswordRequested();
  void connectionFailed(HVRemoteConnection* connection, int32_t code);
  void authenticationResult(HVRemoteConnection* connection, int32_t code);
  void framebufferProgress(HVRemoteConnection* connection, int32_t percent);
  void framebufferValidated(HVRemoteConnection* connection);
  void settingsChanged(HVRemoteConnection* connection);
  void bellReceived(HVRemoteConnection* connection);
  void securityTypeRequested(HVRemoteConnection* connection, ZArray* types);
  void sessionSelectConfirmWaiting(HVRemoteConnection* connection);
  void sessionSelectRequested(HVRemoteConnection* connection, ZString* user, bool wouldAsk,
                              bool wouldLogin);
  void sessionSelectFailureReported(HVRemoteConnection* connection);
  void rdpAuthRequested(ZString* user, ZString* password, ZString* domain);
  void rdpGatewayAuthRequested(ZString* user, ZString* password, ZString* domain);
  void rdpCertificateRequested(ZString* host, ZObject* certificate, bool changed);
  // A VNC session ended on a server certificate the check refused: it is
  // kept as the open question and the init delegate asks the user. No log
  // line beyond the controller's own.
  void vncCertificateRequested(HVRemoteConnection* connection, ZString* host,
                               ZObject* certificate, bool changed);
  // The open question's certificate becomes the record's accepted one for
  // its host (RFBSettings::acceptedCertificate); false when no question is
  // open. The dispatcher then establishes the session again.
  bool acceptCertificate() override;
  ZObject* pendingCertificate() const { return m_pendingCertificate; }
  void msrdpDialogVisibilityReported(bool visible);
  // An HVP session's login questions, passed to the init delegate.
  void hvpAuthRequested(HVRemoteConnection* connection, ZArray* types);
  void hvpSessionSelectRequested(HVRemoteConnection* connection, ZArray* sessions);
  void appleUserInfoReceived(HVRemoteConnection* connection, ZObject* user, ZObject* picture);
  void viewerFailed(ZObject* error);

 private:
  // Fails the session before any connection exists; the delegate hears
  // it once the caller has returned, unless a new attempt began or the
  // session was deactivated meanwhile.
  void failWithoutConnection(int32_t code);
  void reportFailureWithoutConnection(uint64_t attempt, int32_t code);
  void releaseFeatures();
  void attachCallbacks();
  void startWithRenderer();
  void updateDesktopFlags();
  // The checks of the input operations: running state, a connection,
  // neither observing nor view-only, focus, no recording playing.
  bool isRunning() const { return m_state == kHVServerConnectionFramebufferFetched; }
  bool isControlling() const { return !m_observeMode && !m_viewOnly; }
  template <class Send>
  bool gesture(Send send);
  void appSettingsNotified(ZNotification* notification);
  void pasteboardNotified(ZNotification* notification);
  // Runs change on the live record as the attachment, then applies it.
  template <class Attachment, class Change>
  void changeLiveSettings(Change change);
  void attachClipboardCallbacks();
  HVPlatformHelper* platformHelper();

  // HVControllerHost
  HVRemoteConnection* hostConnection() const override { return m_remoteConnection.get(); }
  HVViewer* hostViewer() const override { return m_viewer; }
  HVPlatformHelper* hostPlatformHelper() override { return platformHelper(); }
  bool hostControlling() const override { return isControlling(); }
  bool hostSessionShown() const override { return m_sessionShown; }
  void hostFailSession(int32_t code) override;
  const void* hostLogSubject() const override { return this; }
  bool appSettingBool(const char* key);

  ZSmartPtr<MHVServerConnectionDelegate> m_delegate;
  ZSmartPtr<MHVServerConnectionInitDelegate> m_initDelegate;
  ZSmartPtr<ZAppSettings> m_appSettings;
  ZSmartPtr<MHVGlobalPolicy> m_policy;
  HVControllerClipboard m_clipboard{*this};
  ZSmartPtr<HVControllerRecorder> m_recorder;
  ZSmartPtr<HVPlatformHelper> m_platformHelper;
  int32_t m_state = kHVServerConnectionIdle;
  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<HVRemoteConnection> m_remoteConnection;
  ZSmartPtr<SSHServerSettings> m_sshTunnelSettings;
  ZSmartPtr<ZObject> m_gatewaySettings;
  ZSmartPtr<MHVAppleGestures> m_appleGestures;
  ZSmartPtr<MHVTabletEvents> m_tabletEvents;
  ZSmartPtr<MHVAppleRFBFeatures> m_appleFeatures;
  ZSmartPtr<MHVRemoteConnectionRFB> m_rfb;
  ZSmartPtr<MHVRemoteConnectionHVP> m_hvp;
  ZSmartPtr<MHVScreenLocking> m_screenLocking;
  ZSmartPtr<HVRemoteConnectionInfo> m_connectionInfo;
  HVViewer* m_viewer = nullptr;
  bool m_focused = false;
  bool m_observeMode = false;
  bool m_viewOnly = false;
  bool m_sessionShown = false;
  bool m_playingRecording = false;
  int32_t m_keyboardMode = 0;
  ZSmartPtr<ZString> m_keyboardProfile;
  ZSmartPtr<HVKeyMapper> m_keyMapper;
  bool m_dragging = false;
  uint8_t m_lastButtons = 0;
  int64_t m_lastX = 0;
  int64_t m_lastY = 0;
  uint32_t m_options = 0;
  // Counts establish and playRecording calls, so that a failure reported
  // late belongs to the attempt that is still current.
  uint64_t m_attempt = 0;
  // The certificate of the open certificate question of a VNC session.
  ZSmartPtr<ZObject> m_pendingCertificate;
};
