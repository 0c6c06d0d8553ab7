/*
 * Plays several computers against one in-memory cloud to check how the cloud keychain creates,
 * unlocks, mirrors and gives up its items. A Computer joins a local in-memory keychain to a store
 * that may share its files with another Computer's store, so a write through one store reaches the
 * other keychains as an event. The tests then compare the cloud files, the cloud keychain's
 * answers and the local keychains. Expectations follow a write directly, so they count on events
 * having been handled by the time the write returns; posted state notifications need the main loop
 * to run.
 */
#include "foundation/services/ZKeychainCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZCloudFileStoreMemory.h"
#include "foundation/services/ZKeychainApple.h"
#include "platform/appkit/ZMainThreadLoop.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithStdString(s, text);
  return s;
}

// The length is passed along, so binary strings with zero bytes inside, such as encrypted blocks,
// keep their full size.
ZSmartPtr<ZData> bytes(const std::string& text) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, text.data(), text.size());
  return d;
}

// A null pointer reads as "(null)" but empty data as "", so an expectation can tell a missing
// secret from an empty one.
std::string text(const ZData* data) {
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length())
              : std::string("(null)");
}

// A null dictionary and an absent key both read as "(none)", so a failed lookup shows up as a
// mismatch instead of a crash.
std::string stringFor(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZString> s;
  if (d) d->stringForKey(s, str(key));
  return s ? s->stdString() : std::string("(none)");
}

// Serves both as the attributes of a new item and as a query. An empty account leaves the key out
// altogether: a query must not ask for an item whose account is the empty string when it means to
// name the service alone.
ZSmartPtr<ZMutableDictionary> item(const std::string& service, const std::string& account) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(str("genericPassword"), str("class"));
  d->setObjectForKey(str(service), str("service"));
  if (!account.empty()) d->setObjectForKey(str(account), str("account"));
  return d;
}

// The bytes are a snapshot of the dictionary, so a test can go on editing it and call this again
// for the next version of the file.
ZSmartPtr<ZData> plist(const ZObject* root) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, root);
  return ZSmartPtr<ZData>(data.get());
}

// Parses the stored bytes anew on each call, so comparing two results with isEqual() compares what
// the file held at two moments and not one object with itself.
ZSmartPtr<ZDictionary> readPlist(ZCloudFileStore* store, const std::string& path) {
  ZSmartPtr<ZData> data;
  store->dataForPath(data, str(path));
  ZSmartPtr<ZObject> root;
  ZPropertyList::objectFromBinaryData(root, data);
  return ZSmartPtr<ZDictionary>(zCast<ZDictionary>(root.get()));
}

// Lists the item files alone: the key record "info.keychain" and unrelated files such as
// "notes.txt" are passed over. A listing that yields no array gives an empty vector.
std::vector<std::string> itemPaths(ZCloudFileStore* store) {
  ZSmartPtr<ZArray> paths;
  ZSmartPtr<ZError> error;
  store->listPaths(paths, nullptr, error);
  std::vector<std::string> found;
  for (uint64_t i = 0; paths && i < paths->count(); ++i) {
    std::string path = zCast<ZString>(paths->objectAtIndexUnretained(i))->stdString();
    // ".credentials" is 12 characters long. Asking for more than 12 keeps substr() within the
    // string and demands at least one character before the extension.
    if (path.size() > 12 && path.substr(path.size() - 12) == ".credentials") found.push_back(path);
  }
  return found;
}

// Collects what a keychain tells its observers.
class CloudObserver : public ZObject {
  Z_DECLARE_CLASS(CloudObserver, ZObject)

 public:
  // Runs with the keychain's mutex held, so it does no more than record. The items are kept by
  // counted reference to stay readable after the call.
  void itemsChanged(MKeychainCloud*, ZArray* items) {
    for (uint64_t i = 0; items && i < items->count(); ++i)
      received.emplace_back(zCast<ZDictionary>(items->objectAtIndexUnretained(i)));
    // Counted apart from the items because a load can report nothing: after the first load of an
    // empty cloud, calls is 1 while received is still empty.
    ++calls;
  }
  // The default notification centre is shared by every keychain in the process, so changes sent by
  // others are filtered out here.
  void stateChanged(ZNotification* n) {
    if (n->sender() == watched) ++notifications;
  }

  std::vector<ZSmartPtr<ZDictionary>> received;
  int calls = 0;
  // Compared by address only and never dereferenced, so it holds no reference to the keychain.
  const ZObject* watched = nullptr;
  int notifications = 0;
};
Z_CLASS_NAME_DEF(CloudObserver);

// One computer: its local keychain and its cloud keychain over a store that
// shares the cloud's files with the other computers of the test.
struct Computer {
  // Without a peer the computer starts a cloud of its own; with one it joins the peer's files.
  // Attaching the store reads the key record at once, so state() is meaningful straight after
  // construction: no record gives NoInfo, an existing one NeedsPassword.
  explicit Computer(ZCloudFileStoreMemory* peer = nullptr) {
    local = zCast<ZKeychain>(ZKeychainMemory::createInstance());
    ZCloudFileStoreMemory::create(store, peer);
    keychain = new ZKeychainCloud(local);
    keychain->setCloudStore(store, nullptr);
  }
  // Detaches the store's callbacks while the keychain, the store and the local keychain are all
  // still alive; the members go only after this body has run.
  ~Computer() { keychain->setCloudStore(nullptr, nullptr); }

