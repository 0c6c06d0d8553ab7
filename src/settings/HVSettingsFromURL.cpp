#include "settings/HVSettingsFromURL.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVRedaction.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"

namespace {

const char kTag[] = "HVSettingsFromURL";

// The parameters the import itself reads; the record reads the rest.
const char* const kImportKeys[] = {"urlScheme", "urlHost", "urlUser",    "urlPassword", "urlPort",
                                   "urlPath",   "host",    "type",       "machineuid",  "token"};

// Enough to tell a mistyped link from a working one.
constexpr uint64_t kMaxUnknownLogLines = 64;

const char* const kProductSchemes[] = {"halvane", "zidazezaviredo", "vorovozizirera",
                                       "zezodaduvudero2"};

struct Protocol {
  const char* word;
  const char* connectionType;
  bool fileTransfer;
};
const Protocol kProtocols[] = {
    {"vnc", "connectionTypeVNC", false},   {"rdp", "connectionTypeRDP", false},
    {"hvp", "connectionTypeHVP", false},   {"tevo", "connectionTypeHVP", false},
    {"hvp_ft", "connectionTypeHVP", true}, {"ft", "connectionTypeHVP", true},
};

void fail(ZSmartPtr<ZError>& error, ZString* message) {
  logMessage(kTag, nullptr, 1, "cannot make settings from the URL: %s",
             message ? message->UTF8String() : "");
  ZError::errorWithHumanReadableText(error, message);
}

void failWith(ZSmartPtr<ZError>& error, const char* message) { fail(error, hvKey(message)); }

bool isEmpty(const ZString* s) { return !s || s->length() == 0; }

bool isHostNameCharacter(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_' || c > 0x7F;
}

}  // namespace

bool HVSettingsFromURL::isPlausibleHost(const ZString* host) {
  uint64_t length = host ? host->length() : 0;
  if (length == 0 || length > 255) return false;
  if (host->characterAtIndex(0) == '[') {
    if (length < 3 || host->characterAtIndex(length - 1) != ']') return false;
    bool zone = false;
    for (uint64_t i = 1; i + 1 < length; ++i) {
      char16_t c = host->characterAtIndex(i);
      if (c == '%' && !zone) {
        zone = true;
        continue;
      }
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!(zone ? isHostNameCharacter(c) : (hex || c == ':' || c == '.'))) return false;
    }
    return true;
  }
  for (uint64_t i = 0; i < length; ++i)
    if (!isHostNameCharacter(host->characterAtIndex(i))) return false;
  return true;
}

namespace {

// An IPv6 address without its brackets; other hosts as they are.
void bareHost(ZSmartPtr<ZString>& out, const ZString* host) {
  uint64_t length = host->length();
  if (length >= 2 && host->characterAtIndex(0) == '[')
    host->substringWithRange(out, 1, length - 2);
  else
    out = const_cast<ZString*>(host);
}

// The text without every occurrence of the suffix, when it ends with it.
bool stripSuffix(ZSmartPtr<ZString>& out, const ZString* text, const char* which) {
  ZSmartPtr<ZString> suffix;
  if (which[0] == 'c')
    hvCloudHostSuffix(suffix);
  else
    hvMakerHostSuffix(suffix);
  if (isEmpty(suffix) || !text->hasSuffix(suffix)) return false;
  ZSmartPtr<ZString> empty;
  ZString::stringWithLiteral(empty, "");
  text->stringByReplacingOccurrencesOfString(out, suffix, empty);
  return true;
}

void putPart(ZMutableDictionary* properties, ZObject* value, const char* key) {
  if (value) properties->setObjectForKey(value, hvKey(key));
}

}  // namespace

void HVSettingsFromURL::propertiesFromURL(ZSmartPtr<ZMutableDictionary>& out, const ZURL* url) {
  ZMutableDictionary::createEmpty(out);
  if (!url) return;
  ZSmartPtr<ZDictionary> parameters;
  url->parameters(parameters);
  if (parameters) out->addEntriesFromDictionary(parameters);
  ZSmartPtr<ZString> text;
  url->scheme(text);
  putPart(out, text, "urlScheme");
  url->host(text);
  putPart(out, text, "urlHost");
  url->user(text);
  putPart(out, text, "urlUser");
  url->password(text);
  putPart(out, text, "urlPassword");
  ZSmartPtr<ZNumber> port;
  url->port(port);
  putPart(out, port, "urlPort");
  url->path(text);
  putPart(out, text, "urlPath");
}

