/*
 * Stands between the connection's requests for dialog pages and the window that shows them, and
 * sends the user's answers on to HVDispatcher. Requests go through the bridge; during a quiet
 * start the connecting and progress pages are held back first, and pages that need the user or
 * report a failure end that wait. Answers come back through dialogAction, cancel and close.
 * Delayed steps are not cancelled: a timer that fires compares itself with the current state and
 * does nothing if it is out of date.
 */
#include "ui/dialog/HVInitDialogController.h"
#include "foundation/ZThread.h"

#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/dialog/HVCocoaInitDialogController.h"

Z_CLASS_NAME_DEF(HVInitDialogController);

namespace {

const char kTag[] = "InitDlgCtrl";
// The console launch's "Starting..." and "Connecting..." wait this long, so
// a quick login never flashes them.
constexpr double kQRVMessageDelay = 0.5;

void dispatcher(ZSmartPtr<HVDispatcher>& out) { HVDispatcher::instance(out); }

}  // namespace

HVInitDialogController::HVInitDialogController(RFBServerSettings* settings)
    : m_settings(settings) {
  zLog(kTag, this, 3, "ctor, settings {%p}.", static_cast<void*>(settings));
  m_bridge = new HVCocoaInitDialogController(this, settings);
}

HVInitDialogController::~HVInitDialogController() {
  zLog(kTag, this, 3, "dtor.");
  // The window is closed while the bridge still exists, before the members are let go.
  m_bridge->closeWindow();
  m_pendingQRVMessage = nullptr;
  m_bridge = nullptr;
  m_settings = nullptr;
}

// ---- Requests ----

void HVInitDialogController::show() {
  ZAssertMainThread();
  // An explicit show cannot wait for the timer. Passing the current generation makes showHeldPage
  // accept the call, draw the held page and end the quiet start itself; with nothing held, the
  // quiet start is simply over.
  if (m_heldPage != QuietPage::kNone)
    showHeldPage(m_heldGeneration);
  else
    endQuietStart();
  m_bridge->show();
}

void HVInitDialogController::hide() {
  ZAssertMainThread();
  // The held page goes, so its timer cannot draw it later. m_hasShown is left alone, so a
  // connecting or progress page requested afterwards may still be held back.
  dropHeldPage();
  m_bridge->hide();
}

void HVInitDialogController::showConnectingMessage() {
  ZAssertMainThread();
  // holdBack returns true when it has taken charge of the page; otherwise the page is drawn right
  // away.
  if (!holdBack(QuietPage::kConnecting, nullptr)) m_bridge->showConnectingMessage();
}

void HVInitDialogController::showReconnectingMessage() {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->showReconnectingMessage();
}

void HVInitDialogController::showProgressBar(ZString* text) {
  ZAssertMainThread();
  if (!holdBack(QuietPage::kProgress, text)) m_bridge->showProgressBar(text);
}

void HVInitDialogController::closeWindow() {
  ZAssertMainThread();
  // Without this, a wait still running could draw its page after the window was closed.
  dropHeldPage();
  m_bridge->closeWindow();
}

void HVInitDialogController::changeProgressBarValue(int32_t percent) {
  ZAssertMainThread();
  // The page this value belongs to is not up yet, so the value is kept for showHeldPage. Just the
  // latest one counts: after 10, 40 and 70 the bar starts at 70.
  if (m_heldPage != QuietPage::kNone)
    m_heldPercent = percent;
  else
    m_bridge->changeProgressBarValue(percent);
}

void HVInitDialogController::showError(ZString* text, bool allowReconnect) {
  ZAssertMainThread();
  // Ends the wait before the error is drawn. Otherwise a held connecting page could come up later
  // and replace it.
  endQuietStart();
  m_bridge->showError(text, allowReconnect);
}

void HVInitDialogController::showAuthError(int32_t code, ZObject* details) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->showAuthError(code, details);
}

void HVInitDialogController::requestSecurityType(ZArray* types) {
  ZAssertMainThread();
  // The questions to the user follow this pattern: end the quiet start first, so the question
  // shows at once and no held page can cover it.
  endQuietStart();
  m_bridge->requestSecurityType(types);
}

void HVInitDialogController::requestSSHKeyPassphrase() {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestSSHKeyPassphrase();
}

void HVInitDialogController::requestSSHPassword() {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestSSHPassword();
}

