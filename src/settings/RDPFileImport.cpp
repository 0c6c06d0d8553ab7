/*
 * Turns the bytes of a connection file into an RDP settings record. importData tries the property
 * list first, then the text as UTF-16, then as UTF-8; each form that parses becomes a dictionary,
 * and the first one importDictionary accepts ends the search. importDictionary settles address and
 * port before it creates the record, then user and domain, and then hands the entries to
 * applySetting one at a time. ImportState carries what must outlive a single entry: the two halves
 * of the desktop size and the count of unknown names. The caller's out is assigned as the last
 * step, so a failed form leaves it as it was.
 */
#include "settings/RDPFileImport.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "settings/HVSettingsFromURL.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDPSettings.h"

namespace {

const char kTag[] = "RDPFileImport";

// Enough to tell a mistyped file from a working one without flooding the
// log from a file of a million unknown lines.
constexpr int kMaxUnknownLogLines = 64;
// Measured in the string's own length units; a longer unknown text is logged as its first 256.
constexpr uint64_t kMaxLoggedValue = 256;

bool isEmpty(const ZString* text) { return !text || text->length() == 0; }

// location and length must lie within text, because part is used at once without a check.
// parseLines derives both from colon positions it has already found inside the line.
void trimmed(ZSmartPtr<ZString>& out, const ZString* text, uint64_t location, uint64_t length) {
  ZSmartPtr<ZString> part;
  text->substringWithRange(part, location, length);
  part->stringByTrimmingWhitespace(out);
}

// The first ':' in [from, end) (end: the text's length when beyond it).
uint64_t findColon(const ZString* text, uint64_t from, uint64_t end = UINT64_MAX) {
  // A from at or past the limit skips the loop and gives ZNotFound, so a search that starts just
  // behind a closing colon needs no check by the caller.
  const uint64_t length = std::min<uint64_t>(end, text->length());
  for (uint64_t i = from; i < length; ++i)
    if (text->characterAtIndex(i) == u':') return i;
  return ZNotFound;
}

// A file's address is held to the rule a link's is. An empty host stays:
// the record's own check names it. The host is not logged: it may hold
// line breaks and control characters.
bool isImportableHost(const ZString* host) {
  if (isEmpty(host) || HVSettingsFromURL::isPlausibleHost(host)) return true;
  logMessage(kTag, nullptr, 1, "refusing the address: not a valid host");
  return false;
}

// A number value of the setting, or null when it has another type.
ZNumber* numberValue(ZObject* value) { return zCast<ZNumber>(value); }
ZString* textValue(ZObject* value) { return zCast<ZString>(value); }

// What one walk over the dictionary gathers. record is borrowed from importDictionary's smart
// pointer and must not outlive it. A width or height of 0 means that half was not given.
struct ImportState {
  RFBServerSettings* record;
  int32_t width = 0;
  int32_t height = 0;
  int unknown = 0;
};

// Counts before it checks the limit, so unknown goes on rising after the log has gone quiet and
// importDictionary can tell how many names were held back.
void logUnknown(ImportState& state, const ZString* name, ZObject* value) {
  if (++state.unknown > kMaxUnknownLogLines) return;
  ZSmartPtr<ZString> shown;
  // The name is judged before the value's type is looked at, so a secret stored as a number is
  // hidden just like one stored as text.
  if (ZURL::isSecretParameterName(name)) {
    shown = hvKey("<REDACTED>");
  } else if (auto* text = zCast<ZString>(value)) {
    if (text->length() > kMaxLoggedValue)
      text->substringToIndex(shown, kMaxLoggedValue);
    else
      shown = text;
  }
  // shown is set for texts and for redacted values; numbers are formatted on their own, and a
  // value of any other type is logged by name alone.
  if (shown)
    logMessage(kTag, nullptr, 3, "unknown parameter %s with value %s", name->UTF8String(),
               shown->UTF8String());
  else if (auto* number = zCast<ZNumber>(value))
    logMessage(kTag, nullptr, 3, "unknown parameter %s with value %d", name->UTF8String(),
               number->intValue());
  else
    logMessage(kTag, nullptr, 3, "unknown parameter %s fook", name->UTF8String());
}

// Applies one setting; answers false for a name the import does not know.
bool applySetting(ImportState& state, const ZString* name, ZObject* value) {
  RFBServerSettings* record = state.record;
  // The comparison respects case. parseLines lower-cases names, so the mixed-case literals below
  // can match in a property list only, while the lower-case ones match in both forms.
  auto is = [name](const char* literal) { return hvIsText(name, literal); };
  // The comparison with whenNonZero doubles as a negation for the "disable ..." names: "disable
  // wallpaper" with 1 gives (true == false), so rdp.enableWallpaper becomes false, and 0 gives
  // true. A value that is no number leaves the record's setting alone.
  auto flag = [&](const char* key, bool whenNonZero) {
    if (auto* number = numberValue(value))
      ignoreResult(record->setBoolForKey((number->intValue() != 0) == whenNonZero, key),
                   "a model or dictionary only refuses a null key");
  };
  auto text = [&](const char* key) {
    if (auto* t = textValue(value))
      ignoreResult(record->setObjectForKey(t, key),
                   "a model or dictionary only refuses a null key");
  };
  // A number without an entry in the map stores nothing: audiomode 3 leaves rdp.redirectSound as
  // the record had it.
  auto choice = [&](const char* key, std::initializer_list<std::pair<int32_t, const char*>> map) {
    auto* number = numberValue(value);
    if (!number) return;
    for (const auto& [n, choice] : map)
      if (number->intValue() == n)
        ignoreResult(record->setObjectForKey(hvKey(choice), key),
                     "a model or dictionary only refuses a null key");
  };

  // Read before the loop; a user name has no place in the log either.
  for (const char* early : {"full address", "server port", "ConnectionString", "Domain", "domain",
                            "UserName", "username"})
    if (is(early)) return true;
  // Reaching a branch is what makes a name known. The answer stays true when the value has the
  // wrong type or, as for redirectdrives and audioqualitymode, when nothing is stored, so such
  // names do not show up in the log as unknown.
  if (is("redirectprinters") || is("PrinterRedirection")) {
    flag("rdp.redirectPrinters", true);
  } else if (is("redirectdrives") || is("audioqualitymode")) {
  } else if (is("DriveRedirectionMode")) {
    choice("rdp.redirectFilesMode", {{1, "rdp.redirectDisksMode.allDisks"},
                                     {2, "rdp.redirectDisksMode.home"},
                                     {3, "rdp.redirectDisksMode.documents"}});
  } else if (is("DesktopSize")) {
    // Here the size is a nested dictionary, so both halves are at hand and can be applied at once.
    // With one of them absent the record's size stays.
    if (auto* size = zCast<ZDictionary>(value)) {
      ZSmartPtr<ZNumber> w, h;
      size->numberForKey(w, hvKey("DesktopWidth"));
      size->numberForKey(h, hvKey("DesktopHeight"));
      if (w && h) RDPSettings::setDesktopSize(w->intValue(), h->intValue(), record);
    }
  } else if (is("desktopwidth")) {
    // Only noted here, because width and height are separate settings that may come in either
    // order; importDictionary applies them after its loop.
    if (auto* number = numberValue(value)) state.width = number->intValue();
  } else if (is("desktopheight")) {
    if (auto* number = numberValue(value)) state.height = number->intValue();
  } else if (is("compression")) {
    // Stored as the integer 0 or 1, not as a boolean; any other non-zero number, such as 7,
    // becomes 1.
    if (auto* number = numberValue(value))
      ignoreResult(record->setIntForKey(number->intValue() != 0 ? 1 : 0, hvKey("rdp.compression")),
                   "a model or dictionary only refuses a null key");
  } else if (is("session bpp")) {
    // Taken as the depth itself, so 24 is stored as 24, unlike the coded ColorDepth below.
    if (auto* number = numberValue(value))
      ignoreResult(record->setIntForKey(number->intValue(), hvKey("rdp.colorDepth")),
                   "a model or dictionary only refuses a null key");
  } else if (is("ColorDepth")) {
    // A code, not a number of bits: 1 stands for 16, and every other number gives 32.
    if (auto* number = numberValue(value))
      ignoreResult(record->setIntForKey(number->intValue() == 1 ? 16 : 32, hvKey("rdp.colorDepth")),
                   "a model or dictionary only refuses a null key");
  } else if (is("audiomode") || is("AudioRedirectionMode")) {
    choice("rdp.redirectSound", {{0, "rdp.redirectSoundQualityDynamic"},
                                 {1, "rdp.redirectSoundPlayOnComputer"},
                                 {2, "rdp.redirectSoundNone"}});
  } else if (is("audiocapturemode")) {
    flag("rdp.redirectSoundRecording", true);
  } else if (is("disable wallpaper")) {
    flag("rdp.enableWallpaper", false);
  } else if (is("Wallpaper")) {
    flag("rdp.enableWallpaper", true);
  } else if (is("allow font smoothing") || is("FontSmoothing")) {
    flag("rdp.enableFontSmoothing", true);
  } else if (is("allow desktop composition")) {
    flag("rdp.enableDesktopComposition", true);
  } else if (is("disable full window drag")) {
    flag("rdp.enableFullWindowDrag", false);
  } else if (is("FullWindowDrag")) {
    flag("rdp.enableFullWindowDrag", true);
  } else if (is("disable menu anims")) {
    flag("rdp.enableMenuAnimations", false);
  } else if (is("MenuAnimations")) {
    flag("rdp.enableMenuAnimations", true);
  } else if (is("disable themes")) {
    flag("rdp.enableTheming", false);
  } else if (is("Themes")) {
    flag("rdp.enableTheming", true);
  } else if (is("disable cursor setting")) {
    flag("rdp.enableCursorSettings", false);
  } else if (is("connect to console")) {
    flag("rdp.consoleSession", true);
  } else if (is("alternate shell")) {
    text("rdp.alternateShell");
  } else if (is("shell working directory")) {
    text("rdp.shellWorkingDirectory");
  } else if (is("remoteapplicationmode") || is("RemoteApplication")) {
    flag("rdp.remoteAppMode", true);
  } else if (is("remoteapplicationprogram") || is("ApplicationPath")) {
    text("rdp.remoteAppProgram");
  } else if (is("remoteapplicationcmdline")) {
    text("rdp.remoteAppCmdLine");
  } else if (is("gatewayhostname")) {
    if (auto* t = textValue(value)) {
      ZSmartPtr<ZString> host;
      ZSmartPtr<ZNumber> port;
      // "gw.example:444" gives the host "gw.example" and the port 444. Without a colon, or with
      // something other than a number behind it, port stays null and rdp.tsgPort is not touched.
      RDPFileImport::splitHostPort(t, host, port);
      ignoreResult(record->setObjectForKey(host, "rdp.tsgHost"),
                   "a model or dictionary only refuses a null key");
      if (port)
        ignoreResult(record->setObjectForKey(port, "rdp.tsgPort"),
                     "a model or dictionary only refuses a null key");
      // Naming a gateway is enough to switch it on; no further setting of the file is consulted.
      ignoreResult(record->setBoolForKey(true, "rdp.tsgEnabled"),
                   "a model or dictionary only refuses a null key");
    }
  } else {
    return false;
  }
  return true;
}

// Decodes UTF-16 (byte-order mark honoured) or UTF-8 and parses the lines;
// null when the bytes do not decode or hold no setting.
void settingsFromText(ZSmartPtr<ZMutableDictionary>& out, const ZData* data, bool utf16) {
  out = nullptr;
  const uint8_t* bytes = data->bytes();
  uint64_t length = data->length();
  ZSmartPtr<ZString> text;
  if (utf16) {
    const bool bom = length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                                     (bytes[0] == 0xFE && bytes[1] == 0xFF));
    // An odd byte count without a mark is taken as "not UTF-16" and left to the UTF-8 attempt.
    // With a mark the encoding is certain, so only the half unit at the end is given up.
    if (length % 2 != 0) {
      if (!bom) return;
      logMessage(kTag, nullptr, 2, "dropping the truncated last UTF-16 unit");
      --length;
    }
    // The mark is still part of the bytes here, since it is what tells the two byte orders apart.
    ZString::stringWithBytes(text, bytes, static_cast<size_t>(length), kZStringEncodingUnicode);
  } else {
    // The mark is cut off before decoding so that it cannot become part of the first setting's
    // name, which would then match nothing.
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      bytes += 3;
      length -= 3;
    }
    ZString::stringWithBytes(text, bytes, static_cast<size_t>(length), kZStringEncodingUTF8);
  }
  if (!text) return;
  ZSmartPtr<ZMutableDictionary> settings;
  RDPFileImport::parseLines(settings, text);
  // An empty result counts as "wrong encoding". Plain ASCII of even length may well decode as
  // UTF-16, but a UTF-16 colon needs a zero byte, which such text lacks; no line parses, out stays
  // null and importData moves on to UTF-8.
  if (settings->count() > 0) out = settings;
}

}  // namespace

