/*
 * Exercises the keychain through its public calls, once over the in-memory store and once over the
 * file store in a temporary folder. Each parameterised test starts with an empty keychain of its
 * own, built in SetUp, and checks results by reading items back and by capturing log lines. The
 * last two tests look instead at the shared keychain and the class registry, which depend on the
 * registration made at the top of the file. That registration has to stand at namespace scope, so
 * that it is in place before a test asks for the shared keychain.
 */
#include "foundation/services/ZKeychainApple.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainFileStore.h"
#include "foundation/services/ZKeychainMemoryStore.h"
#include "foundation/services/ZKeychainTesting_test.h"
#include "support/TestJanitor.h"

// Test programs put the in-memory keychain ahead of the system one, so that
// no test reaches the user's keyring through the shared keychain.
const ZClassRegistration gKeychainForTests(ZKeychainMemory::kClassName, ZKeychain::kClassName,
                                           &ZKeychainMemory::createInstance, 0);

namespace {

using namespace keychaintest;

enum class Backend { kMemory, kFile };

// The keychain's rules hold whichever list-keeping store is behind it.
class ZKeychainAppleTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Builds the keychain over an explicit store through create(), so these tests do not go through
  // the registry or the shared object.
  void SetUp() override {
    ZSmartPtr<ZKeychainStore> store;
    if (GetParam() == Backend::kMemory)
      ZKeychainMemoryStore::create(store);
    else
      ZKeychainFileStore::create(store, str(m_folder.path() + "/data"));
    // A store that could not be made gives a null keychain, which the assertion below turns into a
    // clean stop of the test.
    ZKeychainApple::create(m_keychain, store);
    ASSERT_TRUE(m_keychain);
  }

  // Counts through an ordinary query: dict({}) holds just the class and so matches every item. A
  // failed query counts as 0, because these stores report "nothing matched" as a failure and not
  // as an empty list.
  uint64_t itemCount() {
    ZSmartPtr<ZMutableArray> all;
    if (m_keychain->copyAllAttributes(all, dict({})) != kZResultOK) return 0;
    return all->count();
  }

  // Declared before the keychain on purpose: members are destroyed in reverse order, so the
  // keychain lets go of its file store before the folder object goes.
  wztest::TempFolder m_folder{"wz-keychain-"};
  ZSmartPtr<ZKeychain> m_keychain;
};

TEST_P(ZKeychainAppleTest, SetItemAddsThenUpdatesInPlace) {
  // Names only the service, so the same query finds the item before and after its label and secret
  // change.
  auto query = dict({{"service", str("svc")}});
  ASSERT_EQ(m_keychain->setItem(query, dict({{"service", str("svc")},
                                             {"account", str("alice")},
                                             {"label", str("first")},
                                             {"data", bytes("one")}})),
            kZResultOK);
  ZSmartPtr<ZDictionary> before;
  ASSERT_EQ(m_keychain->copyAttributes(before, query), kZResultOK);
  ZSmartPtr<ZDate> created;
  before->objectForKeyAs(created, str("cdate"));
  ASSERT_TRUE(created);

  // The account is left out of this second set. An update has to merge into the stored item, so
  // "alice" must still be there afterwards.
  ASSERT_EQ(m_keychain->setItem(query, dict({{"service", str("svc")},
                                             {"label", str("second")},
                                             {"data", bytes("two")}})),
            kZResultOK);
  EXPECT_EQ(itemCount(), 1u);
  ZSmartPtr<ZDictionary> after;
  ASSERT_EQ(m_keychain->copyAttributes(after, query), kZResultOK);
  EXPECT_EQ(stringFor(after, "class"), "genericPassword");
  EXPECT_EQ(stringFor(after, "account"), "alice");
  EXPECT_EQ(stringFor(after, "label"), "second");
  ZSmartPtr<ZDate> stillCreated;
  after->objectForKeyAs(stillCreated, str("cdate"));
  // An implementation that deleted and added again would pass the label check but give the item a
  // new creation date.
  EXPECT_TRUE(ZObject::equalObjects(created, stillCreated));
  ZSmartPtr<ZData> data;
  ASSERT_EQ(m_keychain->copyData(data, query), kZResultOK);
  EXPECT_EQ(text(data), "two");
}

