/*
 * Puts a copy of a new bundle in the place of an installed application folder, after deciding
 * whether this process may do so at all. install runs check first, fills a staging folder beside
 * the target with copyTree, and then swaps the two names in one rename. The copy works through
 * folder descriptors, not paths. Links are judged twice: by their text while copying, and by
 * resolving them once the whole tree exists. After the swap the staging name stands for the old
 * bundle, so one cleanup at the end serves success and failure alike.
 */
#include "http/ZUpdateInstaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/ZCSVerifierLinux.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZUpdateInstaller);

namespace {

const char kTag[] = "ZUpdateInstaller";
// Bounds the recursion of copyTree, which holds three descriptors for each level: source, target
// and listing. The bundle itself is depth 0, so a folder 64 levels down is copied and one at 65
// fails the install.
constexpr int kMaxDepth = 64;
constexpr uint64_t kMaxEntries = ZCSVerifierLinux::kMaxEntries;

// Closes its descriptor at the end of the scope, so the functions below can return at any step. A
// negative number stands for a failed open and is not closed; two copies would close the same
// number twice, hence no copying.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// An absolute path without ".", ".." or empty components, and not "/".
bool isPlainAbsolutePath(const std::string& path) {
  // A trailing slash is refused because install takes the folder's name from what follows the last
  // slash, which would be empty.
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  size_t start = 1;
  // For "/opt/../app" the parts are "opt" and then "..", which ends the test. After the last part,
  // start is one past the size and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Owned by this user and writable by nobody else.
bool isOwnFolder(const struct stat& info) {
  // 022 holds the write bits of group and others: 0755 passes, 0775 does not.
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

bool copyFile(int from, int to, const char* name, mode_t mode) {
  Descriptor source(openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (source.get() < 0 || fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Just two modes come out, before the umask: 0700 becomes 0755 and 0600 becomes 0644.
  // Set-user-ID and similar bits are not carried over.
  Descriptor target(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           (mode & 0111) ? 0755 : 0644));
  if (target.get() < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(source.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const char* p = buffer;
    // A write may take less than it was given: of 65536 bytes, 40000 written leave 25536 for the
    // next turn. Zero counts as failure, since the loop might otherwise not end.
    while (n > 0) {
      const ssize_t written = write(target.get(), p, static_cast<size_t>(n));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      p += written;
      n -= written;
    }
  }
  // The exchange must not make visible a bundle whose bytes are still in
  // flight.
  return fsync(target.get()) == 0;
}

// One instance passes through the whole recursion, so the limit counts the tree and not a single
// folder. install resolves the collected links afterwards.
struct CopyState {
  uint64_t entries = 0;
  std::vector<std::string> links;
};

// Copies the folder's contents beneath the target folder, names relative
// to the bundle collected in prefix; false at the first entry that cannot
// be copied or is neither a file, a folder nor a link.
bool copyTree(int from, int to, const std::string& prefix, int depth, CopyState& state) {
  if (depth > kMaxDepth) return false;
  // closedir closes the descriptor given to fdopendir, while the caller's must stay open for the
  // openat calls; hence the duplicate. Both share one read position, so a folder descriptor can be
  // listed from the start only once.
  const int listing = dup(from);
  DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!folder) {
    if (listing >= 0) close(listing);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(folder);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (++state.entries > kMaxEntries ||
        fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(info.st_mode)) {
      // The source's mode is not taken over: a folder of mode 0555 would refuse the entries copied
      // into it next.
      ok = mkdirat(to, name.c_str(), 0755) == 0;
      if (ok) {
        Descriptor source(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Descriptor target(openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ok = source.get() >= 0 && target.get() >= 0 &&
             copyTree(source.get(), target.get(), prefix + name + "/", depth + 1, state);
      }
    } else if (S_ISREG(info.st_mode)) {
      ok = copyFile(from, to, name.c_str(), info.st_mode);
    } else if (S_ISLNK(info.st_mode)) {
      // readlinkat writes no terminator; the byte held back leaves room for the one symlinkat
      // needs.
      char target[PATH_MAX];
      const ssize_t length = readlinkat(from, name.c_str(), target, sizeof target - 1);
      // By names too: a link to something missing resolves nowhere yet,
      // but may lead out once something appears on its way.
      ok = length > 0 && ZCSVerifierLinux::linkTargetStaysInside(
                             std::string_view(target, static_cast<size_t>(length)), depth);
      if (ok) {
        target[length] = '\0';
        ok = symlinkat(target, to, name.c_str()) == 0;
        state.links.push_back(prefix + name);
      }
    } else {
      ok = false;
    }
    // A failure is logged again at each level on the way up: for a/b/c, then a/b, then a.
    if (!ok) zLog(kTag, nullptr, 1, "cannot copy [%s%s].", prefix.c_str(), name.c_str());
  }
  closedir(folder);
  return ok;
}

// A dpkg list (one path a line) as "\n" + its text + "\n"; false when it
// cannot be read or is implausibly long.
bool readList(const std::string& path, std::string& out) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > (64 << 20))
    return false;
  // Newlines at both ends let a search for a whole line also match the first and the last one. A
  // list of 10 bytes gives 12 characters.
  out.assign(static_cast<size_t>(info.st_size) + 2, '\n');
  size_t done = 0;
  while (done < static_cast<size_t>(info.st_size)) {
    const ssize_t n = read(file.get(), out.data() + 1 + done, static_cast<size_t>(info.st_size) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Should the read end early, the text is cut to what arrived: 6 of 10 bytes give 8 characters,
  // the last of them a newline again.
  out.resize(done + 2);
  out[done + 1] = '\n';
  return true;
}

// Gives the owner the rights to empty a folder of the old bundle (one made
// read-only would stop the removal); links are not followed.
int openUpFolder(const char* path, const struct stat* status, int kind, struct FTW*) {
  if (kind == FTW_D && status->st_uid == geteuid() &&
      (status->st_mode & S_IRWXU) != S_IRWXU)
    chmod(path, (status->st_mode & 07777) | S_IRWXU);
  return 0;
}

void removePath(const std::string& path) {
  // Deleting an entry needs write access to the folder that holds it, so the rights are opened
  // before the removal.
  nftw(path.c_str(), openUpFolder, 16, FTW_PHYS);
  ZSmartPtr<ZFileManager> manager;
  ZFileManager::defaultManager(manager);
  if (manager)
    ignoreResult(manager->removeItemAtPath(zhttp::string(path)),
                 "the new file replaced it; a leftover old one is harmless");
  struct stat status;
  if (lstat(path.c_str(), &status) == 0)
    zLog(kTag, nullptr, 1, "cannot remove [%s].", path.c_str());
}

}  // namespace

ZUpdateInstaller::ZUpdateInstaller(const ZString* installFolder, const char* packageDatabase)
    : m_installFolder(zhttp::utf8(installFolder)),
      m_packageDatabase(packageDatabase ? packageDatabase : "") {}

bool ZUpdateInstaller::isManagedByPackageManager() const {
  if (m_installFolder.empty()) return false;
  std::string real = m_installFolder;
  // The real path is what counts when the folder is reached through a link. If it cannot be
  // resolved, the path stays as given.
  if (char* resolved = realpath(m_installFolder.c_str(), nullptr)) {
    real = resolved;
    free(resolved);
  }
  struct stat info;
  // rfind from position 0 tests the beginning only: "/usr/bin" matches, "/usrlocal" does not.
  if ((real == "/usr" || real.rfind("/usr/", 0) == 0) && lstat(real.c_str(), &info) == 0 &&
      info.st_uid == 0) {
    zLog(kTag, nullptr, 1,
         "[%s] lives under /usr and belongs to root: the package manager updates it.",
         real.c_str());
    return true;
  }
  DIR* database = m_packageDatabase.empty() ? nullptr : opendir(m_packageDatabase.c_str());
  if (!database) return false;
  bool listed = false;
  while (const dirent* entry = readdir(database)) {
    const std::string name = entry->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".list") != 0) continue;
    std::string lines;
    // The newlines make this a comparison of whole lines: "/opt/app" is not found in a line
    // "/opt/app2" or "/opt/app/bin".
    listed = readList(m_packageDatabase + "/" + name, lines) &&
             (lines.find("\n" + real + "\n") != std::string::npos ||
              lines.find("\n" + m_installFolder + "\n") != std::string::npos);
    if (listed) {
      zLog(kTag, nullptr, 1, "[%s] is listed by dpkg (%s): the package manager updates it.",
           real.c_str(), name.c_str());
      break;
    }
  }
  closedir(database);
  return listed;
}

ZUpdateInstaller::Refusal ZUpdateInstaller::check() const {
  if (geteuid() == 0) return Refusal::kRunningAsRoot;
  // The form of the path is settled before the parent is derived by cutting at the last slash.
  if (!isPlainAbsolutePath(m_installFolder)) return Refusal::kNotAFolder;
  if (isManagedByPackageManager()) return Refusal::kPackageManager;
  struct stat folder, parent;
  if (lstat(m_installFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
    return Refusal::kNotAFolder;
  const std::string parentPath = m_installFolder.substr(0, m_installFolder.rfind('/'));
  if (lstat(parentPath.empty() ? "/" : parentPath.c_str(), &parent) != 0 ||
      !isOwnFolder(folder) || !isOwnFolder(parent))
    return Refusal::kNotUserOwned;
  return Refusal::kNone;
}

bool ZUpdateInstaller::install(const ZString* bundlePath, const std::string& oldCopyName) {
  // Indexed by the value of Refusal, so the order must follow that enum.
  static const char* const kReasons[] = {
      "", "running as root", "installed by the system's package manager",
      "not in a folder of this user's alone", "no plain folder"};
  const Refusal refusal = check();
  if (refusal != Refusal::kNone) {
    zLog(kTag, nullptr, 1, "not installing into [%s]: %s.", m_installFolder.c_str(),
         kReasons[static_cast<int>(refusal)]);
    return false;
  }
  const std::string bundle = zhttp::utf8(bundlePath);
  const size_t slash = m_installFolder.rfind('/');
  const std::string parentPath = slash == 0 ? "/" : m_installFolder.substr(0, slash);
  const std::string leaf = m_installFolder.substr(slash + 1);

  // The folders are held by descriptor from here on: the checks above and
  // the work below see the same folders.
  Descriptor parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Descriptor source(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat parentInfo, sourceInfo;
  // Tested again on the open descriptor, since the path may have come to mean another folder after
  // check looked at it.
  if (parent.get() < 0 || fstat(parent.get(), &parentInfo) != 0 || !isOwnFolder(parentInfo)) {
    zLog(kTag, nullptr, 1, "not installing into [%s]: parent folder changed.",
         m_installFolder.c_str());
    return false;
  }
  if (source.get() < 0 || fstat(source.get(), &sourceInfo) != 0 || !isOwnFolder(sourceInfo)) {
    zLog(kTag, nullptr, 1, "not installing [%s]: no folder of this user's alone.", bundle.c_str());
    return false;
  }

  // A rename cannot cross file systems, so the copy is made in the same parent. mkdtemp replaces
  // the X's in this string.
  std::string staging = parentPath + "/." + leaf + ".update-XXXXXX";
  if (!mkdtemp(staging.data())) {
    zLog(kTag, nullptr, 1, "cannot make a staging folder beside [%s].", m_installFolder.c_str());
    return false;
  }
  const std::string stagingName = staging.substr(staging.rfind('/') + 1);
  bool ok = false;
  {
    Descriptor target(
        openat(parent.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    CopyState state;
    // mkdtemp makes the folder with mode 0700. fchmod is not subject to the umask, and this
    // becomes the mode of the installed folder.
    ok = target.get() >= 0 && fchmod(target.get(), 0755) == 0 &&
         copyTree(source.get(), target.get(), "", 0, state);
    // This has to wait for the whole copy, because a link may point to an entry that was copied
    // after it.
    for (size_t i = 0; ok && i < state.links.size(); ++i) {
      if (!ZCSVerifierLinux::linkResolvesBeneath(target.get(), state.links[i])) {
        zLog(kTag, nullptr, 1, "link [%s] leaves the bundle.", state.links[i].c_str());
        ok = false;
      }
    }
  }
  if (ok && renameat2(parent.get(), stagingName.c_str(), parent.get(), leaf.c_str(),
                      RENAME_EXCHANGE) != 0) {
    zLog(kTag, nullptr, 1, "cannot exchange [%s]: errno %d.", m_installFolder.c_str(), errno);
    ok = false;
  }
  // After the exchange the staging name holds the old bundle.
  if (ok && !oldCopyName.empty()) {
    if (oldCopyName.find('/') == std::string::npos && oldCopyName != "." && oldCopyName != ".." &&
        renameat2(parent.get(), stagingName.c_str(), parent.get(), oldCopyName.c_str(),
                  RENAME_NOREPLACE) == 0)
      staging.clear();
    else
      zLog(kTag, nullptr, 1, "cannot keep the old bundle as [%s]: errno %d.", oldCopyName.c_str(),
           errno);
  }
  // Removes the unfinished copy after a failure, or the old bundle after the exchange. An empty
  // name means the old bundle was kept.
  if (!staging.empty()) removePath(staging);
  if (ok) zLog(kTag, nullptr, 2, "installed update into [%s].", m_installFolder.c_str());
  return ok;
}