void HVInitDialogController::requestSessionSelect(ZString* userOnDisplay, ZString* userLoggingIn,
                                                  bool wouldAsk, bool wouldLogin) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestSessionSelect(userOnDisplay, userLoggingIn, wouldAsk, wouldLogin);
}

void HVInitDialogController::showSessionSelectError() {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->showSessionSelectError();
}

void HVInitDialogController::requestRDPAuth(ZString* user, ZString* password, ZString* domain,
                                            bool needStore) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestRDPAuth(user, password, domain, needStore);
}

void HVInitDialogController::requestRDPGatewayAuth(ZString* user, ZString* password,
                                                   ZString* domain, bool needStore) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestRDPGatewayAuth(user, password, domain, needStore);
}

void HVInitDialogController::requestRDPCertificateAcceptance(ZString* host, ZObject* certificate,
                                                             bool changed) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestRDPCertificateAcceptance(host, certificate, changed);
}

void HVInitDialogController::requestHVPAuth(ZArray* types) {
  ZAssertMainThread();
  endQuietStart();
  m_bridge->requestHVPAuth(types);
}

void HVInitDialogController::requestHVPSessionSelect(ZArray* sessions) {
  ZAssertMainThread();
  endQuietStart();
  // The window gets rows with a finished display name, not the raw session descriptions.
  ZSmartPtr<ZMutableArray> list;
  makeHVPSessionList(list, sessions);
  m_bridge->requestHVPSessionSelect(list);
}

// ---- Quiet start ----

void HVInitDialogController::setQuietStart(double seconds) {
  ZAssertMainThread();
  // Zero and negative values turn the quiet start off, since holdBack then declines each page.
  m_quietStart = seconds > 0 ? seconds : 0;
}

bool HVInitDialogController::holdBack(QuietPage page, ZString* text) {
  // Once a page has been shown, or without a wait time, pages are drawn immediately.
  if (m_hasShown || m_quietStart <= 0) return false;
  zLog(kTag, this, 3, "holding the %s page back for %.1f s.",
       page == QuietPage::kProgress ? "progress" : "connecting", m_quietStart);
  // Made ready meanwhile: it comes up at once when it must, and the
  // toolkit's renderer, which the session's window shares, is set up while
  // the connection runs rather than when that window needs it.
  if (m_heldPage == QuietPage::kNone) m_bridge->prepare();
  // A newer page replaces the held one. For a connecting page the text is null, which also clears
  // the text of an earlier progress page.
  m_heldPage = page;
  m_heldText = text;
  // Never cancelled: a newer wait or a dropped page is what disarms it.
  ZSmartPtr<ZSelector> step;
  // Each held page gets a new generation and restarts the wait. With a wait of 2 s, connecting
  // held at 0 s and progress at 1.5 s, the first timer fires at 2 s with an old generation and
  // does nothing; the progress page appears at 3.5 s.
  bindSelector(step, this, &HVInitDialogController::showHeldPage, ++m_heldGeneration);
  performOnMainThreadAfterDelay(step, m_quietStart);
  return true;
}

void HVInitDialogController::dropHeldPage() {
  // The generation need not change here: a timer that fires now finds no held page and returns.
  m_heldPage = QuietPage::kNone;
  m_heldText = nullptr;
}

void HVInitDialogController::endQuietStart() {
  // From here on holdBack returns false, so later connecting and progress pages are drawn without
  // a wait.
  m_hasShown = true;
  dropHeldPage();
}

void HVInitDialogController::showHeldPage(uint64_t generation) {
  // Both tests are needed. The generation stops a timer whose page was replaced by a newer one,
  // and the page test stops a timer whose page was dropped with nothing put in its place.
  if (generation != m_heldGeneration || m_heldPage == QuietPage::kNone) return;
  // Page and text are taken out first, because endQuietStart clears both.
  const QuietPage page = m_heldPage;
  ZSmartPtr<ZString> text = std::move(m_heldText);
  endQuietStart();
  zLog(kTag, this, 3, "the quiet start is over.");
  if (page == QuietPage::kConnecting) {
    m_bridge->showConnectingMessage();
    return;
  }
  m_bridge->showProgressBar(text);
  // A negative value means that no progress was reported while the page was held. The value is
  // sent after the bar is drawn, so that there is a bar to receive it.
  if (m_heldPercent >= 0) m_bridge->changeProgressBarValue(m_heldPercent);
}

// ---- Console-launch messages ----