TEST_P(ZKeychainAppleTest, AccountFormsUseTheNameAsAccountAndService) {
  ASSERT_EQ(m_keychain->setDataForAccount(bytes("s3cret"), str("vnc-host")), kZResultOK);
  ZSmartPtr<ZDictionary> attributes;
  // Looks up by service although the item was stored by account, which works only if the account
  // call filled in both names.
  m_keychain->attributesForService(attributes, str("vnc-host"));
  ASSERT_TRUE(attributes);
  EXPECT_EQ(stringFor(attributes, "account"), "vnc-host");
  ZSmartPtr<ZData> data;
  m_keychain->dataForAccount(data, str("vnc-host"));
  EXPECT_EQ(text(data), "s3cret");

  ASSERT_EQ(m_keychain->setDataForAccount(bytes("changed"), str("vnc-host")), kZResultOK);
  // Storing under the same name again must update, so the count stays at one.
  EXPECT_EQ(itemCount(), 1u);
  m_keychain->dataForAccount(data, str("vnc-host"));
  EXPECT_EQ(text(data), "changed");

  EXPECT_EQ(m_keychain->removeItemForAccount(str("vnc-host")), kZResultOK);
  m_keychain->dataForAccount(data, str("vnc-host"));
  // data still held "changed" from the read above; a miss has to reset it to null and not leave
  // the old secret in place.
  EXPECT_FALSE(data);
  // The item is already gone, and removing nothing is reported as a failure.
  EXPECT_EQ(m_keychain->removeItemForAccount(str("vnc-host")), kZResultFail);
}

TEST_P(ZKeychainAppleTest, ServiceFormFillsTheCallersAttributes) {
  // Made without the class, because the call itself is expected to write class, service and data
  // into this dictionary.
  auto attributes = dict({{"account", str("bob")}, {"desc", str("RDP password")}}, false);
  ASSERT_EQ(m_keychain->setDataForService(str("rdp"), attributes, bytes("pw")), kZResultOK);
  EXPECT_EQ(stringFor(attributes, "class"), "genericPassword");
  EXPECT_EQ(stringFor(attributes, "service"), "rdp");
  EXPECT_TRUE(has(attributes, "data"));

  ZSmartPtr<ZDictionary> found;
  m_keychain->attributesForService(found, str("rdp"));
  ASSERT_TRUE(found);
  EXPECT_EQ(stringFor(found, "account"), "bob");
  EXPECT_EQ(stringFor(found, "desc"), "RDP password");
  // The caller's dictionary now holds the secret, but the attributes read back must not.
  EXPECT_FALSE(has(found, "data"));
  ZSmartPtr<ZData> data;
  m_keychain->dataForService(data, str("rdp"));
  EXPECT_EQ(text(data), "pw");

  EXPECT_EQ(m_keychain->removeItemForService(str("rdp")), kZResultOK);
  m_keychain->dataForService(data, str("rdp"));
  EXPECT_FALSE(data);
}

TEST_P(ZKeychainAppleTest, AttributesNeverCarryTheSecret) {
  // Null attributes are accepted here; the service name and the secret are enough for an item.
  for (const char* service : {"a", "b", "c"})
    ASSERT_EQ(m_keychain->setDataForService(str(service), nullptr, bytes("secret")), kZResultOK);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(m_keychain->copyAllAttributes(all, dict({})), kZResultOK);
  ASSERT_EQ(all->count(), 3u);
  for (uint64_t i = 0; i < all->count(); ++i) {
    auto* item = zCast<ZDictionary>(all->objectAtIndexUnretained(i));
    EXPECT_FALSE(has(item, "data"));
    // No dates were given, so the store has to set both itself.
    EXPECT_TRUE(has(item, "cdate"));
    EXPECT_TRUE(has(item, "mdate"));
  }
}

