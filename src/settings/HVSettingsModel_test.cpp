/*
 * Exercises the two sides of the settings model. The HVSettingsModelBuilder calls append one
 * dictionary per editor item to a shared array, and the tests read each back by position,
 * comparing its type and its exact set of keys. The typed accessors are then run against values of
 * a matching and of a different class, with SSHServerSettings serving as the concrete model. The
 * last test follows a validation error from the builder to its getters.
 */
#include "settings/HVSettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "settings/SSHServerSettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

// The result is a plain pointer borrowed from the array, so it must not be used after the array is
// gone.
ZDictionary* itemAt(ZArray* items, uint64_t i) {
  return zCast<ZDictionary>(items->objectAtIndexUnretained(i));
}

// Passes null, false or zero for the optional arguments. A null or false argument must leave no
// key behind, while a section level is stored even when it is 0.
TEST(HVSettingsModelTest, BuildersStoreOnlyTheKeysTheyWereGiven) {
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  ZSmartPtr<ZArray> values;
  ZArray::arrayWithObject(values, str("a"));
  HVSettingsModelBuilder::addString(items, str("address"), nullptr, nullptr, false, false);
  HVSettingsModelBuilder::addSectionHeader(items, nullptr, 0, nullptr, nullptr);
  // Two calls that differ just in the last flag: true must add "isDisabled", and false must omit
  // the key instead of storing a false value.
  HVSettingsModelBuilder::addBool(items, str("b"), nullptr, true);
  HVSettingsModelBuilder::addBool(items, str("b"), nullptr, false);
  HVSettingsModelBuilder::addLabel(items, str("Hello"));
  HVSettingsModelBuilder::addPassword(items, str("p"), str("Title"), str("Prompt"), true);
  HVSettingsModelBuilder::addSelect(items, str("s"), values, nullptr, false);
  HVSettingsModelBuilder::addButton(items, nullptr, str("Delete"), nullptr, nullptr, true);

  // The keys are written sorted and joined by commas, as sortedKeys returns them, so the
  // comparison does not depend on dictionary order and also catches an unexpected extra key.
  struct Case {
    const char* type;
    const char* keys;
  } cases[] = {
      {"string", "id,type"},
      {"sectionHeader", "sectionLevel,type"},
      {"bool", "id,isDisabled,type"},
      {"bool", "id,type"},
      {"label", "id,type,value"},
      {"password", "id,isFirstResponder,localizedTitle,promptValue,type"},
      {"select", "id,type,values"},
      {"button", "isDestructive,localizedTitle,type"},
  };
  // An assertion, not an expectation: the loop below indexes the array by the table's length and
  // must not run when the two lengths differ.
  ASSERT_EQ(items->count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZDictionary* item = itemAt(items, i);
    EXPECT_EQ(stored(item, "type"), cases[i].type) << i;
    EXPECT_EQ(sortedKeys(item), cases[i].keys) << i;
  }
  // The key list of item 1 has already shown that the level is present, so this checks its value.
  EXPECT_EQ(itemAt(items, 1)->intForKey(str("sectionLevel")), 0);
  EXPECT_TRUE(itemAt(items, 2)->boolForKey(str("isDisabled")));
  // A label takes one text and no key: the same text ends up under "id" and under "value".
  EXPECT_EQ(stored(itemAt(items, 4), "id"), "Hello");
}

// The editor reads every key a builder is given: each one is stored under
// its own name.
TEST(HVSettingsModelTest, BuildersStoreEveryValueTheyAreGiven) {
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  ZSmartPtr<ZArray> values, friendly;
  ZArray::arrayWithObject(values, str("a"));
  ZArray::arrayWithObject(friendly, str("A"));
  // One settings object serves as the section's submodel and as the submodel item's value, and is
  // compared by address further down.
  ZSmartPtr<SSHServerSettings> submodel(new SSHServerSettings(nullptr));
  HVSettingsModelBuilder::addSectionHeader(items, str("Head"), 2, submodel, str("i.head"));
  HVSettingsModelBuilder::addSectionHint(items, str("Hint"), str("i.hint"));
  HVSettingsModelBuilder::addHint(items, str("More"));
  HVSettingsModelBuilder::addForm(items, str("form"));
  // The two flags are first responder and disabled, in that order. With both true, both keys must
  // appear.
  HVSettingsModelBuilder::addString(items, str("k1"), str("T1"), str("P1"), true, true);
  HVSettingsModelBuilder::addMultiline(items, str("k2"), str("T2"), str("P2"), true, true);
  HVSettingsModelBuilder::addBool(items, str("k3"), str("T3"), true);
  HVSettingsModelBuilder::addInt(items, str("k4"), str("T4"), str("P4"), true);
  HVSettingsModelBuilder::addSelect(items, str("k5"), values, friendly, true);
  HVSettingsModelBuilder::addPrivateKey(items, str("k6"), str("T6"), str("P6"));
  HVSettingsModelBuilder::addSubmodel(items, str("k7"), str("T7"), submodel, str("opts"));
  HVSettingsModelBuilder::addButton(items, str("k8"), str("T8"), str("light"), str("dark"),
                                    false);

  // One row per builder call above, in the same order. Adding or moving a call means changing the
  // same row here.
  const struct {
    const char* type;
    const char* keys;
  } cases[] = {
      {"sectionHeader", "sectionIconID,sectionLevel,sectionSubmodel,type,value"},
      {"sectionHint", "sectionIconID,type,value"},
      {"hint", "id,type,value"},
      {"form", "type,value"},
      {"string", "id,isDisabled,isFirstResponder,localizedTitle,promptValue,type"},
      {"multiline", "id,isDisabled,isFirstResponder,localizedTitle,promptValue,type"},
      {"bool", "id,isDisabled,localizedTitle,type"},
      {"int", "id,isDisabled,localizedTitle,promptValue,type"},
      {"select", "friendlyValues,id,isDisabled,type,values"},
      {"privatekey", "id,localizedTitle,promptValue,type"},
      {"submodel", "id,localizedTitle,modelOptions,type,value"},
      {"button", "icon,icon_dark,id,localizedTitle,type"},
  };
  ASSERT_EQ(items->count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Names the item type in the output of both expectations, since a failure in the loop would
    // otherwise not tell which row it came from.
    SCOPED_TRACE(cases[i].type);
    ZDictionary* item = itemAt(items, i);
    EXPECT_EQ(stored(item, "type"), cases[i].type);
    EXPECT_EQ(sortedKeys(item), cases[i].keys);
  }
  // The values are distinct (T1, P1, T2, P2 and so on), so two arguments stored under each other's
  // key would show up here.
  EXPECT_EQ(stored(itemAt(items, 0), "value"), "Head");
  EXPECT_EQ(itemAt(items, 0)->intForKey(str("sectionLevel")), 2);
  ZSmartPtr<ZObject> object;
  itemAt(items, 0)->objectForKey(object, str("sectionSubmodel"));
  // Compares addresses: the item must refer to the very object it was given, not to an equal copy.
  EXPECT_EQ(object.get(), submodel.get());
  EXPECT_EQ(stored(itemAt(items, 1), "value"), "Hint");
  EXPECT_EQ(stored(itemAt(items, 1), "sectionIconID"), "i.hint");
  EXPECT_EQ(stored(itemAt(items, 2), "id"), "More");
  EXPECT_EQ(stored(itemAt(items, 3), "value"), "form");
  EXPECT_EQ(stored(itemAt(items, 5), "promptValue"), "P2");
  EXPECT_EQ(stored(itemAt(items, 7), "localizedTitle"), "T4");
  itemAt(items, 8)->objectForKey(object, str("friendlyValues"));
  EXPECT_EQ(object.get(), friendly.get());
  itemAt(items, 10)->objectForKey(object, str("value"));
  EXPECT_EQ(object.get(), submodel.get());
  EXPECT_EQ(stored(itemAt(items, 10), "modelOptions"), "opts");
  EXPECT_EQ(stored(itemAt(items, 11), "icon_dark"), "dark");
}

