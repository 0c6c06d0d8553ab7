/*
 * Builds the dictionaries that describe a settings model to an editor, and implements the typed
 * access that models inherit. Each builder appends one item tagged with its "type" and then fills
 * in that same item, leaving out whatever is null or false. Typed reads and writes end in the two
 * virtual calls objectForKey and setObjectForKey, so a concrete model supplies storage once and
 * gets the conversions from here. The overloads for literal keys turn the literal into a shared
 * string and forward to the ZString versions.
 */
#include "settings/HVSettingsModel.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "settings/HVSettingsKeys.h"

Z_CLASS_NAME_DEF(HVSettingsModelValidateError);
Z_CLASS_NAME_DEF(HVSettingsModel);
const char HVSettingsModelBuilder::kClassName[] = "HVSettingsModelBuilder";

HVSettingsModelValidateError::HVSettingsModelValidateError(HVSettingsModel* model, ZString* key,
                                                           ZString* message)
    : m_model(model), m_key(key), m_message(message) {}

// Releases in reverse order of declaration, the order in which the members would be destroyed
// anyway.
HVSettingsModelValidateError::~HVSettingsModelValidateError() {
  m_message = nullptr;
  m_key = nullptr;
  m_model = nullptr;
}

// ---- Builders ----

namespace {

// A new item of the type, appended to items; the caller fills the rest.
ZSmartPtr<ZMutableDictionary> newItem(ZMutableArray* items, const char* type) {
  ZSmartPtr<ZMutableDictionary> item;
  ZMutableDictionary::createEmpty(item);
  item->setObjectForKey(hvKey(type), hvKey("type"));
  // The item joins the array before its other fields are set, so the callers' later writes rely on
  // the array holding this same dictionary and not a copy.
  items->addObject(item);
  return item;
}

// A null value leaves the key out altogether, so a reader of the item has to treat a missing key
// as "not given".
void putOptional(ZMutableDictionary* item, const char* key, ZObject* value) {
  if (value) item->setObjectForKey(value, hvKey(key));
}

// False is never written: a missing flag means false, and a flag that is present is true.
void putFlag(ZMutableDictionary* item, const char* key, bool flag) {
  if (flag) item->setBoolForKey(true, hvKey(key));
}

// The text doubles as the item's id, so two labels with the same text carry the same id. With null
// text the item holds only its type.
void addTextItem(ZMutableArray* items, const char* type, ZString* text) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, type);
  putOptional(item, "value", text);
  putOptional(item, "id", text);
}

// Stores only the description of the field. The current value is not put in the item; "id" carries
// the key under which it belongs to the model.
void addField(ZMutableArray* items, const char* type, ZString* key, ZString* title,
              ZString* prompt) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, type);
  putOptional(item, "id", key);
  putOptional(item, "promptValue", prompt);
  putOptional(item, "localizedTitle", title);
}

// Borrowed pointer to the newest item, valid while the array holds it. The array must not be
// empty: with 3 items this reads index 2, but with none there is no last index. Call it straight
// after addField, before anything else is appended.
ZMutableDictionary* lastItem(ZMutableArray* items) {
  return zCast<ZMutableDictionary>(items->objectAtIndexUnretained(items->count() - 1));
}

}  // namespace

void HVSettingsModelBuilder::addSectionHeader(ZMutableArray* items, ZString* title,
                                              int64_t level, ZObject* submodel,
                                              ZString* iconID) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, "sectionHeader");
  putOptional(item, "value", title);
  // Written even when it is 0, unlike the optional fields around it, so a header item has a level
  // in every case.
  item->setIntegerForKey(level, hvKey("sectionLevel"));
  putOptional(item, "sectionSubmodel", submodel);
  putOptional(item, "sectionIconID", iconID);
}

void HVSettingsModelBuilder::addSectionHint(ZMutableArray* items, ZString* text,
                                            ZString* iconID) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, "sectionHint");
  putOptional(item, "value", text);
  putOptional(item, "sectionIconID", iconID);
}

void HVSettingsModelBuilder::addLabel(ZMutableArray* items, ZString* text) {
  addTextItem(items, "label", text);
}

void HVSettingsModelBuilder::addHint(ZMutableArray* items, ZString* text) {
  addTextItem(items, "hint", text);
}