TEST_P(ZKeychainAppleTest, GenericKeepsItsType) {
  // One value is data and one is text. The data is built with an explicit length of 3, since its
  // first byte is zero and a plain C string would end there.
  struct Case {
    const char* service;
    ZSmartPtr<ZObject> generic;
  } cases[] = {{"data", bytes(std::string("\0\x01\xff", 3)).get()}, {"text", str("hello").get()}};
  for (auto& c : cases)
    ASSERT_EQ(m_keychain->setDataForService(str(c.service), dict({{"generic", c.generic}}, false),
                                            bytes("x")),
              kZResultOK);
  for (auto& c : cases) {
    ZSmartPtr<ZDictionary> found;
    m_keychain->attributesForService(found, str(c.service));
    ASSERT_TRUE(found);
    ZSmartPtr<ZObject> generic;
    found->objectForKey(generic, str("generic"));
    ASSERT_TRUE(generic);
    // Compares the class names as well as the values, so text that came back as data with the same
    // bytes would be caught.
    EXPECT_STREQ(generic->className(), c.generic->className()) << c.service;
    EXPECT_TRUE(generic->isEqual(c.generic)) << c.service;
    // The value is also a query key.
    ZSmartPtr<ZDictionary> byGeneric;
    ASSERT_EQ(m_keychain->copyAttributes(byGeneric, dict({{"generic", c.generic}})), kZResultOK);
    EXPECT_EQ(stringFor(byGeneric, "service"), c.service);
  }
}

TEST_P(ZKeychainAppleTest, QueriesMatchEveryKeyTheyHold) {
  ASSERT_EQ(m_keychain->setDataForService(str("s1"), dict({{"account", str("a")}}, false),
                                          bytes("1")),
            kZResultOK);
  ASSERT_EQ(m_keychain->setDataForService(str("s2"), dict({{"account", str("a")}}, false),
                                          bytes("2")),
            kZResultOK);
  ZSmartPtr<ZDictionary> first;
  ASSERT_EQ(m_keychain->copyAttributes(first, dict({{"service", str("s1")}})), kZResultOK);
  ZSmartPtr<ZDate> created;
  first->objectForKeyAs(created, str("cdate"));
  // A second date, different from the stored one, shows that cdate really takes part in matching
  // and is not just dropped from the query.
  ZSmartPtr<ZDate> other;
  ZDate::dateWithTimeIntervalSince1970(other, 12345.5);

  // The first two rows show how conditions combine: account "a" fits both items and gives 2, and
  // adding service "s2" leaves 1. A match count of 0 stands for a failed call.
  struct Case {
    ZSmartPtr<ZMutableDictionary> query;
    uint64_t matches;
  } cases[] = {
      {dict({{"account", str("a")}}), 2},
      {dict({{"account", str("a")}, {"service", str("s2")}}), 1},
      {dict({{"account", str("b")}}), 0},
      {dict({{"server", str("nowhere")}}), 0},
      {dict({{"service", str("s1")}, {"cdate", created}}), 1},
      {dict({{"service", str("s1")}, {"cdate", other}}), 0},
      // A secret in a query plays no part.
      {dict({{"service", str("s1")}, {"data", bytes("wrong")}}), 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    ZSmartPtr<ZMutableArray> found;
    ZResult result = m_keychain->copyAllAttributes(found, cases[i].query);
    if (cases[i].matches == 0) {
      EXPECT_EQ(result, kZResultFail) << "case " << i;
    } else {
      ASSERT_EQ(result, kZResultOK) << "case " << i;
      EXPECT_EQ(found->count(), cases[i].matches) << "case " << i;
    }
  }
}

TEST_P(ZKeychainAppleTest, UnknownKeysAreLoggedAndLeftOut) {
  ASSERT_EQ(m_keychain->setDataForService(str("svc"), nullptr, bytes("pw")), kZResultOK);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 7);

  // Capturing starts after the item is stored, so the lines checked below come from the queries
  // alone.
  ZLogCapture log;
  ZSmartPtr<ZData> data;
  // Unknown key: logged, the rest of the query still runs.
  EXPECT_EQ(m_keychain->copyData(data, dict({{"service", str("svc")}, {"colour", str("red")}})),
            kZResultOK);
  EXPECT_TRUE(log.contains("Unknown attribute colour"));
  // A value of the wrong type is dropped silently, so the query is wider.
  EXPECT_EQ(m_keychain->copyData(data, dict({{"service", number}})), kZResultOK);
  // A "generic" of another type is logged.
  EXPECT_EQ(m_keychain->copyData(data, dict({{"service", str("svc")}, {"generic", number}})),
            kZResultOK);
  EXPECT_TRUE(log.contains("Unknown type for 'generic' parameter, ignoring"));
  EXPECT_EQ(text(data), "pw");
  // Apart from the secret, no key or value used here contains "pw", so finding it in a line would
  // mean that the secret was logged.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("pw"), std::string::npos);
}

