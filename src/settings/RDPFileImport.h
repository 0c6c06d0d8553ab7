// Reads an .rdp connection file into a new RDP settings record. Two forms
// are accepted: the text form ("name:type:value" per line, UTF-16 with a
// byte-order mark or UTF-8) and an XML property list of the same settings.
// Recognised settings are mapped to "rdp." keys; everything else is logged
// and skipped. The files come from mail and the web, so every step treats
// them as hostile: files over kMaxFileSize and overlong lines are refused
// with a log line, and nothing in a file can make the import fail except a
// missing address or one that is no plausible host (the rule links are held
// to). Lines may end in CR LF, LF or a lone CR.
//
// Threading: any thread; the operations keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZDictionary;
class ZKeychain;
class ZMutableDictionary;
class ZNumber;
class ZString;
class RFBServerSettings;

class RDPFileImport {
 public:
  static constexpr size_t kMaxFileSize = 1024 * 1024;
  // Longer lines are skipped; no setting needs more.
  static constexpr uint64_t kMaxLineLength = 32 * 1024;

  // A new record named name, bound to keychain: kZResultOK with the record
  // in out, kZResultFail when no form yields an address (out untouched),
  // kZResultInvalidArguments for null data.
  static ZResult importData(ZString* name, const ZData* data,
                            ZSmartPtr<RFBServerSettings>& out, ZKeychain* keychain);
  // The record from one settings dictionary (names as in the file).
  static ZResult importDictionary(ZString* name, const ZDictionary* settings,
                                  ZSmartPtr<RFBServerSettings>& out, bool fromPropertyList,
                                  ZKeychain* keychain);
  // The text form as a dictionary of lower-cased names to texts (type "s")
  // and 32-bit numbers (type "i"); unreadable lines are dropped.
  static void parseLines(ZSmartPtr<ZMutableDictionary>& out, const ZString* text);
  // Cuts at the first colon; port is replaced only by a decimal number.
  static void splitHostPort(const ZString* text, ZSmartPtr<ZString>& host,
                            ZSmartPtr<ZNumber>& port);
  // "user@domain" or "domain\user" split when no domain is given.
  static void splitUserDomain(ZSmartPtr<ZString>& domain, ZSmartPtr<ZString>& user);
};
