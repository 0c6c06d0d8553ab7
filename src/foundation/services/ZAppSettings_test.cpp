/*
 * Runs both settings stores over a temporary folder and checks reading, writing, removal, restart
 * behaviour, registry lookup and external change reports. The base fixture makes the folder; each
 * call to its defaults() builds a ZUserDefaults from what is on disk there, which is how a test
 * plays a restart after synchronize(). Tests that need to look behind a store keep the
 * ZUserDefaults object they gave it. The derived fixture adds an observer on the default
 * notification center and builds the reports that are fed to the change handler.
 */
#include "foundation/services/ZAppSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZAppSettingsLocalApple.h"
#include "foundation/services/ZUserDefaults.h"

namespace fs = std::filesystem;

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

class ZAppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/wz-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  ZSmartPtr<ZUserDefaults> defaults() {
    ZSmartPtr<ZUserDefaults> d;
    ZUserDefaults::defaultsWithFolder(d, folder.c_str());
    return d;
  }
  // Both stores, each over fresh user defaults read from the folder.
  std::vector<ZSmartPtr<ZAppSettings>> stores() {
    // Each store gets its own user defaults object, so a test body can use the same keys for both
    // without the first run feeding the second.
    return {ZSmartPtr<ZAppSettings>(new ZAppSettingsApple(defaults())),
            ZSmartPtr<ZAppSettings>(new ZAppSettingsLocalApple(defaults()))};
  }

  std::string folder;
};

TEST_F(ZAppSettingsTest, KeyNeverWrittenReadsAsTypedDefaults) {
  for (auto& store : stores()) {
    auto key = str("never");
    // The typed getters give the same answer for a missing key as for a stored zero, so
    // hasObjectForKey is asked as well.
    EXPECT_FALSE(store->hasObjectForKey(key));
    EXPECT_FALSE(store->boolForKey(key));
    EXPECT_EQ(store->intForKey(key), 0);
    EXPECT_EQ(store->longLongForKey(key), 0);
    EXPECT_EQ(store->doubleForKey(key), 0.0);
    ZSmartPtr<ZString> s;
    store->stringForKey(s, key);
    EXPECT_FALSE(s);
    ZSmartPtr<ZNumber> n;
    store->numberForKey(n, key);
    EXPECT_FALSE(n);
  }
}