void HVInitDialogController::showQRVMessage(ZString* text, bool delayed) {
  ZAssertMainThread();
  // Applies to delayed messages too: a held connecting page must not appear while the message
  // waits for its own 0.5 s.
  endQuietStart();
  if (!delayed) {
    zLog(kTag, this, 3, "showing non-delayed QRV message.");
    m_bridge->showQRVMessage(text);
    // Drops an older message that is still waiting, so its timer cannot put it over this one.
    m_pendingQRVMessage = nullptr;
    return;
  }
  zLog(kTag, this, 3, "delaying QRV message.");
  // The newest text replaces one still waiting, and the first timer to fire shows it. With A at 0
  // s and B at 0.3 s, B appears at 0.5 s on A's timer, and B's own timer at 0.8 s finds nothing
  // left.
  m_pendingQRVMessage = text;
  // Never cancelled: dropping the pending text is what disarms it.
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &HVInitDialogController::showDelayedQRVMessage);
  performOnMainThreadAfterDelay(step, kQRVMessageDelay);
}

void HVInitDialogController::showDelayedQRVMessage() {
  // The text was shown already, or an immediate message, an error or a dismissal has dropped it.
  if (!m_pendingQRVMessage) {
    zLog(kTag, this, 3, "no QRV message, ignoring.");
    return;
  }
  zLog(kTag, this, 3, "showing delayed QRV message.");
  endQuietStart();
  // Moved out of the member before the bridge is called, so a second timer does not show the same
  // message again.
  ZSmartPtr<ZString> text = std::move(m_pendingQRVMessage);
  m_bridge->showQRVMessage(text);
}

void HVInitDialogController::showQRVError(ZString* text) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "showing QRV error message.");
  endQuietStart();
  m_bridge->showQRVError(text);
  // A message still waiting must not replace the error when its timer fires.
  m_pendingQRVMessage = nullptr;
}

void HVInitDialogController::dismissConsoleLaunchMessage() {
  ZAssertMainThread();
  // Both kinds of waiting page are dropped, the held one here and the delayed message below, so
  // neither returns after the window is hidden.
  dropHeldPage();
  m_bridge->hide();
  m_pendingQRVMessage = nullptr;
}

// ---- Answers ----

void HVInitDialogController::dialogAction(const ZDictionary* result) {
  ZAssertMainThread();
  ZSmartPtr<ZNumber> code;
  if (result) result->numberForKey(code, hvKey("action"));
  if (!code) {
    // Not a reconnect: an answer that says nothing asks for nothing.
    zLog(kTag, this, 3, "dialog action without action, ignoring.");
    return;
  }
  const int32_t action = code->intValue();
  zLog(kTag, this, 3, "dialog action: %d.", action);
  ZSmartPtr<HVDispatcher> target;
  dispatcher(target);
  // With no dispatcher there is nobody to take the answer, and it is dropped.
  if (!target) return;
  // Held: a handler may drop the record that owns this controller.
  ZSmartPtr<HVInitDialogController> hold(this);
  // Read once for all actions; an action passes on just the values it needs. The session ID is
  // read in its own case, as no other action uses it.
  ZSmartPtr<ZString> user, password, domain, session;
  result->stringForKey(user, hvKey("username"));
  result->stringForKey(password, hvKey("password"));
  result->stringForKey(domain, hvKey("domain"));
  const bool store = result->boolForKey(hvKey("storeAuth"));
  // The numbers are the contract with whoever fills in "action", so they must stay as they are.
  // There is no case 4; it is ignored like any unknown number.
  switch (action) {
    case 0:
      target->initDialogReconnect(this);
      break;
    case 1:
      target->initDialogConnect(this, result->intForKey(hvKey("selectedSecurityType")), user,
                                password, store);
      break;
    case 2:
      target->initDialogSSHKeyPassphraseReady(this, password, store);
      break;
    case 3:
      target->initDialogSSHPasswordReady(this, password, store);
      break;
    case 5:
      target->initDialogSessionSelectGuest(this);
      break;
    case 6:
      target->initDialogSessionSelectVirtual(this);
      break;
    case 7:
      target->initDialogSessionSelectRetry(this);
      break;
    case 8:
      // Carries the same values as action 10, the gateway's answer. Only the action number tells
      // the two logins apart, so they must not be merged.
      target->initDialogRDPAuth(this, user, password, domain, store);
      break;
    case 9:
      target->initDialogRDPCertificateAccepted(this);
      break;
    case 10:
      target->initDialogRDPGatewayAuth(this, user, password, domain, store);
      break;
    case 11:
      target->initDialogHVPAuthDataReady(this, result->intForKey(hvKey("selectedAuthType")), user,
                                         password, store);
      break;
    case 12:
      result->stringForKey(session, hvKey("sessionID"));
      target->initDialogHVPSessionSelected(this, session);
      break;
    default:
      break;
  }
}

