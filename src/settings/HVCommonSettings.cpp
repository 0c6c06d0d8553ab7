/*
 * Keeps the settings values in one mutable dictionary and offers them two ways. The virtual
 * objectForKey and setObjectForKey are the model's path, which a subclass can override to derive
 * or redirect a value. The dictionary* and put* helpers go straight to m_dictionary and skip such
 * overrides, and most of the named accessors are built on them. The display texts are worked out
 * on demand from tags, effectiveHostOS and the scanned server info, and nothing of them is stored.
 */
#include "settings/HVCommonSettings.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVCloudHosts.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(HVCommonSettings);

// The dictionary exists from construction on; the methods here use m_dictionary without a null
// check, so whatever replaces it must put another dictionary in its place.
HVCommonSettings::HVCommonSettings() { ZMutableDictionary::createEmpty(m_dictionary); }

HVCommonSettings::~HVCommonSettings() = default;

void* HVCommonSettings::castTo(const char* name) const {
  // Compares the pointers, not the characters: the class matches only when asked for by its own
  // kClassName constant. Other names go up to the base class.
  if (name == kClassName) return const_cast<HVCommonSettings*>(this);
  return HVSettingsModel::castTo(name);
}

void HVCommonSettings::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) {
  m_dictionary->objectForKey(out, key);
}

ZResult HVCommonSettings::setObjectForKey(ZObject* value, const ZString* key) {
  return ZResult(hvStoreValue(m_dictionary, value, key));
}

void HVCommonSettings::editorItems(ZSmartPtr<ZMutableArray>& out) { out = nullptr; }

void HVCommonSettings::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  // Cleared first, so a key without a description leaves null rather than the caller's earlier
  // object.
  out = nullptr;
  const char* type = nullptr;
  const char* prompt = nullptr;
  if (hvIsText(key, "categoryUID")) {
    type = "serverListCategory";
  } else if (hvIsText(key, "categories")) {
    type = "serverListCategories";
  } else if (hvIsText(key, "name")) {
    type = "string";
    prompt = "promptName";
  } else if (hvIsText(key, "privacy.storeThumbnail")) {
    type = "bool";
  }
  // type doubles as the "key was recognised" mark; prompt may stay null, and then the description
  // has no "promptValue".
  if (!type) return;
  ZSmartPtr<ZMutableDictionary> description;
  ZMutableDictionary::createEmpty(description);
  description->setObjectForKey(hvKey(type), hvKey("type"));
  if (prompt) description->setObjectForKey(hvKey(prompt), hvKey("promptValue"));
  // The caller gets an immutable copy; copy() hands it back as a plain ZObject, hence the cast.
  ZSmartPtr<ZObject> immutable;
  description->copy(immutable);
  out = immutable.cast<ZDictionary>();
}

void HVCommonSettings::setServerUid(ZString* uid) { putValue(uid, "serverUid"); }

void HVCommonSettings::assignNewServerUid() {
  ZSmartPtr<ZString> text;
  hvNewUID(text);
  putValue(text, "serverUid");
}

void HVCommonSettings::setName(ZString* name) { putValue(name, "name"); }

// A stored array wins even when it is empty, so "categoryUID" counts only while "categories" is
// absent. The fallback is built for the caller and not written back.
void HVCommonSettings::categories(ZSmartPtr<ZArray>& out) {
  m_dictionary->arrayForKey(out, hvKey("categories"));
  if (out) return;
  ZSmartPtr<ZString> older;
  m_dictionary->stringForKey(older, hvKey("categoryUID"));
  if (older)
    ZArray::arrayWithObject(out, older);
  else
    ZArray::createEmpty(out);
}

// Null removes the array, after which categories() falls back to "categoryUID" again.
void HVCommonSettings::setCategories(ZArray* categories) { putValue(categories, "categories"); }

void HVCommonSettings::addCategories(ZArray* ids) {
  ZSmartPtr<ZArray> current;
  categories(current);
  // Works on a copy, so the stored array stays untouched until the merged one replaces it.
  ZSmartPtr<ZMutableArray> merged;
  current->mutableArrayCopy(merged);
  if (ids) {
    for (uint64_t i = 0; i < ids->count(); ++i) {
      ZObject* id = ids->objectAtIndexUnretained(i);
      // Tested against the growing result, so repeats within ids are dropped too: [a, b] with [b,
      // c, c] gives [a, b, c].
      if (!merged->containsObject(id)) merged->addObject(id);
    }
  }
  // Stored even when nothing was added, which turns an older "categoryUID" into a "categories"
  // array. The virtual setter is used so that an overriding subclass sees the change.
  ignoreResult(setObjectForKey(merged.get(), hvKey("categories").get()),
               "a model or dictionary only refuses a null key");
}

void HVCommonSettings::notes(ZSmartPtr<ZString>& out) { dictionaryString(out, "notes"); }

void HVCommonSettings::setNotes(ZString* notes) { putValue(notes, "notes"); }

