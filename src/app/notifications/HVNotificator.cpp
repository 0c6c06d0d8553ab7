/*
 * Runs one message exchange with the web site as a chain of main-thread steps: check posts the
 * identity, checkCompleted parses the answer, getMessage opens the window, and mark posts the
 * outcome. m_request is both the loader in use and the gate, since check refuses to run while it
 * is set. It stays set after a check's answer and is cleared in markCompleted, which also releases
 * the window and resets m_marked. Both posts go through send, and both answers through
 * readResponse.
 */
#include "app/notifications/HVNotificator.h"

#include <ctime>

#include "app/notifications/HVNotificatorWindowController.h"
#include "app/platform/HVColor.h"
#include "app/ports/HVPlatformHelper.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocale.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZDeviceInfo.h"
#include "foundation/services/ZUserDefaults.h"
#include "http/ZHTTPRequest.h"
#include "http/ZHTTPResponse.h"
#include "http/ZHTTPURLLoader.h"

#ifndef WZ_APPLICATION_VERSION
// Sent as the "ver" field when the build defines no version.
#define WZ_APPLICATION_VERSION "0"
#endif
#ifndef WZ_BUILD_NUMBER
#define WZ_BUILD_NUMBER "0"
#endif

Z_CLASS_NAME_DEF(HVNotificator);
Z_CLASS_NAME_DEF(HVNotificatorWindowBridge);

namespace {

constexpr char kTag[] = "Notificator";
constexpr double kTimeout = 60;

// Registered during static initialisation, so instance() can get the shared object from
// ZClassFactory without calling the constructor itself.
const ZClassRegistration gRegistration(HVNotificator::kClassName, &HVNotificator::createInstance);

// Goes through c_str(), so text with an embedded zero byte is cut there.
ZSmartPtr<ZString> string(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text.c_str());
  return out;
}

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

}  // namespace

// The controller holds the notifier, which holds this bridge: a reference cycle for as long as the
// message is open. It ends when markCompleted drops the bridge.
HVNotificatorWindowBridge::HVNotificatorWindowBridge(HVNotificator* notificator,
                                                     ZMutableDictionary* params)
    : m_controller(new HVNotificatorWindowController(notificator, params)) {}

// Clears the controller before releasing it, because a call further up the stack may still hold
// it. It then lives on with no window, page load or notifier.
HVNotificatorWindowBridge::~HVNotificatorWindowBridge() {
  if (m_controller) m_controller->clear();
  m_controller = nullptr;
}

ZObject* HVNotificator::createInstance() {
  ZAssertMainThread();
  return new HVNotificator;
}

void HVNotificator::instance(ZSmartPtr<HVNotificator>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}

HVNotificator::HVNotificator() {
  ZSmartPtr<ZDeviceInfo> device;
  ZDeviceInfo::shared(device);
  ZSmartPtr<ZString> uuid, language;
  if (device) device->hardwareUID(uuid);
  ZLocale::currentPreferredLanguage(language);
  // The order must match the fields of Identity: cid, appid, ver, build, lang. Without a device
  // object the cid is empty, and it is still sent.
  m_identity = {utf8(uuid), ZUserDefaults::kApplicationID, WZ_APPLICATION_VERSION, WZ_BUILD_NUMBER,
                utf8(language)};
}

HVNotificator::~HVNotificator() {
  // The loader's completion selector targets this object, so a request still running is cancelled
  // first.
  if (m_request) m_request->cancel();
}

// An opener set through setURLOpener replaces the desktop's helper entirely; the helper is asked
// only when none is set.
void HVNotificator::openURL(const std::string& url) const {
  ZAssertMainThread();
  if (m_openURL) {
    m_openURL(url);
    return;
  }
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (helper) helper->openURL(string(url), false);
}