void HVInitDialogController::cancel() {
  ZAssertMainThread();
  logAction(kTag, this, "cancel.");
  // The dispatcher may release this controller during initDialogCancel; the local reference keeps
  // it alive until the method returns.
  ZSmartPtr<HVInitDialogController> hold(this);
  // Closed before the dispatcher is told, so the window goes away even when there is no
  // dispatcher.
  m_bridge->closeWindow();
  ZSmartPtr<HVDispatcher> target;
  dispatcher(target);
  if (target) target->initDialogCancel(this);
}

void HVInitDialogController::close() {
  ZAssertMainThread();
  logAction(kTag, this, "close.");
  // Held for the same reason as in cancel. The two differ in which dispatcher call they end with.
  ZSmartPtr<HVInitDialogController> hold(this);
  m_bridge->closeWindow();
  ZSmartPtr<HVDispatcher> target;
  dispatcher(target);
  if (target) target->initDialogClose(this);
}

// ---- Session list ----

void HVInitDialogController::makeHVPSessionList(ZSmartPtr<ZMutableArray>& out,
                                                const ZArray* sessions) {
  ZAssertMainThread();
  ZMutableArray::create(out);
  // Null sessions give an empty list, not a null one.
  for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
    auto* description = zCast<ZDictionary>(sessions->objectAtIndexUnretained(i));
    // Entries that are not dictionaries are skipped, so a row's position can differ from its
    // position in the input. The session ID is what identifies a row.
    if (!description) continue;
    ZSmartPtr<ZString> domain, user, longName, sessionID;
    description->stringForKey(domain, hvKey("domain"));
    description->stringForKey(user, hvKey("username"));
    description->stringForKey(longName, hvKey("longUsername"));
    description->stringForKey(sessionID, hvKey("sessionID"));
    const bool isConsole = description->boolForKey(hvKey("isConsole"));
    const bool isRoot = description->boolForKey(hvKey("isRoot"));
    // A reserved ID marks the entry that starts a new session. That entry gets a fixed localized
    // name, and its user names are not used.
    const bool isNew = sessionID && hvIsText(sessionID, "__newSession__");
    ZSmartPtr<ZString> name;
    if (isNew) {
      localizedString(name, "Create new session", "[Desktop] Init Dialog - button");
    } else {
      ZSmartPtr<ZMutableString> built;
      ZMutableString::create(built);
      // The long name is used when it adds something to the user name. "Ann Lee" with user "ann"
      // and domain "CORP" becomes "Ann Lee (CORP\ann)"; if the long name is also "ann", the result
      // is just "CORP\ann".
      const bool withLongName = longName && !(user && ZString::equalStrings(longName, user));
      ZSmartPtr<ZString> piece;
      if (withLongName) {
        built->appendString(longName);
        ZString::stringWithUTF8String(piece, " (");
        built->appendString(piece);
      }
      if (user) {
        // The domain is written only as a prefix of a user name, so a domain without a user does
        // not appear.
        if (domain) {
          built->appendString(domain);
          ZString::stringWithUTF8String(piece, "\\");
          built->appendString(piece);
        }
        built->appendString(user);
      }
      if (withLongName) {
        ZString::stringWithUTF8String(piece, ")");
        built->appendString(piece);
      }
      name = built.get();
    }
    ZSmartPtr<ZMutableDictionary> entry;
    ZMutableDictionary::createEmpty(entry);
    entry->setObjectForKey(name, hvKey("name"));
    // The key is left out when the description had no ID. The other keys are set in every row, so
    // a reader can count on them.
    if (sessionID) entry->setObjectForKey(sessionID, hvKey("sessionID"));
    entry->setBoolForKey(isConsole, hvKey("isConsole"));
    entry->setBoolForKey(isNew, hvKey("isNew"));
    entry->setBoolForKey(isRoot, hvKey("isRoot"));
    out->addObject(entry);
  }
}
