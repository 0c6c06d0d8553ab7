// The common base of every editable group of connection settings (the
// per-computer record, shared credentials, gateway and tunnel settings): one
// generic key/value interface with typed accessors, the builders of the
// editor-description dictionaries, and the validation result type. A model
// describes itself to an editor with plain dictionaries and arrays, so no
// user-interface class is involved.
//
// Threading: none; a model and its descriptions are used on one thread at a
// time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZData;
class ZDictionary;
class ZMutableArray;
class ZNumber;
class ZString;

class HVSettingsModel;

// One finding of HVSettingsModel::validate: the model, the key at fault and
// the text to show (a key-label identifier such as "errorServerName", or a
// text already in the user's language).
class HVSettingsModelValidateError : public ZObject {
  Z_DECLARE_CLASS(HVSettingsModelValidateError, ZObject)

 public:
  HVSettingsModelValidateError(HVSettingsModel* model, ZString* key, ZString* message);
  ~HVSettingsModelValidateError() override;

  HVSettingsModel* model() const { return m_model; }
  ZString* key() const { return m_key; }
  ZString* message() const { return m_message; }
  // Creates one and appends it to errors (HVSettingsModelBuilder's
  // addValidationError with the arguments in this order).
  static void append(HVSettingsModel* model, ZMutableArray* errors, ZString* key,
                     ZString* message);

 private:
  ZSmartPtr<HVSettingsModel> m_model;
  ZSmartPtr<ZString> m_key;
  ZSmartPtr<ZString> m_message;
};

// The editor-item builders. Each appends one new item dictionary to the
// array; optional arguments may be null, and flags are stored (as the shared
// true number) only when set.
struct HVSettingsModelBuilder {
  static const char kClassName[];

  static void addSectionHeader(ZMutableArray* items, ZString* title, int64_t level,
                               ZObject* submodel, ZString* iconID);
  static void addSectionHint(ZMutableArray* items, ZString* text, ZString* iconID);
  static void addLabel(ZMutableArray* items, ZString* text);
  static void addHint(ZMutableArray* items, ZString* text);
  static void addForm(ZMutableArray* items, ZObject* form);
  static void addString(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                        bool firstResponder, bool disabled);
  static void addPassword(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                          bool firstResponder);
  static void addMultiline(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                           bool firstResponder, bool disabled);
  static void addBool(ZMutableArray* items, ZString* key, ZString* title, bool disabled);
  static void addInt(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                     bool disabled);
  static void addSelect(ZMutableArray* items, ZString* key, ZArray* values,
                        ZArray* friendlyValues, bool disabled);
  static void addPrivateKey(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt);
  static void addSubmodel(ZMutableArray* items, ZString* key, ZString* title,
                          HVSettingsModel* model, ZObject* options);
  static void addButton(ZMutableArray* items, ZString* key, ZString* title, ZObject* icon,
                        ZObject* iconDark, bool destructive);
  // Appends a new HVSettingsModelValidateError to errors.
  static void addValidationError(ZMutableArray* errors, HVSettingsModel* model, ZString* key,
                                 ZString* message);

  // The item builders above under the names the attachments' callers know
  // them by.
  static void addStringItem(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                            bool firstResponder, bool disabled) {
    addString(items, key, title, prompt, firstResponder, disabled);
  }
  static void addPasswordItem(ZMutableArray* items, ZString* key, ZString* title,
                              ZString* prompt, bool firstResponder) {
    addPassword(items, key, title, prompt, firstResponder);
  }
  static void addMultilineItem(ZMutableArray* items, ZString* key, ZString* title,
                               ZString* prompt, bool firstResponder, bool disabled) {
    addMultiline(items, key, title, prompt, firstResponder, disabled);
  }
  static void addBoolItem(ZMutableArray* items, ZString* key, ZString* title, bool disabled) {
    addBool(items, key, title, disabled);
  }
  static void addIntItem(ZMutableArray* items, ZString* key, ZString* title, ZString* prompt,
                         bool disabled) {
    addInt(items, key, title, prompt, disabled);
  }
  static void addSelectItem(ZMutableArray* items, ZString* key, ZArray* values,
                            ZArray* friendlyValues, bool disabled) {
    addSelect(items, key, values, friendlyValues, disabled);
  }
  static void addPrivateKeyItem(ZMutableArray* items, ZString* key, ZString* title,
                                ZString* prompt) {
    addPrivateKey(items, key, title, prompt);
  }
  static void addSubmodelItem(ZMutableArray* items, ZString* key, ZString* title,
                              HVSettingsModel* model, ZObject* options) {
    addSubmodel(items, key, title, model, options);
  }
  static void addButtonItem(ZMutableArray* items, ZString* key, ZString* title, ZObject* icon,
                            ZObject* iconDark, bool destructive) {
    addButton(items, key, title, icon, iconDark, destructive);
  }
};

inline void HVSettingsModelValidateError::append(HVSettingsModel* model, ZMutableArray* errors,
                                                 ZString* key, ZString* message) {
  HVSettingsModelBuilder::addValidationError(errors, model, key, message);
}

class HVSettingsModel : public ZObject {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  // Answers HVSettingsModel and HVSettingsModelBuilder besides ZObject's names.
  void* castTo(const char* name) const override;

  // The value under key, or null.
  virtual void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) = 0;
  // Stores value under key; null removes the key.
  virtual ZResult setObjectForKey(ZObject* value, const ZString* key) = 0;
  // The ordered editor items of the whole model, or null.
  virtual void editorItems(ZSmartPtr<ZMutableArray>& out) = 0;
  // The field description of one key ("type", "promptValue", "values", ...),
  // or null; the base has none.
  virtual void fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key);
  // fieldDescriptionForKey() under the name the attachments' callers know.
  void descriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
    fieldDescriptionForKey(out, key);
  }
  // A new array of HVSettingsModelValidateError, empty when the model is valid.
  virtual void validate(ZSmartPtr<ZMutableArray>& out) = 0;

  // Typed reads through objectForKey: a missing value, or one of another
  // class, reads as false, 0, 0.0 or null.
  virtual bool boolForKey(const ZString* key);
  virtual void stringForKey(ZSmartPtr<ZString>& out, const ZString* key);
  virtual void numberForKey(ZSmartPtr<ZNumber>& out, const ZString* key);
  virtual int32_t intForKey(const ZString* key);
  virtual double doubleForKey(const ZString* key);
  virtual void dataForKey(ZSmartPtr<ZData>& out, const ZString* key);
  virtual void dictionaryForKey(ZSmartPtr<ZDictionary>& out, const ZString* key);
  // Typed writes through setObjectForKey.
  virtual ZResult setIntForKey(int32_t value, const ZString* key);
  virtual ZResult setInt64ForKey(int64_t value, const ZString* key);
  virtual ZResult setBoolForKey(bool value, const ZString* key);
  // setInt64ForKey() under the name the attachments' callers know.
  ZResult setIntegerForKey(int64_t value, const ZString* key) {
    return setInt64ForKey(value, key);
  }

  // Conveniences for constant keys.
  bool boolForKey(const char* key);
  void stringForKey(ZSmartPtr<ZString>& out, const char* key);
  void numberForKey(ZSmartPtr<ZNumber>& out, const char* key);
  int32_t intForKey(const char* key);
  void dataForKey(ZSmartPtr<ZData>& out, const char* key);
  void objectForKey(ZSmartPtr<ZObject>& out, const char* key);
  ZResult setObjectForKey(ZObject* value, const char* key);
  ZResult setBoolForKey(bool value, const char* key);
};
