/*
 * Keeps keychain items in one encrypted file: load authenticates and decodes it into a list,
 * ZKeychainItemList searches or edits that list in memory, and save encrypts the whole list and
 * writes it back. A change is saved only after load and the edit have both succeeded, and that
 * order keeps an unreadable file from being overwritten. toStored and fromStored mirror each
 * other, as do seal and unseal, so a change to one side needs its partner changed too. load and
 * save both fetch the key from disk through readKey; the object holds only the folder path.
 */
#include "foundation/services/ZKeychainFileStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZKeychainItemList.h"

Z_CLASS_NAME_DEF(ZKeychainFileStore);

namespace {

const char kTag[] = "ZKeychainFileStore";
const uint8_t kMagic[4] = {'W', 'Z', 'K', 'C'};
// unseal refuses any other value, so a new layout needs a new number here and a branch in unseal
// for files that still carry the old one.
constexpr uint8_t kFormat = 1;
// Four magic bytes and the format byte; the nonce starts right after them, at offset 5.
constexpr size_t kHeaderLength = 5;
constexpr size_t kNonceLength = 12;
constexpr size_t kTagLength = 16;
// 5 + 12 + 16 = 33 bytes, the size of a store file around empty content and so the smallest that
// unseal accepts.
constexpr size_t kOverhead = kHeaderLength + kNonceLength + kTagLength;

// Bytes that may hold secrets; wiped before they are let go.
struct SecretBytes {
  // Only the buffer held at the end is wiped. A vector that regrows frees its old buffer as it is,
  // so give it its full size once, before any secret goes in, as unseal does.
  std::vector<uint8_t> bytes;
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

struct KeyBytes {
  uint8_t bytes[ZKeychainFileStore::kKeyLength] = {};
  // OPENSSL_cleanse rather than memset, because a compiler may drop a plain memset of an object
  // that is about to die.
  ~KeyBytes() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Closes its descriptor on every return path. Do not copy one: both destructors would close the
// same number, which may belong to another file by then.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// Reads errno for the message, so call it straight after the failing call, before anything else
// can change errno.
int32_t ioFailure(const char* what, const std::string& path) {
  zLog(kTag, nullptr, 1, "%s %s: %s", what, path.c_str(), std::strerror(errno));
  return kZKeychainStatusIO;
}

// For content that was reached but cannot be accepted, as against ioFailure for system calls that
// failed. The tests look for the start of this message in the log.
int32_t damaged(const char* why) {
  zLog(kTag, nullptr, 1, "the keychain store cannot be read: %s", why);
  return kZKeychainStatusDecode;
}

// Stops at the end of the file or at a full buffer and returns true for both, with length telling
// how much came. Callers that must notice excess data pass a buffer one byte larger than they
// accept.
bool readAll(int fd, uint8_t* buffer, size_t capacity, size_t& length) {
  length = 0;
  while (length < capacity) {
    ssize_t n = read(fd, buffer + length, capacity - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    length += size_t(n);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure too; going round again could loop for ever.
    if (n <= 0) return false;
    bytes += n;
    length -= size_t(n);
  }
  return true;
}

int fsyncRetrying(int fd) {
  int result;
  do result = fsync(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

// Writes the key to a new file beside path, flushes it and links it into
// place only when there is no key yet (kZKeychainStatusDuplicateItem
// otherwise): a key that sealed a store must never be replaced, and a key
// file is never seen half written.
int32_t createKeyFile(const std::string& folder, const std::string& path, const uint8_t* bytes,
                      size_t length) {
  std::vector<char> temporary(path.begin(), path.end());
  // mkostemp replaces the six X's in place, so the name is built in a writable, null-terminated
  // buffer: "keychain.key" becomes "keychain.key." and six other characters. Staying in the same
  // folder keeps both names on one file system, which link requires.
  for (char c : std::string(".XXXXXX")) temporary.push_back(c);
  temporary.push_back('\0');
  Descriptor file;
  file.fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (file.fd < 0) return ioFailure("cannot create a file beside", path);
  std::string temporaryPath(temporary.data());
  // fchmod sets exactly 0600 whatever the umask is. The flush comes before the link, so the final
  // name cannot point at contents that a crash might still lose.
  bool written = fchmod(file.fd, S_IRUSR | S_IWUSR) == 0 && writeAll(file.fd, bytes, length) &&
                 fsyncRetrying(file.fd) == 0;
  // Closed by hand because close can report a late write error; fd is then set to -1 so that the
  // destructor does not close it again.
  int closed = close(file.fd);
  file.fd = -1;
  if (!written || closed != 0) {
    int32_t status = ioFailure("cannot write", temporaryPath);
    unlink(temporaryPath.c_str());
    return status;
  }
  // link fails with EEXIST where rename would silently replace the existing key.
  int linked = link(temporaryPath.c_str(), path.c_str());
  // The unlink below may overwrite errno, which still has to tell an existing key from a real
  // failure.
  int savedErrno = errno;
  unlink(temporaryPath.c_str());
  if (linked != 0) {
    if (savedErrno == EEXIST) return kZKeychainStatusDuplicateItem;
    errno = savedErrno;
    return ioFailure("cannot create", path);
  }
  // The new name lives in the folder, so the folder is flushed as well. If that fails the key is
  // already in place, and a later readKey will pick it up.
  Descriptor directory;
  directory.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.fd < 0 || fsyncRetrying(directory.fd) != 0)
    return ioFailure("cannot flush the folder", folder);
  return kZKeychainStatusSuccess;
}

enum class Kind { kString, kStringOrData, kData, kDate, kUnknown };

// Gives the value type that fromStored demands for each attribute name. toStored does not consult
// it: an attribute missing here would be saved without complaint, and the next load would then
// refuse the whole store. Add a new name here before storing it.
Kind kindOf(const ZString* key) {
  std::string name = key->stdString();
  for (const char* s : {"account", "service", "server", "label", "desc"})
    if (name == s) return Kind::kString;
  if (name == "generic") return Kind::kStringOrData;
  if (name == "data") return Kind::kData;
  if (name == "cdate" || name == "mdate") return Kind::kDate;
  return Kind::kUnknown;
}

// The items in their stored form: dates as seconds since 1970, which keeps
// them exact.
void toStored(ZSmartPtr<ZMutableArray>& out, const ZMutableArray* items) {
  ZMutableArray::create(out);
  for (uint64_t i = 0; i < items->count(); ++i) {
    auto* item = zCast<ZDictionary>(items->objectAtIndexUnretained(i));
    ZSmartPtr<ZMutableDictionary> stored;
    ZMutableDictionary::dictionary(stored);
    ZDictionaryIterator it(item, true);
    ZSmartPtr<ZObject> key, value;
    while (it.nextKeyAndValue(key, value)) {
      // Chosen by the type of the value, not by its key, whereas fromStored goes by the key. A
      // date under a key other than cdate or mdate would therefore not load again.
      if (auto* date = zCast<ZDate>(value.get())) {
        ZSmartPtr<ZNumber> seconds;
        ZNumber::numberWithDouble(seconds, date->timeIntervalSince1970());
        stored->setObjectForKey(seconds, key);
      } else {
        stored->setObjectForKey(value, key);
      }
    }
    out->addObject(stored);
  }
}

bool fromStored(ZSmartPtr<ZMutableArray>& out, const ZObject* root) {
  auto* list = zCast<ZArray>(root);
  if (!list) return false;
  // Filled apart from out, which is set only once every item has passed, so the caller never sees
  // half a list.
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  for (uint64_t i = 0; i < list->count(); ++i) {
    auto* stored = zCast<ZDictionary>(list->objectAtIndexUnretained(i));
    if (!stored) return false;
    ZSmartPtr<ZMutableDictionary> item;
    ZMutableDictionary::dictionary(item);
    ZDictionaryIterator it(stored, true);
    ZSmartPtr<ZObject> key, value;
    while (it.nextKeyAndValue(key, value)) {
      auto* name = zCast<ZString>(key.get());
      if (!name) return false;
      bool isString = zCast<ZString>(value.get()) != nullptr;
      bool isData = zCast<ZData>(value.get()) != nullptr;
      switch (kindOf(name)) {
        case Kind::kString:
          if (!isString) return false;
          break;
        case Kind::kStringOrData:
          if (!isString && !isData) return false;
          break;
        case Kind::kData:
          if (!isData) return false;
          break;
        case Kind::kDate: {
          auto* seconds = zCast<ZNumber>(value.get());
          if (!seconds) return false;
          // Replaces the number by a date, so the call after the switch stores the date under the
          // same key.
          value = new ZDate(seconds->doubleValue());
          break;
        }
        case Kind::kUnknown:
          return false;
      }
      item->setObjectForKey(value, key);
    }
    items->addObject(item);
  }
  out = items;
  return true;
}

bool seal(const uint8_t* key, const uint8_t* plain, size_t length, std::vector<uint8_t>& out) {
  // Keeps the finished file within the limit that load enforces: at most 16777216 - 33 = 16777183
  // plain bytes. It also makes the int casts below fit.
  if (length > ZKeychainFileStore::kMaxStoreSize - kOverhead) return false;
  out.assign(kOverhead + length, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[4] = kFormat;
  uint8_t* nonce = out.data() + kHeaderLength;
  uint8_t* cipher = nonce + kNonceLength;
  // A new nonce for every save: using one twice under the same key would break GCM's secrecy and
  // its authentication. On this or any later failure out holds an unfinished file that the caller
  // must discard.
  if (RAND_bytes(nonce, int(kNonceLength)) != 1) return false;
  CipherContext c;
  int n = 0;
  // The order matters to OpenSSL: cipher, nonce length, then key and nonce. The update with a null
  // output only authenticates the header; the next one encrypts. The tag exists only after the
  // final call and goes behind the cipher text, at offset 17 + length.
  return c.context &&
         EVP_EncryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_IVLEN, int(kNonceLength), nullptr) ==
             1 &&
         EVP_EncryptInit_ex(c.context, nullptr, nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(c.context, nullptr, &n, out.data(), int(kHeaderLength)) == 1 &&
         EVP_EncryptUpdate(c.context, cipher, &n, plain, int(length)) == 1 &&
         size_t(n) == length && EVP_EncryptFinal_ex(c.context, cipher + length, &n) == 1 &&
         n == 0 &&
         EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_GET_TAG, int(kTagLength),
                             cipher + length) == 1;
}

// The plain bytes of a store file, or false when the file is not one this
// key sealed, whole and unchanged.
bool unseal(const uint8_t* key, const std::vector<uint8_t>& file, SecretBytes& plain) {
  // The size test comes first: it keeps the reads of the magic and format bytes in bounds and the
  // subtraction below from wrapping. A file of 33 bytes passes with length 0.
  if (file.size() < kOverhead || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0 ||
      file[4] != kFormat)
    return false;
  size_t length = file.size() - kOverhead;
  const uint8_t* nonce = file.data() + kHeaderLength;
  const uint8_t* cipher = nonce + kNonceLength;
  // The tag buffer must be writable for OpenSSL's control call.
  uint8_t tag[kTagLength];
  std::memcpy(tag, cipher + length, kTagLength);
  plain.bytes.assign(length, 0);
  CipherContext c;
  int n = 0;
  uint8_t none = 0;
  // Decryption fills plain before the final call checks the tag, so the bytes may be used only
  // when this returns true. With length 0 the vector may have a null data pointer, which OpenSSL
  // would take as a request to authenticate only; none stands in for it.
  return c.context &&
         EVP_DecryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_IVLEN, int(kNonceLength), nullptr) ==
             1 &&
         EVP_DecryptInit_ex(c.context, nullptr, nullptr, key, nonce) == 1 &&
         EVP_DecryptUpdate(c.context, nullptr, &n, file.data(), int(kHeaderLength)) == 1 &&
         EVP_DecryptUpdate(c.context, length ? plain.bytes.data() : &none, &n, cipher,
                           int(length)) == 1 &&
         size_t(n) == length &&
         EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_TAG, int(kTagLength), tag) == 1 &&
         EVP_DecryptFinal_ex(c.context, &none, &n) == 1;
}

}  // namespace

void ZKeychainFileStore::defaultFolder(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  if (!directories) return;
  // The data folder is where the store file's name lands in it.
  ZSmartPtr<ZString> name, path;
  ZString::stringWithLiteral(name, kStoreFileName);
  directories->applicationSupportFolder(path, name, false);
  // Stays null when no path was found, and create then returns no store for such a folder.
  if (path) path->stringByDeletingLastPathComponent(out);
}

// Touches no file; a null or empty folder gives a null out, which callers have to check.
void ZKeychainFileStore::create(ZSmartPtr<ZKeychainStore>& out, const ZString* folder) {
  out = nullptr;
  if (!folder || folder->length() == 0) return;
  out = new ZKeychainFileStore(folder->fileSystemRepresentation());
}

ZKeychainFileStore::ZKeychainFileStore(std::string folder) : m_folder(std::move(folder)) {}

int32_t ZKeychainFileStore::copyMatching(ZSmartPtr<ZMutableArray>& out, const ZDictionary* query,
                                         bool all, bool withData) {
  // When load fails, out is left as the caller passed it.
  ZSmartPtr<ZMutableArray> items;
  int32_t status = load(items);
  if (status != kZKeychainStatusSuccess) return status;
  return ZKeychainItemList::copyMatching(out, items, query, all, withData);
}

// As in update and remove, the list is changed in memory and written back whole. The first status
// that is not success skips the remaining steps and is returned, so a refused change leaves the
// file untouched.
int32_t ZKeychainFileStore::add(const ZDictionary* attributes) {
  ZSmartPtr<ZMutableArray> items;
  int32_t status = load(items);
  if (status == kZKeychainStatusSuccess) status = ZKeychainItemList::add(items, attributes);
  if (status == kZKeychainStatusSuccess) status = save(items);
  return status;
}

int32_t ZKeychainFileStore::update(const ZDictionary* query, const ZDictionary* changes) {
  ZSmartPtr<ZMutableArray> items;
  int32_t status = load(items);
  if (status == kZKeychainStatusSuccess) status = ZKeychainItemList::update(items, query, changes);
  if (status == kZKeychainStatusSuccess) status = save(items);
  return status;
}

int32_t ZKeychainFileStore::remove(const ZDictionary* query) {
  ZSmartPtr<ZMutableArray> items;
  int32_t status = load(items);
  // A refusal on a folder without a store ends here, so a failed remove makes neither folder nor
  // key.
  if (status == kZKeychainStatusSuccess) status = ZKeychainItemList::remove(items, query);
  if (status == kZKeychainStatusSuccess) status = save(items);
  return status;
}

int32_t ZKeychainFileStore::load(ZSmartPtr<ZMutableArray>& items) {
  std::string path = pathOf(kStoreFileName);
  Descriptor file;
  // Non-blocking: a FIFO here would hold the open until a writer came; the
  // file type is checked below.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // Only a missing file counts as an empty store. A symbolic link fails to open because of
  // O_NOFOLLOW and is reported as an IO failure.
  if (file.fd < 0) {
    if (errno != ENOENT) return ioFailure("cannot open", path);
    ZMutableArray::create(items);
    return kZKeychainStatusSuccess;
  }
  struct stat info;
  if (fstat(file.fd, &info) != 0) return ioFailure("cannot read", path);
  if (!S_ISREG(info.st_mode)) return damaged("not a regular file");
  if (uint64_t(info.st_size) > kMaxStoreSize) return damaged("the file is too large");
  // The spare byte shows growth: a file of exactly 16777216 bytes that gained one during the read
  // yields 16777217 and is refused.
  std::vector<uint8_t> bytes(size_t(info.st_size) + 1);
  size_t length = 0;
  if (!readAll(file.fd, bytes.data(), bytes.size(), length)) return ioFailure("cannot read", path);
  // A file that grew while being read is read no further than the limit.
  if (length > kMaxStoreSize) return damaged("the file is too large");
  // Drops the spare byte, and the tail if the file shrank meanwhile; unseal judges what is left.
  bytes.resize(length);

  KeyBytes key;
  // Must not create a key: a new one could never open this file. That is why a missing key is
  // reported as damage here.
  int32_t status = readKey(key.bytes, false);
  if (status == kZKeychainStatusItemNotFound) return damaged("its key file is missing");
  if (status != kZKeychainStatusSuccess) return status;

  SecretBytes plain;
  if (!unseal(key.bytes, bytes, plain)) return damaged("the file is truncated, changed or foreign");
  ZSmartPtr<ZObject> root;
  ZPropertyList::readBinary(root, plain.bytes.data(), plain.bytes.size());
  if (!root || !fromStored(items, root)) return damaged("malformed items");
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainFileStore::save(const ZMutableArray* items) {
  // The folder has to exist before readKey, which may create the key file in it.
  int32_t status = makeFolder();
  if (status != kZKeychainStatusSuccess) return status;
  KeyBytes key;
  // Making a key is right here because load ran first: either it found no store file, or it read
  // the store with the key already present.
  status = readKey(key.bytes, true);
  if (status != kZKeychainStatusSuccess) return status;

  ZSmartPtr<ZMutableArray> stored;
  toStored(stored, items);
  ZSmartPtr<ZMutableData> plain;
  ZPropertyList::binaryData(plain, stored);
  if (!plain) {
    zLog(kTag, nullptr, 1, "cannot encode the keychain items");
    return kZKeychainStatusParam;
  }
  std::vector<uint8_t> sealed;
  bool ok = seal(key.bytes, plain->bytes(), size_t(plain->length()), sealed);
  // Wiped before ok is tested, so the clear text is gone on the failure path too. Its length stays
  // valid for the message below.
  if (plain->length()) OPENSSL_cleanse(plain->mutableBytes(), size_t(plain->length()));
  if (!ok) {
    zLog(kTag, nullptr, 1, "cannot encrypt the keychain items (%llu bytes)",
         static_cast<unsigned long long>(plain->length()));
    return kZKeychainStatusIO;
  }
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZString> path;
  ZString::stringWithStdString(path, pathOf(kStoreFileName));
  ZSmartPtr<ZConstData> data;
  ZConstData::dataWithBytesNoCopy(data, sealed.data(), sealed.size(), false);
  // A null helper object becomes kZResultFail, so it takes the same logged path as a failed write.
  ZResult written = files && path && data ? files->writeFile(path, data, S_IRUSR | S_IWUSR)
                                          : ZResult(kZResultFail);
  if (written.failed()) {
    zLog(kTag, nullptr, 1, "cannot write %s: %s", pathOf(kStoreFileName).c_str(),
         resultCodeText(written));
    return kZKeychainStatusIO;
  }
  return kZKeychainStatusSuccess;
}

int32_t ZKeychainFileStore::readKey(uint8_t* key, bool create) {
  std::string path = pathOf(kKeyFileName);
  // The second round is for the case where another writer creates the key between the open and the
  // link: the first round gets DuplicateItem and the next open finds that key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file.fd >= 0) {
      struct stat info;
      if (fstat(file.fd, &info) != 0) return ioFailure("cannot read", path);
      if (!S_ISREG(info.st_mode)) return damaged("its key file is not a regular file");
      // One byte more than a key, so that an overlong file reads as 33 bytes and is refused
      // instead of being cut to 32.
      uint8_t bytes[kKeyLength + 1];
      size_t length = 0;
      bool read = readAll(file.fd, bytes, sizeof bytes, length);
      if (read && length == kKeyLength) std::memcpy(key, bytes, kKeyLength);
      // Wiped ahead of the checks below, so that each return leaves no key bytes on the stack.
      OPENSSL_cleanse(bytes, sizeof bytes);
      if (!read) return ioFailure("cannot read", path);
      if (length != kKeyLength) return damaged("its key file is damaged");
      return kZKeychainStatusSuccess;
    }
    if (errno != ENOENT) return ioFailure("cannot open", path);
    if (!create) return kZKeychainStatusItemNotFound;

    KeyBytes fresh;
    if (RAND_bytes(fresh.bytes, int(kKeyLength)) != 1) {
      zLog(kTag, nullptr, 1, "cannot make a keychain key");
      return kZKeychainStatusIO;
    }
    // Never replaces a key: another writer that made one first wins, and
    // the loop reads that one.
    int32_t status = createKeyFile(m_folder, path, fresh.bytes, kKeyLength);
    if (status == kZKeychainStatusSuccess) {
      std::memcpy(key, fresh.bytes, kKeyLength);
      return status;
    }
    if (status != kZKeychainStatusDuplicateItem) return status;
  }
  return ioFailure("cannot settle on a key in", path);
}

// Runs on every save, so it has to succeed when the folder is already there.
int32_t ZKeychainFileStore::makeFolder() {
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZString> folder, key;
  ZString::stringWithStdString(folder, m_folder);
  ZString::stringWithLiteral(key, kZFilePosixPermissions);
  ZSmartPtr<ZNumber> mode;
  ZNumber::numberWithUnsignedInt(mode, S_IRWXU);
  ZSmartPtr<ZDictionary> attributes;
  ZDictionary::dictionaryWithObjectForKey(attributes, mode, key);
  // Every folder made on the way is private to the user.
  ZResult made = files && folder ? files->createDirectory(folder, true, attributes)
                                 : ZResult(kZResultFail);
  if (made.failed()) {
    zLog(kTag, nullptr, 1, "cannot create the folder %s: %s", m_folder.c_str(),
         resultCodeText(made));
    return kZKeychainStatusIO;
  }
  return kZKeychainStatusSuccess;
}
