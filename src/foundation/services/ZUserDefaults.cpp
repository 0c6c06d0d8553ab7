#include "foundation/services/ZUserDefaults.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"

Z_CLASS_NAME_DEF(ZUserDefaults);

namespace {

constexpr char kTag[] = "ZUserDefaults";

std::mutex gStandardMutex;
ZSmartPtr<ZUserDefaults>* gStandard = nullptr;  // never destroyed: used until exit
std::string* gStandardFolder = nullptr;

ZSmartPtr<ZObject> copyKey(const ZString* key) {
  ZSmartPtr<ZObject> copy;
  key->copy(copy);
  if (!copy) copy = const_cast<ZString*>(key);
  return copy;
}

// Makes every missing folder on the path with mode 0700.
ZResult makeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return resultFromLastErrno();
  }
  return kZResultOK;
}

ZResult writeAll(int fd, const uint8_t* bytes, uint64_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return resultFromLastErrno();
    }
    bytes += n;
    length -= static_cast<uint64_t>(n);
  }
  return kZResultOK;
}

bool readAll(int fd, std::vector<uint8_t>& bytes, uint64_t length) {
  bytes.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, bytes.data() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  bytes.resize(done);
  return true;
}

// An exclusive lock on the folder, taken by every process that writes or
// renames the settings file; closing the descriptor releases it. -1 when
// the folder cannot be opened.
int lockFolder(const std::string& folder) {
  int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return lock;
}

// How reading the settings file went.
enum class FileRead { kOK, kMissing, kUnopened, kUnreadable, kTooLarge, kNotSettings };

// The settings in the file at path, with its status in info. Not blocking:
// a FIFO at the path would hold the open until a writer came; it is
// refused as not a regular file. errno tells why for kUnopened.
FileRead readSettings(const std::string& path, uint64_t maxSize,
                      ZSmartPtr<ZMutableDictionary>& out, struct stat& info) {
  out = nullptr;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileRead::kMissing : FileRead::kUnopened;
  std::vector<uint8_t> bytes;
  bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool tooLarge = readable && static_cast<uint64_t>(info.st_size) > maxSize;
  if (readable && !tooLarge) readable = readAll(fd, bytes, static_cast<uint64_t>(info.st_size));
  close(fd);
  if (!readable) return FileRead::kUnreadable;
  if (tooLarge) return FileRead::kTooLarge;
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes.data(), bytes.size());
  ZSmartPtr<ZObject> top;
  ZPropertyList::objectFromXMLData(top, data);
  if (zCast<ZDictionary>(top.get())) mutableDictionaryCopy(out, top.get());
  return out ? FileRead::kOK : FileRead::kNotSettings;
}

}  // namespace

std::string ZUserDefaults::defaultFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/wendrow-client";
  // A relative HOME would move the settings with the working folder.
  std::string home = ZSystemDirectoriesApple::homeFromVariable(getenv("HOME"));
  return home.empty() ? home : home + "/.config/wendrow-client";
}

void ZUserDefaults::defaultsWithFolder(ZSmartPtr<ZUserDefaults>& out, const char* folder,
                                       const char* applicationID) {
  out = nullptr;
  if (!folder || !folder[0] || !applicationID || !applicationID[0] ||
      strchr(applicationID, '/')) {
    return;
  }
  out = new ZUserDefaults(folder, applicationID);
  out->load();
}

void ZUserDefaults::standardUserDefaults(ZSmartPtr<ZUserDefaults>& out) {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  if (!gStandard) gStandard = new ZSmartPtr<ZUserDefaults>;
  if (!*gStandard) {
    std::string folder = gStandardFolder ? *gStandardFolder : defaultFolder();
    if (folder.empty()) {
      // Settings then live for this run only.
      zLog(kTag, nullptr, 1, "no settings folder: no XDG_CONFIG_HOME, HOME or home directory");
      *gStandard = new ZUserDefaults("", kApplicationID);
    } else {
      defaultsWithFolder(*gStandard, folder.c_str());
    }
  }
  out = *gStandard;
}

void ZUserDefaults::setStandardFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(gStandardMutex);
  delete gStandardFolder;
  gStandardFolder = folder ? new std::string(folder) : nullptr;
  if (gStandard) *gStandard = nullptr;
}

ZUserDefaults::ZUserDefaults(const char* folder, const char* applicationID)
    : m_folder(folder),
      m_path(folder[0] ? std::string(folder) + "/" + applicationID + ".plist" : std::string()),
      m_fileUnusable(!folder[0]) {
  initRecursiveMutex(&m_mutex);
  ZMutableDictionary::dictionary(m_values);
  ZMutableDictionary::dictionary(m_changed);
  ZMutableDictionary::dictionary(m_removed);
}