void HVSettingsModelBuilder::addForm(ZMutableArray* items, ZObject* form) {
  // The smart pointer returned by newItem is a temporary that lives until the end of this
  // statement, which covers the write into the item.
  putOptional(newItem(items, "form"), "value", form);
}

void HVSettingsModelBuilder::addString(ZMutableArray* items, ZString* key, ZString* title,
                                       ZString* prompt, bool firstResponder, bool disabled) {
  addField(items, "string", key, title, prompt);
  // addField returns nothing, so the flags reach the item it has just appended through lastItem.
  // An append between these lines would put them on the wrong item.
  putFlag(lastItem(items), "isFirstResponder", firstResponder);
  putFlag(lastItem(items), "isDisabled", disabled);
}

void HVSettingsModelBuilder::addPassword(ZMutableArray* items, ZString* key, ZString* title,
                                         ZString* prompt, bool firstResponder) {
  addField(items, "password", key, title, prompt);
  putFlag(lastItem(items), "isFirstResponder", firstResponder);
}

void HVSettingsModelBuilder::addMultiline(ZMutableArray* items, ZString* key, ZString* title,
                                          ZString* prompt, bool firstResponder, bool disabled) {
  addField(items, "multiline", key, title, prompt);
  putFlag(lastItem(items), "isFirstResponder", firstResponder);
  putFlag(lastItem(items), "isDisabled", disabled);
}

void HVSettingsModelBuilder::addBool(ZMutableArray* items, ZString* key, ZString* title,
                                     bool disabled) {
  // The null prompt means that a bool item has no "promptValue" entry.
  addField(items, "bool", key, title, nullptr);
  putFlag(lastItem(items), "isDisabled", disabled);
}

void HVSettingsModelBuilder::addInt(ZMutableArray* items, ZString* key, ZString* title,
                                    ZString* prompt, bool disabled) {
  addField(items, "int", key, title, prompt);
  putFlag(lastItem(items), "isDisabled", disabled);
}

void HVSettingsModelBuilder::addSelect(ZMutableArray* items, ZString* key, ZArray* values,
                                       ZArray* friendlyValues, bool disabled) {
  // Built from newItem and not addField, as there is no title or prompt to store; the item
  // therefore has no "localizedTitle".
  ZSmartPtr<ZMutableDictionary> item = newItem(items, "select");
  putOptional(item, "id", key);
  putOptional(item, "values", values);
  putOptional(item, "friendlyValues", friendlyValues);
  putFlag(item, "isDisabled", disabled);
}

void HVSettingsModelBuilder::addPrivateKey(ZMutableArray* items, ZString* key, ZString* title,
                                           ZString* prompt) {
  addField(items, "privatekey", key, title, prompt);
}

void HVSettingsModelBuilder::addSubmodel(ZMutableArray* items, ZString* key, ZString* title,
                                         HVSettingsModel* model, ZObject* options) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, "submodel");
  putOptional(item, "id", key);
  putOptional(item, "localizedTitle", title);
  // The model object itself becomes the item's value, next to the key that names it in the parent.
  putOptional(item, "value", model);
  putOptional(item, "modelOptions", options);
}

void HVSettingsModelBuilder::addButton(ZMutableArray* items, ZString* key, ZString* title,
                                       ZObject* icon, ZObject* iconDark, bool destructive) {
  ZSmartPtr<ZMutableDictionary> item = newItem(items, "button");
  putOptional(item, "id", key);
  putOptional(item, "localizedTitle", title);
  putFlag(item, "isDestructive", destructive);
  putOptional(item, "icon", icon);
  putOptional(item, "icon_dark", iconDark);
}

void HVSettingsModelBuilder::addValidationError(ZMutableArray* errors, HVSettingsModel* model,
                                                ZString* key, ZString* message) {
  // The constructor takes model, key and message, while this method takes the errors array first;
  // HVSettingsModelValidateError::append reorders its arguments to match.
  ZSmartPtr<HVSettingsModelValidateError> error(
      new HVSettingsModelValidateError(model, key, message));
  errors->addObject(error);
}

// ---- Model ----

void* HVSettingsModel::castTo(const char* name) const {
  // Names are compared by address, not by characters, so a caller has to pass the kClassName array
  // itself; an equal text stored elsewhere falls through to the base class.
  if (name == kClassName || name == HVSettingsModelBuilder::kClassName)
    return const_cast<HVSettingsModel*>(this);
  return ZObject::castTo(name);
}

