/*
 * Checks an archive against the signature file beside it and, when a bundle is asked for, unpacks
 * it into a new private folder. verify() drives the work: it reads archive and signature into
 * memory, checks them with the public key from the settings or the built-in one, and only then
 * lets extract() parse those same bytes. Extraction goes through folder descriptors instead of
 * full paths, so a link the archive has made cannot redirect a later entry. The first refused
 * entry ends the extraction, after which verify() removes the folder and leaves the result null.
 */
#include "http/ZCSVerifierLinux.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLazyLibrary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZBase64.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZCSVerifierLinux);

// Built during static initialisation and registered under the base class's name, which is the name
// ZCSVerifier::create() asks for.
static const ZClassRegistration gRegistration(ZCSVerifierLinux::kClassName,
                                              ZCSVerifier::kClassName,
                                              &ZCSVerifierLinux::createInstance, 1);

// Placeholder for the maker's release key: replace it with the real public
// key before shipping; its private half is not kept anywhere.
const char ZCSVerifierLinux::kBuiltInPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAh4ijWYzbcxYlu773oLW7N8RL2XfZT0UdAe2nzbvjjcE=\n"
    "-----END PUBLIC KEY-----\n";

namespace {

const char kTag[] = "ZCSVerifier";

// Owns one descriptor and closes it at the end of the scope. A negative value is allowed, so the
// result of open() can go straight in and be tested afterwards. Copying is deleted because two
// owners would close the same number twice.
struct FdCloser {
  int fd;
  explicit FdCloser(int f) : fd(f) {}
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
};

// The whole content of a regular file, read once through one descriptor;
// false when it cannot be read or is longer than the limit.
bool readFile(const std::string& path, uint64_t limit, std::string& out) {
  FdCloser file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info;
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below. O_NOFOLLOW has already made the open fail if the last component is a symbolic link.
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) > limit) return false;
  out.clear();
  out.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked again while reading, because the file may have grown since fstat() gave its size.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Failures are ignored and 0 is returned, since any other value would stop nftw() and leave the
// rest of the tree in place.
int removeEntry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

void removeTree(const std::string& path) {
  // FTW_DEPTH visits a folder's content before the folder, which must be empty to be removed.
  // FTW_PHYS keeps the walk from following symbolic links, so a link is removed and its target
  // left alone.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The components of an entry's path; false for an absolute path, a ".."
// or nothing left.
bool splitPath(std::string_view path, std::vector<std::string>& out) {
  out.clear();
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    // Empty and "." components are dropped: "./App//lib/" gives {"App", "lib"}. Callers can
    // therefore take each remaining part as one real name.
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return !out.empty();
}

// Whether the path names the folder itself: ".", "./" and the like.
bool namesTheFolder(std::string_view path) {
  // The search takes "./" as a set of characters, so it accepts any mix of dots and slashes; the
  // last test then rules out "..", and with it "../" and "...".
  return !path.empty() && path.front() != '/' && path.find_first_not_of("./") == path.npos &&
         path.find("..") == path.npos;
}

}  // namespace