// Posts the fields as form parts to the site URL with the endpoint appended, so the endpoint
// starts with a slash and the site URL must not end with one. The completion is a member function
// called with the loader's result.
void HVNotificator::send(const char* endpoint, const Fields& fields,
                         void (HVNotificator::*completion)(ZHTTPURLLoader*, ZResult, ZHTTPResponse*,
                                                           ZMutableData*)) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, string(m_siteURL + endpoint));
  ZSmartPtr<ZMutableHTTPRequest> request;
  ZMutableHTTPRequest::create(request, url, nullptr, nullptr, nullptr, nullptr);
  ZSmartPtr<ZHTTPURLLoader> loader;
  if (request) {
    request->setMethod(string("POST"));
    for (const auto& [key, value] : fields) request->addFormPart(string(key), string(value));
    ZHTTPURLLoader::create(loader, request);
  }
  // The new loader takes the place of the held one. For a mark that is the check's loader, which
  // was kept after its answer.
  if (m_request) m_request->cancel();
  m_request = loader;
  if (!loader) {
    logMessage(kTag, this, 1, "no request for [%s].", endpoint);
    return;
  }
  // Subscribed before the start, so the completion cannot be missed.
  loader->onComplete.add(newSelector(this, completion));
  loader->start(kTimeout);
}

void HVNotificator::check() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "checking for new messages.");
  // True also when the earlier check has long been answered, since only markCompleted clears the
  // loader.
  if (m_request) {
    logMessage(kTag, this, 3, "already active.");
    return;
  }
  Fields fields = {{"cid", m_identity.cid},
                   {"appid", m_identity.appid},
                   {"ver", m_identity.ver},
                   {"build", m_identity.build}};
  if (!m_identity.lang.empty()) fields.push_back({"lang", m_identity.lang});
  send("/notifications-v1/check", fields, &HVNotificator::checkCompleted);
}

// Callers see one failure value, the empty string, whatever went wrong; the reason is only in the
// log. A missing response counts as status 0 and so fails the test for 200.
std::string HVNotificator::readResponse(ZResult result, ZHTTPResponse* response,
                                        ZMutableData* body) {
  if (result != kZResultOK) {
    logMessage(kTag, this, 3, "connection failed.");
    return {};
  }
  const int32_t status = response ? response->statusCode() : 0;
  logMessage(kTag, this, 3, "http status: %d.", status);
  if (status != 200) {
    logMessage(kTag, this, 3, "invalid server response: bad http status.");
    return {};
  }
  ZSmartPtr<ZString> text;
  ZString::stringWithData(text, body, kZStringEncodingUTF8);
  if (!text || text->length() == 0) {
    logMessage(kTag, this, 3, "invalid server response: bad response string.");
    return {};
  }
  logMessage(kTag, this, 3, "server response: %N.", text.get());
  return utf8(text);
}

void HVNotificator::checkCompleted(ZHTTPURLLoader*, ZResult result, ZHTTPResponse* response,
                                   ZMutableData* body) {
  logMessage(kTag, this, 3, "server response result: %s.", resultCodeText(result));
  // The request stays held: the next check waits for a mark.
  const std::string text = readResponse(result, response, body);
  if (text.empty()) return;
  // Splits at each "::" and keeps empty pieces. "OK::GET m17,480,320" gives "OK" and "GET
  // m17,480,320"; "OK GET m17" gives one piece and "OK::GET m17::x" three, and both are refused.
  // The first piece is not examined.
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t found = text.find("::", start);
    parts.push_back(text.substr(start, found == std::string::npos ? std::string::npos : found - start));
    if (found == std::string::npos) break;
    start = found + 2;
  }
  if (parts.size() != 2) {
    logMessage(kTag, this, 3, "invalid server response: bad response statements.");
    return;
  }
  const std::string& statement = parts[1];
  // The command is the first three characters and the arguments start after one separator, at
  // index 4: "GET m17,480,320" gives "GET" and "m17,480,320". A statement of four characters or
  // fewer has no arguments.
  const std::string command = statement.substr(0, 3);
  const std::string arguments = statement.size() >= 5 ? statement.substr(4) : std::string();
  if (command.empty()) {
    logMessage(kTag, this, 3, "invalid server response: bad command.");
    return;
  }
  if (command != "GET") return;
  logMessage(kTag, this, 3, "command: get message: %s.", arguments.c_str());
  getMessage(arguments);
}

