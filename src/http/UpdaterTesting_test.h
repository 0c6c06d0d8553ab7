// For the updater's tests: tar (pax) or ZIP archives built with libarchive
// from a list of entries, an Ed25519 key pair that signs bytes as the
// maker's release tooling does (base64 of the signature, one line), and a
// user-interface controller that writes down what it is told. Test code
// only.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/sysmacros.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZBase64.h"
#include "http/HTTPTesting_test.h"
#include "http/ZCSVerifierLinux.h"
#include "http/ZUpdaterUIController.h"

namespace updatetest {

struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // a symbolic link's target, a hard link's source
  bool hardlink = false;
  // A sparse file: its size, and the one run of data (content) at this
  // offset; 0: an ordinary file.
  int64_t sparseSize = 0;
  int64_t sparseOffset = 0;
  // The permission bits; 0: 0755 for a folder, 0644 for anything else.
  mode_t perm = 0;
};

// The bytes of a tar (pax) or ZIP archive holding the entries.
inline std::string makeArchive(const std::vector<Entry>& entries, bool zip = false) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  struct archive* writer = archive_write_new();
  if (zip)
    archive_write_set_format_zip(writer);
  else
    archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.perm ? e.perm : e.type == AE_IFDIR ? 0755 : 0644);
    if (e.hardlink) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
      if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
      archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
      if (e.sparseSize > 0) {
        archive_entry_set_size(entry, e.sparseSize);
        archive_entry_sparse_add_entry(entry, e.sparseOffset,
                                       static_cast<la_int64_t>(e.content.size()));
      }
    }
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && !e.hardlink) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

struct KeyPair {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ~KeyPair() { EVP_PKEY_free(key); }
  std::string publicPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(bio, &bytes);
    std::string text(bytes, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
  }
  // The base64 text of the signature over the bytes.
  std::string sign(const std::string& bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    ZSmartPtr<ZString> text;
    base64EncodeBytes(text, signature.data(), length);
    return httptest::text(text) + "\n";
  }
};

// Pins the key pair's public half as the update signing key (the
// application setting) for the object's life.
class PinnedKey : public KeyPair {
 public:
  PinnedKey() {
    ZAppSettings::shared(m_settings);
    if (m_settings)
      m_settings->setObjectForKey(httptest::str(publicPEM()),
                                  httptest::str(ZCSVerifierLinux::kPublicKeySetting));
  }
  ~PinnedKey() {
    if (m_settings)
      m_settings->removeObjectForKey(httptest::str(ZCSVerifierLinux::kPublicKeySetting));
  }
  PinnedKey(const PinnedKey&) = delete;
  PinnedKey& operator=(const PinnedKey&) = delete;

 private:
  ZSmartPtr<ZAppSettings> m_settings;
};

// The process's private temporary folder, where updates are written.
inline std::string temporaryFolder() {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  if (directories) directories->temporaryFolder(folder);
  return folder ? folder->stdString() : std::string();
}

// The names in a folder, "." and ".." included.
inline std::set<std::string> listing(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// Writes down every call as one line.
class RecordingUI : public ZUpdaterUIController {
 public:
  void bringToFront() override { add("front"); }
  void appcastURLChanged() override { add("url changed"); }
  void showError(int32_t code, bool manual) override {
    add("error " + std::to_string(code) + (manual ? " manual" : ""));
  }
  void showChecking() override { add("checking"); }
  void showUpToDate(const ZString* version) override { add("up to date " + httptest::text(version)); }
  void showDownloading() override { add("downloading"); }
  void showProgress(uint64_t received, int64_t expected) override {
    lastProgress = {received, expected};
  }
  void showReadyToUpdate(bool automatic) override { add(automatic ? "ready automatic" : "ready"); }
  void showNewUpdate(const ZString* newVersion, const ZString* current, bool hasURL) override {
    add("offer " + httptest::text(newVersion) + " over " + httptest::text(current) + (hasURL ? "" : " without url"));
  }
  void showNewUpdateShort(const ZString* newVersion, const ZString* current) override {
    add("short offer " + httptest::text(newVersion) + " over " + httptest::text(current));
  }
  void setChangelog(const ZString* notes) override { add("notes " + httptest::text(notes)); }
  void openManualUpdatePage(const ZString* url) override { add("manual " + httptest::text(url)); }
  void setSkippedVersion(int32_t build) override { skipped = build; }
  int32_t skippedVersion() override { return skipped; }
  void setUIFlag(bool) override {}

  void add(const std::string& line) { calls.push_back(line); }
  bool saw(const std::string& line) const {
    for (const std::string& call : calls)
      if (call == line) return true;
    return false;
  }

  std::vector<std::string> calls;
  std::pair<uint64_t, int64_t> lastProgress{0, 0};
  int32_t skipped = 0;
};

}  // namespace updatetest