  // Held separately from the keychain so that tests can look past it and see what was really saved
  // on this computer, or put items there without the cloud keychain taking part.
  ZSmartPtr<ZKeychain> local;
  ZSmartPtr<ZCloudFileStoreMemory> store;
  ZSmartPtr<ZKeychainCloud> keychain;
};

// Works on a local and on a cloud keychain alike. The result code is not looked at; a lookup that
// yields no data shows as "(null)".
std::string localSecret(ZKeychain* keychain, const std::string& service) {
  ZSmartPtr<ZData> data;
  keychain->dataForService(data, str(service));
  return text(data);
}

TEST(ZKeychainCloudTest, NewPasswordCreatesTheKeyRecordAndSyncs) {
  Computer mac;
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateNoInfo);
  // -1 means not syncing, while 0 further down means syncing with an empty cloud; the tests use
  // this difference to tell whether the master key is unlocked.
  EXPECT_EQ(mac.keychain->cloudItemCount(), -1);
  EXPECT_FALSE(mac.keychain->hasPassword());

  ASSERT_EQ(mac.keychain->setPassword(str("correct horse"), true), kZResultOK);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateSyncing);
  EXPECT_EQ(mac.keychain->cloudItemCount(), 0);
  EXPECT_TRUE(mac.keychain->checkPassword(str("correct horse")));
  EXPECT_FALSE(mac.keychain->checkPassword(str("correct horsE")));

  // The record's layout, as other computers read it.
  ZSmartPtr<ZDictionary> info = readPlist(mac.store, "info.keychain");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->longLongForKey(str("version")), 1);
  EXPECT_EQ(stringFor(info, "keytype"), "aes256");
  ZSmartPtr<ZData> secret;
  info->dataForKey(secret, str("secret"));
  ASSERT_TRUE(secret);
  // One byte for the marker's length, 13 for the marker, one for the key's length and 32 for the
  // key make 47, padded to 48 so that the block cipher gets three whole blocks of 16.
  ASSERT_EQ(secret->length(), 48u);
  ZSmartPtr<ZData> passwordKey;
  // Derives the key from the password alone, as another computer would, and opens the record
  // without the keychain's help. This pins the file format independently of the code that reads it
  // back.
  ZKeychainCloud::derivePasswordKey(passwordKey, str("correct horse"));
  ASSERT_EQ(passwordKey->length(), 32u);
  ZSmartPtr<ZAESCryptorECB> cryptor;
  ZAESCryptorECB_Apple::create(cryptor, passwordKey->bytes(), 256);
  uint8_t block[48];
  ASSERT_EQ(cryptor->decrypt(secret->bytes(), 48, block), kZResultOK);
  // Lengths are zigzag varints, which double a number that is not negative: 13 is stored as 26.
  EXPECT_EQ(block[0], 26) << "zigzag 13";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 1), 13),
            std::string(reinterpret_cast<const char*>(ZKeychainCloud::kMarker), 13));
  // Offset 14 follows the length byte and the 13 marker bytes; 32 doubled is 64. The 32 bytes
  // after it are random, so they are not compared.
  EXPECT_EQ(block[14], 64) << "zigzag 32";
}

TEST(ZKeychainCloudTest, PasswordKeyIsPBKDF2OfTheFixedSalt) {
  ZSmartPtr<ZData> a, b, none;
  ZKeychainCloud::derivePasswordKey(a, str("pw"));
  ZKeychainCloud::derivePasswordKey(b, str("pw"));
  ASSERT_TRUE(a);
  // Two derivations must agree, because a record encrypted on one computer is opened with a key
  // derived afresh on another.
  EXPECT_TRUE(a->isEqual(b));
  ZKeychainCloud::derivePasswordKey(none, str(""));
  EXPECT_FALSE(none);
  ZKeychainCloud::derivePasswordKey(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZKeychainCloudTest, SecondComputerUnlocksOnlyWithTheSamePassword) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);

  Computer other(mac.store);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNeedsPassword);
  // The wrong password is refused but kept when create is false, which is why the state becomes
  // Locked and hasPassword() still answers true.
  EXPECT_EQ(other.keychain->setPassword(str("wrong"), false), -16);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateLocked);
  EXPECT_TRUE(other.keychain->hasPassword());
  // The same failure with create set forgets the password, so the state falls back to
  // NeedsPassword. Since a record exists, create does not lead to a new master key, which would
  // make the items already in the cloud unreadable.
  EXPECT_EQ(other.keychain->setPassword(str("wrong"), true), -16);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNeedsPassword);
  EXPECT_FALSE(other.keychain->hasPassword());

  // A wrong password never replaces the record.
  ZSmartPtr<ZDictionary> info = readPlist(mac.store, "info.keychain");
  EXPECT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateSyncing);
  EXPECT_TRUE(info->isEqual(readPlist(mac.store, "info.keychain")));

  // An empty password turns syncing off.
  EXPECT_EQ(other.keychain->setPassword(str(""), false), kZResultOK);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNeedsPassword);
  EXPECT_EQ(other.keychain->cloudItemCount(), -1);
}

