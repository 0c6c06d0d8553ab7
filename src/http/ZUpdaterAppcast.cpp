/*
 * Turns an appcast feed into checked values for the updater. readItem parses the XML and flattens
 * the first item it finds into a dictionary, in which the enclosure is a nested dictionary of its
 * attributes. readVersion and readDownload then take that dictionary and fill different fields of
 * one ZUpdaterEnclosure, so a build number can be judged without the download fields being
 * present. Functions that return int32_t give 0 or a kZUpdaterError code and log the reason for a
 * refusal.
 */
#include "http/ZUpdaterAppcast.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZXMLNode.h"
#include "foundation/services/ZXMLParser.h"
#include "http/ZHTTPText.h"

namespace {

const char kTag[] = "Updater";

// The comparison is exact, including case, and a node without a name matches nothing.
bool hasName(const ZXMLNode* node, const char* name) {
  ZSmartPtr<ZString> own;
  node->name(own);
  return own && zhttp::utf8(own) == name;
}

// The first child element with the name, or null.
ZXMLNode* firstChild(const ZXMLNode* node, const char* name) {
  // The returned pointer is not retained and outlives this local array, so the caller must keep
  // the node tree alive, as readItem does through its document.
  ZSmartPtr<ZMutableArray> children;
  node->children(children);
  const uint64_t count = children ? children->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    auto* child = zCast<ZXMLNode>(children->objectAtIndexUnretained(i));
    if (child && hasName(child, name)) return child;
  }
  return nullptr;
}

void enclosureValue(ZSmartPtr<ZString>& out, const ZDictionary* item, const char* key) {
  // Clearing first means a missing item, enclosure or key leaves null rather than a value from an
  // earlier read.
  out = nullptr;
  ZSmartPtr<ZDictionary> enclosure;
  if (item) item->dictionaryForKey(enclosure, zhttp::string("enclosure"));
  if (enclosure) enclosure->objectForKeyAs(out, zhttp::string(key));
}

}  // namespace

namespace zappcast {

int32_t readItem(ZSmartPtr<ZDictionary>& out, const ZData* feed) {
  out = nullptr;
  ZSmartPtr<ZXMLParser> parser = new ZXMLParser(feed);
  ZSmartPtr<ZXMLDocument> document;
  // The comma expression asks for the document only after parse() has returned 0, then tests it,
  // so a parse that yields no document is refused too.
  if (parser->parse() != 0 || (parser->document(document), !document)) {
    zLog(kTag, nullptr, 1, "appcast is not a readable XML document.");
    return kZUpdaterErrorAppcastUnreadable;
  }
  ZSmartPtr<ZMutableArray> channels;
  document->children(channels);
  const uint64_t count = channels ? channels->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    auto* channel = zCast<ZXMLNode>(channels->objectAtIndexUnretained(i));
    if (!channel || !hasName(channel, "channel")) continue;
    ZXMLNode* item = firstChild(channel, "item");
    // A channel without an item does not end the search; a later channel may still supply one.
    if (!item) continue;
    ZSmartPtr<ZMutableDictionary> values;
    ZMutableDictionary::dictionary(values);
    ZSmartPtr<ZMutableArray> children;
    item->children(children);
    const uint64_t fields = children ? children->count() : 0;
    for (uint64_t j = 0; j < fields; ++j) {
      auto* child = zCast<ZXMLNode>(children->objectAtIndexUnretained(j));
      if (!child) continue;
      ZSmartPtr<ZString> name, text;
      child->name(name);
      child->text(text);
      if (!name) continue;
      if (zhttp::utf8(name) == "enclosure") {
        ZSmartPtr<ZMutableDictionary> attributes;
        child->attributes(attributes);
        // An enclosure without attributes is stored as an empty dictionary, which readVersion
        // later refuses as incomplete.
        if (!attributes) ZMutableDictionary::dictionary(attributes);
        values->setObjectForKey(attributes, name);
      } else if (text) {
        values->setObjectForKey(text, name);
      }
    }
    // The first item of the first channel that has one decides the result; an update listed second
    // in the feed is not seen.
    out = values.get();
    return 0;
  }
  zLog(kTag, nullptr, 1, "appcast has no channel with an item.");
  return kZUpdaterErrorAppcastNoItem;
}

bool parseDecimal(const ZString* text, int32_t* value) {
  return text && zhttp::parseDecimal(zhttp::utf8(text), value);
}

bool isHTTPSURL(const ZString* text) {
  if (!text) return false;
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  if (!url) return false;
  ZSmartPtr<ZString> scheme, host;
  url->scheme(scheme);
  url->host(host);
  // The scheme may be in any case, but the host must not be empty.
  return scheme && zhttp::equalsIgnoringCase(scheme, "https") && host && host->length() > 0;
}

int32_t readVersion(ZUpdaterEnclosure& out, const ZDictionary* item) {
  ZSmartPtr<ZString> version;
  enclosureValue(version, item, "sparkle:version");
  enclosureValue(out.shortVersion, item, "sparkle:shortVersionString");
  // Both values are required, yet only sparkle:version is parsed as a number; the short version
  // stays text.
  if (!version || !out.shortVersion) {
    zLog(kTag, nullptr, 1, "appcast item has no version.");
    return kZUpdaterErrorItemIncomplete;
  }
  if (!parseDecimal(version, &out.build)) {
    zLog(kTag, nullptr, 1, "update build number [%s] is not a number.",
         zhttp::utf8(version).c_str());
    return kZUpdaterErrorItemIncomplete;
  }
  return 0;
}

int32_t readDownload(ZUpdaterEnclosure& out, const ZDictionary* item) {
  enclosureValue(out.url, item, "url");
  if (!isHTTPSURL(out.url)) {
    zLog(kTag, nullptr, 1, "update url [%s] is missing or not HTTPS.",
         zhttp::loggableURL(out.url).c_str());
    return kZUpdaterErrorItemIncomplete;
  }
  ZSmartPtr<ZString> length;
  enclosureValue(length, item, "length");
  // A null or non-numeric length stops at the first test, before out.length is compared. "0"
  // parses but is refused, so an accepted length lies between 1 and kMaxArchiveLength.
  if (!parseDecimal(length, &out.length) || out.length <= 0 || out.length > kMaxArchiveLength) {
    zLog(kTag, nullptr, 1, "update length [%s] is not a usable size.",
         zhttp::utf8(length).c_str());
    return kZUpdaterErrorItemIncomplete;
  }
  enclosureValue(out.signature, item, "sparkle:edSignature");
  // Only presence and size are checked here, not whether the signature matches an archive. On
  // failure the url and length stay filled in, so callers must go by the return code.
  if (!out.signature || out.signature->length() == 0 ||
      out.signature->length() > kMaxSignatureLength) {
    zLog(kTag, nullptr, 1, "update has no usable signature.");
    return kZUpdaterErrorItemIncomplete;
  }
  return 0;
}

}  // namespace zappcast
