// The settings model that keeps every value in one dictionary under dotted
// string keys: the common part of the per-computer record (RFBServerSettings)
// and its attachments.
//
// Threading: none; one model is used by one thread at a time.
#pragma once

#include "foundation/ZDictionary.h"
#include "settings/HVSettingsModel.h"

class ZArray;
class ZMutableString;
class HVServerInfo;
class HVServerInfoConnection;

class HVCommonSettings : public HVSettingsModel {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;

  HVCommonSettings();
  ~HVCommonSettings() override;

  // Reads and writes the dictionary as it is.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override;
  ZResult setObjectForKey(ZObject* value, const ZString* key) override;
  // None: editors compose their pages from keys and field descriptions.
  void editorItems(ZSmartPtr<ZMutableArray>& out) override;
  // "categoryUID", "categories", "name" and "privacy.storeThumbnail".
  void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) override;
  using HVSettingsModel::objectForKey;
  using HVSettingsModel::setObjectForKey;

  ZMutableDictionary* mutableDictionary() const { return m_dictionary; }

  void setServerUid(ZString* uid);
  // Stores the text form of a new random GUID as "serverUid".
  void assignNewServerUid();
  void setName(ZString* name);
  // "categories", else a one-element array of the older "categoryUID", else
  // an empty array; never null.
  void categories(ZSmartPtr<ZArray>& out);
  void setCategories(ZArray* categories);
  // Appends the ids not yet present, in their order, through the model.
  void addCategories(ZArray* ids);
  void notes(ZSmartPtr<ZString>& out);
  void setNotes(ZString* notes);
  bool storesThumbnail();
  void setStoresThumbnail(bool flag);
  // The cloud agent's machine id, derived from the address; null when the
  // address does not end with the cloud host suffix.
  void agentMachineUID(ZSmartPtr<ZString>& out);
  // Rewrites the address as the id followed by the cloud host suffix.
  void setAgentMachineUID(ZString* uid);
  void scannedServerInfo(ZSmartPtr<HVServerInfo>& out);
  void setScannedServerInfo(HVServerInfo* info);
  void scannedServerInfoConnection(ZSmartPtr<HVServerInfoConnection>& out);
  void setScannedServerInfoConnection(HVServerInfoConnection* connection);

  // ---- Display values (read only) ----
  // Short protocol tags for lists ("VNC:5901", "RDP+SSH" ...), a new array;
  // none in the base.
  virtual void tags(ZSmartPtr<ZMutableArray>& out);
  // The tags joined by single spaces.
  void tagLine(ZSmartPtr<ZString>& out);
  // "windows", "macosx", "linux" or "other" (the base's answer).
  virtual void effectiveHostOS(ZSmartPtr<ZString>& out);
  // "Windows" or "macOS" with the scanned version, "Linux", or empty.
  void friendlyOSName(ZSmartPtr<ZMutableString>& out);

 protected:
  // Dictionary conveniences for constant keys: no defaults, no derived values.
  void dictionaryValue(ZSmartPtr<ZObject>& out, const char* key) const;
  void dictionaryString(ZSmartPtr<ZString>& out, const char* key) const;
  bool dictionaryBool(const char* key) const;
  bool dictionaryHas(const char* key) const;
  // Stores value under key, or removes the key for null.
  void putValue(ZObject* value, const char* key);
  void putBool(bool value, const char* key);

  // Replaced by a mutable copy when a record is made from a dictionary.
  ZSmartPtr<ZMutableDictionary> m_dictionary;
};
