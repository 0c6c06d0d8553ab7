// The keychain's own encrypted store, used where no Secret Service answers:
// two files in a folder (the data folder by default), both mode 0600:
//
//   keychain.key    32 random bytes, the AES-256 key, made on the first write
//   keychain.store  "WZKC", format byte 1, a 12-byte nonce, the items
//                   encrypted with AES-256-GCM (the first five bytes
//                   authenticated with them), the 16-byte tag
//
// The items are a binary property list: an array of item dictionaries whose
// dates are stored as seconds since 1970. Every operation reads the file
// anew, so a second store object (or program) on the same folder sees what
// the first wrote; every change writes a whole new file beside the old one,
// flushes it and renames it over the old. A store file that is truncated,
// changed, too large or without its key is reported (Decode) and never
// written over.
//
// Failures are logged under the tag "ZKeychainFileStore"; nothing secret is.
//
// Threading: no lock; the owning keychain serialises every call. Writers in
// two processes at once may lose one of their changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/services/ZKeychainStore.h"

class ZKeychainFileStore : public ZKeychainStore {
  Z_DECLARE_CLASS(ZKeychainFileStore, ZKeychainStore)

 public:
  static constexpr const char* kKeyFileName = "keychain.key";
  static constexpr const char* kStoreFileName = "keychain.store";
  static constexpr size_t kKeyLength = 32;
  // A store file above this size is refused unread.
  static constexpr uint64_t kMaxStoreSize = uint64_t{16} << 20;

  // The data folder: $XDG_DATA_HOME/wendrow-client when XDG_DATA_HOME is an
  // absolute path, else ~/.local/share/wendrow-client; null without a home.
  static void defaultFolder(ZSmartPtr<ZString>& out);
  // A store in the folder, which is made (mode 0700) on the first write.
  static void create(ZSmartPtr<ZKeychainStore>& out, const ZString* folder);

  int32_t copyMatching(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query, bool all,
                       bool withData) override;
  int32_t add(const ZDictionary* attributes) override;
  int32_t update(const ZDictionary* query, const ZDictionary* changes) override;
  int32_t remove(const ZDictionary* query) override;

 private:
  explicit ZKeychainFileStore(std::string folder);

  // The stored items; an empty list when there is no store file yet.
  int32_t load(ZSmartPtr<ZMutableArray>& items);
  int32_t save(const ZMutableArray* items);
  // The key from the key file; made when there is none and create is set.
  int32_t readKey(uint8_t* key, bool create);
  int32_t makeFolder();
  std::string pathOf(const char* name) const { return m_folder + "/" + name; }

  std::string m_folder;
};
