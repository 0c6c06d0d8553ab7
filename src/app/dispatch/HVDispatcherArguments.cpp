// The dispatcher's part that takes connection URLs and command-line words.
#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVLoggableText.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "Dispatcher";

void parameter(ZSmartPtr<ZString>& out, const ZDictionary* parameters, const char* key) {
  out = nullptr;
  if (parameters) parameters->stringForKey(out, hvKey(key));
}

bool lowercaseEquals(const ZString* text, const char* literal) {
  if (!text) return false;
  ZSmartPtr<ZString> lower;
  text->lowercaseString(lower);
  return hvIsText(lower, literal);
}

// The cloud service's address for a console launch: https, the URL's host,
// port and path, nothing else.
void consoleServiceAddress(ZSmartPtr<ZString>& out, const ZURL* url) {
  ZSmartPtr<ZString> scheme, host, path;
  ZSmartPtr<ZNumber> port, schemePort;
  url->scheme(scheme);
  url->host(host);
  url->path(path);
  url->port(port);
  // A port the parser filled in from the URL's own scheme was never
  // written: it is no port of the service.
  ZURL::defaultPortForScheme(schemePort, scheme);
  if (port && schemePort && port->isEqual(schemePort)) port = nullptr;
  ZSmartPtr<ZURL> service;
  ZURL::URLWithComponents(service, hvKey("https"), host, port, path, nullptr, nullptr, nullptr);
  service->absoluteString(out);
}

}  // namespace

bool HVDispatcher::processURL(ZString* urlText) {
  ZAssertMainThread();
  ZSmartPtr<ZString> shown;
  hvLoggableURL(shown, urlText);
  logMessage(kTag, this, 3, "processing URL: [%N].", shown.get());
  if (!urlText) return false;
  ZSmartPtr<ZString> text;
  urlText->stringByReplacingOccurrencesOfString(text, hvKey("_rfb._tcp."), hvKey(""));
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  if (!url) {
    ZSmartPtr<ZString> title, message;
    localizedString(title, "URL error", "[Common] Invalid URL alert - title");
    localizedString(message, "Parse error", "[Common] Invalid URL alert - error text");
    showAlert(title, message, kAlertStyle);
    return false;
  }
  ZSmartPtr<ZDictionary> parameters;
  url->parameters(parameters);
  ZSmartPtr<ZString> value, host;
  parameter(value, parameters, "fullscreen");
  const bool fullScreen = lowercaseEquals(value, "yes");

  url->host(host);
  if (!lowercaseEquals(host, "stored")) {
    ZSmartPtr<ZString> token;
    parameter(token, parameters, "token");
    if (token) {
      ZSmartPtr<ZString> mode, multiview, address;
      parameter(mode, parameters, "mode");
      parameter(multiview, parameters, "multiview");
      if (hvIsText(multiview, "1")) mode = hvKey("multiview");
      consoleServiceAddress(address, url);
      if (m_consoleLauncher)
        m_consoleLauncher->startQRVConnection(address, token, mode);
      else
        zLog(kTag, this, 1, "no console launcher, the console launch cannot start.");
      return true;
    }
    zLog(kTag, this, 3, "generate settings and connect");
    ZSmartPtr<RFBServerSettings> settings;
    ZSmartPtr<ZError> error;
    int32_t flags = 0;
    // No keychain: a record from a URL is never saved, nor are its secrets.
    HVSettingsFromURL::settingsFromURL(settings, url, error, &flags, nullptr);
    if (settings) {
      ZSmartPtr<ZNumber> yes, fullScreenValue;
      ZNumber::trueNumber(yes);
      ZNumber::numberWithBool(fullScreenValue, fullScreen);
      ignoreResult(settings->setObjectForKey(yes, hvKey("settings.doNotSaveSettings")),
                   "a model or dictionary only refuses a null key");
      ignoreResult(settings->setObjectForKey(fullScreenValue,
                                             hvKey("kRFBServerSettingsKeyViewerStartFullscreen")),
                   "a model or dictionary only refuses a null key");
      if (flags & kHVSettingsFromURLFileTransfer)
        startFileTransferConnection(settings);
      else
        connectToServer(settings, false, false, false);
      return true;
    }
    logMessage(kTag, this, 1, "settings generation error %N for URL %N.", error.get(), shown.get());
    ZSmartPtr<ZString> errorText;
    if (error) error->humanReadableText(errorText);
    if (errorText && errorText->length() > 0) {
      ZSmartPtr<ZString> title;
      localizedString(title, "URL error", "Invalid URL - title");
      showAlert(title, errorText, kAlertStyle);
      return false;
    }
  }
  ZSmartPtr<ZString> title, format, message;
  localizedString(title, "URL error", "Invalid URL - title");
  localizedString(format, "URL %N cannot be opened.", "[Common] Alert - text");
  ZString::stringWithFormat(message, format, shown.get());
  showAlert(title, message, kAlertStyle);
  return false;
}