ZUserDefaults::~ZUserDefaults() { pthread_mutex_destroy(&m_mutex); }

void ZUserDefaults::load() {
  // Another process may set a damaged file aside and write good settings
  // while this one reads it: the new file is read then, a few times at most.
  for (int round = 0; round < 3; ++round) {
    if (loadOnce()) return;
  }
  zLog(kTag, this, 1, "settings file %s kept changing while read; left untouched",
       m_path.c_str());
  m_fileUnusable = true;
}

bool ZUserDefaults::loadOnce() {
  struct stat info;
  ZSmartPtr<ZMutableDictionary> values;
  switch (readSettings(m_path, kMaxFileSize, values, info)) {
    case FileRead::kMissing:
      return true;
    case FileRead::kUnopened:
      zLog(kTag, this, 1, "settings file %s could not be read: %s", m_path.c_str(),
           strerror(errno));
      m_fileUnusable = true;
      return true;
    case FileRead::kUnreadable:
      zLog(kTag, this, 1, "settings file %s could not be read", m_path.c_str());
      m_fileUnusable = true;
      return true;
    case FileRead::kTooLarge:
      return keepAside("too large", info);
    case FileRead::kNotSettings:
      return keepAside("not a property list of settings", info);
    case FileRead::kOK:
      break;
  }
  m_values = values;
  return true;
}

bool ZUserDefaults::keepAside(const char* why, const struct stat& read) {
  // Under the writers' lock, and only the file that was read: another
  // process may have put good settings in its place meanwhile.
  int lock = lockFolder(m_folder);
  struct stat now;
  if (stat(m_path.c_str(), &now) != 0 || now.st_dev != read.st_dev || now.st_ino != read.st_ino) {
    if (lock >= 0) close(lock);
    return false;
  }
  keepAsideLocked(why);
  if (lock >= 0) close(lock);
  return true;
}

void ZUserDefaults::keepAsideLocked(const char* why) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  std::string base = m_path + ".damaged-" + stamp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // Never replace an earlier damaged copy.
    if (renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      zLog(kTag, this, 1, "settings file %s is damaged (%s); kept as %s, starting empty",
           m_path.c_str(), why, aside.c_str());
      return;
    }
    if (errno != EEXIST) break;
  }
  zLog(kTag, this, 1, "settings file %s is damaged (%s) and could not be kept aside: %s",
       m_path.c_str(), why, strerror(errno));
  m_fileUnusable = true;
}

void ZUserDefaults::dictionaryRepresentation(ZSmartPtr<ZDictionary>& out) const {
  pthread_mutex_lock(&m_mutex);
  copyAsDictionary(out, m_values.get());
  pthread_mutex_unlock(&m_mutex);
}

void ZUserDefaults::objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) const {
  out = nullptr;
  if (!key) return;
  pthread_mutex_lock(&m_mutex);
  m_values->objectForKey(out, key);
  pthread_mutex_unlock(&m_mutex);
}

void ZUserDefaults::setObjectForKey(ZObject* value, const ZString* key) {
  if (!key) return;
  if (!value) {
    removeObjectForKey(key);
    return;
  }
  // A copy, so that later changes to a mutable value do not slip in unseen.
  ZSmartPtr<ZObject> stored;
  value->copy(stored);
  if (!stored) stored = value;
  ZSmartPtr<ZObject> storedKey = copyKey(key);
  pthread_mutex_lock(&m_mutex);
  m_values->setObjectForKey(stored, storedKey);
  m_changed->setObjectForKey(stored, storedKey);
  m_removed->removeObjectForKey(storedKey);
  m_dirty = true;
  pthread_mutex_unlock(&m_mutex);
}

void ZUserDefaults::removeObjectForKey(const ZString* key) {
  if (!key) return;
  ZSmartPtr<ZObject> storedKey = copyKey(key);
  pthread_mutex_lock(&m_mutex);
  m_values->removeObjectForKey(key);
  m_changed->removeObjectForKey(key);
  m_removed->setObjectForKey(storedKey, storedKey);
  m_dirty = true;
  pthread_mutex_unlock(&m_mutex);
}