bool HVCommonSettings::storesThumbnail() { return dictionaryBool("privacy.storeThumbnail"); }

void HVCommonSettings::setStoresThumbnail(bool flag) { putBool(flag, "privacy.storeThumbnail"); }

void HVCommonSettings::agentMachineUID(ZSmartPtr<ZString>& out) {
  // Asks the model rather than m_dictionary, unlike notes(), so a subclass can compute the id; the
  // setter below goes through the virtual setter for the same reason.
  stringForKey(out, hvKey("agent.machineUID").get());
}

void HVCommonSettings::setAgentMachineUID(ZString* uid) {
  ignoreResult(setObjectForKey(uid, hvKey("agent.machineUID").get()),
               "a model or dictionary only refuses a null key");
}

void HVCommonSettings::scannedServerInfo(ZSmartPtr<HVServerInfo>& out) {
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, "scannedServerInfo");
  // A stored value of another class reads as null.
  out = zCast<HVServerInfo>(value.get());
}

void HVCommonSettings::setScannedServerInfo(HVServerInfo* info) {
  putValue(info, "scannedServerInfo");
}

void HVCommonSettings::scannedServerInfoConnection(ZSmartPtr<HVServerInfoConnection>& out) {
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, "scannedServerInfoConnection");
  out = zCast<HVServerInfoConnection>(value.get());
}

void HVCommonSettings::setScannedServerInfoConnection(HVServerInfoConnection* connection) {
  putValue(connection, "scannedServerInfoConnection");
}

void HVCommonSettings::tags(ZSmartPtr<ZMutableArray>& out) { ZMutableArray::create(out); }

void HVCommonSettings::tagLine(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZMutableArray> list;
  tags(list);
  ZSmartPtr<ZMutableString> line;
  ZMutableString::create(line);
  for (uint64_t i = 0; list && i < list->count(); ++i) {
    auto* tag = zCast<ZString>(list->objectAtIndexUnretained(i));
    if (!tag) continue;
    // The separator goes in only once the line has text, so there is no leading space and skipped
    // entries leave no gap: "VNC:5901" and "RDP" give "VNC:5901 RDP".
    if (line->length() > 0) line->appendUTF8String(" ");
    line->appendString(tag);
  }
  out = line.get();
}

void HVCommonSettings::effectiveHostOS(ZSmartPtr<ZString>& out) { out = hvKey("other"); }

// The name follows effectiveHostOS, and a version is added only when the scan reports the same
// system, so a scan that disagrees cannot put a foreign version behind the name. With the base's
// "other" the text stays empty.
void HVCommonSettings::friendlyOSName(ZSmartPtr<ZMutableString>& out) {
  ZMutableString::create(out);
  ZSmartPtr<ZString> os;
  effectiveHostOS(os);
  ZSmartPtr<HVServerInfo> info;
  scannedServerInfo(info);
  ZString* scannedOS = info ? info->operatingSystem() : nullptr;
  if (hvIsText(os, "windows")) {
    out->appendUTF8String("Windows");
    ZString* version = info ? info->windowsVersion() : nullptr;
    if (hvIsText(scannedOS, "windows") && version) {
      out->appendUTF8String(" ");
      out->appendString(version);
    }
  } else if (hvIsText(os, "macosx")) {
    out->appendUTF8String("macOS");
    ZString* version = info ? info->macOSVersion() : nullptr;
    // The scan spells the system "macOS" while effectiveHostOS says "macosx"; the two spellings
    // must not be mixed up.
    if (hvIsText(scannedOS, "macOS") && version) {
      std::string text = version->stdString();
      // "10.0" reads "10"; a bare ".0" stays as it is.
      if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.resize(text.size() - 2);
      out->appendUTF8String(" ");
      out->appendUTF8String(text.c_str());
    }
  } else if (hvIsText(os, "linux")) {
    out->appendUTF8String("Linux");
  }
}

void HVCommonSettings::dictionaryValue(ZSmartPtr<ZObject>& out, const char* key) const {
  m_dictionary->objectForKey(out, hvKey(key));
}

void HVCommonSettings::dictionaryString(ZSmartPtr<ZString>& out, const char* key) const {
  m_dictionary->stringForKey(out, hvKey(key));
}

// A missing key and a stored false both read as false; dictionaryHas tells them apart.
bool HVCommonSettings::dictionaryBool(const char* key) const {
  ZSmartPtr<ZNumber> number;
  m_dictionary->numberForKey(number, hvKey(key));
  return number && number->boolValue();
}

bool HVCommonSettings::dictionaryHas(const char* key) const {
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, key);
  return static_cast<bool>(value);
}

// Removing the key for null means a cleared value looks the same as one never set.
void HVCommonSettings::putValue(ZObject* value, const char* key) {
  if (value)
    m_dictionary->setObjectForKey(value, hvKey(key));
  else
    m_dictionary->removeObjectForKey(hvKey(key));
}

void HVCommonSettings::putBool(bool value, const char* key) {
  m_dictionary->setBoolForKey(value, hvKey(key));
}