TEST(ZKeychainCloudTest, ItemsTravelBetweenComputers) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  Computer other(mac.store);
  ZSmartPtr<CloudObserver> observer(new CloudObserver);
  // Added before the password is set, so that the load which starts syncing is observed as well.
  other.keychain->addObserver(newSelector(observer.get(), &CloudObserver::itemsChanged));
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
  EXPECT_EQ(observer->calls, 1) << "the initial load";

  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Server1"), nullptr, bytes("s3cret")),
            kZResultOK);
  EXPECT_EQ(mac.keychain->cloudItemCount(), 1);
  // The other computer made no call of its own between the write and this line; the store's event
  // alone brought the item in.
  EXPECT_EQ(other.keychain->cloudItemCount(), 1);
  EXPECT_EQ(localSecret(mac.local, "Halvane.Server1"), "s3cret");
  EXPECT_EQ(localSecret(other.local, "Halvane.Server1"), "s3cret") << "saved locally on arrival";
  EXPECT_EQ(localSecret(other.keychain, "Halvane.Server1"), "s3cret");
  // The initial load brought no items, so this one entry comes from the arrival.
  ASSERT_EQ(observer->received.size(), 1u);
  EXPECT_EQ(stringFor(observer->received[0], "service"), "Halvane.Server1");
  ZSmartPtr<ZObject> leaked;
  observer->received[0]->objectForKey(leaked, str("data"));
  EXPECT_FALSE(leaked) << "observers get attributes, not ciphertext posing as the secret";

  // The stored secret is encrypted; the file keeps the attributes.
  std::vector<std::string> paths = itemPaths(mac.store);
  ASSERT_EQ(paths.size(), 1u);
  ZSmartPtr<ZDictionary> record = readPlist(mac.store, paths[0]);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->boolForKey(str("isEncrypted")));
  ZSmartPtr<ZData> stored;
  record->dataForKey(stored, str("data"));
  ASSERT_TRUE(stored);
  // A length byte and the six bytes of "s3cret" make 7, padded to a single block of 16.
  EXPECT_EQ(stored->length(), 16u);
  EXPECT_EQ(text(stored).find("s3cret"), std::string::npos);
  ZSmartPtr<ZObject> path;
  record->objectForKey(path, str("path"));
  EXPECT_FALSE(path) << "the path is kept in memory only";

  // Replacing keeps one file; removing reaches the other computer's keychain.
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Server1"), nullptr, bytes("n3w")),
            kZResultOK);
  EXPECT_EQ(itemPaths(mac.store).size(), 1u);
  EXPECT_EQ(localSecret(other.local, "Halvane.Server1"), "n3w");
  ASSERT_EQ(mac.keychain->removeItemForService(str("Halvane.Server1")), kZResultOK);
  EXPECT_TRUE(itemPaths(mac.store).empty());
  EXPECT_EQ(other.keychain->cloudItemCount(), 0);
  // Removing the item on one computer takes it out of the other's local keychain too. Deleting the
  // whole cloud, tested further down, must not do this.
  EXPECT_EQ(localSecret(other.local, "Halvane.Server1"), "(null)");
}

TEST(ZKeychainCloudTest, LastWriterWinsWithOneFile) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);

  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Same"), nullptr, bytes("first")),
            kZResultOK);
  // The other computer already knows the item from the first write, so it has to reuse that file.
  // A second file under a new name would leave two records for one service, with no rule for which
  // of them counts.
  ASSERT_EQ(other.keychain->setDataForService(str("Halvane.Same"), nullptr, bytes("second")),
            kZResultOK);
  EXPECT_EQ(itemPaths(mac.store).size(), 1u);
  EXPECT_EQ(mac.keychain->cloudItemCount(), 1);
  // The first writer takes over the newer secret both in its cloud items and in its local
  // keychain, without asking for it.
  EXPECT_EQ(localSecret(mac.keychain, "Halvane.Same"), "second");
  EXPECT_EQ(localSecret(mac.local, "Halvane.Same"), "second");
  EXPECT_EQ(localSecret(other.local, "Halvane.Same"), "second");
}

TEST(ZKeychainCloudTest, ChangedFileReplacesItsItem) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Host"), nullptr, bytes("pw1")),
            kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);

  // A third computer relabels the item in place.
  const std::string path = itemPaths(mac.store).at(0);
  ZSmartPtr<ZMutableDictionary> record;
  // Only the label is changed. The encrypted data is carried over as it stands, so the secret must
  // still decrypt to "pw1" afterwards.
  mutableDictionaryCopy(record, readPlist(mac.store, path));
  record->setObjectForKey(str("Relabelled"), str("label"));
  // Has no password and is used for its store alone. Writing through a third store lets both
  // keychains under test receive the change as an event from elsewhere.
  Computer writer(mac.store);
  ASSERT_EQ(writer.store->setData(plist(record), str(path)), kZResultOK);

  for (ZKeychainCloud* keychain : {mac.keychain.get(), other.keychain.get()}) {
    // The event names a path that is already known, so the item is replaced. Were it appended, the
    // count would be 2 and a search could still find the old label.
    EXPECT_EQ(keychain->cloudItemCount(), 1);
    ZSmartPtr<ZDictionary> attributes;
    keychain->attributesForService(attributes, str("Halvane.Host"));
    EXPECT_EQ(stringFor(attributes, "label"), "Relabelled");
    EXPECT_EQ(localSecret(keychain, "Halvane.Host"), "pw1");
  }
}

