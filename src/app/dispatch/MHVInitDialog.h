// The connection dialog's controller as the dispatcher and the connection
// record use it: it shows a session's progress and questions, or, made
// without settings, the progress of a console launch. The dialog
// controller of ui/dialog implements it; tests put fakes in its place.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZArray;
class ZString;

class MHVInitDialog : public MObject {
  Z_DECLARE_INTERFACE(MHVInitDialog)

 public:
  // ---- Progress and errors ----
  // Brings the dialog to the front.
  virtual void show() = 0;
  // Orders the dialog out while the remote side shows a dialog of its own;
  // unhide() leaves it hidden until the next page is shown.
  virtual void hide() = 0;
  virtual void unhide() = 0;
  virtual void showConnectingMessage() = 0;
  virtual void showReconnectingMessage() = 0;
  // Hides the console-launch message.
  virtual void dismissConsoleLaunchMessage() = 0;
  // Shows the progress bar with the text.
  virtual void showProgressBar(ZString* text) = 0;
  virtual void changeProgressBarValue(int32_t percent) = 0;
  virtual void closeWindow() = 0;
  // Shows the error text, with a reconnect button when allowed.
  virtual void showError(ZString* text, bool allowReconnect) = 0;
  // A failed login: the text comes from the code and the connection's
  // details (passed on unchanged, may be null).
  virtual void showAuthError(int32_t code, ZObject* details) = 0;
  // Console launch: the message now or after half a second, and its error.
  virtual void showQRVMessage(ZString* text, bool delayed) = 0;
  virtual void showQRVError(ZString* text) = 0;

  // ---- Questions; the answers come back to the dispatcher ----
  // types: the offered VNC security types, already filtered.
  virtual void requestSecurityType(ZArray* types) = 0;
  virtual void requestSSHKeyPassphrase() = 0;
  virtual void requestSSHPassword() = 0;
  virtual void requestAMTPassword() = 0;
  // Each name may be null.
  virtual void requestSessionSelect(ZString* userOnDisplay, ZString* userLoggingIn, bool wouldAsk,
                                    bool wouldLogin) = 0;
  virtual void showSessionSelectError() = 0;
  // Prefilled credentials, each may be null.
  virtual void requestRDPAuth(ZString* user, ZString* password, ZString* domain,
                              bool needStore) = 0;
  virtual void requestRDPGatewayAuth(ZString* user, ZString* password, ZString* domain,
                                     bool needStore) = 0;
  virtual void requestRDPCertificateAcceptance(ZString* host, ZObject* certificate,
                                               bool changed) = 0;
  // types: the offered authentication types, already filtered.
  virtual void requestHVPAuth(ZArray* types) = 0;
  // sessions: one description dictionary per session.
  virtual void requestHVPSessionSelect(ZArray* sessions) = 0;
};