bool HVDispatcher::processArguments(ZArray* arguments) {
  ZAssertMainThread();
  if (!arguments) return false;
  ZSmartPtr<ZArray> shown;
  hvLoggableArguments(shown, arguments);
  logMessage(kTag, this, 3, "processing args: %N.", shown.get());
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZMutableArray> urls;
  ZMutableArray::create(urls);
  bool started = false;
  for (uint64_t i = 0; i < arguments->count(); ++i) {
    auto* argument = zCast<ZString>(arguments->objectAtIndexUnretained(i));
    if (!argument) continue;
    ZSmartPtr<ZString> trimmed, lower;
    argument->stringByTrimmingWhitespace(trimmed);
    trimmed->lowercaseString(lower);
    if (lower->hasPrefix(hvKey("-"))) continue;
    if (files && files->fileExists(argument, true, nullptr)) {
      if (openRecordingFile(argument)) started = true;
      continue;
    }
    ZSmartPtr<ZURL> url;
    ZURL::URLWithString(url, argument);
    if (url) urls->addObject(argument);
  }
  for (uint64_t i = 0; i < urls->count(); ++i)
    if (processURL(zCast<ZString>(urls->objectAtIndexUnretained(i)))) started = true;
  return started;
}

void HVDispatcher::handleURLArguments(ZArray* arguments) {
  ZAssertMainThread();
  if (arguments) m_nothingLaunched = !processArguments(arguments);
}

bool HVDispatcher::openRecordingFile(ZString* path) {
  ZAssertMainThread();
  if (!path) return false;
  ZSmartPtr<ZString> extension;
  path->pathExtension(extension);
  if (!hvIsText(extension, "hvrec") && !hvIsText(extension, "wrec")) return false;
  startRecordingPlayer(path);
  return true;
}

void HVDispatcher::processDelayedArguments() {
  ZAssertMainThread();
  if (m_delayedArgumentsProcessed) return;
  m_delayedArgumentsProcessed = true;
  zLog(kTag, this, 3, "processing delayed command line arguments.");
  while (m_delayedArguments->count() > 0) {
    ZSmartPtr<ZObject> first;
    m_delayedArguments->firstObject(first);
    m_delayedArguments->removeFirstObject();
    processArguments(zCast<ZArray>(first.get()));
  }
}

void HVDispatcher::showAlert(ZString* title, ZString* text, int32_t style) {
  ZAssertMainThread();
  if (!m_alertPresenter) {
    logMessage(kTag, this, 1, "alert without a presenter: %N: %N", title, text);
    return;
  }
  ZSmartPtr<ZString> ok;
  localizedString(ok, "OK", "");
  ZSmartPtr<ZArray> buttons;
  ZArray::arrayWithObject(buttons, ok);
  m_alertPresenter->runAlert(title, text, buttons, style);
}