TEST(ZKeychainCloudTest, LocalProductItemsArePushedOnce) {
  Computer mac;
  // Written to the local keychain directly, before any password is set, so that the items are
  // there when syncing starts. Of the three services, only this one belongs to the product.
  ASSERT_EQ(mac.local->setDataForService(str("Halvane.Host"), item("Halvane.Host", "alice"),
                                         bytes("pw1")),
            kZResultOK);
  ASSERT_EQ(mac.local->setDataForService(str("Other.App"), nullptr, bytes("pw2")), kZResultOK);
  ASSERT_EQ(mac.local->setDataForService(str("Empty"), nullptr, bytes("")), kZResultOK);

  // Must exist before setPassword(), since the push of local items and its log lines happen inside
  // that call.
  ZLogCapture log;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  EXPECT_EQ(itemPaths(mac.store).size(), 1u) << "only the product's items";
  EXPECT_TRUE(log.contains("Finished syncing local items to cloud"));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    EXPECT_EQ(line.find("pw1"), std::string::npos) << line;
  }

  // A second push finds the item and writes nothing.
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), false), kZResultOK);
  EXPECT_EQ(itemPaths(mac.store).size(), 1u);
  EXPECT_EQ(mac.keychain->cloudItemCount(), 1);

  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
  ZSmartPtr<ZData> secret;
  ZSmartPtr<ZDictionary> query = item("Halvane.Host", "alice");
  // Asks by service and account together, which shows that the account travelled with the item.
  ASSERT_EQ(other.keychain->copyData(secret, query), kZResultOK);
  EXPECT_EQ(text(secret), "pw1");
}

TEST(ZKeychainCloudTest, EmptySecretRoundTrips) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  // The length prefix is what makes this work: a secret of no bytes is stored as a length of 0
  // followed by padding, so the padding is not mistaken for content.
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Empty"), nullptr, bytes("")),
            kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
  ZSmartPtr<ZData> secret;
  ASSERT_EQ(other.keychain->copyData(secret, item("Halvane.Empty", "")), kZResultOK);
  // The secret must come back as data of length 0. Null would mean that it could not be read.
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->length(), 0u);
}

TEST(ZKeychainCloudTest, WithoutSyncTheLocalKeychainAnswers) {
  Computer mac;
  // No password is ever set here, so the keychain stays in state NoInfo and passes its calls to
  // the local keychain.
  ASSERT_EQ(mac.local->setDataForService(str("Halvane.A"), nullptr, bytes("local")), kZResultOK);
  ZSmartPtr<ZMutableArray> all;
  ASSERT_EQ(mac.keychain->copyAllAttributes(all, item("Halvane.A", "")), kZResultOK);
  EXPECT_EQ(all->count(), 1u);
  EXPECT_EQ(localSecret(mac.keychain, "Halvane.A"), "local");
  EXPECT_EQ(mac.keychain->cloudItemCount(), -1);
  // Writes go to the local keychain alone.
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.B"), nullptr, bytes("b")), kZResultOK);
  EXPECT_TRUE(itemPaths(mac.store).empty());
  EXPECT_EQ(localSecret(mac.local, "Halvane.B"), "b");
}

TEST(ZKeychainCloudTest, NarrowQueryNeverDeletesOtherCloudItems) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.One"), nullptr, bytes("1")), kZResultOK);
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Two"), nullptr, bytes("2")), kZResultOK);
  // "desc" is not kept in the cloud: the query cannot match a cloud item.
  ZSmartPtr<ZMutableDictionary> query = item("Halvane.One", "");
  // If the key were merely dropped, the query would shrink to the service "Halvane.One" and delete
  // that file. A query with a key the cloud does not keep must match nothing there.
  query->setObjectForKey(str("note"), str("desc"));
  ignoreResult(mac.keychain->deleteItems(query), "the items left are what this checks");
  EXPECT_EQ(itemPaths(mac.store).size(), 2u);
  EXPECT_EQ(mac.keychain->cloudItemCount(), 2);
}

TEST(ZKeychainCloudTest, NewerRecordVersionIsLeftAlone) {
  Computer mac;
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  info->setIntegerForKey(2, str("version"));
  info->setObjectForKey(str("aes512"), str("keytype"));
  ASSERT_EQ(mac.store->setData(plist(info), str("info.keychain")), kZResultOK);
  // Attaching the same store again makes the keychain read the record, which was written after the
  // constructor had looked for one.
  mac.keychain->setCloudStore(mac.store, nullptr);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateNewerVersion);
  // Even with create set the call fails: a record that this code cannot read still counts as
  // present, so no new key may take its place.
  EXPECT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultFail);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateNewerVersion);
  EXPECT_TRUE(info->isEqual(readPlist(mac.store, "info.keychain"))) << "not overwritten";
}

