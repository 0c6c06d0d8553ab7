/*
 * Replaces an installed bundle with a new one and starts a helper tool from a private copy.
 * copyUpdate() picks an unused name for the old bundle, lets ZUpdateInstaller exchange the two and
 * then moves the old one to the trash. launchPrivateCopy() copies an executable into a fresh
 * folder and spawns it from there. Failures are logged and returned as false or an empty path. The
 * state shared between calls is the replaceable trash function, which a mutex guards.
 */
#include "app/update/HVUpdateInstaller.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "http/ZUpdateInstaller.h"

namespace {

constexpr char kTag[] = "UpdateInstaller";

std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

// Every line is formatted first and written as one "%s".
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  // Text beyond 2047 bytes is cut here, since vsnprintf keeps the last byte for the terminator.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  zLog(kTag, nullptr, 1, "%s", line);
}

bool exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link with a missing target still counts as existing
  // and its name is not taken for free.
  return lstat(path.c_str(), &info) == 0;
}

// The parameter is unsigned because isalnum is undefined for negative values, which a plain char
// above 127 can have.
bool keptCharacter(unsigned char c) {
  // Bytes of characters beyond ASCII count as letters.
  return c >= 0x80 || std::isalnum(c) || c == '.' || c == '-' || c == '(' || c == ')';
}

bool desktopTrash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool trashed = g_file_trash(file, nullptr, &error);
  if (error) {
    zLog(kTag, nullptr, 3, "trash: %s.", error->message);
    g_error_free(error);
  }
  g_object_unref(file);
  return trashed;
}

std::mutex gTrashMutex;
HVUpdateInstaller::TrashFunction gTrash;

// The function is copied under the lock and called after it is released. A slow trash function
// then blocks nobody, and one that calls setTrashFunction() does not deadlock. When none is set,
// the desktop's trash is used.
bool moveToTrash(const std::string& path) {
  HVUpdateInstaller::TrashFunction trash;
  {
    std::lock_guard<std::mutex> lock(gTrashMutex);
    trash = gTrash;
  }
  return trash ? trash(path) : desktopTrash(path);
}

// Owns one file descriptor and closes it at the end of the scope. Copying is forbidden because two
// owners would close the same number twice. A negative value is allowed, so the result of a failed
// open can be stored and tested later.
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

bool copyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char* p = buffer;
    while (n > 0) {
      // write may take fewer bytes than offered: if 40000 of 65536 are written, the loop goes on
      // with the remaining 25536.
      const ssize_t written = write(to, p, static_cast<size_t>(n));
      if (written < 0 && errno == EINTR) continue;
      // A result of 0 counts as a failure too; otherwise the loop could repeat without progress.
      if (written <= 0) return false;
      p += written;
      n -= written;
    }
  }
}

std::string temporaryFolder() {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> folder;
  if (directories) directories->temporaryFolder(folder);
  return folder ? utf8(folder) : std::string("/tmp");
}

}  // namespace

void HVUpdateInstaller::setTrashFunction(TrashFunction trash) {
  std::lock_guard<std::mutex> lock(gTrashMutex);
  gTrash = std::move(trash);
}