void HVSettingsModel::fieldDescriptionForKey(ZSmartPtr<ZDictionary>& out, const ZString*) {
  // Clears the caller's pointer, so a result from an earlier key cannot be mistaken for this
  // one's.
  out = nullptr;
}

bool HVSettingsModel::boolForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  // Goes through the virtual numberForKey, as the int and double reads do, so a model that
  // overrides that one method changes all three.
  numberForKey(number, key);
  return number && number->boolValue();
}

void HVSettingsModel::stringForKey(ZSmartPtr<ZString>& out, const ZString* key) {
  ZSmartPtr<ZObject> value;
  objectForKey(value, key);
  // The cast checks the class and converts nothing: a number stored under the key reads as null
  // here, not as its digits. The local value keeps the object alive until out has been assigned.
  out = zCast<ZString>(value.get());
}

void HVSettingsModel::numberForKey(ZSmartPtr<ZNumber>& out, const ZString* key) {
  ZSmartPtr<ZObject> value;
  objectForKey(value, key);
  out = zCast<ZNumber>(value.get());
}

int32_t HVSettingsModel::intForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  // A missing number and a stored 0 give the same answer; use numberForKey where the difference
  // matters.
  return number ? number->intValue() : 0;
}

double HVSettingsModel::doubleForKey(const ZString* key) {
  ZSmartPtr<ZNumber> number;
  numberForKey(number, key);
  return number ? number->doubleValue() : 0.0;
}

void HVSettingsModel::dataForKey(ZSmartPtr<ZData>& out, const ZString* key) {
  ZSmartPtr<ZObject> value;
  objectForKey(value, key);
  out = zCast<ZData>(value.get());
}

void HVSettingsModel::dictionaryForKey(ZSmartPtr<ZDictionary>& out, const ZString* key) {
  ZSmartPtr<ZObject> value;
  objectForKey(value, key);
  out = zCast<ZDictionary>(value.get());
}

ZResult HVSettingsModel::setIntForKey(int32_t value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, value);
  // The result is whatever the model's own setObjectForKey returns, so a refused write reaches the
  // caller unchanged.
  return setObjectForKey(number, key);
}

ZResult HVSettingsModel::setInt64ForKey(int64_t value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInteger(number, value);
  return setObjectForKey(number, key);
}

ZResult HVSettingsModel::setBoolForKey(bool value, const ZString* key) {
  ZSmartPtr<ZNumber> number;
  // False is stored as a number and does not remove the key, in contrast to putFlag. To remove it,
  // pass null to setObjectForKey.
  ZNumber::numberWithBool(number, value);
  return setObjectForKey(number, key);
}

// get() yields a ZString pointer, which selects the virtual overload and not this one again. The
// temporary from hvKey holds the string until the call returns.
bool HVSettingsModel::boolForKey(const char* key) { return boolForKey(hvKey(key).get()); }

void HVSettingsModel::stringForKey(ZSmartPtr<ZString>& out, const char* key) {
  stringForKey(out, hvKey(key).get());
}

void HVSettingsModel::numberForKey(ZSmartPtr<ZNumber>& out, const char* key) {
  numberForKey(out, hvKey(key).get());
}

int32_t HVSettingsModel::intForKey(const char* key) { return intForKey(hvKey(key).get()); }

void HVSettingsModel::dataForKey(ZSmartPtr<ZData>& out, const char* key) {
  dataForKey(out, hvKey(key).get());
}

// A derived class that declares its own objectForKey hides this overload by the C++ name rules; it
// then needs a using declaration, or a call through the base type, to accept literals.
void HVSettingsModel::objectForKey(ZSmartPtr<ZObject>& out, const char* key) {
  objectForKey(out, hvKey(key).get());
}

ZResult HVSettingsModel::setObjectForKey(ZObject* value, const char* key) {
  return setObjectForKey(value, hvKey(key).get());
}

ZResult HVSettingsModel::setBoolForKey(bool value, const char* key) {
  // Takes two steps: the ZString overload wraps the flag in a number, then setObjectForKey stores
  // it. A model that overrides either one also affects writes made with literal keys.
  return setBoolForKey(value, hvKey(key).get());
}