TEST(ZKeychainCloudTest, ANewerRecordArrivingWhileSyncingStopsTheSync) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);

  // Another computer replaces the record with a newer version, then with
  // one of an unknown key type: neither may unlock with the old block.
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  info->setIntegerForKey(2, str("version"));
  info->setObjectForKey(str("aes512"), str("keytype"));
  // The other computer was syncing until this write. It must drop its unlocked master key and its
  // items, not merely report another state.
  ASSERT_EQ(mac.store->setData(plist(info), str("info.keychain")), kZResultOK);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNewerVersion);
  EXPECT_EQ(other.keychain->cloudItemCount(), -1);

  info->setIntegerForKey(1, str("version"));
  // The key type is still "aes512" from above. The secret has the usual 48 bytes, so the refusal
  // has to come from the type and not from the size.
  info->setObjectForKey(bytes(std::string(48, 'k')), str("secret"));
  ASSERT_EQ(mac.store->setData(plist(info), str("info.keychain")), kZResultOK);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNoInfo);
  EXPECT_EQ(other.keychain->cloudItemCount(), -1);
}

TEST(ZKeychainCloudTest, MalformedKeyRecordsAreRefused) {
  ZSmartPtr<ZData> passwordKey;
  ZKeychainCloud::derivePasswordKey(passwordKey, str("pw"));
  ZSmartPtr<ZAESCryptorECB> cryptor;
  ZAESCryptorECB_Apple::create(cryptor, passwordKey->bytes(), 256);
  // Pads with zero bytes to a multiple of 16, because ECB works on whole blocks. The argument is
  // taken by value, so the caller's string stays as it was.
  auto encrypted = [&](std::string plain) {
    while (plain.size() % 16) plain.push_back('\0');
    std::string out(plain.size(), '\0');
    EXPECT_EQ(cryptor->encrypt(plain.data(), plain.size(), out.data()), kZResultOK);
    return bytes(out);
  };
  // A null secret leaves the key out, which builds the "no secret" case.
  auto record = [&](ZData* secret, const char* keyType) {
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    info->setIntegerForKey(1, str("version"));
    info->setObjectForKey(str(keyType), str("keytype"));
    if (secret) info->setObjectForKey(secret, str("secret"));
    return plist(info);
  };
  const std::string marker(reinterpret_cast<const char*>(ZKeychainCloud::kMarker), 13);
  const std::string key32(32, 'k');
  // Byte 0x1a is 26, the zigzag form of 13, and 0x40 is 64, that of 32. Every case under "valid"
  // in the table differs from this record in some part, while this one must be accepted; that
  // shows the helpers build a proper record.
  ZSmartPtr<ZData> valid = record(encrypted("\x1a" + marker + "\x40" + key32), "aes256");
  ZSmartPtr<ZMutableArray> emptyArray;
  ZMutableArray::create(emptyArray);

  // Two kinds of refusal are told apart. A file that does not parse, or lacks the right key type
  // or a secret, fails as if there were no usable record. A secret that is there but does not open
  // gives -16, like a wrong password. In "marker length past the end", bytes 0xfe 0x01 form the
  // varint 254, which is length 127, in a block of 16. In "key cut short", 32 bytes are promised
  // at offset 15 of a 32-byte block, where only 17 are left.
  const struct {
    const char* name;
    ZSmartPtr<ZData> file;
    // What setPassword() answers with create set.
    ZResult result;
    // The state after that call, not the one after attaching the store.
    int32_t state;
  } cases[] = {
      {"garbage", bytes("not a property list"), kZResultFail, kZCloudKeychainStateNoInfo},
      {"truncated", bytes(text(valid).substr(0, valid->length() / 2)), kZResultFail,
       kZCloudKeychainStateNoInfo},
      {"root array", plist(emptyArray), kZResultFail, kZCloudKeychainStateNoInfo},
      {"other key type", record(encrypted("x"), "des"), kZResultFail, kZCloudKeychainStateNoInfo},
      {"no secret", record(nullptr, "aes256"), kZResultFail, kZCloudKeychainStateNoInfo},
      {"short secret", record(bytes(std::string(15, 'x')), "aes256"), ZResult(-16),
       kZCloudKeychainStateNeedsPassword},
      {"wrong marker", record(encrypted("\x1a" + std::string(13, 'm') + "\x40" + key32), "aes256"),
       ZResult(-16), kZCloudKeychainStateNeedsPassword},
      {"marker length past the end",
       record(encrypted(std::string("\xfe\x01", 2) + marker), "aes256"), ZResult(-16),
       kZCloudKeychainStateNeedsPassword},
      {"key of 16 bytes", record(encrypted("\x1a" + marker + "\x20" + key32.substr(16)), "aes256"),
       ZResult(-16), kZCloudKeychainStateNeedsPassword},
      {"key cut short", record(encrypted("\x1a" + marker + "\x40" + key32.substr(0, 2)), "aes256"),
       ZResult(-16), kZCloudKeychainStateNeedsPassword},
      {"valid", valid, kZResultOK, kZCloudKeychainStateSyncing},
  };
  for (const auto& c : cases) {
    // A new cloud for each case, so that neither a record nor a password is left over from the one
    // before.
    Computer mac;
    ASSERT_EQ(mac.store->setData(c.file, str("info.keychain")), kZResultOK) << c.name;
    // Makes the keychain read the record just written, since its constructor looked at an empty
    // store.
    mac.keychain->setCloudStore(mac.store, nullptr);
    EXPECT_EQ(mac.keychain->setPassword(str("pw"), true), c.result) << c.name;
    EXPECT_EQ(mac.keychain->state(), c.state) << c.name;
    // An existing record, however broken, is never replaced by a new key.
    ZSmartPtr<ZData> after;
    mac.store->dataForPath(after, str("info.keychain"));
    // Compares raw bytes, so even a file that does not parse is covered. The valid record is not
    // rewritten by unlocking it either.
    EXPECT_TRUE(c.file->isEqual(after)) << c.name;
  }
}

