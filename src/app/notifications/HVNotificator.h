// The in-app notifier: asks the product's web site whether a message is
// waiting for this client, shows it in a small window
// (HVNotificatorWindowController) and reports back what became of it
// ("close", "error", or the action the page names). One check() runs one
// exchange, from the check request to the mark's answer; a check that
// failed or found no message leaves its request held, so no further check
// runs in this process. Every request is an HTTPS POST of a multipart
// form. A registry singleton ("HVNotificator"); logs under "Notificator".
//
// Owns the request in flight (or the last one) and the message window's
// bridge.
//
// Threading: main thread only, where the loaders complete and the window
// lives; no lock.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVNotificatorWindowController;
class ZHTTPResponse;
class ZHTTPURLLoader;
class ZMutableData;
class ZMutableDictionary;
class ZString;

// Owns the message window's controller; going, it clears and releases it.
class HVNotificatorWindowBridge : public ZObject {
  Z_DECLARE_CLASS(HVNotificatorWindowBridge, ZObject)

 public:
  HVNotificatorWindowBridge(class HVNotificator* notificator, ZMutableDictionary* params);
  ~HVNotificatorWindowBridge() override;
  HVNotificatorWindowController* controller() const { return m_controller.get(); }

 private:
  ZSmartPtr<HVNotificatorWindowController> m_controller;
};

class HVNotificator : public ZObject {
  Z_DECLARE_CLASS(HVNotificator, ZObject)

 public:
  // The product's web site; the endpoints are below it.
  static constexpr const char kSiteURL[] = "https://www.tessory.com";
  // What a request carries to identify the client.
  struct Identity {
    std::string cid;    // the machine's platform UUID
    std::string appid;  // the bundle identifier
    std::string ver;
    std::string build;
    std::string lang;   // empty: not sent
  };
  using URLOpener = std::function<void(const std::string& url)>;

  static ZObject* createInstance();
  // The registry's singleton, created on first use, or null.
  static void instance(ZSmartPtr<HVNotificator>& out);

  HVNotificator();
  ~HVNotificator() override;

  // Asks the web site whether a message is waiting, and shows it.
  void check();
  // Reports what became of the current message (null: no action).
  void mark(const ZString* action);

  // The web site ("https://host[:port]"), the identity sent and how links
  // open in the browser; the defaults are the product's and the desktop's.
  void setSiteURL(const std::string& url) { m_siteURL = url; }
  const std::string& siteURL() const { return m_siteURL; }
  void setIdentity(const Identity& identity) { m_identity = identity; }
  void setURLOpener(URLOpener opener) { m_openURL = std::move(opener); }
  void openURL(const std::string& url) const;

  ZHTTPURLLoader* request() const { return m_request.get(); }
  ZString* messageID() const { return m_messageID.get(); }
  bool marked() const { return m_marked; }
  HVNotificatorWindowBridge* windowBridge() const { return m_windowBridge.get(); }

 private:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  void send(const char* endpoint, const Fields& fields,
            void (HVNotificator::*completion)(ZHTTPURLLoader*, ZResult, ZHTTPResponse*,
                                              ZMutableData*));
  // Logs the result, the status and the body; the body's text when all is
  // well, else empty.
  std::string readResponse(ZResult result, ZHTTPResponse* response, ZMutableData* body);
  void checkCompleted(ZHTTPURLLoader* loader, ZResult result, ZHTTPResponse* response,
                      ZMutableData* body);
  void markCompleted(ZHTTPURLLoader* loader, ZResult result, ZHTTPResponse* response,
                     ZMutableData* body);
  void getMessage(const std::string& arguments);

  ZSmartPtr<ZHTTPURLLoader> m_request;
  ZSmartPtr<ZString> m_messageID;
  bool m_marked = false;
  ZSmartPtr<HVNotificatorWindowBridge> m_windowBridge;
  std::string m_siteURL = kSiteURL;
  Identity m_identity;
  URLOpener m_openURL;
};