ZResult RDPFileImport::importData(ZString* name, const ZData* data,
                                  ZSmartPtr<RFBServerSettings>& out, ZKeychain* keychain) {
  if (!data) return kZResultInvalidArguments;
  // Checked before any parser sees the bytes. The limit itself is allowed: 1048576 bytes are read,
  // one more is refused.
  if (data->length() > kMaxFileSize) {
    logMessage(kTag, nullptr, 1, "refusing a file of %llu bytes (more than %llu)",
               static_cast<unsigned long long>(data->length()),
               static_cast<unsigned long long>(kMaxFileSize));
    return kZResultFail;
  }
  ZResult result = kZResultFail;
  ZSmartPtr<ZObject> parsed;
  ZPropertyList::objectFromXMLData(parsed, data);
  // A parsed value that is no dictionary, such as an array, goes on to the text attempts, and so
  // does a dictionary without a usable address.
  if (auto* settings = zCast<ZDictionary>(parsed)) {
    result = importDictionary(name, settings, out, true, keychain);
    if (result.succeeded()) return result;
  }
  for (bool utf16 : {true, false}) {
    ZSmartPtr<ZMutableDictionary> settings;
    settingsFromText(settings, data, utf16);
    if (!settings) continue;
    result = importDictionary(name, settings, out, false, keychain);
    if (result.succeeded()) return result;
  }
  if (result.failed()) logMessage(kTag, nullptr, 2, "no address in the file");
  return result;
}

