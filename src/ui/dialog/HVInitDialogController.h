// The controller of one connection's dialog, free of the toolkit: the
// dispatcher makes one per session (and one without settings for console
// launches) and asks it to show progress, errors and questions. It forwards
// every request to the window bridge it owns and turns the window's answers
// (a result dictionary, a cancel or a close) into calls of the dispatcher
// singleton's handlers. Logs under "InitDlgCtrl".
//
// Threading: main thread only; no lock. The delayed console-launch message
// and the end of a quiet start are posted to the main thread.
#pragma once

#include <cstdint>

#include "app/dispatch/MHVInitDialog.h"
#include "foundation/ZObject.h"

class HVCocoaInitDialogController;
class RFBServerSettings;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZString;

class HVInitDialogController : public ZObject, public MHVInitDialog {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVInitDialogController, ZObject, MHVInitDialog)

 public:
  // The dialog of the record's session, or of a console launch when the
  // record is null. Makes the bridge (and with it the window).
  explicit HVInitDialogController(RFBServerSettings* settings);
  // Closes the window.
  ~HVInitDialogController() override;

  // A quiet start: while the dialog has shown nothing yet, its Connecting
  // and Receiving pages wait this long (0, the default: not at all), so a
  // quick connection goes straight to its session window without a dialog
  // flashing up before it. A later such page starts the wait again. Any
  // other page, show() and the end of the wait bring the dialog up with
  // the latest page and progress; hide() and closing drop what waits. The
  // window is made ready while a page waits.
  void setQuietStart(double seconds);

  // ---- MHVInitDialog ----
  void show() override;
  void hide() override;
  void unhide() override {}
  void showConnectingMessage() override;
  void showReconnectingMessage() override;
  // Orders the window out and drops the pending console-launch message.
  void dismissConsoleLaunchMessage() override;
  void showProgressBar(ZString* text) override;
  void changeProgressBarValue(int32_t percent) override;
  void closeWindow() override;
  void showError(ZString* text, bool allowReconnect) override;
  void showAuthError(int32_t code, ZObject* details) override;
  // Delayed: shown half a second later unless another message, an error
  // or a dismissal comes first.
  void showQRVMessage(ZString* text, bool delayed) override;
  void showQRVError(ZString* text) override;
  void requestSecurityType(ZArray* types) override;
  void requestSSHKeyPassphrase() override;
  void requestSSHPassword() override;
  void requestAMTPassword() override {}
  void requestSessionSelect(ZString* userOnDisplay, ZString* userLoggingIn, bool wouldAsk,
                            bool wouldLogin) override;
  void showSessionSelectError() override;
  void requestRDPAuth(ZString* user, ZString* password, ZString* domain, bool needStore) override;
  void requestRDPGatewayAuth(ZString* user, ZString* password, ZString* domain,
                             bool needStore) override;
  void requestRDPCertificateAcceptance(ZString* host, ZObject* certificate, bool changed) override;
  void requestHVPAuth(ZArray* types) override;
  // Lists the sessions with makeHVPSessionList and asks for one.
  void requestHVPSessionSelect(ZArray* sessions) override;

  // ---- Answers of the window (through the bridge) ----
  // Calls the dispatcher's handler of the result's "action"; a result
  // without "action", or with an unknown one, is logged and ignored.
  void dialogAction(const ZDictionary* result);
  // Closes the window, then tells the dispatcher.
  void cancel();
  void close();

  // One entry per session description: "name", "sessionID", "isConsole",
  // "isNew", "isRoot". Empty for a null list.
  static void makeHVPSessionList(ZSmartPtr<ZMutableArray>& out, const ZArray* sessions);

  HVCocoaInitDialogController* bridge() const { return m_bridge; }
  RFBServerSettings* settings() const { return m_settings; }

 private:
  enum class QuietPage { kNone, kConnecting, kProgress };

  // True when the page waits for the end of the quiet start.
  bool holdBack(QuietPage page, ZString* text);
  void dropHeldPage();
  // Anything but a waiting page ends the quiet start.
  void endQuietStart();
  void showHeldPage(uint64_t generation);
  void showDelayedQRVMessage();

  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<HVCocoaInitDialogController> m_bridge;
  ZSmartPtr<ZString> m_pendingQRVMessage;
  double m_quietStart = 0;
  bool m_hasShown = false;
  QuietPage m_heldPage = QuietPage::kNone;
  ZSmartPtr<ZString> m_heldText;
  int32_t m_heldPercent = -1;
  // Tells the wait that is current from those started before it.
  uint64_t m_heldGeneration = 0;
};