// Judges the text of the target alone; depth is the number of folders between the root and the
// link. For a link at "App/lib/cur" depth is 2: "../../x" runs 1, 0, 1 and passes, while
// "../../../x" reaches -1 and fails. The level is tested at every step, so a target that climbs
// out and comes back is refused too. Other links on the way are not considered here;
// linkResolvesBeneath() covers those.
bool ZCSVerifierLinux::linkTargetStaysInside(std::string_view target, size_t depth) {
  if (target.empty() || target.front() == '/') return false;
  int64_t level = static_cast<int64_t>(depth);
  while (!target.empty()) {
    const size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--level < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++level;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

namespace {

// Returns false every time, so extract() can log the reason and give up in one statement.
bool refuse(const std::string& name, const char* why) {
  zLog(kTag, nullptr, 1, "Refused archive entry [%s]: %s.", name.c_str(), why);
  return false;
}

// Opens (making it when missing) the folder of the components [0, count)
// beneath root; -1 when one of them is no real folder.
int openFolder(int root, const std::vector<std::string>& parts, size_t count) {
  // Works on a duplicate because the loop closes each descriptor once the next is open, and root
  // must stay open for the caller. With a count of 0 the duplicate itself is returned. The caller
  // owns the result.
  int fd = dup(root);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    // EEXIST is accepted whatever is there; the openat() below decides whether it is a real
    // folder.
    if (mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    // O_NOFOLLOW: a symbolic link from the archive is never a way through.
    const int next =
        openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// Updates are rare: libarchive and the libraries it pulls in are opened
// with the first one rather than at every start.
#define ARCHIVE_FUNCTIONS(F)                                                              \
  F(archive_read_new) F(archive_read_free) F(archive_read_support_format_zip)             \
  F(archive_read_support_format_tar) F(archive_read_support_format_gnutar)                \
  F(archive_read_support_filter_gzip) F(archive_read_support_filter_none)                 \
  F(archive_read_open_memory) F(archive_error_string) F(archive_read_next_header)         \
  F(archive_read_data_block) F(archive_entry_pathname) F(archive_entry_filetype)          \
  F(archive_entry_hardlink) F(archive_entry_symlink) F(archive_entry_perm)
struct ArchiveFunctions {
  ARCHIVE_FUNCTIONS(WZ_LAZY_MEMBER)
};

const ArchiveFunctions* libarchive() {
  // Names and members come from the same macro list, which keeps the two in the same order. A
  // function that extract() or writeData() newly uses has to be added to that list.
  static const char* const kNames[] = {ARCHIVE_FUNCTIONS(WZ_LAZY_NAME)};
  static ZLazyFunctions<ArchiveFunctions> functions("libarchive.so.13", kNames);
  return functions.get();
}

// Copies the current entry's data to fd and adds its length to *total, which extract() carries
// across all entries: the limit applies to the whole archive, not to each file.
bool writeData(const ArchiveFunctions& la, struct archive* reader, int fd, uint64_t* total) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  // Blocks follow each other without holes: a sparse entry's holes would
  // cost nothing against the limit and still be files of any size.
  la_int64_t next = 0;
  for (;;) {
    const int status = la.archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
    // The subtraction cannot wrap, because *total never gets past the limit. Comparing this way
    // also avoids an overflow that adding size to *total first might cause. An entry whose first
    // block starts at 4096 is refused, as next is still 0.
    if (offset != next || size > ZCSVerifierLinux::kMaxExtractedLength - *total) return false;
    next += static_cast<la_int64_t>(size);
    *total += size;
    const auto* p = static_cast<const char*>(block);
    while (size > 0) {
      const ssize_t n = pwrite(fd, p, size, offset);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure; retrying it could loop for ever.
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
}

}  // namespace

ZObject* ZCSVerifierLinux::createInstance() { return new ZCSVerifierLinux; }

// A value from the settings replaces the built-in key entirely. If it is not a usable PEM key,
// checkSignature() fails; there is no second try with the built-in one.
std::string ZCSVerifierLinux::publicKeyPEM() {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  ZSmartPtr<ZString> value;
  if (settings) settings->stringForKey(value, zhttp::string(kPublicKeySetting));
  return value ? zhttp::utf8(value) : std::string(kBuiltInPublicKey);
}

// Lets the kernel follow the path, links included, and fail if any step leaves folderFd. O_PATH is
// enough, since the target is only located and never read.
bool ZCSVerifierLinux::linkResolvesBeneath(int folderFd, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, folderFd, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return true;
  }
  // A link whose target does not exist is accepted, as it led nowhere outside. Every other error
  // counts as leaving the folder, including a kernel that does not offer openat2.
  return errno == ENOENT || errno == ENOTDIR;
}

bool ZCSVerifierLinux::checkSignature(const std::string& bytes, const std::string& signature,
                                      const std::string& publicKeyPEM) {
  // The BIO reads the string's memory without copying it, so publicKeyPEM has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) {
    zLog(kTag, nullptr, 1, "No usable public key for verification.");
    return false;
  }
  // Ed25519 and Ed448 sign the message itself; the others a digest of it.
  const int type = EVP_PKEY_get_base_id(key.get());
  const EVP_MD* digest = (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // The comparison with 1 matters: OpenSSL answers 0 for a signature that does not match and may
  // answer a negative number for other errors, which would pass as true in a plain test.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size()) == 1;
}

// Unpacks the archive beneath folderFd, which stays the caller's. On false, entries already
// written are left behind, and the caller has to remove the tree.
bool ZCSVerifierLinux::extract(const void* bytes, size_t length, int folderFd) {
  const ArchiveFunctions* functions = libarchive();
  if (!functions) {
    zLog(kTag, nullptr, 1, "No archive reader: libarchive is not installed.");
    return false;
  }
  const ArchiveFunctions& la = *functions;
  std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(la.archive_read_new(),
                                                                       la.archive_read_free);
  if (!reader) return false;
  // Only the formats updates come in: less parser to trust.
  la.archive_read_support_format_zip(reader.get());
  la.archive_read_support_format_tar(reader.get());
  la.archive_read_support_format_gnutar(reader.get());
  la.archive_read_support_filter_gzip(reader.get());
  la.archive_read_support_filter_none(reader.get());
  // libarchive reads from the caller's buffer during the loop, so bytes must stay valid until the
  // reader is freed.
  if (la.archive_read_open_memory(reader.get(), bytes, length) != ARCHIVE_OK) {
    zLog(kTag, nullptr, 1, "Archive not readable: %s.", la.archive_error_string(reader.get()));
    return false;
  }
  std::vector<std::string> links;
  uint64_t entries = 0, total = 0;
  std::vector<std::string> parts;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = la.archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      zLog(kTag, nullptr, 1, "Archive damaged: %s.", la.archive_error_string(reader.get()));
      return false;
    }
    const char* rawName = la.archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    // Counted before any other check, so entries that are skipped below use up the allowance as
    // well.
    if (++entries > kMaxEntries) return refuse(name, "too many entries");
    if (!splitPath(name, parts)) {
      // tar run inside the folder it packs writes the folder itself as "./".
      if (namesTheFolder(name) && la.archive_entry_filetype(entry) == AE_IFDIR &&
          !la.archive_entry_hardlink(entry))
        continue;
      return refuse(name, "path leaves the folder");
    }
    // A path too long for the system's path calls could not be cleaned up.
    if (parts.size() > kMaxPathDepth || name.size() > kMaxPathLength)
      return refuse(name, "path too deep or too long");
    // Asked separately because a hard link is held in a field of its own and may carry the type of
    // a regular file, which the next test would let through.
    if (la.archive_entry_hardlink(entry)) return refuse(name, "hard link");
    const mode_t type = la.archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refuse(name, "not a file, folder or symbolic link");

    // Parents are made as needed, so an archive may list "App/bin/tool" without entries for "App"
    // or "App/bin".
    FdCloser parent(openFolder(folderFd, parts, parts.size() - 1));
    if (parent.fd < 0) return refuse(name, "folder on the path is missing or a link");
    const std::string& leaf = parts.back();
    if (type == AE_IFDIR) {
      struct stat info;
      // A folder may be listed twice or already exist as the parent of an earlier entry, so EEXIST
      // is no error. The fstatat() call then makes sure that the existing name is a folder and not
      // a link to one.
      if ((mkdirat(parent.fd, leaf.c_str(), 0755) != 0 && errno != EEXIST) ||
          fstatat(parent.fd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(info.st_mode))
        return refuse(name, "folder cannot be made");
    } else if (type == AE_IFLNK) {
      const char* target = la.archive_entry_symlink(entry);
      if (!target || !ZCSVerifierLinux::linkTargetStaysInside(target, parts.size() - 1))
        return refuse(name, "symbolic link leaves the folder");
      // symlinkat() does not replace an existing name, so a second entry with the same path ends
      // the extraction.
      if (symlinkat(target, parent.fd, leaf.c_str()) != 0)
        return refuse(name, "symbolic link cannot be made");
      std::string path;
      // Joined from the cleaned parts, so "./App//cur" is recorded as "App/cur", relative to
      // folderFd as linkResolvesBeneath() expects.
      for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
      links.push_back(path);
    } else {
      // Only the execute bits of the archive's mode count: 0700 becomes 0755 and 04644 becomes
      // 0644. Set-user-ID and similar bits are never carried over, and the process's umask still
      // applies.
      const mode_t mode = (la.archive_entry_perm(entry) & 0111) ? 0755 : 0644;
      // O_EXCL makes a repeated name fail, so an entry can neither overwrite an earlier file nor
      // write through a link of that name.
      FdCloser file(openat(parent.fd, leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (file.fd < 0) return refuse(name, "file cannot be made");
      if (!writeData(la, reader.get(), file.fd, &total))
        return refuse(name, "data damaged or too long");
    }
  }
  // A link made before another can reach out through it; the kernel judges
  // the finished tree.
  for (const std::string& link : links)
    if (!linkResolvesBeneath(folderFd, link)) return refuse(link, "symbolic link leaves the folder");
  return true;
}

void ZCSVerifierLinux::verify(ZSmartPtr<ZString>& out, const ZString* archivePath,
                              const ZString* bundleName, const ZString* signerName) {
  // Cleared before any check, so each early return below answers null.
  out = nullptr;
  if (!archivePath || !signerName) {
    zLog(kTag, nullptr, 1, "No data for verification specified.");
    return;
  }
  const std::string path = zhttp::utf8(archivePath);
  zLog(kTag, nullptr, 3, "Checking signature of file at [%s] against [%s].", path.c_str(),
       zhttp::utf8(signerName).c_str());
  std::string archive, signatureText;
  // Held in memory so that the bytes whose signature is checked are the ones extracted, even if
  // the file on disk changes in between.
  if (!readFile(path, kMaxArchiveLength, archive)) {
    zLog(kTag, nullptr, 1, "Archive not readable at [%s].", path.c_str());
    return;
  }
  // The signature is looked for beside the archive: "update.tar" needs "update.tar.sig".
  if (!readFile(path + ".sig", kMaxSignatureLength, signatureText)) {
    zLog(kTag, nullptr, 1, "File is not signed: no signature at [%s.sig].", path.c_str());
    return;
  }
  ZSmartPtr<ZData> signature;
  // Trimmed because a signature file normally ends in a line break, which is not part of the
  // base64 text.
  base64Decode(signature, zhttp::string(zhttp::trimmed(signatureText)));
  if (!signature || signature->length() == 0 ||
      !checkSignature(archive,
                      std::string(reinterpret_cast<const char*>(signature->bytes()),
                                  static_cast<size_t>(signature->length())),
                      publicKeyPEM())) {
    zLog(kTag, nullptr, 1, "File is not signed correctly: %d.", -1);
    return;
  }
  // Nothing is unpacked in this case. The caller's own string object is handed back, and the cast
  // is there because the smart pointer holds a non-const type.
  if (!bundleName) {
    out = const_cast<ZString*>(archivePath);
    return;
  }
  const std::string bundle = zhttp::utf8(bundleName);
  std::vector<std::string> bundleParts;
  // The bundle must be one plain name directly in the root. "App" passes; "a/b" has two parts, and
  // "App/" or "./App" splits to "App", which differs from the text given.
  if (!splitPath(bundle, bundleParts) || bundleParts.size() != 1 || bundleParts[0] != bundle) {
    zLog(kTag, nullptr, 1, "No executable found at [%s].", bundle.c_str());
    return;
  }

  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> temporary;
  if (directories) directories->temporaryFolder(temporary);
  std::string folder = (temporary ? zhttp::utf8(temporary) : std::string("/tmp")) +
                       "/update-XXXXXX";
  // mkdtemp() replaces the X characters in place, so folder holds the real path from here on. It
  // makes the folder with access for its owner only.
  if (!mkdtemp(folder.data())) {
    zLog(kTag, nullptr, 1, "Extract task failed: [%s].", "no private folder");
    return;
  }
  zLog(kTag, nullptr, 3, "Extracting into [%s].", folder.c_str());
  FdCloser root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0 || !extract(archive.data(), archive.size(), root.fd)) {
    zLog(kTag, nullptr, 1, "Verification failed, removing extracted files.");
    removeTree(folder);
    return;
  }
  struct stat info;
  // The link itself is examined, not its target, so a bundle name that is a symbolic link is
  // refused even when it points inside the folder.
  if (fstatat(root.fd, bundle.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
    zLog(kTag, nullptr, 1, "No executable found at [%s/%s].", folder.c_str(), bundle.c_str());
    removeTree(folder);
    return;
  }
  // On success the folder is kept, because the returned path lies in it; removing it is left to
  // whoever uses the result.
  out = zhttp::string(folder + "/" + bundle);
}
