// Turns a connection URL into a settings record of the right protocol, or
// into an error for the caller to report. The URL's parts and its query and
// fragment parameters become one property dictionary; the scheme (or a
// "type" parameter) gives the protocol, a cloud host or a "machineuid"
// parameter makes a cloud record, and the record and its attachment then read
// the remaining parameters. URLs come from other programs and from links:
// every part is checked, unknown parameters are ignored, and a failure never
// leaves a half-filled record.
//
// Threading: any thread; no shared state.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZDictionary;
class ZError;
class ZKeychain;
class ZMutableDictionary;
class ZMutableString;
class ZURL;
class RFBServerSettings;

// Bits of the flags out-parameter.
enum : int32_t {
  // The URL asks for a file-transfer session rather than a remote screen.
  kHVSettingsFromURLFileTransfer = 4,
};

namespace HVSettingsFromURL {

// The record for the URL with its parameters applied, or null with error set.
void settingsFromURL(ZSmartPtr<RFBServerSettings>& out, const ZURL* url,
                     ZSmartPtr<ZError>& error, int32_t* flags, ZKeychain* keychain);
// The URL's parameters with "urlScheme", "urlHost", "urlUser", "urlPassword",
// "urlPort" and "urlPath" written over them.
void propertiesFromURL(ZSmartPtr<ZMutableDictionary>& out, const ZURL* url);
// The record for a property dictionary, its remaining parameters not applied.
void settingsFromProperties(ZSmartPtr<RFBServerSettings>& out, const ZDictionary* properties,
                            ZSmartPtr<ZError>& error, int32_t* flags, ZKeychain* keychain);
// settingsFromProperties, then the record's applyProperties.
void settingsFromPropertiesApplied(ZSmartPtr<RFBServerSettings>& out,
                                   const ZDictionary* properties, ZSmartPtr<ZError>& error,
                                   int32_t* flags, ZKeychain* keychain);
// A host name or IPv4 address (letters, digits, . - _ and international
// characters), or an IPv6 address in brackets (hex digits, ':' and '.', and a
// zone after '%'), at most 255 characters. Anything else, such as spaces,
// control characters, '/', '@' or escapes, is no host; nor is an empty text.
bool isPlausibleHost(const ZString* host);
// settingsFromURL; on failure the error's text is appended to errorText.
void settingsFromURLWithErrorText(ZSmartPtr<RFBServerSettings>& out, const ZURL* url,
                                  ZMutableString* errorText, ZKeychain* keychain);

}  // namespace HVSettingsFromURL
