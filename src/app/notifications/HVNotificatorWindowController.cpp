/*
 * Shows a message page in a GTK label inside a scrolling window and turns what happens to it into
 * marks on the notifier. window() builds everything once, then either shows the given HTML or
 * loads the content URL, whose answer passes through pageLoaded and show to didFinishNavigation.
 * There m_gotError decides between presenting the window and dropping it with an "error" mark.
 * Clicked links go through decidePolicyForNavigationAction, which may open a browser, end the
 * message or let the page load. GTK's handlers hold a plain pointer to the controller, so they are
 * disconnected before the window is let go.
 */
#include "app/notifications/HVNotificatorWindowController.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <algorithm>

#include "app/notifications/HVNotificator.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZHTMLMarkup.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPURLLoader.h"

Z_CLASS_NAME_DEF(HVNotificatorWindowController);

namespace {

constexpr char kTag[] = "NotifWndCtrl";
constexpr double kTimeout = 60;
// 1,048,576 bytes, the most a page's body may have.
constexpr uint64_t kMaxPageLength = uint64_t{1} << 20;

ZSmartPtr<ZString> string(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

bool isHTTPS(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

// Every link of a message page is offered: what following it does is the
// navigation policy's decision.
bool anyLink(const std::string& uri) { return !uri.empty(); }

// Holds the controller for the call, because the mark sent from windowWillClose may lead to its
// release.
gboolean closeRequested(GtkWindow*, gpointer data) {
  ZSmartPtr<HVNotificatorWindowController> controller =
      static_cast<HVNotificatorWindowController*>(data);
  controller->windowWillClose();
  return FALSE;  // the window goes
}

gboolean onLinkActivated(GtkLabel*, const char* uri, gpointer data) {
  ZSmartPtr<HVNotificatorWindowController> controller =
      static_cast<HVNotificatorWindowController*>(data);
  controller->linkActivated(uri ? uri : "");
  // TRUE tells GTK the link is handled. Otherwise its default handler would open the address
  // itself, past the policy.
  return TRUE;
}

// Gives 0 for a missing dictionary or key, which loadWindow then turns into the default size.
int32_t intParam(ZMutableDictionary* params, const char* key) {
  ZSmartPtr<ZNumber> number;
  return params && params->objectForKeyAs(number, string(key)) && number ? number->intValue() : 0;
}

std::string stringParam(ZMutableDictionary* params, const char* key) {
  ZSmartPtr<ZString> text;
  return params && params->objectForKeyAs(text, string(key)) ? utf8(text) : std::string();
}

// The URL's query and fragment parameters; null when there are none or
// the text is no URL.
void parametersOf(ZSmartPtr<ZDictionary>& out, ZURL* url) {
  out = nullptr;
  if (url) url->parameters(out);
  if (out && out->count() == 0) out = nullptr;
}

}  // namespace

HVNotificatorWindowController::HVNotificatorWindowController(HVNotificator* notificator,
                                                             ZMutableDictionary* params)
    : m_notificator(notificator), m_params(params) {
  logMessage(kTag, this, 3, "init.");
}

HVNotificatorWindowController::~HVNotificatorWindowController() {
  // Goes first, so no GTK handler is left with a pointer to the destroyed object.
  dropWindow();
  if (m_pageLoad) m_pageLoad->cancel();
  logMessage(kTag, this, 3, "fini.");
}

void* HVNotificatorWindowController::window() {
  ZAssertMainThread();
  // Tests m_built rather than the window pointer, so a dropped window is not built again and the
  // caller gets null.
  if (!m_built) loadWindow();
  return m_window;
}

void HVNotificatorWindowController::loadWindow() {
  ZAssertMainThread();
  m_built = true;
  const int32_t preferredWidth = intParam(m_params, "preferredWidth");
  const int32_t preferredHeight = intParam(m_params, "preferredHeight");
  // Each side is settled separately: a value above the minimum is kept up to the maximum, anything
  // else takes the default. 480 by 320 stays, 100 by 100 becomes 600 by 400, and 5000 by 5000
  // becomes 800 by 600. A width of exactly 200 also becomes 600.
  const int width = std::min(preferredWidth > kMinWidth ? preferredWidth : 600, kMaxWidth);
  const int height = std::min(preferredHeight > kMinHeight ? preferredHeight : 400, kMaxHeight);
  if (!gtk_is_initialized()) {
    logMessage(kTag, this, 1, "no display for the message window.");
    return;
  }
  // GTK owns the toplevel until it is destroyed, so m_window is a borrowed pointer. The window
  // stays off screen until didFinishNavigation presents it.
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), stringParam(m_params, "title").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_widget_set_size_request(scroller, kMinWidth, kMinHeight);
  // The label wraps its text, so only vertical scrolling is offered.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget* page = gtk_label_new("");
  gtk_widget_set_name(page, "page");
  gtk_label_set_wrap(GTK_LABEL(page), TRUE);
  gtk_label_set_xalign(GTK_LABEL(page), 0);
  gtk_label_set_yalign(GTK_LABEL(page), 0);
  gtk_widget_set_valign(page, GTK_ALIGN_START);
  for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom,
                      gtk_widget_set_margin_start, gtk_widget_set_margin_end})
    margin(page, 16);
  g_signal_connect(page, "activate-link", G_CALLBACK(onLinkActivated), this);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), page);
  gtk_window_set_child(GTK_WINDOW(window), scroller);
  g_signal_connect(window, "close-request", G_CALLBACK(closeRequested), this);
  // Set before any content is handled, since show and didFinishNavigation do nothing to the
  // widgets while these are null.
  m_window = window;
  m_webView = page;

  const std::string html = stringParam(m_params, "htmlContent");
  const std::string url = stringParam(m_params, "contentURL");
  // Given HTML wins over a URL and is shown at once, without a request.
  if (!html.empty()) {
    show(html);
    didFinishNavigation();
  } else if (!url.empty()) {
    load(url);
  }
}

