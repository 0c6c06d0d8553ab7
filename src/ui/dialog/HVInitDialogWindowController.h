// The GTK window of one connection's dialog: it shows what the connection
// is doing ("Connecting...", a progress bar), its errors with a Reconnect
// or Close button, the console-launch messages, and the connection's
// questions. It decides nothing about the connection: every decision of the
// user goes back to the bridge as an answer (dialogAction), a cancel or a
// close, each reported once. Logs under "InitDlgWnd".
//
// The window is a panel without resizing, 496 points wide, whose height
// follows the page shown: Return presses the action button (when it is
// enabled), Escape closes the window as its close button does. Closing the
// window hides it; the controller destroys it.
//
// Threading: main thread only; no lock. It holds the settings record; the
// bridge is borrowed and outlives it. GTK's types stay in the source file.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ZObject.h"
#include "ui/dialog/HVInitDialogRequester.h"
#include "ui/dialog/HVRDPCertificateWindowController.h"

class HVCocoaInitDialogController;
class HVInitDialogRequester;
class RFBServerSettings;
class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZString;

class HVInitDialogWindowController : public ZObject,
                                     public MHVInitDialogRequesterDelegate,
                                     public MHVRDPCertificateWindowDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVInitDialogWindowController, ZObject,
                                  MHVInitDialogRequesterDelegate, MHVRDPCertificateWindowDelegate)

 public:
  // Builds the window at once (not shown yet).
  HVInitDialogWindowController(HVCocoaInitDialogController* bridge, RFBServerSettings* settings);
  ~HVInitDialogWindowController() override;

  void setSettings(RFBServerSettings* settings);
  // Closes the window without reporting the close back.
  void close();
  // Shows the window in front as the key window, or hides it.
  void makeKeyAndOrderFront();
  void orderOut();
  // Makes the window's surface and renderer without showing it.
  void prepare();

  // ---- Pages ----
  void showConnectingMessage();
  void showReconnectingMessage();
  void showProgressBar(ZString* text);
  // percent: 0 to 100; the page is not switched.
  void changeProgressBarValue(int32_t percent);
  void showError(ZString* text, bool allowReconnect);
  void showAuthError(int32_t code, ZObject* details);
  void showQRVMessage(ZString* text);
  void showQRVError(ZString* text);

  // ---- Questions ----
  void requestSecurityType(ZArray* types);
  void requestSSHKeyPassphrase();
  void requestSSHPassword();
  void requestSessionSelect(ZString* userOnDisplay, ZString* userLoggingIn, bool wouldAsk,
                            bool wouldLogin);
  void showSessionSelectError();
  void requestRDPAuth(ZString* user, ZString* password, ZString* domain, bool needStore,
                      bool isGateway);
  void requestRDPCertificateAcceptance(ZString* host, ZObject* certificate, bool changed);
  void requestHVPAuth(ZArray* types);
  void requestHVPSessionSelect(ZArray* sessions);

  // ---- MHVInitDialogRequesterDelegate ----
  // Enables the action button exactly when the requester is valid.
  void requesterValid(bool valid) override;
  // Clicks the action button when it is enabled, also while it is hidden.
  void requesterEnterPressed() override;
  void requesterEscPressed() override;
  void requesterHeightChanged() override;

  // ---- MHVRDPCertificateWindowDelegate ----
  // Answers that the certificate was accepted.
  void certificateAccepted(HVRDPCertificateWindowController* window) override;
  // Leaving the certificate window is a cancel.
  void certificateNotAccepted(HVRDPCertificateWindowController* window) override;
  HVRDPCertificateWindowController* certificateWindow() const {
    return m_certificateWindowController;
  }

  // ---- Buttons ----
  // Reports a close or a cancel by the close action, once.
  void rightButtonAction();
  void reconnectAction();

  // The GtkWindow, for the bridge's and tests' use of the toolkit.
  void* nativeWindow() const;
  HVInitDialogRequester* activeRequester() const { return m_activeRequester; }
  int32_t closeAction() const { return m_closeAction; }

  struct Widgets;

 private:
  enum class Page { kNone, kConnecting, kProgress, kError, kSessionSelect, kDeclined, kRequester };
  // The title "computer: title", or the computer's name alone.
  void setWindowTitle(const char* title);
  void setActionButton(const char* title, const char* context, void (HVInitDialogWindowController::*
                                                                        action)());
  void hideActionButton();
  void setShadeType(int32_t shade);
  void setActiveView(Page page, bool isAuthDialog);
  void updateLayout();
  void showErrorPage(ZString* text);
  void bringErrorToFront();
  void answer(ZDictionary* result);
  // The common steps of a credentials question.
  void showCredentialsQuestion(HVInitDialogRequester* requester, const char* title,
                               const char* titleContext, const char* header,
                               const char* headerContext, void (HVInitDialogWindowController::*
                                                                    action)());
  void securityDataReadyAction();
  void sshKeyPassphraseReadyAction();
  void sshPasswordReadyAction();
  void rdpAuthDataReadyAction();
  void hvpAuthDataReadyAction();
  void sessionSelectRetryAction();
  void buildSessionSelectView();
  void hvpSessionSelectAction();
  void rdpCertificateAcceptedAction();
  void rememberUsername();
  // The properties the type questions share.
  void typeQuestionProperties(ZSmartPtr<ZMutableDictionary>& out, ZArray* types);
  void disableAfterAnswer();
  // Clears the certificate window's delegate, so its closing reports
  // nothing, and lets it go.
  void detachCertificateWindow();

 public:
  // Toolkit signal handlers (the source file's callbacks land here).
  bool windowCloseRequested();
  void actionButtonClicked();
  void sessionSelectGuestAction();
  void sessionSelectVirtualAction();

 private:
  HVCocoaInitDialogController* m_controller;
  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<ZString> m_oldUsername;
  int32_t m_closeAction = 0;
  bool m_isAuthDialog = false;
  bool m_isRDPGateway = false;
  bool m_skipCloseHandling = false;
  Page m_activePage = Page::kNone;
  void (HVInitDialogWindowController::*m_buttonAction)() = nullptr;
  ZSmartPtr<HVInitDialogRequester> m_activeRequester;
  ZSmartPtr<HVRDPCertificateWindowController> m_certificateWindowController;
  // The tick callback that keeps the window at its content's size.
  unsigned m_fitting = 0;
  std::unique_ptr<Widgets> m_widgets;
};