TEST_P(ZKeychainAppleTest, QueriesWithoutTheClassFail) {
  ASSERT_EQ(m_keychain->setDataForService(str("svc"), nullptr, bytes("pw")), kZResultOK);
  ZLogCapture log;
  // Filled beforehand to show that a refused query leaves the caller's value alone, unlike a miss
  // in dataForAccount, which resets it.
  ZSmartPtr<ZData> data = bytes("untouched");
  EXPECT_EQ(m_keychain->copyData(data, dict({{"service", str("svc")}}, false)), kZResultFail);
  EXPECT_EQ(text(data), "untouched");
  auto other = dict({{"service", str("svc")}}, false);
  other->setObjectForKey(str("internetPassword"), str("class"));
  EXPECT_EQ(m_keychain->deleteItems(other), kZResultFail);
  EXPECT_TRUE(log.contains("Unknown class attribute value internetPassword"));
  // Neither dictionary names the accepted class, so the lookup and the add are both refused with
  // the parameter status, which appears as -50 in the log.
  EXPECT_EQ(m_keychain->setItem(other, other), kZResultFail);
  EXPECT_TRUE(log.contains("sec item fail -50"));
  EXPECT_EQ(itemCount(), 1u);
}

TEST_P(ZKeychainAppleTest, AddingASecondItemWithTheSameNameFails) {
  ASSERT_EQ(m_keychain->setItem(dict({{"account", str("a")}, {"service", str("s")}}),
                                dict({{"account", str("a")}, {"service", str("s")},
                                      {"label", str("one")}})),
            kZResultOK);
  ZLogCapture log;
  // The query finds nothing, so the attributes are added, and clash.
  EXPECT_EQ(m_keychain->setItem(dict({{"label", str("two")}}),
                                dict({{"account", str("a")}, {"service", str("s")}})),
            kZResultFail);
  // -25299 is the store's status for a duplicate, passed on in the log line while the caller sees
  // only a plain failure.
  EXPECT_TRUE(log.contains("sec item fail -25299"));
  // An update that would give one item another's name changes nothing.
  ASSERT_EQ(m_keychain->setDataForService(str("t"), dict({{"account", str("a")}}, false),
                                          bytes("t")),
            kZResultOK);
  // Item "t" has account "a" too, so changing its service to "s" would give it the same account
  // and service as the first item.
  EXPECT_EQ(m_keychain->setItem(dict({{"service", str("t")}}), dict({{"service", str("s")}})),
            kZResultFail);
  ZSmartPtr<ZData> data;
  m_keychain->dataForService(data, str("t"));
  EXPECT_EQ(text(data), "t");
  // Items "s" and "t" both remain: the failed add left nothing behind, and the failed update
  // removed nothing.
  EXPECT_EQ(itemCount(), 2u);
}

TEST_P(ZKeychainAppleTest, NullNamesFailWithoutAQuery) {
  ASSERT_EQ(m_keychain->setDataForService(str("svc"), nullptr, bytes("pw")), kZResultOK);
  ZSmartPtr<ZData> data;
  m_keychain->dataForAccount(data, nullptr);
  EXPECT_FALSE(data);
  m_keychain->dataForService(data, nullptr);
  EXPECT_FALSE(data);
  EXPECT_EQ(m_keychain->removeItemForService(nullptr), kZResultFail);
  EXPECT_EQ(m_keychain->setDataForAccount(bytes("x"), nullptr), kZResultFail);
  // Guards against a null name becoming a query with only the class, which would fit the stored
  // item and delete it.
  EXPECT_EQ(itemCount(), 1u);
}

// Every thread uses names of its own, from "t0-0" to "t3-7", so 4 threads with 8 items each must
// leave 32. A write lost between another thread's lookup and add would show as a smaller count.
TEST_P(ZKeychainAppleTest, ThreadsSettingItemsAtOnceLoseNone) {
  constexpr int kThreads = 4;
  constexpr int kItems = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kItems; ++i) {
        std::string name = std::to_string(t);
        name.insert(0, "t");
        name += '-';
        name += std::to_string(i);
        EXPECT_EQ(m_keychain->setDataForAccount(bytes(name), str(name.c_str())), kZResultOK);
      }
    });
  // All writers must have finished before the count is taken.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(itemCount(), uint64_t(kThreads * kItems));
  ZSmartPtr<ZData> data;
  m_keychain->dataForAccount(data, str("t3-7"));
  EXPECT_EQ(text(data), "t3-7");
}