// Stores a text, a number, a dictionary and a flag, then asks for each with accessors of matching
// and other types. A value of another class must read as 0, false or null, without conversion.
TEST(HVSettingsModelTest, TypedAccessorsTreatOtherClassesAsAbsent) {
  ZSmartPtr<SSHServerSettings> model(new SSHServerSettings(nullptr));
  EXPECT_EQ(model->setObjectForKey(str("12"), "text"), kZResultOK);
  EXPECT_EQ(model->setObjectForKey(number(7), "count"), kZResultOK);
  // The text "12" is not parsed: the result is 0, not 12.
  EXPECT_EQ(model->intForKey("text"), 0);
  EXPECT_FALSE(model->boolForKey("text"));
  ZSmartPtr<ZString> s;
  model->stringForKey(s, "count");
  // The reverse direction: the number 7 is not formatted into a text.
  EXPECT_FALSE(s);
  EXPECT_EQ(model->intForKey("count"), 7);
  // An integer and a floating-point read of the same stored number agree, so 7 comes back as 7.0.
  EXPECT_EQ(model->doubleForKey(hvKey("count").get()), 7.0);
  EXPECT_EQ(model->doubleForKey(hvKey("text").get()), 0.0);
  ZSmartPtr<ZDictionary> dictionary;
  model->dictionaryForKey(dictionary, hvKey("text").get());
  EXPECT_FALSE(dictionary);
  ZSmartPtr<ZMutableDictionary> nested;
  ZMutableDictionary::createEmpty(nested);
  nested->setObjectForKey(str("v"), str("k"));
  EXPECT_EQ(model->setObjectForKey(nested, "nested"), kZResultOK);
  model->dictionaryForKey(dictionary, hvKey("nested").get());
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(stored(dictionary, "k"), "v");
  EXPECT_EQ(model->setBoolForKey(true, "flag"), kZResultOK);
  EXPECT_TRUE(model->boolForKey("flag"));
  // Storing null succeeds, and the flag that read true a moment ago reads false again.
  EXPECT_EQ(model->setObjectForKey(nullptr, "flag"), kZResultOK);
  EXPECT_FALSE(model->boolForKey("flag"));
}

TEST(HVSettingsModelTest, ValidationErrorHoldsModelKeyAndMessage) {
  ZSmartPtr<SSHServerSettings> model(new SSHServerSettings(nullptr));
  ZSmartPtr<ZMutableArray> errors;
  ZMutableArray::create(errors);
  HVSettingsModelBuilder::addValidationError(errors, model, str("name"), str("errorServerName"));
  // Stops here unless there is exactly one entry, because the next line reads index 0.
  ASSERT_EQ(errors->count(), 1u);
  auto* error = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(0));
  ASSERT_TRUE(error);
  // The error must name the same model object, so that an editor can match it to the settings it
  // belongs to.
  EXPECT_EQ(error->model(), model.get());
  EXPECT_EQ(text(error->key()), "name");
  EXPECT_EQ(text(error->message()), "errorServerName");
  // The cast starts from a plain ZObject pointer, so the answer comes from the object's run-time
  // class and not from the static type of the variable.
  EXPECT_TRUE(zCast<HVSettingsModel>(static_cast<ZObject*>(model.get())));
  EXPECT_TRUE(model->castTo(HVSettingsModelBuilder::kClassName));
}

}  // namespace
