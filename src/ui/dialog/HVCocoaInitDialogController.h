// The bridge between the toolkit-free dialog controller and the dialog's
// GTK window: each request of the controller becomes one call of the window
// controller, and the window's answers go back to the controller. Logs
// under "InitDlgCtrlCocoa".
//
// Threading: main thread only; no lock. It holds the window controller; the
// dialog controller that owns the bridge is borrowed and outlives it.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVInitDialogController;
class HVInitDialogWindowController;
class RFBServerSettings;
class ZArray;
class ZDictionary;
class ZString;

class HVCocoaInitDialogController : public ZObject {
  Z_DECLARE_CLASS(HVCocoaInitDialogController, ZObject)

 public:
  // Makes the window controller (and loads its window).
  HVCocoaInitDialogController(HVInitDialogController* controller, RFBServerSettings* settings);
  ~HVCocoaInitDialogController() override;

  // ---- Requests of the dialog controller ----
  void closeWindow();
  // Brings the window to the front as the key window.
  void show();
  void hide();
  // Makes the window ready to show without showing it.
  void prepare();
  void unhide() {}
  void showConnectingMessage();
  void showReconnectingMessage();
  void showProgressBar(ZString* text);
  void changeProgressBarValue(int32_t percent);
  void showError(ZString* text, bool allowReconnect);
  void showAuthError(int32_t code, ZObject* details);
  void requestSecurityType(ZArray* types);
  void requestSSHKeyPassphrase();
  void requestSSHPassword();
  // A null name shows as "N/A".
  void requestSessionSelect(ZString* userOnDisplay, ZString* userLoggingIn, bool wouldAsk,
                            bool wouldLogin);
  void showSessionSelectError();
  void requestRDPAuth(ZString* user, ZString* password, ZString* domain, bool needStore);
  void requestRDPGatewayAuth(ZString* user, ZString* password, ZString* domain, bool needStore);
  void requestRDPCertificateAcceptance(ZString* host, ZObject* certificate, bool changed);
  void requestHVPAuth(ZArray* types);
  // sessions: the list made by the dialog controller.
  void requestHVPSessionSelect(ZArray* sessions);
  void showQRVMessage(ZString* text);
  void showQRVError(ZString* text);

  // ---- Answers of the window ----
  void dialogAction(const ZDictionary* result);
  void cancel();
  void close();

  HVInitDialogWindowController* windowController() const { return m_windowController; }

 private:
  HVInitDialogController* m_controller;
  ZSmartPtr<HVInitDialogWindowController> m_windowController;
};