// Reached for the message's own page and for links the policy allows. The https test here is what
// keeps an allowed link with another scheme from being fetched.
void HVNotificatorWindowController::load(const std::string& url) {
  if (!isHTTPS(url)) {
    didFailProvisionalNavigation("not an https page");
    return;
  }
  ZSmartPtr<ZURL> address;
  ZURL::URLWithString(address, string(url));
  ZSmartPtr<ZMutableHTTPRequest> request;
  if (address) ZMutableHTTPRequest::create(request, address, nullptr, nullptr, nullptr, nullptr);
  if (!request) {
    didFailProvisionalNavigation("bad URL");
    return;
  }
  // A newer load replaces the one in progress, so at most one page is on its way.
  if (m_pageLoad) m_pageLoad->cancel();
  ZHTTPURLLoader::create(m_pageLoad, request);
  m_pageLoad->setMaxBodyLength(kMaxPageLength);
  m_pageLoad->onComplete.add(newSelector(this, &HVNotificatorWindowController::pageLoaded));
  m_pageLoad->start(kTimeout);
}

void HVNotificatorWindowController::pageLoaded(ZHTTPURLLoader*, ZResult result,
                                               ZHTTPResponse* response, ZMutableData* body) {
  // Held for the call: the notifier may let go of this controller.
  ZSmartPtr<HVNotificatorWindowController> self = this;
  // Keeps the loader alive while its own completion runs. m_pageLoad is emptied first, so clear()
  // during this call has no load to cancel.
  ZSmartPtr<ZHTTPURLLoader> load = m_pageLoad;
  m_pageLoad = nullptr;
  if (result != kZResultOK || !response) {
    didFailProvisionalNavigation(resultCodeText(result));
    return;
  }
  // Must come before didFinishNavigation, which reads the flag it sets. The body of a failed page
  // still goes into the label, but that window is never presented.
  decidePolicyForNavigationResponse(response->statusCode());
  show(body ? std::string(reinterpret_cast<const char*>(body->bytes()), static_cast<size_t>(body->length()))
            : std::string());
  didFinishNavigation();
}

void HVNotificatorWindowController::show(const std::string& html) {
  if (!m_webView) return;
  gtk_label_set_markup(GTK_LABEL(m_webView), zhtml::markupFromHTML(html, anyLink).c_str());
  const std::string title = zhtml::titleOfHTML(html);
  // A page without a title leaves the one from the parameters in place.
  if (!title.empty()) titleChanged(title);
}