TEST_F(ZAppSettingsTest, TypedSettersAndGettersConvertLikeNumbers) {
  for (auto& store : stores()) {
    store->setBoolForKey(true, str("b"));
    store->setIntForKey(-7, str("i"));
    store->setIntegerForKey(int64_t{1} << 40, str("ll"));
    store->setDoubleForKey(3.75, str("d"));
    store->setObjectForKey(str("text"), str("s"));

    EXPECT_TRUE(store->boolForKey(str("b")));
    ZSmartPtr<ZNumber> shared, stored;
    ZNumber::trueNumber(shared);
    store->numberForKey(stored, str("b"));
    EXPECT_TRUE(ZObject::equalObjects(stored, shared));
    EXPECT_EQ(store->intForKey(str("i")), -7);
    EXPECT_EQ(store->longLongForKey(str("ll")), int64_t{1} << 40);
    // Bit 40 is the only bit set, so the low 32 bits that remain are all zero.
    EXPECT_EQ(store->intForKey(str("ll")), 0) << "truncated to 32 bits";
    EXPECT_EQ(store->doubleForKey(str("d")), 3.75);
    EXPECT_EQ(store->intForKey(str("d")), 3);
    EXPECT_FALSE(store->boolForKey(str("d"))) << "a double gives false";

    // A value of another class reads as absent.
    EXPECT_EQ(store->intForKey(str("s")), 0);
    EXPECT_FALSE(store->boolForKey(str("s")));
    ZSmartPtr<ZString> s;
    store->stringForKey(s, str("i"));
    EXPECT_FALSE(s);
    store->stringForKey(s, str("s"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stdString(), "text");
  }
}

TEST_F(ZAppSettingsTest, SettingsAndRegisteredDefaultsSurviveARestart) {
  // Plays the start-up step of a program: each default is written only if its key has no value
  // yet, so the step can be repeated on a later start.
  auto registerDefaults = [](ZAppSettings* store) {
    if (!store->hasObjectForKey(str("volume"))) store->setIntForKey(50, str("volume"));
    if (!store->hasObjectForKey(str("scale"))) store->setDoubleForKey(1.0, str("scale"));
  };
  {
    // The store and its user defaults go away at the end of this block, so what is read afterwards
    // comes from the file. volume goes from the default 50 to 80 before the write.
    ZSmartPtr<ZAppSettings> first(new ZAppSettingsApple(defaults()));
    registerDefaults(first);
    first->setIntForKey(80, str("volume"));
    first->setObjectForKey(str("tester"), str("name"));
    ASSERT_EQ(first->synchronize(), kZResultOK);
  }
  for (auto& store : stores()) {
    // On this second start both keys are present, so volume stays 80 instead of going back to 50.
    registerDefaults(store);
    EXPECT_EQ(store->intForKey(str("volume")), 80) << "a default never overrides a choice";
    EXPECT_EQ(store->doubleForKey(str("scale")), 1.0);
    ZSmartPtr<ZString> name;
    store->stringForKey(name, str("name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->stdString(), "tester");
  }
}

TEST_F(ZAppSettingsTest, NullValueRemovesTheKeyAlsoFromTheUserDefaults) {
  auto d = defaults();
  // Both stores work on the same d, so d can be asked directly whether a change went through.
  ZSmartPtr<ZAppSettings> stores[] = {ZSmartPtr<ZAppSettings>(new ZAppSettingsApple(d)),
                                      ZSmartPtr<ZAppSettings>(new ZAppSettingsLocalApple(d))};
  for (auto& store : stores) {
    store->setObjectForKey(str("v"), str("k"));
    store->setObjectForKey(nullptr, str("k"));
    EXPECT_FALSE(store->hasObjectForKey(str("k")));
    ZSmartPtr<ZObject> value;
    // Asked past the store, since ZAppSettingsApple could have dropped the key from its own copy
    // alone.
    d->objectForKey(value, str("k"));
    EXPECT_FALSE(value);

    store->setOrRemoveObjectForKey(str("v"), str("k"));
    EXPECT_TRUE(store->hasObjectForKey(str("k")));
    store->setOrRemoveObjectForKey(nullptr, str("k"));
    EXPECT_FALSE(store->hasObjectForKey(str("k")));
  }
}

TEST_F(ZAppSettingsTest, SharedStoreKeepsItsCopyWhileTheLocalStoreSeesTheDefaults) {
  auto d = defaults();
  // Set before the stores exist, so the copy made by the ZAppSettingsApple constructor includes
  // it; the key set after construction reaches d but not that copy.
  d->setObjectForKey(str("before"), str("early"));
  ZSmartPtr<ZAppSettings> shared(new ZAppSettingsApple(d));
  ZSmartPtr<ZAppSettings> local(new ZAppSettingsLocalApple(d));
  d->setObjectForKey(str("after"), str("late"));
  EXPECT_TRUE(shared->hasObjectForKey(str("early")));
  EXPECT_FALSE(shared->hasObjectForKey(str("late")));
  EXPECT_TRUE(local->hasObjectForKey(str("early")));
  EXPECT_TRUE(local->hasObjectForKey(str("late")));
}

TEST_F(ZAppSettingsTest, AStoredValueIsNotChangedByTheCallersLaterEdits) {
  // A caller reusing one mutable object for several keys, or editing it
  // after storing it: what reads back now must be what a restart reads.
  struct Case {
    const char* name;
    std::function<ZSmartPtr<ZObject>(const char*)> make;
    // Changes the object in place, so that it no longer equals a new one made from the same text.
    std::function<void(ZObject*)> edit;
  } cases[] = {
      {"string",
       [](const char* text) {
         ZSmartPtr<ZMutableString> s;
         ZMutableString::stringWithString(s, str(text));
         return ZSmartPtr<ZObject>(s.get());
       },
       [](ZObject* o) { zCast<ZMutableString>(o)->appendString(str("-edited")); }},
      {"dictionary",
       [](const char* text) {
         ZSmartPtr<ZMutableDictionary> d;
         ZMutableDictionary::dictionary(d);
         d->setObjectForKey(str(text), str("v"));
         return ZSmartPtr<ZObject>(d.get());
       },
       [](ZObject* o) { zCast<ZMutableDictionary>(o)->setObjectForKey(str("edited"), str("v")); }},
      {"array",
       [](const char* text) {
         ZSmartPtr<ZMutableArray> a;
         ZMutableArray::create(a);
         a->addObject(str(text));
         return ZSmartPtr<ZObject>(a.get());
       },
       [](ZObject* o) { zCast<ZMutableArray>(o)->addObject(str("edited")); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& store : stores()) {
      ZSmartPtr<ZObject> value = c.make("original");
      // Built separately, since value itself is about to be edited and could not show the original
      // content.
      ZSmartPtr<ZObject> expected = c.make("original");
      store->setObjectForKey(value, str(c.name));
      // The edit comes between storing and synchronize(), so a store that kept the caller's object
      // would write the edited content.
      c.edit(value);
      ASSERT_EQ(store->synchronize(), kZResultOK);
      ZSmartPtr<ZObject> now;
      store->objectForKey(now, str(c.name));
      EXPECT_TRUE(ZObject::equalObjects(now, expected)) << store->className();
    }
    ZSmartPtr<ZObject> reread;
    defaults()->objectForKey(reread, str(c.name));
    EXPECT_TRUE(ZObject::equalObjects(reread, c.make("original")));
  }
}

TEST_F(ZAppSettingsTest, CloudIsAbsentAndSwitchingItChangesNothing) {
  ZSmartPtr<ZAppSettingsApple> store(new ZAppSettingsApple(defaults()));
  EXPECT_FALSE(store->isCloudAvailable());
  store->setObjectForKey(str("v"), str("k"));
  // Each switch is thrown twice to show that repeating it also succeeds.
  EXPECT_EQ(store->setCloudSyncEnabled(true), kZResultOK);
  EXPECT_EQ(store->setCloudSyncEnabled(true), kZResultOK);
  EXPECT_TRUE(store->cloudSyncEnabled());
  EXPECT_TRUE(store->hasObjectForKey(str("k")));
  store->setObjectForKey(str("w"), str("k2"));
  EXPECT_EQ(store->synchronize(), kZResultOK);
  EXPECT_EQ(store->setCloudSyncEnabled(false), kZResultOK);
  EXPECT_EQ(store->setCloudSyncEnabled(false), kZResultOK);
  EXPECT_FALSE(store->cloudSyncEnabled());
  // k2 was set while the flag was on; a store built anew from the folder proves that it was
  // written locally.
  ZSmartPtr<ZAppSettings> reopened(new ZAppSettingsApple(defaults()));
  EXPECT_TRUE(reopened->hasObjectForKey(str("k2")));
}

TEST_F(ZAppSettingsTest, RegistryServesTheCloudCapableStoreAsShared) {
  ZSmartPtr<ZAppSettings> a, b;
  ZAppSettings::shared(a);
  ZAppSettings::shared(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(zCast<ZAppSettingsApple>(a.get()));
  EXPECT_NE(a->castTo(ZCloudAppSettings::kClassName), nullptr);

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> local;
  // Asks for the implementation under the plain name, which shared() does not reach while the
  // cloud-capable one is found.
  registry->createImplementation(local, ZClassFactory::kCompareAddress, ZAppSettings::kClassName,
                                 0);
  EXPECT_TRUE(zCast<ZAppSettingsLocalApple>(local.get()));
  EXPECT_FALSE(zCast<ZAppSettingsApple>(local.get()));

  // The registered cloud-capable store writes into the standard folder,
  // nowhere else. A new one, since the shared store keeps the folder it was
  // made with, whichever test of the process asked for it first.
  ZUserDefaults::setStandardFolder(folder.c_str());
  ZSmartPtr<ZObject> made;
  registry->createImplementation(made, ZClassFactory::kCompareAddress,
                                 ZCloudAppSettings::kClassName, 0);
  ZSmartPtr<ZAppSettingsApple> cloud = made.cast<ZAppSettingsApple>();
  // The folder setting is global to the process. It is cleared before the next assertion that can
  // leave the test, so later tests do not inherit a folder that is about to be deleted; cloud
  // keeps the user defaults it was made with.
  ZUserDefaults::setStandardFolder(nullptr);
  ASSERT_TRUE(cloud);
  cloud->setObjectForKey(str("v"), str("k"));
  ASSERT_EQ(cloud->synchronize(), kZResultOK);
  EXPECT_TRUE(fs::exists(folder + "/" + ZUserDefaults::kApplicationID + ".plist"));
}

// Records what a notification carried, for checks after the post has returned.
class ZSettingsObserver : public ZObject {
  Z_DECLARE_CLASS(ZSettingsObserver, ZObject)
 public:
  void observe(ZNotification* n) {
    ++calls;
    sender = n->sender();
    userInfo = zCast<ZDictionary>(n->userInfo());
    // Runs last, with the fields already filled; the check is needed because calling an empty
    // std::function throws.
    if (onCall) onCall();
  }
  int calls = 0;
  // An uncounted pointer, kept only to be compared with the store.
  ZObject* sender = nullptr;
  // Counted, since the handler's own reference to the dictionary ends when it returns.
  ZSmartPtr<ZDictionary> userInfo;
  std::function<void()> onCall;
};
Z_CLASS_NAME_DEF(ZSettingsObserver);

class ZAppSettingsNotificationTest : public ZAppSettingsTest {
 protected:
  void SetUp() override {
    ZAppSettingsTest::SetUp();
    ZNotificationCenter::defaultCenter(center);
    // The null sender lets in stores that do not exist yet; each test makes its own later.
    center->addObserver(newSelector(observer.get(), &ZSettingsObserver::observe),
                        str(kZAppSettingsDidChangeExternallyNotification), nullptr);
  }
  void TearDown() override {
    // The default center outlives the test, so without this a later post could still reach the
    // observer of a finished test.
    center->removeObserver(observer, nullptr, nullptr);
    ZAppSettingsTest::TearDown();
  }
  // A null argument leaves its entry out, which is how a test makes a report with no reason or no
  // keys.
  ZSmartPtr<ZDictionary> report(ZNumber* reason, ZArray* keys) {
    ZSmartPtr<ZMutableDictionary> r;
    ZMutableDictionary::dictionary(r);
    if (reason) r->setObjectForKey(reason, str(ZAppSettingsAppleNotificationHandler::kChangeReasonKey));
    if (keys) r->setObjectForKey(keys, str(ZAppSettingsAppleNotificationHandler::kChangedKeysKey));
    return ZSmartPtr<ZDictionary>(r.get());
  }

  ZSmartPtr<ZNotificationCenter> center;
  ZSmartPtr<ZSettingsObserver> observer{new ZSettingsObserver};
};

TEST_F(ZAppSettingsNotificationTest, ExternalChangePostsTheReasonAndTheKeys) {
  // 0, 1 and 2 each have a reason text. 3 and -1 lie just outside that range and must still be
  // posted, but without a reason entry.
  struct Case {
    int32_t reason;
    const char* expected;  // null: no reason entry
  } cases[] = {{0, kZAppSettingsReasonServerChange},
               {1, kZAppSettingsChangeReasonInitialSyncChange},
               {2, kZAppSettingsReasonQuotaViolationChange},
               {3, nullptr},
               {-1, nullptr}};
  ZSmartPtr<ZAppSettingsApple> store(new ZAppSettingsApple(defaults()));
  ZSmartPtr<ZAppSettingsAppleNotificationHandler> handler(
      new ZAppSettingsAppleNotificationHandler(store));
  ZSmartPtr<ZArray> keys;
  ZArray::arrayWithObject(keys, str("k"));
  for (auto& c : cases) {
    // One observer serves all cases, so its counter starts over for each; the check for 1 then
    // also catches a double post.
    observer->calls = 0;
    ZSmartPtr<ZNumber> reason;
    ZNumber::numberWithInt(reason, c.reason);
    handler->didChangeExternally(report(reason, keys));
    ASSERT_EQ(observer->calls, 1);
    EXPECT_EQ(observer->sender, store.get());
    ASSERT_TRUE(observer->userInfo);
    ZSmartPtr<ZString> text;
    observer->userInfo->stringForKey(text, str(kZAppSettingsChangeReason));
    if (c.expected) {
      ASSERT_TRUE(text) << c.reason;
      EXPECT_EQ(text->stdString(), c.expected);
    } else {
      EXPECT_FALSE(text) << c.reason;
    }
    ZSmartPtr<ZArray> posted;
    observer->userInfo->arrayForKey(posted, str(kZAppSettingsChangedKeysKey));
    EXPECT_TRUE(ZObject::equalObjects(posted, keys));
  }
}

// The key "present" is in the store's copy and in d, "absent" in d alone. The handler goes by the
// copy, so the file ends up with "kept" under "present" and nothing under "absent", although d
// held "stale" for it.
TEST_F(ZAppSettingsNotificationTest, ChangedKeysAreCopiedAndWrittenAfterObserversRan) {
  auto d = defaults();
  ZSmartPtr<ZAppSettingsApple> store(new ZAppSettingsApple(d));
  store->setObjectForKey(str("kept"), str("present"));
  // Written behind the store's back, so its copy lacks the key.
  d->setObjectForKey(str("stale"), str("absent"));
  std::string file = folder + "/" + ZUserDefaults::kApplicationID + ".plist";
  // Starts as true so that the test fails if the observer never runs.
  bool writtenBeforeObserver = true;
  // Nothing has been written before the report, so a file seen here could only come from a write
  // ahead of the post.
  observer->onCall = [&] { writtenBeforeObserver = fs::exists(file); };

  ZSmartPtr<ZMutableArray> keys;
  ZMutableArray::create(keys);
  keys->addObject(str("present"));
  keys->addObject(str("absent"));
  ZSmartPtr<ZAppSettingsAppleNotificationHandler> handler(
      new ZAppSettingsAppleNotificationHandler(store));
  handler->didChangeExternally(report(nullptr, keys));

  EXPECT_EQ(observer->calls, 1);
  EXPECT_FALSE(writtenBeforeObserver);
  ZSmartPtr<ZString> reason;
  observer->userInfo->stringForKey(reason, str(kZAppSettingsChangeReason));
  EXPECT_FALSE(reason);
  auto reread = defaults();
  ZSmartPtr<ZObject> value;
  reread->objectForKey(value, str("present"));
  EXPECT_TRUE(ZObject::equalObjects(value, str("kept")));
  reread->objectForKey(value, str("absent"));
  EXPECT_FALSE(value);
}

TEST_F(ZAppSettingsNotificationTest, ReportWithoutKeysPostsButWritesNothing) {
  ZSmartPtr<ZAppSettingsApple> store(new ZAppSettingsApple(defaults()));
  // Set but not saved. A write caused by the report would put this on disk and create the file.
  store->setObjectForKey(str("v"), str("pending"));
  ZSmartPtr<ZAppSettingsAppleNotificationHandler> handler(
      new ZAppSettingsAppleNotificationHandler(store));
  ZSmartPtr<ZNumber> reason;
  ZNumber::numberWithInt(reason, 0);
  handler->didChangeExternally(report(reason, nullptr));
  // A null report still posts, with empty user info, and that replaces the user info recorded from
  // the first post; hence the count of 0 below.
  handler->didChangeExternally(nullptr);
  EXPECT_EQ(observer->calls, 2);
  ASSERT_TRUE(observer->userInfo);
  EXPECT_EQ(observer->userInfo->count(), 0u);
  EXPECT_FALSE(fs::exists(folder + "/" + ZUserDefaults::kApplicationID + ".plist"));
}

}  // namespace
