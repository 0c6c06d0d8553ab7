/*
 * Tests the file store both through a keychain and directly, on a real folder under a temporary
 * path. Most tests write items, alter or inspect the files on disk, then open a new store object
 * so that nothing can come from memory. Damage is made in two ways: by editing the files, which
 * breaks the sealing, and by sealing bad content with the real key, which gets past the sealing
 * and exercises the item checks. The last tests set environment variables to steer the choice of
 * folder and store.
 */
#include "foundation/services/ZKeychainFileStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainStore.h"
#include "foundation/services/ZKeychainTesting_test.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"

namespace {

using namespace keychaintest;

// Truncates in place, so an existing file keeps its mode. The stream closes on return, and a read
// straight afterwards sees the new content.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Masks off the file type: a regular file's 0100600 gives 0600. If stat fails, the zeroed info
// makes the result 0 besides the recorded failure.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using wztest::ScopedEnvironment;

class ZKeychainFileStoreTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, neither of which the fixture makes, so the first write
  // has to create both.
  std::string folder() const { return m_temp.path() + "/share/wendrow-client"; }
  std::string storePath() const { return folder() + "/" + ZKeychainFileStore::kStoreFileName; }
  std::string keyPath() const { return folder() + "/" + ZKeychainFileStore::kKeyFileName; }

  // A keychain over a fresh store object on the folder, as after a restart.
  ZSmartPtr<ZKeychain> openKeychain() {
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str(folder()));
    ZSmartPtr<ZKeychain> keychain;
    ZKeychainApple::create(keychain, store);
    return keychain;
  }

  // A failed ASSERT leaves only this helper; the test that called it carries on.
  void storeTwoItems() {
    auto keychain = openKeychain();
    ASSERT_EQ(keychain->setDataForAccount(bytes("hunter2"), str("alice@vnc")), kZResultOK);
    ASSERT_EQ(keychain->setDataForAccount(bytes("letmein"), str("bob@rdp")), kZResultOK);
  }

  wztest::TempFolder m_temp{"wz-keychain-"};
};

TEST_F(ZKeychainFileStoreTest, ItemsSurviveARestart) {
  storeTwoItems();
  // Kept from one store object and compared with the answer of another, so both went through the
  // stored form.
  ZSmartPtr<ZDictionary> before;
  openKeychain()->attributesForService(before, str("alice@vnc"));
  ASSERT_TRUE(before);

  auto keychain = openKeychain();
  ZSmartPtr<ZData> data;
  keychain->dataForAccount(data, str("alice@vnc"));
  EXPECT_EQ(text(data), "hunter2");
  keychain->dataForAccount(data, str("bob@rdp"));
  EXPECT_EQ(text(data), "letmein");
  // Dates come back exactly, so they still work as query keys.
  ZSmartPtr<ZDictionary> after;
  keychain->attributesForService(after, str("alice@vnc"));
  EXPECT_TRUE(ZObject::equalObjects(before, after));

  ASSERT_EQ(keychain->removeItemForAccount(str("bob@rdp")), kZResultOK);
  // data still holds "letmein" from above, so an empty result also shows that the lookup clears
  // its output.
  openKeychain()->dataForAccount(data, str("bob@rdp"));
  EXPECT_FALSE(data);
}

TEST_F(ZKeychainFileStoreTest, FilesAreTheOwnersAlone) {
  // With no umask the modes checked below must come from the store itself. The mask belongs to the
  // whole process, so it is put back before any check.
  mode_t old = umask(0);
  storeTwoItems();
  umask(old);
  EXPECT_EQ(modeOf(storePath()), 0600u);
  EXPECT_EQ(modeOf(keyPath()), 0600u);
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(m_temp.path() + "/share"), 0700u);
  // Each write replaces the file whole, leaving nothing else behind.
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(folder()))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no particular order. A leftover temporary file would show up as an
  // extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keychain.key", "keychain.store"}));
}