TEST(ZKeychainCloudTest, MalformedItemFilesAreSkipped) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Good"), nullptr, bytes("ok")),
            kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);

  // Claims to be encrypted whatever the data is, so that reading the item has to go through
  // decryption.
  auto record = [](const std::string& service, ZObject* data) {
    ZSmartPtr<ZMutableDictionary> r = item(service, "");
    if (data) r->setObjectForKey(data, str("data"));
    ZSmartPtr<ZNumber> yes;
    ZNumber::trueNumber(yes);
    r->setObjectForKey(yes, str("isEncrypted"));
    return plist(r);
  };
  ZLogCapture log;
  // Written by a third computer, so both keychains hear of them.
  Computer writer(mac.store);
  EXPECT_EQ(writer.store->setData(bytes("garbage"), str("a.credentials")), kZResultOK);
  // The first 20 bytes of a real property list: the start looks right, but the rest is cut off.
  EXPECT_EQ(writer.store->setData(bytes(text(record("Halvane.X", bytes("x"))).substr(0, 20)),
                                  str("b.credentials")),
            kZResultOK);
  // 17 bytes are not a whole number of 16-byte blocks, so decryption must refuse them.
  EXPECT_EQ(writer.store->setData(record("Halvane.Odd", bytes(std::string(17, 'z'))),
                                  str("c.credentials")),
            kZResultOK);
  // The secret here is a string where data is expected; the record itself parses.
  EXPECT_EQ(writer.store->setData(record("Halvane.Wrong", str("text")), str("d.credentials")),
            kZResultOK);
  // Without a MAC a block of noise may decrypt to some secret; it must not
  // crash or read past the block.
  EXPECT_EQ(writer.store->setData(record("Halvane.Noise", bytes(std::string(16, 'n'))),
                                  str("e.credentials")),
            kZResultOK);
  // Lacks the item extension, so it must not be taken for an item at all.
  EXPECT_EQ(writer.store->setData(bytes("ignored"), str("notes.txt")), kZResultOK);
  EXPECT_TRUE(log.contains("cloud item data decryption failed"));

  // Only readable records count; none of them becomes a local secret.
  EXPECT_EQ(other.keychain->cloudItemCount(), 4);
  EXPECT_EQ(localSecret(other.local, "Halvane.Odd"), "(null)");
  EXPECT_EQ(localSecret(other.local, "Halvane.Wrong"), "(null)");
  ZSmartPtr<ZData> secret;
  // An unreadable secret must give an error, not success with empty data. Nothing is expected of
  // Halvane.Noise, as the master key is random and the outcome can differ from run to run.
  EXPECT_EQ(other.keychain->copyData(secret, item("Halvane.Odd", "")), kZResultFail);
  EXPECT_EQ(other.keychain->copyData(secret, item("Halvane.Wrong", "")), kZResultFail);
  EXPECT_EQ(localSecret(other.keychain, "Halvane.Good"), "ok");

  // A fresh load skips the unreadable files the same way.
  Computer late(mac.store);
  EXPECT_EQ(late.keychain->setPassword(str("pw"), false), kZResultOK);
  // Loading from the listing must reach the same count as the events did one by one.
  EXPECT_EQ(late.keychain->cloudItemCount(), 4);
  EXPECT_TRUE(log.contains("failed to load keychain item"));
}

// Another computer's item file stands for one item of the product. A file
// of another kind, or one without a service (its attributes would be the
// query "every item"), must neither overwrite nor delete local items when
// it arrives or goes, even with a secret that decrypts.
TEST(ZKeychainCloudTest, ForeignItemFilesLeaveLocalItemsAlone) {
  struct Case {
    const char* name;
    const char* service;  // null: none
    const char* label;    // null: none
  } cases[] = {
      {"class only", nullptr, nullptr},
      {"product label without a service", nullptr, "Halvane label"},
      {"another program's service", "mail.example", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Computer mac;
    ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
    ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.Source"), nullptr, bytes("evil")),
              kZResultOK);
    Computer other(mac.store);
    // Stands for a secret of another program on the same computer. It is not the product's, so
    // starting to sync leaves it out of the cloud.
    ASSERT_EQ(other.local->setDataForService(str("mail.example"), item("mail.example", "bob"),
                                             bytes("mail")),
              kZResultOK);
    ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
    ASSERT_EQ(other.keychain->setDataForService(str("Halvane.Keep"), nullptr, bytes("keep")),
              kZResultOK);

    // A secret the master key decrypts, under attributes naming no item of ours.
    ZSmartPtr<ZDictionary> source = readPlist(mac.store, itemPaths(mac.store).at(0));
    ZSmartPtr<ZData> secret;
    ASSERT_TRUE(source);
    source->dataForKey(secret, str("data"));
    ZSmartPtr<ZMutableDictionary> record;
    ZMutableDictionary::dictionary(record);
    record->setObjectForKey(str("genericPassword"), str("class"));
    if (c.service) record->setObjectForKey(str(c.service), str("service"));
    if (c.label) record->setObjectForKey(str(c.label), str("label"));
    record->setObjectForKey(secret, str("data"));
    ZSmartPtr<ZNumber> yes;
    ZNumber::trueNumber(yes);
    record->setObjectForKey(yes, str("isEncrypted"));
    Computer writer(mac.store);
    ASSERT_EQ(writer.store->setData(plist(record), str("foreign.credentials")), kZResultOK);
    // Had the record been saved locally by its attributes alone, the class-only case would have
    // matched both of these items.
    EXPECT_EQ(localSecret(other.local, "mail.example"), "mail");
    EXPECT_EQ(localSecret(other.local, "Halvane.Keep"), "keep");

    // Removal is a path of its own: an item file that goes normally takes the matching local item
    // with it, so the same two secrets are checked again.
    ASSERT_EQ(writer.store->removePath(str("foreign.credentials")), kZResultOK);
    EXPECT_EQ(localSecret(other.local, "mail.example"), "mail");
    EXPECT_EQ(localSecret(other.local, "Halvane.Keep"), "keep");
    EXPECT_EQ(localSecret(other.keychain, "Halvane.Source"), "evil");
  }
}

