// The owner of every live session of the process. The dispatcher turns a
// computer's settings record into a session (a controller, a dialog
// controller and a connection record binding them and, later, the viewer),
// reuses an open session of the same computer instead of opening a second
// one, drops records when sessions end, and takes connection URLs and
// command-line arguments. It is the registry singleton "HVDispatcher";
// start-up initialises it before the main loop runs, and the quit path
// terminates it.
//
// URLs and arguments are logged and shown with their user information and
// secret parameters redacted. Logs under "Dispatcher", at level 3 unless a
// line says otherwise.
//
// Threading: main thread only; the dispatcher takes no lock and calls its
// collaborators (MHVSessionFactory and the others) directly.
#pragma once

#include <cstdint>

#include "app/control/MHVServerConnectionDelegate.h"
#include "connection/HVKeyEvent.h"
#include "foundation/ZObject.h"

class HVConnection;
class HVEventsHelper;
class HVRemoteConnection;
class HVServerConnection;
class HVViewer;
class MHVAlertPresenter;
class MHVApplicationHold;
class MHVConsoleLauncher;
class MHVInitDialog;
class MHVSessionFactory;
class MHVShutdownServices;
class RFBServerSettings;
class ZAppSettings;
class ZArray;
class ZMutableArray;
class ZString;

