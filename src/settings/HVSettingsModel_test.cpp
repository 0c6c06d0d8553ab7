#include "settings/HVSettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "settings/SSHServerSettings.h"
#include "settings/SettingsTesting_test.h"

namespace {

using namespace settingstest;

ZDictionary* itemAt(ZArray* items, uint64_t i) {
  return zCast<ZDictionary>(items->objectAtIndexUnretained(i));
}

TEST(HVSettingsModelTest, BuildersStoreOnlyTheKeysTheyWereGiven) {
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  ZSmartPtr<ZArray> values;
  ZArray::arrayWithObject(values, str("a"));
  HVSettingsModelBuilder::addString(items, str("address"), nullptr, nullptr, false, false);
  HVSettingsModelBuilder::addSectionHeader(items, nullptr, 0, nullptr, nullptr);
  HVSettingsModelBuilder::addBool(items, str("b"), nullptr, true);
  HVSettingsModelBuilder::addBool(items, str("b"), nullptr, false);
  HVSettingsModelBuilder::addLabel(items, str("Hello"));
  HVSettingsModelBuilder::addPassword(items, str("p"), str("Title"), str("Prompt"), true);
  HVSettingsModelBuilder::addSelect(items, str("s"), values, nullptr, false);
  HVSettingsModelBuilder::addButton(items, nullptr, str("Delete"), nullptr, nullptr, true);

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
  ASSERT_EQ(items->count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZDictionary* item = itemAt(items, i);
    EXPECT_EQ(stored(item, "type"), cases[i].type) << i;
    EXPECT_EQ(sortedKeys(item), cases[i].keys) << i;
  }
  EXPECT_EQ(itemAt(items, 1)->intForKey(str("sectionLevel")), 0);
  EXPECT_TRUE(itemAt(items, 2)->boolForKey(str("isDisabled")));
  EXPECT_EQ(stored(itemAt(items, 4), "id"), "Hello");
}

TEST(HVSettingsModelTest, TypedAccessorsTreatOtherClassesAsAbsent) {
  ZSmartPtr<SSHServerSettings> model(new SSHServerSettings(nullptr));
  model->setObjectForKey(str("12"), "text");
  model->setObjectForKey(number(7), "count");
  EXPECT_EQ(model->intForKey("text"), 0);
  EXPECT_FALSE(model->boolForKey("text"));
  ZSmartPtr<ZString> s;
  model->stringForKey(s, "count");
  EXPECT_FALSE(s);
  EXPECT_EQ(model->intForKey("count"), 7);
  EXPECT_EQ(model->doubleForKey(hvKey("count").get()), 7.0);
  model->setBoolForKey(true, "flag");
  EXPECT_TRUE(model->boolForKey("flag"));
  model->setObjectForKey(nullptr, "flag");
  EXPECT_FALSE(model->boolForKey("flag"));
}

TEST(HVSettingsModelTest, ValidationErrorHoldsModelKeyAndMessage) {
  ZSmartPtr<SSHServerSettings> model(new SSHServerSettings(nullptr));
  ZSmartPtr<ZMutableArray> errors;
  ZMutableArray::create(errors);
  HVSettingsModelBuilder::addValidationError(errors, model, str("name"), str("errorServerName"));
  ASSERT_EQ(errors->count(), 1u);
  auto* error = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(0));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->model(), model.get());
  EXPECT_EQ(text(error->key()), "name");
  EXPECT_EQ(text(error->message()), "errorServerName");
  EXPECT_TRUE(zCast<HVSettingsModel>(static_cast<ZObject*>(model.get())));
  EXPECT_TRUE(model->castTo(HVSettingsModelBuilder::kClassName));
}

}  // namespace
