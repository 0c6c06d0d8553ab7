// The window of one in-app message: built in code at the size the web site
// asks for (600 by 400 when it asks for less than 200 by 150, at most 800
// by 600), it loads the message page and shows it only once the page came
// in whole with status 200. Without a web engine in the program the page
// is shown as text with its emphasis, lists and links (zhtml); only https
// pages load. The page talks back through its links: one to the host
// "redirect" opens its "url" parameter in the browser when that is an
// https address, one to the host "action" reports its "action" parameter
// and closes the window. A page that fails, or the close button, ends the
// message too ("error", "close"). Logs under "NotifWndCtrl".
//
// Holds the notifier and the window's parameters; owns the window until
// it is dropped.
//
// Threading: main thread only; no lock. GTK's types stay in the source.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVNotificator;
class ZHTTPResponse;
class ZHTTPURLLoader;
class ZMutableData;
class ZMutableDictionary;

class HVNotificatorWindowController : public ZObject {
  Z_DECLARE_CLASS(HVNotificatorWindowController, ZObject)

 public:
  enum class Policy { kAllow, kCancel };
  static constexpr int kMinWidth = 200, kMinHeight = 150, kMaxWidth = 800, kMaxHeight = 600;

  // params: "title", "contentURL" or "htmlContent", "preferredWidth",
  // "preferredHeight".
  HVNotificatorWindowController(HVNotificator* notificator, ZMutableDictionary* params);
  ~HVNotificatorWindowController() override;

  // The GtkWindow, built (loadWindow) on the first call; null once dropped.
  void* window();
  void loadWindow();
  // Lets go of the window and the notifier (the bridge going).
  void clear();

  // The page starts a navigation (a followed link): whether it may go on.
  Policy decidePolicyForNavigationAction(const std::string& url);
  void decidePolicyForNavigationResponse(int32_t status);
  void didFailProvisionalNavigation(const std::string& description);
  void didFinishNavigation();
  void titleChanged(const std::string& title);
  // The close button.
  void windowWillClose();
  // A link in the page was followed (from the source file).
  void linkActivated(const std::string& url);

  void* nativeWindow() const { return m_window; }
  // The page's text widget (a GtkLabel), or null.
  void* pageView() const { return m_webView; }
  bool gotError() const { return m_gotError; }

 private:
  void load(const std::string& url);
  void pageLoaded(ZHTTPURLLoader* loader, ZResult result, ZHTTPResponse* response,
                  ZMutableData* body);
  void show(const std::string& html);
  // Stops following the window and lets go of it, closing it.
  void dropWindow();

  ZSmartPtr<HVNotificator> m_notificator;
  ZSmartPtr<ZMutableDictionary> m_params;
  ZSmartPtr<ZHTTPURLLoader> m_pageLoad;
  void* m_window = nullptr;
  void* m_webView = nullptr;
  bool m_gotError = false;
  bool m_built = false;
};