class HVDispatcher : public ZObject,
                     public MHVServerConnectionDelegate,
                     public MHVServerConnectionInitDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVDispatcher, ZObject, MHVServerConnectionDelegate,
                                  MHVServerConnectionInitDelegate)

 public:
  // Alert style of every alert the dispatcher shows.
  static constexpr int32_t kAlertStyle = 4;

  HVDispatcher();
  ~HVDispatcher() override;
  static ZObject* createInstance();
  // The registry singleton, made on first use.
  static void instance(ZSmartPtr<HVDispatcher>& out);

  // ---- Collaborators (set before initialize) ----
  void setSessionFactory(MHVSessionFactory* factory) { m_sessionFactory = factory; }
  void setAlertPresenter(MHVAlertPresenter* presenter) { m_alertPresenter = presenter; }
  void setShutdownServices(MHVShutdownServices* services) { m_shutdownServices = services; }
  void setConsoleLauncher(MHVConsoleLauncher* launcher) { m_consoleLauncher = launcher; }
  // Held from the first record's coming to the last one's going.
  void setApplicationHold(MHVApplicationHold* hold) { m_applicationHold = hold; }
  // Switches the keyboard lock and reads Caps Lock; the registry's when
  // none is set.
  void setEventsHelper(HVEventsHelper* helper);
  // The application settings read for the proxy and the connection mode;
  // the shared store when none is set.
  void setAppSettings(ZAppSettings* settings);

  // ---- Start and end ----
  // Installs the proxy settings, makes the record lists and processes the
  // arguments after the program path.
  void initialize(int argc, const char* const* argv);
  // (Re)makes the console-launch dialog controller.
  void createQRVDialogController();
  // Closes the multi-viewers, drops every session, stops what runs for the
  // program.
  void terminate();

  // ---- Sessions ----
  // Opens a session for the record, or brings the open one forward.
  void connectToServer(RFBServerSettings* settings, bool shouldObserve, bool shouldCurtain,
                       bool fileTransferOnly);
  void startFileTransferConnection(RFBServerSettings* settings);
  void startRecordingPlayer(ZString* path);
  void connectToScannedServer(RFBServerSettings* settings, uint32_t flags);
  // Brings an open or opening session of the same computer forward; false
  // when there is none.
  bool reactivateConnection(RFBServerSettings* settings);
  void establishConnection(HVConnection* record, uint32_t flags);
  void dropConnection(HVConnection* record);
  void setFocusedConnection(HVConnection* record);
  void removeMultiViewerController(ZObject* controller);
  // Opens a VNC session of 16 bits per pixel at address "0" whose record
  // keeps the source alive.
  void startVirtualViewer(ZObject* source);
  // Files the running session of the computer under the category.
  void updateCategoryInLiveSettings(const ZString* serverUid, ZString* category);
  bool isConnectingOrConnected(const ZString* serverUid);
  void hubPageTitle(ZSmartPtr<ZString>& out, ZString* path);

  // ---- Look-ups (first match in opening order) ----
  void connectionForServerConnection(ZSmartPtr<HVConnection>& out, const HVServerConnection* c);
  void connectionForDialog(ZSmartPtr<HVConnection>& out, const MHVInitDialog* d);
  void connectionForServerUid(ZSmartPtr<HVConnection>& out, const ZString* serverUid);
  void connectionForViewer(ZSmartPtr<HVConnection>& out, const HVViewer* viewer);
  void connectionForRemoteConnection(ZSmartPtr<HVConnection>& out, const HVRemoteConnection* rc);

  // ---- URLs and arguments ----
  // True when a session or console launch started; false after an alert.
  bool processURL(ZString* urlText);
  // True when at least one recording or URL started something.
  bool processArguments(ZArray* arguments);
  // A URL event's URL as a one-element list.
  void handleURLArguments(ZArray* arguments);
  bool openRecordingFile(ZString* path);
  void processDelayedArguments();
  void showAlert(ZString* title, ZString* text, int32_t style);

  // ---- Reports of the controllers (MHVServerConnectionDelegate) ----
  // Code 0 ends the session; any other shows the error in its dialog and
  // keeps the record for a reconnect.
  void connectionError(HVServerConnection* connection, int32_t code) override;
  void connectionSequenceStarted(HVServerConnection* connection) override;
  // Shows the screen's progress and creates the viewer.
  void connectionFinishedInit(HVServerConnection* connection) override;
  void connectionFramebufferProgress(HVServerConnection* connection, int32_t percent) override;
  // Closes the dialog once the connection reports its settings.
  void connectionFramebufferFetched(HVServerConnection* connection) override;
  void connectionFileManagerReady(HVServerConnection* connection) override;
  void connectionFocused(HVServerConnection* connection) override;
  void connectionUnfocused(HVServerConnection* connection) override;
  // Drops the record, unless its session is in its error state.
  void viewerWindowClosed(HVServerConnection* connection) override;
  void viewerError(HVServerConnection* connection, ZString* error) override;
  void releaseGlobalInputLock() override;

  // ---- Questions of the controllers (MHVServerConnectionInitDelegate) ----
  // Each asks the dialog of the controller's record; a controller without a
  // record is ignored. The lists of types are filtered by the record's
  // observe flag, except for a quick connect.
  void requestSecurityType(HVServerConnection* connection, ZArray* types) override;
  void requestSSHKeyPassphrase(HVServerConnection* connection) override;
  void requestSSHPassword(HVServerConnection* connection) override;
  void requestAMTPassword(HVServerConnection* connection);
  void requestSessionSelect(HVServerConnection* connection, ZString* userOnConsole, bool wouldAsk,
                            bool wouldLogin) override;
  void requestRDPAuth(HVServerConnection* connection, ZString* user, ZString* password,
                      ZString* domain) override;
  void requestRDPCertificateAcceptance(HVServerConnection* connection, ZString* host,
                                       ZObject* certificate, bool changed) override;
  void requestRDPGatewayAuth(HVServerConnection* connection, ZString* user, ZString* password,
                             ZString* domain) override;
  void requestHVPAuth(HVServerConnection* connection, ZArray* types) override;
  void requestHVPSessionSelect(HVServerConnection* connection, ZArray* sessions) override;
  void authError(HVServerConnection* connection, int32_t code, ZObject* details) override;
  void sessionSelectFailed(HVServerConnection* connection) override;
  void msrdpDialogVisibilityChanged(HVServerConnection* connection, bool visible) override;

  // ---- Answers of the dialogs ----
  // Each finds the record by its dialog and hands the answer to the
  // record's connection; an answer without a record is dropped. Passwords
  // are never logged.
  // Closing the console-launch dialog quits the application; closing a
  // session's dialog drops that session.
  void initDialogClose(MHVInitDialog* dialog);
  void initDialogCancel(MHVInitDialog* dialog);
  // After a failed login the record's stored credentials are cleared first.
  void initDialogReconnect(MHVInitDialog* dialog);
  void initDialogConnect(MHVInitDialog* dialog, int32_t securityType, ZString* user,
                         ZString* password, bool storeAuth);
  void initDialogSSHKeyPassphraseReady(MHVInitDialog* dialog, ZString* passphrase, bool storeAuth);
  void initDialogSSHPasswordReady(MHVInitDialog* dialog, ZString* password, bool storeAuth);
  void initDialogSessionSelectGuest(MHVInitDialog* dialog);
  void initDialogSessionSelectVirtual(MHVInitDialog* dialog);
  void initDialogSessionSelectRetry(MHVInitDialog* dialog);
  void initDialogRDPAuth(MHVInitDialog* dialog, ZString* user, ZString* password, ZString* domain,
                         bool storeAuth);
  void initDialogRDPCertificateAccepted(MHVInitDialog* dialog);
  void initDialogRDPGatewayAuth(MHVInitDialog* dialog, ZString* user, ZString* password,
                                ZString* domain, bool storeAuth);
  void initDialogHVPAuthDataReady(MHVInitDialog* dialog, int32_t authType, ZString* user,
                                  ZString* password, bool storeAuth);
  void initDialogHVPSessionSelected(MHVInitDialog* dialog, ZString* sessionID);
  // ---- Input of the application object ----
  // Each does nothing while there is no record. Presses, key symbols and
  // text go to the focused record's controller only (none without focus);
  // releases of a modifier or of caps lock go to every record's, so that
  // no server keeps a key down after the focus moved.
  void sendXKeysym(const HVKeyEvent& key);
  void sendUnicodeString(ZString* text);
  // Non-zero when the focused session sent a mapped sequence for the key.
  int32_t sendMappedKey(uint16_t keysym);
  void capsLockStateChanged(bool state, bool pressed, bool flag);
  void modifierStateChanged(ZString* name, bool pressed);
  // Questions about the focused session; the answer for "no" without one.
  void focusedViewer(ZSmartPtr<HVViewer>& out);
  // The viewer of the application's key window, when that is a viewer's.
  void keyWindowViewer(ZSmartPtr<HVViewer>& out);
  int32_t focusedWindowOperationsMode();
  void focusedKeyboardProfile(ZSmartPtr<ZString>& out);
  // Keyboard mode 1 or 2.
  bool focusedKeyboardModeIsRaw();
  bool focusedModifierIsSuppressed(ZString* name);
  bool focusedPressedModifiersRemapped();
  // Tells every record's viewer.
  void applicationDeactivated();

  // ---- State ----
  ZMutableArray* connections() const { return m_connections; }
  ZMutableArray* multiViewers() const { return m_multiViewers; }
  ZMutableArray* delayedArguments() const { return m_delayedArguments; }
  HVConnection* focusedConnection() const { return m_focusedConnection; }
  MHVInitDialog* qrvDialog() const { return m_qrvDialog; }
  bool isTerminating() const { return m_isTerminating; }
  bool nothingLaunched() const { return m_nothingLaunched; }

 private:
  void installProxySettings();
  int32_t appSettingInt(const char* key, int32_t fallback);
  // Copies the record and opens a session for the copy with the flags.
  void openSession(RFBServerSettings* settings, uint32_t flags);
  // Makes the controller, dialog controller and record for the settings and
  // appends the record; null when no controller can be made.
  void unfocusFocusedConnection();
  // The focused record's controller, when there is a record at all.
  HVServerConnection* focusedController() const;
  HVEventsHelper* eventsHelper();
  // Switches the keyboard lock off when the controller's keyboard mode
  // takes the system shortcuts.
  void releaseKeyboardLockOf(HVServerConnection* connection);
  void makeRecord(ZSmartPtr<HVConnection>& out, RFBServerSettings* settings, uint32_t flags,
                  ZObject* attachment = nullptr);

  ZSmartPtr<ZMutableArray> m_connections;
  ZSmartPtr<ZMutableArray> m_multiViewers;
  HVConnection* m_focusedConnection = nullptr;
  bool m_isTerminating = false;
  ZSmartPtr<ZMutableArray> m_delayedArguments;
  bool m_delayedArgumentsProcessed = false;
  ZSmartPtr<MHVInitDialog> m_qrvDialog;
  bool m_nothingLaunched = true;

  ZSmartPtr<MHVSessionFactory> m_sessionFactory;
  ZSmartPtr<MHVAlertPresenter> m_alertPresenter;
  ZSmartPtr<MHVShutdownServices> m_shutdownServices;
  ZSmartPtr<MHVConsoleLauncher> m_consoleLauncher;
  ZSmartPtr<MHVApplicationHold> m_applicationHold;
  ZSmartPtr<ZAppSettings> m_appSettings;
  ZSmartPtr<HVEventsHelper> m_eventsHelper;
};