ZResult ZUserDefaults::synchronize() {
  pthread_mutex_lock(&m_mutex);
  ZResult result = kZResultOK;
  if (m_path.empty()) {
    zLog(kTag, this, 1, "settings not written: there is no settings folder");
    result = kZResultFileNotFound;
  } else if (m_fileUnusable) {
    zLog(kTag, this, 1, "settings not written: %s is kept untouched", m_path.c_str());
    result = kZResultFileIOError;
  } else if (m_dirty) {
    result = writeChanges();
    if (result.succeeded()) {
      m_dirty = false;
      m_changed->removeAllObjects();
      m_removed->removeAllObjects();
    }
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}

ZResult ZUserDefaults::writeChanges() {
  ZResult result = makeFolders(m_folder);
  if (result.failed()) {
    zLog(kTag, this, 1, "settings folder %s could not be made: %s", m_folder.c_str(),
         resultCodeText(result));
    return result;
  }
  // The folder itself is locked: a lock file would be one more file in it.
  // Without the lock, another process could write between the read and
  // the rename below, and its changes would be lost.
  int lock = lockFolder(m_folder);
  ZSmartPtr<ZMutableDictionary> stored;
  struct stat info;
  readSettings(m_path, kMaxFileSize, stored, info);
  // A file that cannot be read now is replaced by this object's settings,
  // as before there were other writers.
  if (stored) {
    ZSmartPtr<ZMutableArray> keys;
    m_removed->allKeys(keys);
    for (uint64_t i = 0; keys && i < keys->count(); ++i)
      stored->removeObjectForKey(keys->objectAtIndexUnretained(i));
    m_changed->allKeys(keys);
    for (uint64_t i = 0; keys && i < keys->count(); ++i) {
      ZObject* key = keys->objectAtIndexUnretained(i);
      ZSmartPtr<ZObject> value;
      m_changed->objectForKey(value, key);
      stored->setObjectForKey(value, key);
    }
    m_values = stored;
  }
  result = write(m_values);
  if (lock >= 0) close(lock);
  return result;
}

ZResult ZUserDefaults::write(const ZDictionary* values) {
  ZSmartPtr<ZData> data;
  ZPropertyList::XMLData(data, values);
  bool leftOut = false;
  if (!data && values) {
    // A value a property list cannot store (a control character in a
    // text) must not cost every other setting: the others are written
    // without it, and it stays in this process alone.
    ZSmartPtr<ZMutableDictionary> storable;
    ZMutableDictionary::dictionary(storable);
    ZSmartPtr<ZMutableArray> keys;
    values->allKeys(keys);
    for (uint64_t i = 0; keys && i < keys->count(); ++i) {
      ZObject* key = keys->objectAtIndexUnretained(i);
      ZSmartPtr<ZObject> value;
      values->objectForKey(value, key);
      ZSmartPtr<ZData> one;
      ZPropertyList::XMLData(one, value);
      ZSmartPtr<ZString> name;
      if (one) {
        storable->setObjectForKey(value, key);
      } else {
        leftOut = true;
        key->description(name);
        zLog(kTag, this, 1, "setting %s cannot be stored in a property list; left out",
             name ? name->UTF8String() : "?");
      }
    }
    ZPropertyList::XMLData(data, storable);
  }
  if (!data) {
    zLog(kTag, this, 1, "settings hold a value a property list cannot store; %s not written",
         m_path.c_str());
    return kZResultInvalidArguments;
  }
  // load() sets a larger file aside whole: every setting would be lost.
  if (data->length() > kMaxFileSize) {
    zLog(kTag, this, 1, "settings of %llu bytes exceed the limit of %llu; %s not written",
         static_cast<unsigned long long>(data->length()),
         static_cast<unsigned long long>(kMaxFileSize), m_path.c_str());
    return kZResultFileTooLarge;
  }
  ZResult result = makeFolders(m_folder);
  if (result.failed()) {
    zLog(kTag, this, 1, "settings folder %s could not be made: %s", m_folder.c_str(),
         resultCodeText(result));
    return result;
  }
  std::string temporary = m_path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    result = resultFromLastErrno();
  } else {
    if (fchmod(fd, 0600) != 0) result = resultFromLastErrno();
    if (result.succeeded()) result = writeAll(fd, data->bytes(), data->length());
    if (result.succeeded() && fsync(fd) != 0) result = resultFromLastErrno();
    if (close(fd) != 0 && result.succeeded()) result = resultFromLastErrno();
    if (result.succeeded() && rename(temporary.c_str(), m_path.c_str()) != 0)
      result = resultFromLastErrno();
    if (result.failed()) unlink(temporary.c_str());
  }
  if (result.failed()) {
    zLog(kTag, this, 1, "settings file %s could not be written: %s", m_path.c_str(),
         resultCodeText(result));
    return result;
  }
  // The rename itself reaches the disk only with the folder.
  int folder = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  // The rest is stored; the caller still hears that not all of it is.
  return leftOut ? kZResultInvalidArguments : kZResultOK;
}