TEST_F(ZKeychainFileStoreTest, StoreHoldsNothingInClear) {
  storeTwoItems();
  std::string content = readFile(storePath());
  // Covers the secrets, an account name and words from the item structure, so attributes left
  // outside the encryption would be caught too.
  for (const char* clear : {"hunter2", "letmein", "alice@vnc", "genericPassword", "account"})
    EXPECT_EQ(content.find(clear), std::string::npos) << clear;
  EXPECT_EQ(content.compare(0, 5, std::string("WZKC\x01", 5)), 0);
}

TEST_F(ZKeychainFileStoreTest, KeyIsMadeOnceAndKept) {
  storeTwoItems();
  std::string key = readFile(keyPath());
  EXPECT_EQ(key.size(), ZKeychainFileStore::kKeyLength);
  // A third write through a new store object: it has to find the existing key, not make another.
  ASSERT_EQ(openKeychain()->setDataForAccount(bytes("x"), str("carol")), kZResultOK);
  EXPECT_EQ(readFile(keyPath()), key);
}

TEST_F(ZKeychainFileStoreTest, DamagedStoreIsReportedAndNeverWrittenOver) {
  // The cases stop load at different points: the size limit, the missing or short key, unseal's
  // header check and its tag check. An empty file must count as damaged, not as a store that does
  // not exist yet.
  struct Case {
    const char* name;
    std::function<void(const std::string& store, const std::string& key)> damage;
  } cases[] = {
      {"truncated by half",
       [](const std::string& s, const std::string&) {
         std::string c = readFile(s);
         writeFile(s, c.substr(0, c.size() / 2));
       }},
      {"truncated to the header",
       [](const std::string& s, const std::string&) { writeFile(s, readFile(s).substr(0, 5)); }},
      {"empty", [](const std::string& s, const std::string&) { writeFile(s, ""); }},
      {"one cipher byte flipped",
       [](const std::string& s, const std::string&) {
         std::string c = readFile(s);
         // The cipher text begins at 5 + 12 = 17, so byte 20 is its fourth byte; only the tag
         // check can notice the change.
         c[20] ^= 1;
         writeFile(s, c);
       }},
      {"tag flipped",
       [](const std::string& s, const std::string&) {
         std::string c = readFile(s);
         // The tag is the last 16 bytes of the file, so this changes the tag and leaves the cipher
         // text whole.
         c.back() ^= 0x80;
         writeFile(s, c);
       }},
      {"format byte changed",
       [](const std::string& s, const std::string&) {
         std::string c = readFile(s);
         c[4] = 2;
         writeFile(s, c);
       }},
      {"another key",
       [](const std::string&, const std::string& k) { writeFile(k, std::string(32, 'k')); }},
      {"key truncated",
       [](const std::string&, const std::string& k) { writeFile(k, readFile(k).substr(0, 16)); }},
      {"key missing", [](const std::string&, const std::string& k) { unlink(k.c_str()); }},
      {"too large",
       [](const std::string& s, const std::string&) {
         // truncate also lengthens: the file grows with zero bytes to 16777217, one over the
         // limit, and is refused by its size alone.
         ASSERT_EQ(truncate(s.c_str(), off_t(ZKeychainFileStore::kMaxStoreSize + 1)), 0);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files, since a damaged store or key from the case before would make
    // storeTwoItems fail.
    std::filesystem::remove_all(folder());
    storeTwoItems();
    c.damage(storePath(), keyPath());
    // Taken after the damage: the point is that the damaged bytes themselves stay as they are.
    std::string damagedStore = readFile(storePath());
    std::string damagedKey = readFile(keyPath());

    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str(folder()));
    ZLogCapture log;
    ZSmartPtr<ZMutableArray> items;
    EXPECT_EQ(store->copyMatching(items, ZSmartPtr<ZDictionary>(new ZDictionary), true, false),
              kZKeychainStatusDecode);
    bool reported = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& line : log.lines())
      reported = reported || line.rfind("the keychain store cannot be read", 0) == 0;
    EXPECT_TRUE(reported);

    auto keychain = openKeychain();
    ZSmartPtr<ZData> data;
    keychain->dataForAccount(data, str("alice@vnc"));
    EXPECT_FALSE(data);
    // Each change in the store begins with load, which fails here. save is never reached, so it
    // can neither rewrite the store nor make a new key where the key is missing.
    EXPECT_EQ(keychain->setDataForAccount(bytes("new"), str("dave")), kZResultFail);
    EXPECT_EQ(keychain->removeItemForAccount(str("alice@vnc")), kZResultFail);
    EXPECT_EQ(readFile(storePath()), damagedStore);
    EXPECT_EQ(readFile(keyPath()), damagedKey);
  }
}