ZResult RDPFileImport::importDictionary(ZString* name, const ZDictionary* settings,
                                        ZSmartPtr<RFBServerSettings>& out, bool fromPropertyList,
                                        ZKeychain* keychain) {
  if (!settings) return kZResultFail;
  ZSmartPtr<RFBServerSettings> record;
  ZSmartPtr<ZString> address;
  // "full address" takes precedence; ConnectionString is looked at only when it is absent, not
  // when its host is refused.
  settings->stringForKey(address, hvKey("full address"));
  if (address) {
    ZSmartPtr<ZString> host;
    ZSmartPtr<ZNumber> port;
    splitHostPort(address, host, port);
    if (!isImportableHost(host)) return kZResultFail;
    // A port inside the address wins over the separate setting: "host:3392" with server port 3391
    // connects to 3392. With neither, 3389 is used.
    if (!port) settings->numberForKey(port, hvKey("server port"));
    RFBServerSettings::createForConnectionType(record, hvKey("connectionTypeRDP"), name, host,
                                               keychain);
    // The number may be wider than 32 bits, so it goes through hvPortValue and not intValue(): cut
    // to 32 bits, 4294970685 would turn into the valid port 3389.
    record->setPort(port ? hvPortValue(port) : 3389);
  } else {
    settings->stringForKey(address, hvKey("ConnectionString"));
    if (!address) return kZResultFail;
    const uint64_t colon = findColon(address, 0);
    if (colon == ZNotFound) {
      if (!isImportableHost(address)) return kZResultFail;
      // No port is set on this path, so the record keeps the one it was created with.
      RFBServerSettings::createForConnectionType(record, hvKey("connectionTypeRDP"), name,
                                                 address, keychain);
    } else {
      ZSmartPtr<ZString> host, port;
      address->substringToIndex(host, colon);
      address->substringFromIndex(port, colon + 1);
      // Stricter than "full address": once there is a colon, both halves must be present. The
      // empty host needs its own test because isImportableHost lets it pass.
      if (isEmpty(host) || isEmpty(port) || !isImportableHost(host)) return kZResultFail;
      RFBServerSettings::createForConnectionType(record, hvKey("connectionTypeRDP"), name, host,
                                                 keychain);
      record->setPort(port->intValue());
    }
  }

  ZSmartPtr<ZString> domain, user;
  settings->stringForKey(domain, hvKey("Domain"));
  if (!domain) settings->stringForKey(domain, hvKey("domain"));
  settings->stringForKey(user, hvKey("UserName"));
  if (!user) settings->stringForKey(user, hvKey("username"));
  // Must follow both domain lookups, since a domain found there keeps the user name whole. Either
  // half may come out empty, as the domain does for "ann@", hence the checks before storing.
  splitUserDomain(domain, user);
  if (!isEmpty(domain))
    ignoreResult(record->setObjectForKey(domain, "rdp.domain"),
                 "a model or dictionary only refuses a null key");
  if (!isEmpty(user))
    ignoreResult(record->setObjectForKey(user, "rdp.username"),
                 "a model or dictionary only refuses a null key");

  if (fromPropertyList)
    ignoreResult(
        record->setObjectForKey(hvKey("rdp.performanceProfileCustom"), "rdp.performanceProfile"),
        "a model or dictionary only refuses a null key");

  ImportState state{record.get()};
  ZDictionaryIterator it(settings, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    auto* settingName = zCast<ZString>(key);
    if (!settingName) continue;
    if (!applySetting(state, settingName, value)) logUnknown(state, settingName, value);
  }
  // With 500 unknown names 64 were logged and 436 are reported here; with exactly 64 nothing was
  // held back and the line is left out.
  if (state.unknown > kMaxUnknownLogLines)
    logMessage(kTag, nullptr, 3, "%d more unknown parameters not shown",
               state.unknown - kMaxUnknownLogLines);
  // Waits for the end of the loop so that both halves are in. A single half, a zero or a negative
  // number changes nothing; a valid pair replaces a size set from DesktopSize.
  if (state.width > 0 && state.height > 0)
    RDPSettings::setDesktopSize(state.width, state.height, record);
  out = record;
  return kZResultOK;
}