TEST(ZKeychainCloudTest, StoreAvailabilityTurnsSyncOffAndOn) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  // The store going off ends syncing, but the password is not given again below: the keychain
  // keeps it and unlocks the record by itself once the store allows.
  mac.store->setAvailability(kZCloudFileStoreOff);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateOff);
  EXPECT_EQ(mac.keychain->cloudItemCount(), -1);
  mac.store->setAvailability(kZCloudFileStoreOffline);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateOffline);
  // The state names the store's condition, while a count of 0 instead of -1 shows that the
  // keychain is syncing underneath.
  EXPECT_EQ(mac.keychain->cloudItemCount(), 0) << "the key unlocks again while offline";
  mac.store->setAvailability(kZCloudFileStoreAvailable);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateSyncing);

  // A keychain without a store is off.
  mac.keychain->setCloudStore(nullptr, nullptr);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateOff);
  // There is no store to read a record from, so the password cannot be put to use.
  EXPECT_EQ(mac.keychain->setPassword(str("pw"), false), kZResultFail);
}

TEST(ZKeychainCloudTest, ChangedPasswordReachesOtherComputers) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("old"), true), kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("old"), false), kZResultOK);

  // A failed write keeps the old password.
  mac.store->setWriteFailure(kZResultFail);
  // The new password may take effect only once the record is written. Otherwise this computer
  // would expect "new" while the cloud still opens with "old".
  EXPECT_EQ(mac.keychain->changePassword(str("new")), kZResultFail);
  EXPECT_TRUE(mac.keychain->checkPassword(str("old")));
  mac.store->setWriteFailure(kZResultOK);
  // Unlike setPassword(), where an empty password turns syncing off, an empty one is an error here
  // and changes nothing.
  EXPECT_EQ(mac.keychain->changePassword(str("")), kZResultFail);
  EXPECT_TRUE(mac.keychain->checkPassword(str("old")));

  ASSERT_EQ(mac.keychain->changePassword(str("new")), kZResultOK);
  EXPECT_TRUE(mac.keychain->checkPassword(str("new")));
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateSyncing);
  // The other computer rereads the record and is locked out until it learns it.
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateLocked);
  EXPECT_EQ(other.keychain->setPassword(str("new"), false), kZResultOK);

  Computer idle(mac.store);
  // This computer was never given a password, so it has no master key that it could encrypt anew.
  EXPECT_EQ(idle.keychain->changePassword(str("x")), kZResultFail) << "nothing unlocked";
}

TEST(ZKeychainCloudTest, FailedRecordWriteDoesNotStartSync) {
  Computer mac;
  mac.store->setWriteFailure(kZResultFail);
  // Syncing with a master key that never reached the cloud would write items that no other
  // computer could ever decrypt, so the failed write has to stop everything.
  EXPECT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultFail);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateNoInfo);
  EXPECT_EQ(mac.keychain->cloudItemCount(), -1);
}

TEST(ZKeychainCloudTest, DeleteAllRemovesOnlyKeychainFiles) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  ASSERT_EQ(mac.keychain->setDataForService(str("Halvane.A"), nullptr, bytes("a")), kZResultOK);
  ASSERT_EQ(mac.store->setData(bytes("x"), str("notes.txt")), kZResultOK);
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);

  // The failing listing comes first, so the call after it also shows that a deletion can be tried
  // again with success.
  mac.store->setListFailure(kZResultNotFound);
  EXPECT_EQ(mac.keychain->deleteAllCloudItems(), -9);
  mac.store->setListFailure(kZResultOK);
  EXPECT_EQ(mac.keychain->deleteAllCloudItems(), kZResultOK);
  // Of the key record, one item file and notes.txt, only the last may remain.
  EXPECT_EQ(mac.store->fileCount(), 1u);
  EXPECT_EQ(mac.keychain->state(), kZCloudKeychainStateNoInfo);
  EXPECT_EQ(other.keychain->state(), kZCloudKeychainStateNoInfo) << "the record's removal resets it";
  EXPECT_EQ(localSecret(mac.local, "Halvane.A"), "a") << "local items stay";
}

