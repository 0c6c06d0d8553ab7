/*
 * Checks the key store's names and files against a real temporary directory. One test runs a table
 * through the static escaping function; the other two set a store's directory first, then compare
 * what the store answers with what stat() sees on disk. Files written straight to the directory
 * play entries the store did not write itself, or neighbours it must leave alone.
 */
#include "foundation/services/ZFileKeyStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZString.h"
#include "support/TestJanitor.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

ZSmartPtr<ZData> bytes(const std::string& text) {
  ZSmartPtr<ZData> out;
  ZData::dataWithBytes(out, text.data(), text.size());
  return out;
}

// Null becomes "<null>", so a missing entry fails the comparison with a readable value instead of
// being dereferenced.
std::string text(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : "<null>";
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ZFileKeyStoreTest, EscapesKeysIntoSafeNames) {
  struct Case {
    const char* key;
    const char* loose;
    const char* strict;
  };
  // In the first row the slash (2f) is escaped in both forms, the space (20) only in the strict
  // one. The two UTF-8 bytes c3 a9 give one %e9, so the character's code is written, not its
  // bytes. Dots are escaped in the loose form when they are the whole key, but not in "a..b".
  const Case cases[] = {
      {"a b/c", "a b%2fc", "a%20b%2fc"},
      {"host-1.example_x", "host-1.example_x", "host%2d1%2eexample%5fx"},
      {"caf\xC3\xA9", "caf%e9", "caf%e9"},
      {"100%", "100%25", "100%25"},
      {"..", "%2e%2e", "%2e%2e"},
      {".", "%2e", "%2e"},
      {"a..b", "a..b", "a%2e%2eb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ZSmartPtr<ZString> loose, strict;
    ZFileKeyStore::escapeKey(loose, str(c.key), false);
    ZFileKeyStore::escapeKey(strict, str(c.key), true);
    EXPECT_EQ(loose->stdString(), c.loose);
    EXPECT_EQ(strict->stdString(), c.strict);
  }
}

TEST(ZFileKeyStoreTest, StoresReadsAndRemovesOneFilePerKey) {
  wztest::TempFolder folder("wz-key-store-");
  ZSmartPtr<ZFileKeyStore> store;
  ZFileKeyStore::create(store);
  // "nested" does not exist yet, so the parent has to be made too.
  const std::string directory = folder.at("nested/store");
  ASSERT_EQ(store->setDirectory(str(directory)), 0);
  EXPECT_TRUE(exists(directory));

  ZSmartPtr<ZData> missing;
  store->dataForKey(missing, str("office pc"));
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_EQ(store->removeDataForKey(str("office pc")), 0);

  ASSERT_EQ(store->setDataForKey(bytes("first"), str("office pc")), 0);
  EXPECT_TRUE(exists(directory + "/office pc"));
  ZSmartPtr<ZData> read;
  store->dataForKey(read, str("office pc"));
  EXPECT_EQ(text(read), "first");
  ZSmartPtr<ZDate> changed;
  store->modificationDateForKey(changed, str("office pc"));
  ASSERT_TRUE(changed);
  EXPECT_GT(changed->timeIntervalSince1970(), 1.6e9);

  // A file under the strict name is found, and replaced by the loose one.
  std::ofstream(directory + "/lab%20mac") << "old";
  // The ofstream was a temporary, so its file is already flushed and closed. No "lab mac" exists,
  // so the lookup has to fall back to the strict name.
  store->dataForKey(read, str("lab mac"));
  EXPECT_EQ(text(read), "old");
  ASSERT_EQ(store->setDataForKey(bytes("new"), str("lab mac")), 0);
  EXPECT_FALSE(exists(directory + "/lab%20mac"));
  store->dataForKey(read, str("lab mac"));
  EXPECT_EQ(text(read), "new");

  ZSmartPtr<ZArray> entries;
  store->listEntries(entries);
  ASSERT_TRUE(entries);
  // "office pc" and "lab mac"; a leftover "lab%20mac" would make three.
  EXPECT_EQ(entries->count(), 2u);

  ASSERT_EQ(store->removeDataForKey(str("office pc")), 0);
  EXPECT_FALSE(exists(directory + "/office pc"));
}

TEST(ZFileKeyStoreTest, NoKeyReachesTheDirectoryOrItsParent) {
  wztest::TempFolder folder("wz-key-store-");
  // Lies beside the store, where "../precious" would lead if the key were used as a path.
  std::ofstream(folder.at("precious")) << "keep";
  ZSmartPtr<ZFileKeyStore> store;
  ZFileKeyStore::create(store);
  ASSERT_EQ(store->setDirectory(str(folder.at("store"))), 0);
  std::ofstream(folder.at("store/other")) << "keep";
  for (const char* key : {"", ".", "..", "../precious", "/"}) {
    SCOPED_TRACE(key);
    // Refused or kept inside: only what is left outside matters.
    ignoreResult(store->removeDataForKey(str(key)), "what is left outside is checked below");
    ignoreResult(store->setDataForKey(bytes("x"), str(key)),
                 "what is left outside is checked below");
    ignoreResult(store->removeDataForKey(str(key)), "what is left outside is checked below");
    EXPECT_TRUE(exists(folder.at("precious")));
    EXPECT_TRUE(exists(folder.at("store/other")));
  }
  ZSmartPtr<ZString> path;
  store->pathForKey(path, str(""), false);
  EXPECT_EQ(path.get(), nullptr);
}

}  // namespace