// A FIFO in place of the store or the key (put there by the user, or left
// by some tool) is no keychain file: reading refuses it at once instead of
// waiting for a writer that never comes.
TEST_F(ZKeychainFileStoreTest, FifoInPlaceOfAFileIsRefusedAtOnce) {
  // With the key replaced, the store file is still sound, so load gets as far as readKey and is
  // refused there.
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "key" : "store");
    std::filesystem::remove_all(folder());
    storeTwoItems();
    const std::string path = key ? keyPath() : storePath();
    // mkfifo fails on a name that exists, so the regular file has to go first.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str(folder()));
    // Runs on its own thread so that the wait can be limited. The lambda borrows store by
    // reference, and read.get() below ends it before store goes away.
    auto read = std::async(std::launch::async, [&] {
      ZSmartPtr<ZMutableArray> items;
      return store->copyMatching(items, ZSmartPtr<ZDictionary>(new ZDictionary), true, false);
    });
    const bool done = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Opening the write end without blocking succeeds only when a reader is there, and it is that
    // reader's open which then returns.
    if (!done) {
      // Lets a blocked open return, so that a failure ends.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
    }
    const int32_t status = read.get();
    EXPECT_TRUE(done) << "reading blocked on the FIFO";
    EXPECT_NE(status, kZKeychainStatusSuccess);
  }
}

// A store file sealed with the folder's own key around chosen plain bytes,
// as a writer with a fault (or an older or newer format) might leave it.
std::string sealWithKey(const std::string& key, const std::string& plain) {
  // Spells out the layout with its own numbers instead of sharing the store's constants, so a
  // change of format in seal and unseal has to be repeated here.
  std::string header("WZKC\x01", 5);
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::string cipher(plain.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  // No call for the nonce length is needed: 12 bytes is OpenSSL's default for GCM.
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nonce);
  // A null output makes these five bytes authenticated only. unseal feeds in the same five, and
  // without this step its tag check would fail.
  EVP_EncryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(header.data()), 5);
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  // GCM has no bytes left to write at this point, so tag merely serves as a valid pointer; the
  // control call after it fills in the real tag.
  EVP_EncryptFinal_ex(c, tag, &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(c);
  return header + std::string(reinterpret_cast<char*>(nonce), 12) + cipher +
         std::string(reinterpret_cast<char*>(tag), 16);
}

std::string plist(const ZObject* root) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, root);
  return text(data);
}