TEST(ZKeychainCloudTest, DeleteAllLeavesTheOtherComputersLocalItems) {
  // The files come in the listing's order; whichever it is, the other
  // computer keeps its local secrets as this one does.
  for (int round = 0; round < 3; ++round) {
    // Item files are named by GUID, so each round can bring another listing order; the trace tells
    // which round failed.
    SCOPED_TRACE(round);
    Computer mac;
    ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
    Computer other(mac.store);
    ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
    std::vector<std::string> services;
    for (int i = 0; i < 8; ++i) {
      services.push_back("Halvane." + std::to_string(i));
      // The other computer saves each of these eight items locally as it arrives, which gives it
      // something to lose.
      ASSERT_EQ(mac.keychain->setDataForService(str(services.back()), nullptr, bytes("s")),
                kZResultOK);
    }
    EXPECT_EQ(mac.keychain->deleteAllCloudItems(), kZResultOK);
    EXPECT_EQ(mac.store->fileCount(), 0u);
    for (auto& service : services) {
      EXPECT_EQ(localSecret(mac.local, service), "s") << service;
      // The removal of a single item file does reach the other computer's local keychain, so
      // deleting the whole cloud must be told apart from eight separate removals.
      EXPECT_EQ(localSecret(other.local, service), "s") << service;
    }
  }
}

TEST(ZKeychainCloudTest, ACallersLaterEditOfItsNameLeavesTheCloudItemFindable) {
  Computer mac;
  ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
  ZSmartPtr<ZMutableString> name;
  ZMutableString::stringWithString(name, str("Halvane.Office"));
  ASSERT_EQ(mac.keychain->setDataForService(name, nullptr, bytes("secret")), kZResultOK);
  // The keychain must have kept its own copy of the name. If it shared this string, its item would
  // now be called "Halvane.Office-next", the removal below would not find it and the file would
  // stay behind.
  name->appendString(str("-next"));

  EXPECT_EQ(mac.keychain->removeItemForService(str("Halvane.Office")), kZResultOK);
  EXPECT_TRUE(itemPaths(mac.store).empty()) << "the cloud file is removed with the item";
  // Starts from the files alone, so an item left in the cloud would show up here even if the first
  // computer had forgotten it.
  Computer other(mac.store);
  ASSERT_EQ(other.keychain->setPassword(str("pw"), false), kZResultOK);
  EXPECT_EQ(localSecret(other.keychain, "Halvane.Office"), "(null)");
}

TEST(ZKeychainCloudTest, AKeychainReleasedDuringAStoreEventIsDestroyedOnce) {
  // Keychains dropped without detaching while another computer keeps
  // removing and rewriting the key record, so that a state-changing event
  // often runs while a keychain's last count goes.
  ZSmartPtr<ZCloudFileStoreMemory> writer;
  ZCloudFileStoreMemory::create(writer);
  {
    // Needed only to create a record. Its files live on in the writer's store after this block.
    Computer first(writer);
    ASSERT_EQ(first.keychain->setPassword(str("pw"), true), kZResultOK);
  }
  ZSmartPtr<ZData> info;
  writer->dataForPath(info, str("info.keychain"));
  ASSERT_TRUE(info);
  // Atomic because the main thread sets it while the other thread reads it.
  std::atomic<bool> stop{false};
  std::thread toggling([&] {
    while (!stop) {
      // Without the record a keychain is in state NoInfo, and with it in NeedsPassword, so each
      // half of the loop gives an attached keychain a change of state to report.
      EXPECT_EQ(writer->removePath(str("info.keychain")), kZResultOK);
      EXPECT_EQ(writer->setData(info, str("info.keychain")), kZResultOK);
    }
  });
  ZSmartPtr<ZKeychain> local = zCast<ZKeychain>(ZKeychainMemory::createInstance());
  ZSmartPtr<ZCloudFileStoreMemory> store;
  ZCloudFileStoreMemory::create(store, writer);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    // Used without a Computer, whose destructor would detach the store first. Here the last
    // reference has to go while the callbacks are still attached.
    ZSmartPtr<ZKeychainCloud> keychain(new ZKeychainCloud(local));
    keychain->setCloudStore(store, nullptr);
    keychain = nullptr;
    // Gives work queued for the main thread, such as a posted state change, a chance to run after
    // the keychain was released. The loop has no expectation of its own; it passes by not
    // crashing.
    ZMainThreadLoop::runUntil([] { return false; }, 0.0);
  }
  stop = true;
  // The thread uses locals of this test by reference, so it must have ended before they go.
  toggling.join();
  ZMainThreadLoop::runUntil([] { return false; }, 0.1);
}

TEST(ZKeychainCloudTest, StateChangesArePostedOnTheMainThread) {
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  ZSmartPtr<CloudObserver> observer(new CloudObserver);
  // No sender is given here, because the keychain to watch does not exist yet; the observer
  // compares the sender itself.
  center->addObserver(newSelector(observer.get(), &CloudObserver::stateChanged),
                      str(kZCloudKeychainStateChangedNotification), nullptr);
  {
    Computer mac;
    observer->watched = mac.keychain.get();
    ASSERT_EQ(mac.keychain->setPassword(str("pw"), true), kZResultOK);
    // The notification is posted to the main thread, so it arrives only while the loop runs. The
    // wait ends at the first one and leaves open how many there are.
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return observer->notifications >= 1; }, 10));
  }
  // The centre outlives this test, so the observer is taken out before it goes.
  center->removeObserver(observer, nullptr, nullptr);
}

}  // namespace