// Expects exactly an id, a width and a height separated by commas. "m17,480" gives two pieces and
// is refused, as are empty arguments, which give one empty piece.
void HVNotificator::getMessage(const std::string& arguments) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t comma = arguments.find(',', start);
    parts.push_back(arguments.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3) {
    logMessage(kTag, this, 3, "invalid server response: bad args.");
    return;
  }
  m_messageID = string(parts[0]);
  // The sizes are passed on as they come; the window controller applies the limits.
  const int32_t width = string(parts[1])->intValue();
  const int32_t height = string(parts[2])->intValue();
  if (m_windowBridge) return;

  ZSmartPtr<ZMutableDictionary> query;
  ZMutableDictionary::dictionary(query);
  query->setObjectForKey(string(m_identity.cid), string("cid"));
  query->setObjectForKey(m_messageID, string("msgid"));
  // Seconds since the epoch, so URLs made in different seconds differ.
  query->setObjectForKey(string(std::to_string(static_cast<long long>(time(nullptr)))), string("t"));
  if (HVColor::isDarkTheme()) query->setObjectForKey(string("dark"), string("flavor"));
  ZSmartPtr<ZString> queryText, title;
  ZURL::queryStringFromDictionary(queryText, query);
  localizedString(title, "Notification", "[Desktop] Notificator - window title");
  // Wrapped as ZNumber because the controller reads both sizes back as that type.
  ZSmartPtr<ZNumber> preferredWidth, preferredHeight;
  ZNumber::numberWithInt(preferredWidth, width);
  ZNumber::numberWithInt(preferredHeight, height);
  ZSmartPtr<ZMutableDictionary> params;
  ZMutableDictionary::dictionary(params);
  params->setObjectForKey(title, string("title"));
  // The controller loads https pages only, so the site URL has to be an https one.
  params->setObjectForKey(string(m_siteURL + "/notifications-v1/get?" + utf8(queryText)),
                          string("contentURL"));
  params->setObjectForKey(preferredWidth, string("preferredWidth"));
  params->setObjectForKey(preferredHeight, string("preferredHeight"));
  // Stored before the window is built, so the bridge is already in place for whatever building it
  // sets off.
  m_windowBridge = new HVNotificatorWindowBridge(this, params);
  // Builds the window and starts the load; it shows once the page is in.
  m_windowBridge->controller()->window();
}

// Called by the window controller when the message ends. A null action is reported by leaving the
// "action" field out.
void HVNotificator::mark(const ZString* action) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "marking message: %s.", action ? action->UTF8String() : "(null)");
  if (!m_messageID) {
    logMessage(kTag, this, 1, "no messageID.");
    return;
  }
  if (m_marked) {
    logMessage(kTag, this, 3, "already marked.");
    return;
  }
  Fields fields = {{"cid", m_identity.cid}, {"msgid", utf8(m_messageID)}};
  if (action) fields.push_back({"action", utf8(action)});
  // Set before sending and reset in markCompleted, so a second report during the request is turned
  // away.
  m_marked = true;
  send("/notifications-v1/mark", fields, &HVNotificator::markCompleted);
}

void HVNotificator::markCompleted(ZHTTPURLLoader*, ZResult result, ZHTTPResponse* response,
                                  ZMutableData* body) {
  logMessage(kTag, this, 3, "server response result: %s.", resultCodeText(result));
  // The window may be what called mark: it goes once this call is over.
  ZSmartPtr<HVNotificatorWindowBridge> bridge = m_windowBridge;
  // This is the loader now reporting; the local reference keeps it alive until the function
  // returns.
  ZSmartPtr<ZHTTPURLLoader> request = m_request;
  m_windowBridge = nullptr;
  // Opens the gate for the next check.
  m_request = nullptr;
  m_marked = false;
  // Called for its logging only. A mark the site refused ends the exchange just like an accepted
  // one.
  readResponse(result, response, body);
}