TEST_F(ZKeychainFileStoreTest, SealedButMalformedItemsAreRefused) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 1);
  // Builds the smallest list with the right shape, one dictionary with one entry, so that the
  // entry is the only thing that can be refused.
  auto item = [](const char* key, ZObject* value) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    d->setObjectForKey(value, str(key));
    ZSmartPtr<ZArray> list;
    ZArray::arrayWithObject(list, d);
    return plist(list);
  };
  // One flaw for each case: the first gives no property list at all, the second fails as a root
  // that is no array, and the rest fail on the name or the value type in fromStored.
  struct Case {
    const char* name;
    std::string plain;
  } cases[] = {
      {"not a property list", "garbage"},
      {"root is not a list", plist(str("items"))},
      {"unknown key", item("colour", str("red"))},
      {"account not a string", item("account", number)},
      {"date not a number", item("cdate", str("yesterday"))},
      {"secret not data", item("data", str("pw"))},
  };
  storeTwoItems();
  // The folder's real key, so that unseal accepts the files and the refusal has to come from the
  // decoding.
  std::string key = readFile(keyPath());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(storePath(), sealWithKey(key, c.plain));
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainFileStore::create(store, str(folder()));
    ZSmartPtr<ZMutableArray> items;
    EXPECT_EQ(store->copyMatching(items, ZSmartPtr<ZDictionary>(new ZDictionary), true, false),
              kZKeychainStatusDecode);
  }
  // The same sealing around a well-formed list is read: the refusals above
  // come from the content, not from the sealing.
  ZSmartPtr<ZMutableArray> empty;
  ZMutableArray::create(empty);
  writeFile(storePath(), sealWithKey(key, item("account", str("eve"))));
  ZSmartPtr<ZKeychainStore> store;
  ZKeychainFileStore::create(store, str(folder()));
  ZSmartPtr<ZMutableArray> items;
  ASSERT_EQ(store->copyMatching(items, ZSmartPtr<ZDictionary>(new ZDictionary), true, false),
            kZKeychainStatusSuccess);
  EXPECT_EQ(items->count(), 1u);
}

TEST_F(ZKeychainFileStoreTest, ReadingAnEmptyFolderMakesNothing) {
  auto keychain = openKeychain();
  ZSmartPtr<ZData> data;
  keychain->dataForAccount(data, str("anyone"));
  EXPECT_FALSE(data);
  // Reading takes load's path for a missing file; the folder and the key are made only by save.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(ZKeychainFileStoreTest, DefaultFolderFollowsTheDataHome) {
  struct Case {
    std::optional<std::string> dataHome;
    std::string expected;
  } cases[] = {
      {m_temp.path() + "/xdg", m_temp.path() + "/xdg/wendrow-client"},
      {std::string("relative/path"), m_temp.path() + "/.local/share/wendrow-client"},
      {std::string(""), m_temp.path() + "/.local/share/wendrow-client"},
      {std::nullopt, m_temp.path() + "/.local/share/wendrow-client"},
  };
  // HOME points into the temporary folder as well, so the fallback cases have a known answer.
  ScopedEnvironment home("HOME", m_temp.path().c_str());
  // A relative or empty XDG_DATA_HOME has to give the same folder as one that is not set, the one
  // below HOME.
  for (auto& c : cases) {
    ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome ? c.dataHome->c_str() : nullptr);
    ZSmartPtr<ZString> folder;
    ZKeychainFileStore::defaultFolder(folder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->stdString(), c.expected);
  }
}

TEST_F(ZKeychainFileStoreTest, WithoutASessionBusTheFileStoreIsChosen) {
  // An empty folder serves as XDG_RUNTIME_DIR, so no session bus socket can be found in it.
  std::string runtime = m_temp.path() + "/runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::optional<std::string> busAddress;
  } cases[] = {
      {"no bus address and no bus socket", std::nullopt},
      {"a bus address that does not answer", "unix:path=" + m_temp.path() + "/no-such-bus"},
  };
  // The default store picks its own folder, so without this the test would write to the data
  // folder of whoever runs it.
  ScopedEnvironment dataHome("XDG_DATA_HOME", (m_temp.path() + "/xdg").c_str());
  ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.c_str());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress ? c.busAddress->c_str() : nullptr);
    ZSmartPtr<ZKeychainStore> store;
    ZKeychainApple::createDefaultStore(store);
    ASSERT_TRUE(zCast<ZKeychainFileStore>(store.get()));
    ZSmartPtr<ZKeychain> keychain;
    ZKeychainApple::create(keychain, store);
    // The second case runs over the store the first one left, so there the account exists already
    // and its secret is set again.
    ASSERT_EQ(keychain->setDataForAccount(bytes("pw"), str("frank")), kZResultOK);
    EXPECT_TRUE(std::filesystem::exists(m_temp.path() + "/xdg/wendrow-client/keychain.store"));
  }
}

}  // namespace
