// Stored and synced settings records (a property list per computer, and the
// keychain item beside it) as any property list: the record is made from
// the dictionary, its secrets taken from the keychain dictionary, and every
// reader the lists, editors and sessions use is asked; the stored forms it
// writes must read back into a record that stores the same settings. The
// gateway and tunnel settings are made from the same dictionary.
//
// Input: byte 0 bits 0-1 store a connection type over the list's own (0
// keeps it; VNC, RDP, HVP), bit 2 reads the lists as XML instead of binary;
// bytes 1-2 (big-endian) the length of the record's list, then the list,
// then the keychain item's list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "settings/HVPSettings.h"
#include "settings/HVServerInfo.h"
#include "settings/RDGServerSettings.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "settings/SSHServerSettings.h"

#include "FuzzSupport.h"

namespace {

void readList(ZSmartPtr<ZDictionary>& out, const uint8_t* data, size_t size, bool xml) {
  out = nullptr;
  ZSmartPtr<ZObject> object;
  if (xml) {
    ZSmartPtr<ZData> bytes;
    ZData::dataWithBytes(bytes, data, size);
    if (bytes) ZPropertyList::objectFromXMLData(object, bytes);
  } else {
    ZPropertyList::readBinary(object, data, size);
  }
  out = object.cast<ZDictionary>();
}

// Every typed reader of the model on one key.
void readKey(HVSettingsModel* model, const ZString* key) {
  ZSmartPtr<ZObject> object;
  model->objectForKey(object, key);
  ZSmartPtr<ZString> text;
  model->stringForKey(text, key);
  ZSmartPtr<ZNumber> number;
  model->numberForKey(number, key);
  ZSmartPtr<ZData> data;
  model->dataForKey(data, key);
  ZSmartPtr<ZDictionary> dictionary;
  model->dictionaryForKey(dictionary, key);
  (void)model->boolForKey(key);
  (void)model->intForKey(key);
  (void)model->doubleForKey(key);
  model->fieldDescriptionForKey(dictionary, key);
}

void readKeys(HVSettingsModel* model, const ZArray* keys) {
  if (!keys) return;
  for (uint64_t i = 0; i < keys->count(); ++i)
    if (auto* key = zCast<ZString>(keys->objectAtIndexUnretained(i))) readKey(model, key);
}

void readModel(HVSettingsModel* model, const ZDictionary* stored) {
  ZSmartPtr<ZMutableArray> keys;
  stored->allKeys(keys);
  readKeys(model, keys);
  ZSmartPtr<ZMutableArray> items;
  model->editorItems(items);
  model->validate(items);
  ZSmartPtr<ZString> text;
  model->description(text);
  ZSmartPtr<ZObject> copy;
  model->copy(copy);
}

void readRecord(RFBServerSettings* record, const ZDictionary* stored) {
  readModel(record, stored);
  ZSmartPtr<ZMutableArray> keys;
  record->primaryKeys(keys);
  readKeys(record, keys);
  record->secondaryKeys(keys);
  readKeys(record, keys);

  ZSmartPtr<ZString> text;
  ZSmartPtr<ZMutableString> mutableText;
  ZSmartPtr<ZArray> list;
  ZSmartPtr<ZMutableArray> mutableList;
  ZSmartPtr<ZData> data;
  record->tags(mutableList);
  record->tagLine(text);
  record->effectiveHostOS(text);
  record->friendlyOSName(mutableText);
  record->displayAddress(text);
  record->backToMyMacName(text);
  (void)record->isBackToMyMacAddress();
  record->hostOS(text);
  record->protocolName(text);
  record->keychainAccount(text);
  record->useAgentKind(text);
  record->commonCredentialUID(text);
  record->sshTunnelUID(text);
  record->agentMachineUID(text);
  record->notes(text);
  record->categories(list);
  record->macAddress(data);
  ZSmartPtr<ZDictionary> appSettings;
  record->appSpecificSettings(appSettings);
  (void)record->port();
  (void)record->agentPort();
  (void)record->storesThumbnail();
  (void)record->isSupportedConnectionType();
  (void)record->containsSecretValues();
  (void)record->isClipboardAutoSyncEnabled();
  ZSmartPtr<HVServerInfo> info;
  record->scannedServerInfo(info);
  ZSmartPtr<HVServerInfoConnection> connection;
  record->scannedServerInfoConnection(connection);

  (void)record->hasMultipleDisplays();
  record->displayList(list);
  record->displayTitles(list);
  (void)record->activeDisplayID();
  const uint64_t active = record->activeDisplayIndex();
  record->selectDisplayAtIndex(active);

  if (auto* vnc = zCast<RFBSettings>(record)) {
    (void)vnc->securityType();
    (void)vnc->ardPort();
    (void)vnc->preferredBppValue();
    (void)vnc->isAppleServer();
    (void)vnc->isAppleServer10_4();
    (void)vnc->isAppleServerNewerThan10_4();
    (void)vnc->isAppleDisplayTypeSupported();
    vnc->preferredEncodings(list);
    vnc->supportedEncodings(list);
    vnc->supportedSecurityTypes(list);
    vnc->serverType(text);
    vnc->vncKeyboardMode(text);
    vnc->appleDisplayType(text);
    vnc->appleEncryptionMode(text);
    vnc->appleQualityLevel(text);
  }
  if (auto* rdp = zCast<RDPSettings>(record)) {
    int32_t width = 0, height = 0;
    (void)rdp->desktopSize(&width, &height);
    ZSmartPtr<RDGServerSettings> gateway;
    rdp->gatewaySettings(gateway);
    if (gateway) readModel(gateway, stored);
  }
  if (auto* hvp = zCast<HVPSettings>(record)) {
    (void)hvp->authType();
    ZSmartPtr<ZNumber> mode;
    for (int32_t i = 0; i < 4; ++i) hvp->displayModeID(mode, i);
  }
  ZSmartPtr<SSHServerSettings> tunnel;
  record->createTunnelSettings(tunnel);
  if (tunnel) readModel(tunnel, stored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const char* const kTypes[4] = {nullptr, "connectionTypeVNC", "connectionTypeRDP",
                                        "connectionTypeHVP"};
  const char* type = kTypes[data[0] & 3];
  const bool xml = (data[0] & 4) != 0;
  size_t recordLength = static_cast<size_t>(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  if (recordLength > size) recordLength = size;
  ZSmartPtr<ZDictionary> stored, keychainItem;
  readList(stored, data, recordLength, xml);
  if (!stored) return 0;
  readList(keychainItem, data + recordLength, size - recordLength, xml);

  if (type) {
    ZSmartPtr<ZObject> copy;
    stored->mutableCopy(copy);
    ZSmartPtr<ZMutableDictionary> typed = copy.cast<ZMutableDictionary>();
    if (!typed) std::abort();
    typed->setObjectForKey(wzfuzz::str(type), wzfuzz::str("connectionType"));
    stored = typed.get();
  }
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createWithDictionary(record, stored, nullptr, true);
  if (!record) std::abort();
  if (keychainItem) record->takeKeychainSecrets(keychainItem);
  readRecord(record, stored);

  // The stored forms must read back.
  ZSmartPtr<ZMutableDictionary> persistent;
  record->persistentDictionary(persistent);
  ZSmartPtr<ZMutableData> primary, secondary, binary;
  record->primarySettingsData(primary);
  record->secondarySettingsData(secondary);
  ZPropertyList::binaryData(binary, persistent);
  if (!binary) std::abort();
  ZSmartPtr<ZObject> back;
  ZPropertyList::objectFromBinaryData(back, binary);
  ZSmartPtr<ZDictionary> backDictionary = back.cast<ZDictionary>();
  if (!backDictionary) std::abort();
  ZSmartPtr<RFBServerSettings> again;
  RFBServerSettings::createWithDictionary(again, backDictionary, nullptr, true);
  if (!again) std::abort();
  readRecord(again, backDictionary);
  // Stored again, the record holds the same settings: nothing is lost or
  // changed by a load and a save (compared in binary form, where a NaN
  // equals itself). A record without a type is a plain one that answers
  // the VNC type, and so loads as a VNC record the next time: not compared.
  ZSmartPtr<ZMutableDictionary> persistentAgain;
  again->persistentDictionary(persistentAgain);
  ZSmartPtr<ZMutableData> binaryAgain;
  ZPropertyList::binaryData(binaryAgain, persistentAgain);
  if (std::strcmp(record->className(), again->className()) == 0 &&
      (!binaryAgain || !persistent->isEqual(persistentAgain))) {
    if (!binaryAgain || !binary->isEqual(binaryAgain)) std::abort();
  }

  ZSmartPtr<RDGServerSettings> gateway = new RDGServerSettings(stored, nullptr);
  readModel(gateway, stored);
  ZSmartPtr<SSHServerSettings> tunnel = new SSHServerSettings(stored, nullptr);
  readModel(tunnel, stored);
  return 0;
}