TEST_P(ZKeychainAppleTest, ItemsAreNotChangedByTheCallersLaterEdits) {
  // Callers wipe their secret buffers and reuse their mutable names once a
  // secret is stored; the item must stay as it was handed over.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "update" : "add");
    if (existing) ASSERT_EQ(m_keychain->setDataForService(str("svc"), nullptr, bytes("old")), kZResultOK);
    // The same mutable string serves as service and account, so one later edit would disturb both
    // if the store kept the object itself.
    ZSmartPtr<ZMutableString> name;
    ZMutableString::stringWithString(name, str("svc"));
    ZSmartPtr<ZMutableData> secret;
    ZMutableData::dataWithLength(secret, 6);
    std::memcpy(secret->mutableBytes(), "secret", 6);
    auto attributes = dict({{"account", name}});
    ASSERT_EQ(m_keychain->setDataForService(name, attributes, secret), kZResultOK);
    // Overwrites the caller's buffer after the call; a store that shared it would now return six
    // zero bytes.
    std::memset(secret->mutableBytes(), 0, 6);
    name->appendString(str("-other"));

    ZSmartPtr<ZData> data;
    m_keychain->dataForService(data, str("svc"));
    EXPECT_EQ(text(data), "secret");
    ZSmartPtr<ZDictionary> found;
    // The lookup uses the old name. Had the item followed the caller's string, its service would
    // now be "svc-other" and nothing would be found.
    m_keychain->attributesForService(found, str("svc"));
    EXPECT_EQ(stringFor(found, "account"), "svc");
    EXPECT_EQ(itemCount(), 1u);
    // Both possible names are removed, so the second pass starts from an empty keychain even if
    // the first one failed.
    ignoreResult(m_keychain->removeItemForService(str("svc")),
                 "cleanup: the item may already be gone");
    ignoreResult(m_keychain->removeItemForService(str("svc-other")),
                 "cleanup: the item may already be gone");
  }
}

TEST_P(ZKeychainAppleTest, ListStoresKeepNoInternetPasswords) {
  // Reaches the second interface from the ZKeychain pointer by a checked cast, the way other code
  // has to when it holds only the general type.
  auto* vnc = zCast<MKeychainVNCStuff>(m_keychain.get());
  ASSERT_NE(vnc, nullptr);
  ZSmartPtr<ZDictionary> attributes;
  // The host is a valid name, so the null results come from the store having no such items and not
  // from a refused argument.
  vnc->internetPasswordAttributes(attributes, str("host"));
  EXPECT_FALSE(attributes);
  ZSmartPtr<ZData> data;
  vnc->internetPasswordData(data, str("user"), str("host"));
  EXPECT_FALSE(data);
}

INSTANTIATE_TEST_SUITE_P(Stores, ZKeychainAppleTest,
                         ::testing::Values(Backend::kMemory, Backend::kFile),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // Gives the runs readable names in place of the parameter's index.
                           return info.param == Backend::kMemory ? "Memory" : "File";
                         });

TEST(ZKeychainSharedTest, SharedIsOneObjectAndTheTestStoreInTests) {
  ZSmartPtr<ZKeychain> first, second;
  ZKeychain::shared(first);
  ZKeychain::shared(second);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // The shared object is the test variant, which shows that the registration with 0 is preferred
  // to the system one. The casts below hold because the test variant derives from the system
  // class.
  EXPECT_TRUE(zCast<ZKeychainMemory>(first.get()));
  EXPECT_TRUE(zCast<ZKeychainApple>(first.get()));
  EXPECT_TRUE(zCast<MKeychainVNCStuff>(first.get()));
}

TEST(ZKeychainSharedTest, SystemKeychainIsRegisteredBehindTheTestStore) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // The two entries are the registration in this file and the one made by the system keychain's
  // own source. Both stay listed; their order decides which one is used.
  EXPECT_EQ(registry->implementationCount(ZClassFactory::kCompareAddress, ZKeychain::kClassName),
            2u);
  EXPECT_NE(registry->indexOfName(ZClassFactory::kCompareAddress, ZKeychainApple::kClassName),
            ZClassFactory::kNotFound);
}

}  // namespace