// Walks the text by index and copies only the parts of lines that have two colons. out is a fresh
// dictionary even for null text, so a caller can use it unchecked.
void RDPFileImport::parseLines(ZSmartPtr<ZMutableDictionary>& out, const ZString* text) {
  ZMutableDictionary::createEmpty(out);
  if (!text) return;
  const uint64_t length = text->length();
  uint64_t start = 0;
  uint64_t lineNumber = 0;
  while (start < length) {
    // Lines end at CR LF, LF or a lone CR: a CR left inside a line would
    // join two settings into one value.
    uint64_t end = start;
    while (end < length && text->characterAtIndex(end) != u'\n' &&
           text->characterAtIndex(end) != u'\r')
      ++end;
    ++lineNumber;
    const uint64_t lineLength = end - start;
    const uint64_t lineStart = start;
    // Advanced before the checks below, because each of them may continue the loop; otherwise a
    // rejected line would be read again forever.
    start = end + 1;
    // CR LF is one line end. Taken as two it would add an empty line and throw off the line
    // numbers in the log.
    if (end + 1 < length && text->characterAtIndex(end) == u'\r' &&
        text->characterAtIndex(end + 1) == u'\n')
      ++start;
    if (lineLength > kMaxLineLength) {
      logMessage(kTag, nullptr, 2, "skipping line %llu: %llu characters",
                 static_cast<unsigned long long>(lineNumber),
                 static_cast<unsigned long long>(lineLength));
      continue;
    }
    // Searched within the line only: a file of lines without colons would
    // otherwise cost its length for every line.
    const uint64_t first = findColon(text, lineStart, end);
    if (first == ZNotFound || first >= end) continue;
    // Only the first two colons separate. Later ones belong to the value, so "colon in
    // value:s:a:b:c" keeps "a:b:c".
    const uint64_t second = findColon(text, first + 1, end);
    if (second == ZNotFound || second >= end) continue;
    ZSmartPtr<ZString> name, type, value;
    // For "session bpp:i:24" at the start of the text, first is 11, second is 13 and end is 16:
    // the name is 11 long, the type is 1 long from 12, and the value is 2 long from 14.
    trimmed(name, text, lineStart, first - lineStart);
    trimmed(type, text, first + 1, second - first - 1);
    trimmed(value, text, second + 1, end - second - 1);
    // Tested after trimming, so a value of blanks alone counts as empty and the record keeps its
    // own default for that setting.
    if (isEmpty(name) || isEmpty(type) || isEmpty(value)) continue;
    ZSmartPtr<ZObject> stored;
    if (hvIsText(type, "i")) {
      int32_t number = 0;
      // Text such as "12x" or a number beyond 32 bits, such as 4294967296, drops the line; it is
      // not stored cut short.
      if (value->getInt(&number, 10).failed()) continue;
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, number);
      stored = n.get();
    } else if (hvIsText(type, "s")) {
      stored = value.get();
    } else {
      // Other types, "b" among them, end here. They never enter the dictionary and so are not
      // logged as unknown either.
      continue;
    }
    ZSmartPtr<ZString> lower;
    name->lowercaseString(lower);
    // A repeated name replaces the earlier one, also when the two differ only in case: the last
    // line wins.
    out->setObjectForKey(stored, lower);
  }
}

