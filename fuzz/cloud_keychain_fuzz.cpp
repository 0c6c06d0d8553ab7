// The cloud keychain on hostile cloud files. One keychain syncs under a key
// record made here with a known master key; a second store, standing for
// another computer, writes each input. The first byte picks the form:
//   0  the input is an item file as it is
//   1  the input is the plaintext of an item's secret, encrypted under the
//      master key into an otherwise valid item file
//   2  the input is the plaintext of the key block, encrypted under the
//      password key into an otherwise valid key record (the good record is
//      put back afterwards)
//   3  the input is the key record file as it is (put back afterwards)
#include <cstddef>
#include <cstdint>
#include <string>

#include <glib.h>

#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZCloudFileStoreMemory.h"
#include "foundation/services/ZKeychainApple.h"
#include "foundation/services/ZKeychainCloud.h"

#include "FuzzSupport.h"

namespace {

using wzfuzz::str;

ZSmartPtr<ZData> encrypted(const ZData* key, std::string plain) {
  while (plain.size() % 16) plain.push_back('\0');
  if (plain.empty()) plain.assign(16, '\0');
  ZSmartPtr<ZAESCryptorECB> cryptor;
  ZAESCryptorECB_Apple::create(cryptor, key->bytes(), 256);
  cryptor->encrypt(plain.data(), plain.size(), nullptr);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, plain.data(), plain.size());
  return data;
}

ZSmartPtr<ZData> plist(const ZObject* root) {
  ZSmartPtr<ZMutableData> data;
  ZPropertyList::binaryData(data, root);
  return ZSmartPtr<ZData>(data.get());
}

struct Setup {
  Setup() {
    ZKeychainCloud::derivePasswordKey(passwordKey, str("fuzz"));
    std::string master(32, 'M');
    ZData::dataWithBytes(masterKey, master.data(), master.size());
    info = record(std::string("\x1a", 1) +
                  std::string(reinterpret_cast<const char*>(ZKeychainCloud::kMarker), 13) +
                  std::string("\x40", 1) + master);
    ZCloudFileStoreMemory::create(store);
    ZCloudFileStoreMemory::create(writer, store);
    store->setData(info, str("info.keychain"));
    local = zCast<ZKeychain>(ZKeychainMemory::createInstance());
    keychain = new ZKeychainCloud(local);
    keychain->setCloudStore(store, nullptr);
    keychain->setPassword(str("fuzz"), false);
  }

  ZSmartPtr<ZData> record(const std::string& block) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::dictionary(d);
    d->setIntegerForKey(1, str("version"));
    d->setObjectForKey(str("aes256"), str("keytype"));
    d->setObjectForKey(encrypted(passwordKey, block), str("secret"));
    return plist(d);
  }

  ZSmartPtr<ZData> passwordKey, masterKey, info;
  ZSmartPtr<ZCloudFileStoreMemory> store, writer;
  ZSmartPtr<ZKeychain> local;
  ZSmartPtr<ZKeychainCloud> keychain;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ZSmartPtr<ZData> file;
  switch (data[0] % 4) {
    case 0:
      ZData::dataWithBytes(file, input.data(), input.size());
      setup->writer->setData(file, str("fuzz.credentials"));
      break;
    case 1: {
      ZSmartPtr<ZMutableDictionary> d;
      ZMutableDictionary::dictionary(d);
      d->setObjectForKey(str("genericPassword"), str("class"));
      d->setObjectForKey(str("Halvane.Fuzz"), str("service"));
      d->setObjectForKey(encrypted(setup->masterKey, input), str("data"));
      ZSmartPtr<ZNumber> yes;
      ZNumber::trueNumber(yes);
      d->setObjectForKey(yes, str("isEncrypted"));
      setup->writer->setData(plist(d), str("fuzz.credentials"));
      ZSmartPtr<ZData> secret;
      setup->keychain->dataForService(secret, str("Halvane.Fuzz"));
      // The secret lies within the block after its length.
      const size_t block = input.empty() ? 16 : (input.size() + 15) / 16 * 16;
      if (secret && secret->length() >= block) __builtin_trap();
      break;
    }
    case 2:
      setup->writer->setData(setup->record(input), str("info.keychain"));
      setup->writer->setData(setup->info, str("info.keychain"));
      break;
    default:
      ZData::dataWithBytes(file, input.data(), input.size());
      setup->writer->setData(file, str("info.keychain"));
      setup->writer->setData(setup->info, str("info.keychain"));
      break;
  }
  // State changes are posted to the main thread; local items from the
  // inputs would pile up.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ZSmartPtr<ZMutableDictionary> all;
  ZMutableDictionary::dictionary(all);
  all->setObjectForKey(str("genericPassword"), str("class"));
  setup->local->deleteItems(all);
  return 0;
}