HVNotificatorWindowController::Policy HVNotificatorWindowController::decidePolicyForNavigationAction(
    const std::string& text) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "navigating to %s.", text.c_str());
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, string(text));
  ZSmartPtr<ZString> host;
  if (url) url->host(host);
  const std::string name = utf8(host);
  if (name != "redirect" && name != "action") return Policy::kAllow;
  ZSmartPtr<ZDictionary> parameters;
  parametersOf(parameters, url);
  if (name == "redirect") {
    if (!parameters) {
      if (url) logMessage(kTag, this, 1, "no redirect params.");
      logMessage(kTag, this, 3, "error handling redirect URL: %s.", text.c_str());
      return Policy::kAllow;
    }
    ZSmartPtr<ZString> target;
    parameters->objectForKeyAs(target, string("url"));
    if (!target) {
      logMessage(kTag, this, 1, "no redirect url.");
    } else if (!isHTTPS(utf8(target))) {
      // A message page opens web pages only, never a file, a program or
      // another scheme's handler.
      logMessage(kTag, this, 1, "redirect url is not https, not opened.");
    } else if (m_notificator) {
      m_notificator->openURL(utf8(target));
    }
    return Policy::kCancel;
  }
  if (!parameters) {
    if (url) logMessage(kTag, this, 1, "no redirect params.");
    logMessage(kTag, this, 3, "error handling action URL: %s.", text.c_str());
    return Policy::kCancel;
  }
  ZSmartPtr<ZString> action;
  parameters->objectForKeyAs(action, string("action"));
  // Both references keep the objects alive through mark and the dropWindow after it.
  ZSmartPtr<HVNotificatorWindowController> self = this;
  ZSmartPtr<HVNotificator> notificator = m_notificator;
  if (notificator) notificator->mark(action);
  // Destroying the window this way emits no close request, so no "close" mark follows the action.
  dropWindow();
  return Policy::kCancel;
}

void HVNotificatorWindowController::linkActivated(const std::string& url) {
  ZAssertMainThread();
  if (decidePolicyForNavigationAction(url) == Policy::kAllow) load(url);
}

void HVNotificatorWindowController::decidePolicyForNavigationResponse(int32_t status) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "got HTTP response with code: %d.", status);
  // Any status other than 200 counts as a failure, other 2xx codes included.
  if (status != 200) m_gotError = true;
}

void HVNotificatorWindowController::didFailProvisionalNavigation(const std::string& description) {
  ZAssertMainThread();
  logMessage(kTag, this, 1, "webview error: %s", description.c_str());
  m_gotError = true;
}

void HVNotificatorWindowController::didFinishNavigation() {
  ZAssertMainThread();
  if (m_gotError) {
    logMessage(kTag, this, 3, "finished with errors, finalizing.");
    ZSmartPtr<HVNotificatorWindowController> self = this;
    ZSmartPtr<HVNotificator> notificator = m_notificator;
    // The window goes before the report, and the local references keep this object and the
    // notifier usable until mark returns.
    dropWindow();
    if (notificator) notificator->mark(string("error"));
    return;
  }
  logMessage(kTag, this, 3, "finished, showing window.");
  if (m_window) gtk_window_present(GTK_WINDOW(m_window));
}

void HVNotificatorWindowController::titleChanged(const std::string& title) {
  ZAssertMainThread();
  if (m_window) gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

// Unlike dropWindow, this only disconnects and forgets the window, because GTK destroys it itself.
// If the window was already dropped, nothing is reported.
void HVNotificatorWindowController::windowWillClose() {
  ZAssertMainThread();
  if (!m_window) return;
  ZSmartPtr<HVNotificatorWindowController> self = this;
  // GTK destroys the window once the close request returns.
  g_signal_handlers_disconnect_by_data(m_window, this);
  if (m_webView) g_signal_handlers_disconnect_by_data(m_webView, this);
  m_window = nullptr;
  m_webView = nullptr;
  ZSmartPtr<HVNotificator> notificator = m_notificator;
  if (notificator) notificator->mark(string("close"));
}

void HVNotificatorWindowController::dropWindow() {
  if (!m_window) return;
  GtkWidget* window = GTK_WIDGET(m_window);
  g_signal_handlers_disconnect_by_data(window, this);
  if (m_webView) g_signal_handlers_disconnect_by_data(m_webView, this);
  // Cleared before the destroy call, so code running during it finds no window and cannot destroy
  // it twice.
  m_window = nullptr;
  m_webView = nullptr;
  gtk_window_destroy(GTK_WINDOW(window));
}

void HVNotificatorWindowController::clear() {
  ZAssertMainThread();
  dropWindow();
  if (m_pageLoad) m_pageLoad->cancel();
  m_pageLoad = nullptr;
  // Breaks the reference cycle with the notifier. Later events on a controller still held
  // elsewhere then report nothing.
  m_notificator = nullptr;
}