void RDPFileImport::splitHostPort(const ZString* text, ZSmartPtr<ZString>& host,
                                  ZSmartPtr<ZNumber>& port) {
  if (!text) return;
  const uint64_t colon = findColon(text, 0);
  if (colon == ZNotFound) {
    host = const_cast<ZString*>(text);
    return;
  }
  text->substringToIndex(host, colon);
  ZSmartPtr<ZString> rest;
  text->substringFromIndex(rest, colon + 1);
  // Read as 64 bits so that an oversized port arrives whole at the caller, who can then see that
  // it is out of range.
  int64_t value = 0;
  if (rest->getLongLong(&value, 10).succeeded()) ZNumber::numberWithLongLong(port, value);
}

void RDPFileImport::splitUserDomain(ZSmartPtr<ZString>& domain, ZSmartPtr<ZString>& user) {
  // A domain object that is empty still counts as given and stops the split.
  if (!user || domain) return;
  const uint64_t length = user->length();
  uint64_t at = ZNotFound, backslash = ZNotFound;
  for (uint64_t i = 0; i < length; ++i) {
    const char16_t c = user->characterAtIndex(i);
    // Only the first of each separator is kept: "ann@corp@example" splits into "ann" and
    // "corp@example".
    if (c == u'@' && at == ZNotFound) at = i;
    if (c == u'\\' && backslash == ZNotFound) backslash = i;
  }
  ZSmartPtr<ZString> before, after;
  // '@' goes before the backslash when both occur: "CORP\ann@x" gives the user "CORP\ann" and the
  // domain "x". Both halves are cut out before user is replaced, since both are read from it.
  if (at != ZNotFound) {
    user->substringToIndex(before, at);
    user->substringFromIndex(after, at + 1);
    domain = after;
    user = before;
  } else if (backslash != ZNotFound) {
    user->substringToIndex(before, backslash);
    user->substringFromIndex(after, backslash + 1);
    domain = before;
    user = after;
  }
}