// Puts the version in brackets before the extension: "/opt/App.app" with version "1.2" becomes
// "/opt/App (1.2).app", and if that exists, "/opt/App (1.2) 2.app". Without a version the word is
// "old". The folder part stays as it is, so the name lies beside the original.
void HVUpdateInstaller::temporaryCopyNameForPath(ZSmartPtr<ZString>& out, const ZString* path,
                                                 const ZString* bundleVersion) {
  const std::string full = utf8(path);
  std::string version = "old";
  if (bundleVersion) {
    const std::string text = utf8(bundleVersion);
    // Only the ends are trimmed: " 1.2 beta" followed by a line end becomes "1.2 beta", with its
    // inner space kept.
    size_t first = 0, last = text.size();
    while (first < last && !keptCharacter(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && !keptCharacter(static_cast<unsigned char>(text[last - 1]))) --last;
    version = text.substr(first, last - first);
  }
  const size_t slash = full.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The last dot may belong to a folder: in "/opt/v1.2/App" it lies before nameStart, so the name
  // has no extension.
  const size_t dot = full.rfind('.');
  // A leading dot names a hidden file, not an extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  const std::string extension = hasExtension ? full.substr(dot + 1) : std::string();
  const std::string base = (hasExtension ? full.substr(0, dot) : full) + " (" + version + ")";
  const std::string suffix = extension.empty() ? std::string() : "." + extension;
  std::string candidate = base + suffix;
  for (int counter = 2; exists(candidate) && counter <= 999999; ++counter)
    candidate = base + " " + std::to_string(counter) + suffix;
  ZString::stringWithUTF8String(out, candidate.c_str());
}

bool HVUpdateInstaller::copyUpdate(const ZString* source, const ZString* destination,
                                   const ZString* bundleVersion) {
  const std::string from = utf8(source);
  const std::string to = utf8(destination);
  // This only replaces: without something at the destination there is no old bundle to exchange,
  // so the call stops before anything is changed.
  if (to.empty() || !exists(to)) {
    logLine("Couldn't copy %s over %s because there is no file at %s.", from.c_str(), to.c_str(),
            to.c_str());
    return false;
  }
  ZSmartPtr<ZString> oldCopy;
  temporaryCopyNameForPath(oldCopy, destination, bundleVersion);
  // The installer is given just the last component. If the path has no slash, rfind returns npos,
  // and npos + 1 wraps to 0, which selects the whole name.
  const std::string oldPath = utf8(oldCopy);
  ZSmartPtr<ZUpdateInstaller> installer = new ZUpdateInstaller(destination);
  // The installer exchanges the two bundles in one step: a failure before
  // it leaves the old bundle in place, never under its temporary name.
  if (!installer->install(source, oldPath.substr(oldPath.rfind('/') + 1))) {
    logLine("Couldn't copy %s to %s.", from.c_str(), to.c_str());
    return false;
  }
  // The new bundle is already in place here, so a failed move to the trash is only logged and the
  // update still counts as done.
  if (exists(oldPath) && !moveToTrash(oldPath))
    logLine("couldn't move %s to the trash.", oldPath.c_str());
  return true;
}

// Returns the path of the started copy, or an empty string when a step failed. After a successful
// start the copy and its folder stay on disk, because the tool runs from there.
std::string HVUpdateInstaller::launchPrivateCopy(const std::string& tool,
                                                 const std::vector<std::string>& arguments) {
  const size_t slash = tool.rfind('/');
  const std::string name = slash == std::string::npos ? tool : tool.substr(slash + 1);
  // The checks and the copy below use this one descriptor, so the file that was checked is the
  // file that is copied even if the path changes meanwhile. O_NOFOLLOW refuses a symbolic link as
  // the last component.
  Descriptor source(open(tool.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (name.empty() || source.get() < 0 || fstat(source.get(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    logLine("cannot read the tool [%s].", tool.c_str());
    return {};
  }
  // A folder of our own that nobody else can enter: no other user can put
  // anything under the name the copy takes or swap it before it runs.
  std::string folder = temporaryFolder() + "/relaunch-XXXXXX";
  // mkdtemp writes the chosen letters over the X characters in place, so folder holds the real
  // path from here on.
  if (!mkdtemp(folder.data())) {
    logLine("cannot make a private folder for the tool: errno %d.", errno);
    return {};
  }
  const std::string copy = folder + "/" + name;
  bool ok = false;
  {
    // Both descriptors close at the end of this block, before the spawn: Linux refuses to execute
    // a file that is still open for writing.
    Descriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor target(parent.get() < 0 ? -1
                                       : openat(parent.get(), name.c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                                0700));
    // The mode given to openat is reduced by the umask, so it is set again explicitly to make the
    // copy executable.
    ok = target.get() >= 0 && copyBytes(source.get(), target.get()) && fchmod(target.get(), 0700) == 0;
  }
  if (ok) {
    std::vector<char*> argv;
    // The array holds bare pointers into copy and arguments, both of which outlive the spawn call.
    // The first entry is the program to run, and a null must end the list.
    argv.push_back(const_cast<char*>(copy.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the tool outlives
    // this process without being its child.
    ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error);
    if (!ok) logLine("cannot start [%s]: %s.", copy.c_str(), error ? error->message : "");
    if (error) g_error_free(error);
  } else {
    logLine("cannot copy the tool into [%s]: errno %d.", folder.c_str(), errno);
  }
  if (!ok) {
    // The file goes first because rmdir removes only an empty folder. If the copy was never
    // created, unlink just fails and the folder is still removed.
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return {};
  }
  return copy;
}
