/*
 * Relays calls in both directions between HVInitDialogController and the window controller that
 * draws the dialog. Requests, messages and errors go to the window; the user's answer, cancel and
 * close come back through dialogAction(), cancel() and close(). Apart from the constructor and
 * destructor, every method begins with ZAssertMainThread(), so callers on other threads must
 * switch to the main thread first. The relay keeps no dialog state of its own beyond its links to
 * the two sides.
 */
#include "ui/dialog/HVCocoaInitDialogController.h"
#include "foundation/ZThread.h"

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "ui/dialog/HVInitDialogController.h"
#include "ui/dialog/HVInitDialogWindowController.h"

Z_CLASS_NAME_DEF(HVCocoaInitDialogController);

namespace {
const char kTag[] = "InitDlgCtrlCocoa";
}  // namespace

// The controller must not be null, because dialogAction(), cancel() and close() call through it
// without a check. The window controller receives this object while the constructor is still
// running; m_controller is already set by then, but m_windowController is not assigned until the
// new object is complete.
HVCocoaInitDialogController::HVCocoaInitDialogController(HVInitDialogController* controller,
                                                         RFBServerSettings* settings)
    : m_controller(controller) {
  zLog(kTag, nullptr, 3, "constructor {%p}.", static_cast<void*>(this));
  m_windowController = new HVInitDialogWindowController(this, settings);
}

HVCocoaInitDialogController::~HVCocoaInitDialogController() {
  zLog(kTag, nullptr, 3, "destructor {%p}.", static_cast<void*>(this));
}

// Goes towards the window, whereas close() goes the other way, to the dialog controller. Swapping
// the two would send the call to the wrong side.
void HVCocoaInitDialogController::closeWindow() {
  ZAssertMainThread();
  m_windowController->close();
}

void HVCocoaInitDialogController::show() {
  ZAssertMainThread();
  m_windowController->makeKeyAndOrderFront();
}

void HVCocoaInitDialogController::hide() {
  ZAssertMainThread();
  m_windowController->orderOut();
}

void HVCocoaInitDialogController::prepare() {
  ZAssertMainThread();
  m_windowController->prepare();
}

void HVCocoaInitDialogController::showConnectingMessage() {
  ZAssertMainThread();
  m_windowController->showConnectingMessage();
}

void HVCocoaInitDialogController::showReconnectingMessage() {
  ZAssertMainThread();
  m_windowController->showReconnectingMessage();
}

// A null text is handed on as null; only requestSessionSelect() replaces missing strings.
void HVCocoaInitDialogController::showProgressBar(ZString* text) {
  ZAssertMainThread();
  m_windowController->showProgressBar(text);
}

// The value is passed on as given, with no clamping to 0..100 here.
void HVCocoaInitDialogController::changeProgressBarValue(int32_t percent) {
  ZAssertMainThread();
  m_windowController->changeProgressBarValue(percent);
}

void HVCocoaInitDialogController::showError(ZString* text, bool allowReconnect) {
  ZAssertMainThread();
  m_windowController->showError(text, allowReconnect);
}

void HVCocoaInitDialogController::showAuthError(int32_t code, ZObject* details) {
  ZAssertMainThread();
  m_windowController->showAuthError(code, details);
}

void HVCocoaInitDialogController::requestSecurityType(ZArray* types) {
  ZAssertMainThread();
  m_windowController->requestSecurityType(types);
}

void HVCocoaInitDialogController::requestSSHKeyPassphrase() {
  ZAssertMainThread();
  m_windowController->requestSSHKeyPassphrase();
}

void HVCocoaInitDialogController::requestSSHPassword() {
  ZAssertMainThread();
  m_windowController->requestSSHPassword();
}

// Each name is replaced separately when null: a null userOnDisplay with userLoggingIn "bob"
// reaches the window as "N/A" and "bob". An empty string is not null and passes unchanged.
void HVCocoaInitDialogController::requestSessionSelect(ZString* userOnDisplay,
                                                       ZString* userLoggingIn, bool wouldAsk,
                                                       bool wouldLogin) {
  ZAssertMainThread();
  ZSmartPtr<ZString> missing;
  ZString::stringWithUTF8String(missing, "N/A");
  // The local smart pointer keeps the "N/A" string alive until this call returns, so passing its
  // raw pointer is valid for the length of the call.
  m_windowController->requestSessionSelect(userOnDisplay ? userOnDisplay : missing.get(),
                                           userLoggingIn ? userLoggingIn : missing.get(),
                                           wouldAsk, wouldLogin);
}

void HVCocoaInitDialogController::showSessionSelectError() {
  ZAssertMainThread();
  m_windowController->showSessionSelectError();
}

// Shares one window method with requestRDPGatewayAuth(); the final false marks the request as
// being for the computer itself, not the gateway.
void HVCocoaInitDialogController::requestRDPAuth(ZString* user, ZString* password,
                                                 ZString* domain, bool needStore) {
  ZAssertMainThread();
  m_windowController->requestRDPAuth(user, password, domain, needStore, false);
}

// The final true is the only difference from requestRDPAuth(), and it tells the window that these
// credentials are for the gateway.
void HVCocoaInitDialogController::requestRDPGatewayAuth(ZString* user, ZString* password,
                                                        ZString* domain, bool needStore) {
  ZAssertMainThread();
  m_windowController->requestRDPAuth(user, password, domain, needStore, true);
}

void HVCocoaInitDialogController::requestRDPCertificateAcceptance(ZString* host,
                                                                  ZObject* certificate,
                                                                  bool changed) {
  ZAssertMainThread();
  m_windowController->requestRDPCertificateAcceptance(host, certificate, changed);
}

void HVCocoaInitDialogController::requestHVPAuth(ZArray* types) {
  ZAssertMainThread();
  m_windowController->requestHVPAuth(types);
}

void HVCocoaInitDialogController::requestHVPSessionSelect(ZArray* sessions) {
  ZAssertMainThread();
  m_windowController->requestHVPSessionSelect(sessions);
}

void HVCocoaInitDialogController::showQRVMessage(ZString* text) {
  ZAssertMainThread();
  m_windowController->showQRVMessage(text);
}

void HVCocoaInitDialogController::showQRVError(ZString* text) {
  ZAssertMainThread();
  m_windowController->showQRVError(text);
}

// From here on the calls run from the window back to the dialog controller. The result dictionary
// is forwarded without being read, so its keys are a matter between those two classes.
void HVCocoaInitDialogController::dialogAction(const ZDictionary* result) {
  ZAssertMainThread();
  m_controller->dialogAction(result);
}

void HVCocoaInitDialogController::cancel() {
  ZAssertMainThread();
  m_controller->cancel();
}

void HVCocoaInitDialogController::close() {
  ZAssertMainThread();
  m_controller->close();
}
