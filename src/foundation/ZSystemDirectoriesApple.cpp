/*
 * Works out folder paths from environment variables, the password database and user-dirs.dirs,
 * anew on each query, so a changed variable or file shows in the next answer. Queries read
 * variables through variable(), turn them into a base with home() or baseFolder(), append a folder
 * name and wrap the result with makeString. What is kept between queries is the temporary folder:
 * one per process behind a mutex, or one per object when an environment was passed in. Failure is
 * reported as null in out, and applicationSupportFolder also logs it.
 */
#include "foundation/ZSystemDirectoriesApple.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZSystemDirectoriesApple);

namespace {

const char kTag[] = "ZSystemDirectoriesApple";
const ZClassRegistration gRegistration(ZSystemDirectoriesApple::kClassName,
                                       ZSystemDirectories::kClassName,
                                       &ZSystemDirectoriesApple::createInstance);

const char kApplicationFolder[] = "wendrow-client";
// The base-directory conventions ask for private folders.
constexpr uint32_t kPrivateFolderMode = 0700;
// user-dirs.dirs is a short shell fragment; anything longer is not it.
constexpr size_t kMaxUserDirsSize = 64 * 1024;

// Held for the check, the replacement and the read of gTemporaryFolder together; otherwise two
// threads could each make a folder and hand out different ones.
std::mutex gTemporaryMutex;
std::string gTemporaryFolder;

void makeString(ZSmartPtr<ZString>& out, const std::string& path) {
  ZString::stringWithFileSystemRepresentation(out, path.data(), path.size());
}

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

std::string userHome(uid_t uid) {
  // sysconf gives -1 when the system states no limit, and 16384 bytes are used then. The strings
  // of entry point into buffer, so pw_dir has to be copied into the returned string before buffer
  // goes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !isAbsolute(found->pw_dir))
    return std::string();
  return found->pw_dir;
}

// A private folder made by mkdtemp under base; empty when that fails.
std::string makePrivateFolder(const std::string& base) {
  // mkdtemp overwrites the six X characters in place and creates the folder with mode 0700, so
  // after success pattern holds the real name.
  std::string pattern = base + "/wendrow-client-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The conventions let a clean-up remove what sits unused in the runtime
// folder, and /tmp cleaners do the same: a folder gone, or one of that name
// that someone else made since, or a link, is replaced by a new one rather
// than handed out.
bool isFolder(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a link to a folder fails S_ISDIR. The mask 077 rejects group
  // and other permissions: 0700 passes, 0755 leaves 055 and fails. An empty path fails lstat,
  // which is how the first query comes to make a folder.
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

std::string makeTemporaryFolder(const char* runtimeFolder) {
  std::string folder;
  if (isAbsolute(runtimeFolder)) folder = makePrivateFolder(runtimeFolder);
  if (folder.empty()) folder = makePrivateFolder("/tmp");
  // The last resort is /tmp itself. Being normally open to other users it fails isFolder, so the
  // next query tries again for a private folder.
  return folder.empty() ? std::string("/tmp") : folder;
}

// The value of KEY="..." in a user-dirs.dirs text: "$HOME/..." or an
// absolute path, shell escapes undone. False when the key is absent or its
// value is neither. As when the file is sourced, the last such line wins.
bool userDirsValue(const std::string& text, const std::string& key, const std::string& home,
                   std::string& out) {
  bool found = false;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    at += key.size();
    // Requiring the equals sign and quote straight after the key keeps out unquoted values and
    // longer names that merely begin with it.
    if (line.compare(at, 2, "=\"") != 0) continue;
    at += 2;
    std::string value;
    bool closed = false;
    for (; at < line.size(); ++at) {
      char c = line[at];
      if (c == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so an escaped quote joins the value instead
      // of ending it.
      if (c == '\\' && at + 1 < line.size()) c = line[++at];
      value += c;
    }
    if (!closed) continue;
    if (value == "$HOME") {
      out = home;
    } else if (value.compare(0, 6, "$HOME/") == 0) {
      // Dropping five characters removes $HOME but keeps the slash: with home /home/ann,
      // $HOME/Bureau becomes /home/ann/Bureau.
      out = home + value.substr(5);
    } else if (isAbsolute(value.c_str())) {
      out = value;
    } else {
      // out is untouched by this line, so a bad value leaves an earlier good one standing.
      continue;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    found = true;
  }
  return found;
}

std::string readSmallFile(const std::string& path) {
  std::string text;
  // Without O_NONBLOCK a FIFO at the path would hold the open until some
  // writer came; only a regular file is read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return text;
  }
  char buffer[4096];
  ssize_t got;
  // Reading may pass the limit by up to one buffer, so that the final check can tell an oversized
  // file from one of exactly 65536 bytes. Oversized text is dropped whole, not cut. An interrupted
  // read is retried.
  while (text.size() <= kMaxUserDirsSize &&
         ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text.size() <= kMaxUserDirsSize ? text : std::string();
}

}  // namespace

ZObject* ZSystemDirectoriesApple::createInstance() { return new ZSystemDirectoriesApple; }

ZSystemDirectoriesApple::ZSystemDirectoriesApple(Environment environment)
    : m_environment(std::move(environment)) {}

// An empty value counts as unset. The pointer belongs to the environment, so callers copy the text
// before the environment can change.
const char* ZSystemDirectoriesApple::variable(const char* name) const {
  const char* value = m_environment ? m_environment(name) : std::getenv(name);
  return value && *value ? value : nullptr;
}

// Trailing slashes go so that callers can append /name, but a lone / stays: /home/ann/ gives
// /home/ann.
std::string ZSystemDirectoriesApple::homeFromVariable(const char* home) {
  std::string out = isAbsolute(home) ? std::string(home) : userHome(getuid());
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool ZSystemDirectoriesApple::home(std::string& out) const {
  out = homeFromVariable(variable("HOME"));
  return !out.empty();
}

// XDG_DATA_HOME=/data/ann/ gives /data/ann; unset, with home /home/bob and fallback /.local/share,
// it gives /home/bob/.local/share. The fallback must begin with a slash, as it is joined on
// directly. False means that no home folder was found either.
bool ZSystemDirectoriesApple::baseFolder(std::string& out, const char* name,
                                         const char* fallback) const {
  const char* value = variable(name);
  if (isAbsolute(value)) {
    out = value;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return true;
  }
  if (!home(out)) return false;
  out += fallback;
  return true;
}

void ZSystemDirectoriesApple::applicationFolder(ZSmartPtr<ZString>& out, const char* name,
                                                const char* fallback) const {
  std::string folder;
  if (!baseFolder(folder, name, fallback)) {
    out = nullptr;
    return;
  }
  makeString(out, folder + "/" + kApplicationFolder);
}

void ZSystemDirectoriesApple::userFolder(ZSmartPtr<ZString>& out, const char* key,
                                         const char* fallback) const {
  out = nullptr;
  std::string homeFolder;
  // The home folder is needed first, even for an absolute entry in user-dirs.dirs, since both
  // $HOME and the default build on it.
  if (!home(homeFolder)) return;
  std::string config, folder;
  if (baseFolder(config, "XDG_CONFIG_HOME", "/.config") &&
      userDirsValue(readSmallFile(config + "/user-dirs.dirs"), key, homeFolder, folder)) {
    makeString(out, folder);
    return;
  }
  makeString(out, homeFolder + "/" + fallback);
}

void ZSystemDirectoriesApple::executablePath(ZSmartPtr<ZString>& out) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator and cuts a long path without an error, so a result that fills the
  // buffer is taken as cut and refused.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
    out = nullptr;
    return;
  }
  makeString(out, std::string(path, static_cast<size_t>(length)));
}

void ZSystemDirectoriesApple::documentsFolderWithSlash(ZSmartPtr<ZString>& out) {
  ZSmartPtr<ZString> folder;
  documentsFolder(folder);
  out = nullptr;
  if (folder) {
    ZSmartPtr<ZString> slash;
    ZString::stringWithLiteral(slash, "/");
    folder->stringByAppendingString(out, slash);
  }
}

void ZSystemDirectoriesApple::resourcesFolderWithSlash(ZSmartPtr<ZString>& out) {
  out = nullptr;
  ZSmartPtr<ZString> executable;
  executablePath(executable);
  if (!executable) return;
  std::string path = executable->fileSystemRepresentation();
  // bin/wendrow-client -> share/wendrow-client/
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  // With /usr/bin/wendrow-client the first cut leaves /usr/bin and the second /usr, giving
  // /usr/share/wendrow-client/. An executable directly in the root folder leaves an empty path,
  // and the answer starts at /share.
  path.resize(slash);
  slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash);
  makeString(out, path + "/share/" + kApplicationFolder + "/");
}

void ZSystemDirectoriesApple::applicationSupportFolder(ZSmartPtr<ZString>& out,
                                                       const ZString* name, bool create) {
  out = nullptr;
  ZSmartPtr<ZString> support;
  applicationFolder(support, "XDG_DATA_HOME", "/.local/share");
  if (!support) {
    zLog(kTag, this, 3, "failed to obtain app support path");
    return;
  }
  ZSmartPtr<ZString> folder;
  // A null or empty name leaves folder null, so the query fails rather than answering with the
  // application's folder itself.
  if (name && name->length() > 0) support->stringByAppendingPathComponent(folder, name);
  if (!folder) {
    zLog(kTag, this, 3, "failed to obtain app folder path");
    return;
  }
  if (!create) {
    out = folder;
    return;
  }
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZString> key;
  ZString::stringWithLiteral(key, kZFilePosixPermissions);
  ZSmartPtr<ZNumber> mode;
  ZNumber::numberWithUnsignedInt(mode, kPrivateFolderMode);
  ZSmartPtr<ZDictionary> attributes;
  ZDictionary::dictionaryWithObjectForKey(attributes, mode, key);
  // The attributes carry mode 0700. out is set only after success, so a caller never gets a path
  // whose creation failed.
  if (!files || files->createDirectory(folder, true, attributes).failed()) {
    const char* text = folder->UTF8String();
    zLog(kTag, this, 3, "failed to create app directory %s", text ? text : "");
    return;
  }
  out = folder;
}

void ZSystemDirectoriesApple::logsFolder(ZSmartPtr<ZString>& out) {
  applicationFolder(out, "XDG_STATE_HOME", "/.local/state");
}

void ZSystemDirectoriesApple::cachesFolder(ZSmartPtr<ZString>& out) {
  applicationFolder(out, "XDG_CACHE_HOME", "/.cache");
}

void ZSystemDirectoriesApple::temporaryFolder(ZSmartPtr<ZString>& out) {
  if (m_environment) {
    if (!isFolder(m_ownTemporaryFolder))
      m_ownTemporaryFolder = makeTemporaryFolder(variable("XDG_RUNTIME_DIR"));
    makeString(out, m_ownTemporaryFolder);
    return;
  }
  std::lock_guard<std::mutex> lock(gTemporaryMutex);
  if (!isFolder(gTemporaryFolder)) gTemporaryFolder = makeTemporaryFolder(variable("XDG_RUNTIME_DIR"));
  makeString(out, gTemporaryFolder);
}

void ZSystemDirectoriesApple::volumesFolder(ZSmartPtr<ZString>& out) {
  ZString::stringWithLiteral(out, "/media");
}

void ZSystemDirectoriesApple::homeFolder(ZSmartPtr<ZString>& out) {
  std::string folder;
  if (home(folder))
    makeString(out, folder);
  else
    out = nullptr;
}

void ZSystemDirectoriesApple::realHomeFolder(ZSmartPtr<ZString>& out) {
  // HOME is not consulted here, so this can differ from homeFolder when HOME points elsewhere.
  std::string folder = userHome(getuid());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty())
    out = nullptr;
  else
    makeString(out, folder);
}

void ZSystemDirectoriesApple::desktopFolder(ZSmartPtr<ZString>& out) {
  userFolder(out, "XDG_DESKTOP_DIR", "Desktop");
}

void ZSystemDirectoriesApple::downloadsFolder(ZSmartPtr<ZString>& out) {
  userFolder(out, "XDG_DOWNLOAD_DIR", "Downloads");
}

void ZSystemDirectoriesApple::documentsFolder(ZSmartPtr<ZString>& out) {
  userFolder(out, "XDG_DOCUMENTS_DIR", "Documents");
}

void ZSystemDirectoriesApple::musicFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectoriesApple::picturesFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
void ZSystemDirectoriesApple::videosFolder(ZSmartPtr<ZString>& out) { out = nullptr; }