void HVSettingsFromURL::settingsFromProperties(ZSmartPtr<RFBServerSettings>& out,
                                               const ZDictionary* properties,
                                               ZSmartPtr<ZError>& error, int32_t* flags,
                                               ZKeychain* keychain) {
  out = nullptr;
  if (flags) *flags = 0;
  // An access code is a password whose name the generic rule cannot tell;
  // the URL's user name is withheld like its password.
  ZSmartPtr<ZMutableArray> secrets;
  ZMutableArray::create(secrets);
  secrets->addObject(hvKey("accessCode"));
  secrets->addObject(hvKey("urlUser"));
  ZSmartPtr<ZMutableDictionary> shown;
  hvRedactedCopy(shown, properties, secrets);
  logMessage(kTag, nullptr, 3, "generating settings with properties: %N", shown.get());
  if (!properties) {
    failWith(error, "Host is not set");
    return;
  }

  ZSmartPtr<ZString> host;
  properties->stringForKey(host, hvKey("urlHost"));
  // "halvane:///?host=h" has an empty host of its own.
  if (isEmpty(host)) properties->stringForKey(host, hvKey("host"));
  if (!host) {
    failWith(error, "Host is not set");
    return;
  }
  if (!isPlausibleHost(host)) {
    failWith(error, "Host is not valid");
    return;
  }
  bareHost(host, ZSmartPtr<ZString>(host));

  ZSmartPtr<ZString> machineID, serviceURL;
  bool cloud = false;
  if (stripSuffix(machineID, host, "cloud") || stripSuffix(machineID, host, "maker")) {
    if (isEmpty(machineID)) {
      failWith(error, "Invalid Computer ID");
      return;
    }
    cloud = true;
  } else {
    properties->stringForKey(machineID, hvKey("machineuid"));
    if (!isEmpty(machineID)) {
      // It becomes the first label of the computer's cloud host name.
      if (!isPlausibleHost(machineID) || machineID->characterAtIndex(0) == '[') {
        failWith(error, "Invalid Computer ID");
        return;
      }
      cloud = true;
      ZSmartPtr<ZString> urlHost, path;
      ZSmartPtr<ZNumber> port;
      properties->stringForKey(urlHost, hvKey("urlHost"));
      properties->numberForKey(port, hvKey("urlPort"));
      properties->stringForKey(path, hvKey("urlPath"));
      ZSmartPtr<ZURL> url;
      ZURL::URLWithComponents(url, hvKey("https"), urlHost, port, path, nullptr, nullptr,
                              nullptr);
      if (url) url->absoluteString(serviceURL);
    }
  }

  ZSmartPtr<ZString> scheme, word;
  properties->stringForKey(scheme, hvKey("urlScheme"));
  if (scheme) {
    bool product = false;
    for (const char* name : kProductSchemes) product = product || hvIsText(scheme, name);
    if (product)
      properties->stringForKey(word, hvKey("type"));
    else if (hvIsText(scheme, "vanto"))
      word = hvKey("rdp");
    else
      word = scheme;
  } else {
    properties->stringForKey(word, hvKey("type"));
  }
  if (!word) {
    failWith(error, "URL must contain 'type' parameter");
    return;
  }
  const Protocol* protocol = nullptr;
  for (const Protocol& p : kProtocols)
    if (!protocol && hvIsText(word, p.word)) protocol = &p;
  if (!protocol) {
    ZSmartPtr<ZString> format, message;
    localizedString(format, "Unknown connection type '%N'", "URL error");
    ZString::stringWithFormat(message, format, word.get());
    fail(error, message);
    return;
  }

  ZSmartPtr<ZString> type = hvKey(protocol->connectionType);
  if (cloud) {
    RFBServerSettings::createCloudRecord(out, type, machineID, machineID, keychain);
    if (serviceURL) out->setCloudGSURL(serviceURL);
  } else {
    RFBServerSettings::createForConnectionType(out, type, host, host, keychain);
  }
  ZSmartPtr<ZString> token;
  properties->stringForKey(token, hvKey("token"));
  if (token) out->setCloudConnectToken(token);
  if (flags && protocol->fileTransfer) *flags |= kHVSettingsFromURLFileTransfer;
}

void HVSettingsFromURL::settingsFromPropertiesApplied(ZSmartPtr<RFBServerSettings>& out,
                                                      const ZDictionary* properties,
                                                      ZSmartPtr<ZError>& error, int32_t* flags,
                                                      ZKeychain* keychain) {
  settingsFromProperties(out, properties, error, flags, keychain);
  if (!out) return;
  out->applyProperties(properties);
  // Parameters nobody reads are ignored; the names (never the values) are
  // logged so a mistyped link can be told from a working one.
  ZSmartPtr<ZMutableArray> known;
  ZMutableArray::create(known);
  for (const char* key : kImportKeys) known->addObject(hvKey(key));
  out->addPropertyKeys(known);
  // A link is anyone's: at most so many lines, each one line.
  ZSmartPtr<ZMutableArray> keys;
  properties->allKeys(keys);
  uint64_t unknown = 0;
  for (uint64_t i = 0; i < keys->count(); ++i) {
    auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i));
    if (!key || known->containsObject(key) || ++unknown > kMaxUnknownLogLines) continue;
    std::string name = key->stdString();
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    logMessage(kTag, nullptr, 2, "ignoring unknown URL parameter \"%s\"", name.c_str());
  }
  if (unknown > kMaxUnknownLogLines)
    logMessage(kTag, nullptr, 2, "%llu more unknown URL parameters not shown",
               static_cast<unsigned long long>(unknown - kMaxUnknownLogLines));
}

void HVSettingsFromURL::settingsFromURL(ZSmartPtr<RFBServerSettings>& out, const ZURL* url,
                                        ZSmartPtr<ZError>& error, int32_t* flags,
                                        ZKeychain* keychain) {
  ZSmartPtr<ZMutableDictionary> properties;
  propertiesFromURL(properties, url);
  settingsFromPropertiesApplied(out, properties, error, flags, keychain);
}

void HVSettingsFromURL::settingsFromURLWithErrorText(ZSmartPtr<RFBServerSettings>& out,
                                                     const ZURL* url, ZMutableString* errorText,
                                                     ZKeychain* keychain) {
  ZSmartPtr<ZError> error;
  int32_t flags = 0;
  settingsFromURL(out, url, error, &flags, keychain);
  if (out || !error || !errorText) return;
  ZSmartPtr<ZString> text;
  error->humanReadableText(text);
  errorText->appendString(text);
}
