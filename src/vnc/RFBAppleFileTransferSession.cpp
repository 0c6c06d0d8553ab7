/*
 * Carries one file, link or folder tree over the connection, in either direction. A transmitter
 * works on its own thread: it counts the item, announces the totals, then walks the tree, sending
 * a NewItem per entry and the bytes of files after it. A receiver sends one request and is then
 * driven by handleCommand(): SessionInfo makes a container folder, NewItem and data messages fill
 * it, and SessionEnd moves the result out. Failures store an error code and go through abort(),
 * which reports to the manager. The recursive session mutex is held during reports, but not while
 * the thread sends its items.
 */
#include "vnc/RFBAppleFileTransferSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZFileHandle.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBAppleFileTransferManager.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkDest.h"

Z_CLASS_NAME_DEF(RFBAppleFileTransferSession);

namespace {

const char kTag[] = "AFTSession";
// Size of a NewItem payload before the name. The name follows, then one zero byte, then a link's
// target.
constexpr size_t kNewItemFixed = 104;
constexpr uint8_t kItemFile = 1;
constexpr uint8_t kItemFolder = 2;
constexpr uint8_t kItemSymlink = 3;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr double k1904To1970 = 2082844800.0;
const char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";
const char kTextEncodingAttribute[] = "user.com.apple.TextEncoding";
const char kProgressAttribute[] = "user.com.apple.progress.fractionCompleted";

// "/a/b/" gives "b". "/" gives an empty string, which isSafeName() refuses when a receiver wants
// to use it as its item name.
std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string systemPath(const ZString* path) {
  const char* bytes = path ? path->fileSystemRepresentation() : nullptr;
  return bytes ? bytes : "";
}

void toZString(ZSmartPtr<ZString>& out, const std::string& path) {
  ZString::stringWithFileSystemRepresentation(out, path.c_str(), path.size());
}

// Keeps null pointers away from the %s of the log calls.
const char* text(const ZString* s) {
  const char* t = s ? s->UTF8String() : nullptr;
  return t ? t : "(null)";
}

// A name the server may give an item: one path component.
bool isSafeName(const std::string& name) {
  // The zero byte is tested because a std::string can hold one while system calls stop at it: the
  // name checked here would differ from the name created.
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A link target that, read from a folder `depth` levels below the
// destination, never leaves it: relative, its ".." steps all leading (later
// components may be links, and ".." after one would climb from wherever it
// points) and no more of them than the depth.
bool isContainedLinkTarget(const std::string& target, uint32_t depth) {
  // With depth 1, "../x" passes. "../../x" fails at its second step, and "a/../x" fails because
  // ".." comes after a name. A zero byte is refused since symlinkat() would cut the target there.
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  uint32_t up = 0;
  bool descended = false;
  size_t start = 0;
  // The end position is included so that the last component is looked at too; after a trailing
  // slash that component is empty and is ignored like ".".
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (descended || ++up > depth) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return true;
}

// The process's umask, read without changing it (umask() would, for every
// thread at once); 022 when it cannot be read.
mode_t processUmask() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    std::fclose(status);
  }
  return mask;
}

bool existsAt(int dirFd, const std::string& name) {
  struct stat info;
  // A link counts as existing even when its target is gone. A failed lookup counts as free, so
  // whoever uses the name must still create it in a way that fails if it is taken.
  return fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// base + suffix, the base shortened at a UTF-8 character boundary when the
// whole would be longer than a file name may be: names made from a name
// that fits must fit too.
std::string fittedName(const std::string& base, const std::string& suffix) {
  // A base of 250 bytes with the 11 bytes of ".hvdownload" would make 261; with a limit of 255 the
  // base keeps 244. Bytes of the form 10xxxxxx continue a character, so the cut moves back until
  // it stands before the start of one.
  if (base.size() + suffix.size() <= NAME_MAX) return base + suffix;
  size_t keep = suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0;
  while (keep > 0 && (static_cast<uint8_t>(base[keep]) & 0xC0) == 0x80) --keep;
  return base.substr(0, keep) + suffix;
}

// The first of name, "base 1.ext", "base 2.ext" ... that does not exist in
// the folder.
std::string uniqueNameAt(int dirFd, const std::string& name) {
  // "a.tar.gz" splits into "a.tar" and "gz" and becomes "a.tar 1.gz". A dot in first place starts
  // no extension: ".profile" becomes ".profile 1".
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  zLog(kTag, nullptr, 3, "name: [%s], [%s].", base.c_str(), extension.c_str());
  if (!existsAt(dirFd, name)) return name;
  // This is just a lookup: the name can be taken before it is used. The callers therefore use
  // mkdirat() and RENAME_NOREPLACE, which fail instead of overwriting.
  for (uint64_t i = 1;; ++i) {
    std::string candidate =
        fittedName(base, " " + std::to_string(i) + (extension.empty() ? "" : "." + extension));
    if (!existsAt(dirFd, candidate)) return candidate;
  }
}

// Removes name in the folder and, for a folder, everything below it, never
// following a link.
void removeTreeAt(int dirFd, const std::string& name, int depth = 0) {
  // Plain unlinking handles files and links, and removes a link itself rather than its target. It
  // fails for a folder, which is then emptied below.
  if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
  // Bounds the recursion, which holds one open directory per level. Whatever lies deeper stays,
  // and so do the folders above it.
  if (depth > 256) return;
  // A mode the server gave the folder may forbid reading or emptying it.
  fchmodat(dirFd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* dir = fdopendir(fd)) {
    // The names are gathered before anything is deleted, so that removals do not disturb the
    // reading of the directory.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    }
    for (const std::string& child : names) removeTreeAt(dirfd(dir), child, depth + 1);
    // Closes fd as well, which fdopendir() took over; the other branch closes it because no stream
    // did.
    closedir(dir);
  } else {
    close(fd);
  }
  unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// Writes whole seconds since 1904 as 16 high and 32 low bits, followed by two zero bytes. The
// start of 1970 is 2082844800, hence a high part of 0 and a low part of 0x7C25B080. Without a date
// the eight bytes stay zero, which getDate() reads as "no date".
void putDate(uint8_t* p, const ZObject* value) {
  std::memset(p, 0, 8);
  const ZDate* date = zCast<ZDate>(value);
  if (!date) return;
  double seconds = date->timeIntervalSince1970() + k1904To1970;
  // The upper bound is 2 to the 48th, the first value the six bytes cannot hold. Written as a
  // negation, the first test also refuses a NaN.
  if (!(seconds > 0) || seconds >= 281474976710656.0) return;
  uint64_t whole = static_cast<uint64_t>(seconds);
  rfbPut16(p, static_cast<uint16_t>(whole >> 32));
  rfbPut32(p + 2, static_cast<uint32_t>(whole));
}

// Seconds since 1970 of a received date; false for "no date".
bool getDate(const uint8_t* p, double* seconds) {
  uint64_t whole = static_cast<uint64_t>(rfbGet16(p)) << 32 | rfbGet32(p + 2);
  bool any = false;
  // All eight bytes count for telling whether there is a date, although the value comes from the
  // first six.
  for (int i = 0; i < 8; ++i) any = any || p[i] != 0;
  if (!any) return false;
  *seconds = static_cast<double>(whole) - k1904To1970;
  return true;
}

// A received item's mode, Finder information, text encoding and dates,
// set through its descriptor so that no link can redirect them; p is the
// NewItem payload.
void setItemAttributes(int itemFd, mode_t mode, const uint8_t* p) {
  // The results of these calls are not looked at: a file system that refuses a mode, an attribute
  // or a date does not fail the transfer.
  fchmod(itemFd, mode);
  uint8_t finderInfo[32];
  std::memcpy(finderInfo, p + 2, 32);
  bool anyInfo = std::any_of(finderInfo, finderInfo + 32, [](uint8_t b) { return b != 0; });
  if (anyInfo) fsetxattr(itemFd, kFinderInfoAttribute, finderInfo, sizeof finderInfo, 0);
  // The hint is stored as decimal text; 0 stands for no hint and writes no attribute.
  if (uint32_t hint = rfbGet32(p + 96)) {
    std::string value = std::to_string(hint);
    fsetxattr(itemFd, kTextEncodingAttribute, value.data(), value.size(), 0);
  }
  double modified = 0, accessed = 0;
  bool hasModified = getDate(p + 58, &modified), hasAccessed = getDate(p + 74, &accessed);
  if (hasModified || hasAccessed) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessed);
    // UTIME_OMIT leaves that time as it is, so a date the server did not send does not become
    // 1970.
    times[0].tv_nsec = hasAccessed ? 0 : UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = hasModified ? 0 : UTIME_OMIT;
    futimens(itemFd, times);
  }
}

void dictionaryValue(ZSmartPtr<ZObject>& out, const ZDictionary* dictionary, const char* key) {
  out = nullptr;
  if (!dictionary) return;
  ZSmartPtr<ZString> k;
  ZString::stringWithLiteral(k, key);
  dictionary->objectForKey(out, k);
}

// The fallback covers a null dictionary, an absent key and a value that is not a number.
uint64_t dictionaryNumber(const ZDictionary* dictionary, const char* key, uint64_t fallback) {
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, dictionary, key);
  ZNumber* number = zCast<ZNumber>(value.get());
  return number ? number->unsignedLongLongValue() : fallback;
}

// Fills exactly n bytes: shorter data is padded with zeros, longer data is cut, and absent data
// gives all zeros.
void dictionaryBytes(const ZDictionary* dictionary, const char* key, uint8_t* out, size_t n) {
  std::memset(out, 0, n);
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, dictionary, key);
  if (ZData* data = zCast<ZData>(value.get()))
    std::memcpy(out, data->bytes(), std::min<size_t>(n, data->length()));
}

uint16_t errorFromErrno(int error) {
  return error == EACCES || error == EPERM ? RFBAppleFileTransferSession::kErrorAccessDenied
                                           : RFBAppleFileTransferSession::kErrorOther;
}

}  // namespace

RFBAppleFileTransferSession::RFBAppleFileTransferSession(uint32_t sessionId,
                                                         RFBAppleFileTransferManager* manager,
                                                         RFBNetworkDest* writer)
    : m_sessionId(sessionId), m_manager(manager), m_writer(writer) {
  // Recursive because calls nest on one thread: handleCommand() runs abort(), which locks again,
  // and the manager's report handlers call locking getters such as totalSize() from within a
  // report.
  initRecursiveMutex(&m_mutex);
  ZFileManager::defaultManager(m_files);
}

RFBAppleFileTransferSession::~RFBAppleFileTransferSession() {
  closeReceiverFiles();
  // Held for the session's whole life, since the container is created, renamed from and removed
  // relative to it.
  if (m_localFolderFd >= 0) close(m_localFolderFd);
  pthread_mutex_destroy(&m_mutex);
}

bool RFBAppleFileTransferSession::isTransmitter() {
  ZLockGuard guard(&m_mutex);
  return m_transmitter;
}

uint16_t RFBAppleFileTransferSession::errorCode() {
  ZLockGuard guard(&m_mutex);
  return m_errorCode;
}

uint64_t RFBAppleFileTransferSession::totalSize() {
  ZLockGuard guard(&m_mutex);
  return m_totalSize;
}

uint64_t RFBAppleFileTransferSession::bytesDone() {
  ZLockGuard guard(&m_mutex);
  return m_bytesDone;
}

void RFBAppleFileTransferSession::resultName(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_resultName;
}

void RFBAppleFileTransferSession::revealPath(ZSmartPtr<ZString>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_revealPath;
}

// Reports run with this mutex held, so taking it waits for one in progress on another thread.
// After the return no further report reaches the manager.
void RFBAppleFileTransferSession::detach() {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "detaching from manager.");
  m_manager = nullptr;
}

// Takes no lock. sendFileData() polls the flag, which stays set until startTransmitter() clears
// it.
void RFBAppleFileTransferSession::allowSending() { m_ready = true; }

// The report methods read m_manager without locking, so their callers must hold the session's
// mutex; after detach() they do nothing.
void RFBAppleFileTransferSession::reportPreparing() {
  if (m_manager) m_manager->sessionPreparing(m_sessionId);
}
void RFBAppleFileTransferSession::reportStarted() {
  if (m_manager) m_manager->sessionTransferStarted(m_sessionId);
}
void RFBAppleFileTransferSession::reportProgress() {
  if (m_manager) m_manager->sessionProgress(m_sessionId);
}
// The manager drops its reference during this call and the next one, so the caller must hold its
// own until it has finished with the session.
void RFBAppleFileTransferSession::reportFailed() {
  if (m_manager) m_manager->sessionFailed(m_sessionId);
}
void RFBAppleFileTransferSession::reportFinished() {
  if (m_manager) m_manager->sessionFinished(m_sessionId);
}

// The sending thread calls this without the session's mutex, because the writer can block; holding
// the mutex would stall message handling and abort().
ZResult RFBAppleFileTransferSession::sendCommand(uint16_t command,
                                                 const std::vector<uint8_t>& payload) {
  if (!m_writer) return kZResultFail;
  return m_writer->sendAppleFileCopyMessage(1, command, m_sessionId, payload.data(),
                                            payload.size());
}

// ---- Transmitter -----------------------------------------------------------

void RFBAppleFileTransferSession::startTransmitter(const ZString* localPath,
                                                   const ZString* serverFolder) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "starting session as transmitter, local path %s, server folder %s.",
       text(localPath), text(serverFolder));
  m_transmitter = true;
  // File data waits until allowSending() is called. The announcements and NewItem messages do not
  // wait for it.
  m_ready = false;
  m_level = 0;
  m_errorCode = kErrorNone;
  m_localPath = systemPath(localPath);
  const char* folder = serverFolder ? serverFolder->UTF8String() : nullptr;
  m_serverFolder = folder ? folder : "";
  // The thread holds the session until its body ends, so that the manager
  // may drop the session while it is still sending.
  retain();
  ZSmartPtr<ZSelector> body;
  codeSelector(body, [this] {
    runTransmitter();
    release();
  });
  ZThread::threadWithSelector(m_thread, body, "AFTSession_TX", false);
  // Without a thread the body does not run, so the reference meant for it is given back here.
  if (m_thread)
    m_thread->start();
  else
    release();
}

void RFBAppleFileTransferSession::joinTransmitter() {
  ZSmartPtr<ZThread> thread;
  {
    // The thread is copied under the lock but joined outside it: it takes the same lock as it
    // runs, and joining with the lock held would deadlock.
    ZLockGuard guard(&m_mutex);
    thread = m_thread;
  }
  if (thread) thread->join();
}

// Polled between steps of the walk and the sending. The flag covers a session that was ended, the
// thread's own state a cancel made through ZThread.
bool RFBAppleFileTransferSession::txCancelled() {
  return m_txCancelled || ZThread::currentThreadIsCancelled();
}

void RFBAppleFileTransferSession::setFailureFromErrno(int error) {
  ZLockGuard guard(&m_mutex);
  m_errorCode = errorFromErrno(error);
}

void RFBAppleFileTransferSession::runTransmitter() {
  zLog(kTag, this, 3, "TX: start.");
  {
    ZLockGuard guard(&m_mutex);
    reportPreparing();
  }
  m_totalSize = 0;
  m_fileCount = m_folderCount = 0;
  // Counting must be finished before reportStarted(), because the manager then reads the total
  // size and posts it.
  countItem(m_localPath, 0);
  {
    ZLockGuard guard(&m_mutex);
    m_bytesDone = 0;
    zLog(kTag, this, 3, "TX: size %llu, fileCount %llu, forkCount %llu, folderCount %llu.",
         static_cast<unsigned long long>(m_totalSize),
         static_cast<unsigned long long>(m_fileCount),
         static_cast<unsigned long long>(m_fileCount),
         static_cast<unsigned long long>(m_folderCount));
    reportStarted();
  }

  // The length field has 16 bits, so a longer folder path is cut to 65535 bytes. The payload is 8
  // zero bytes, the length, the path and a zero byte: "/tmp" makes 15 bytes.
  const size_t folderLength = std::min<size_t>(m_serverFolder.size(), 0xFFFF);
  std::vector<uint8_t> start(8 + 2 + folderLength + 1, 0);
  rfbPut16(&start[8], static_cast<uint16_t>(folderLength));
  std::memcpy(&start[10], m_serverFolder.data(), folderLength);
  zLog(kTag, this, 3, "sending: StartFileReceive.");
  ignoreResult(sendCommand(kRFBAFTStartFileReceive, start),
               "a send that fails closes the session, reported on the read side");

  std::vector<uint8_t> info(52, 0);
  rfbPut32(&info[0], 1);
  rfbPut64(&info[8], m_totalSize);
  // The total rounded up to a multiple of 4096: 5000 gives 9095 / 4096 = 2 blocks, hence 8192, and
  // 4096 stays 4096. The sum is rounded, not each file.
  rfbPut64(&info[16], (m_totalSize + 4095) / 4096 * 4096);
  rfbPut64(&info[24], m_fileCount);
  // The file count goes out twice, here also in the field that onSessionInfo() logs as the fork
  // count.
  rfbPut64(&info[32], m_fileCount);
  rfbPut64(&info[40], m_folderCount);
  zLog(kTag, this, 3, "sending: SessionInfo.");
  ignoreResult(sendCommand(kRFBAFTSessionInfo, info),
               "a send that fails closes the session, reported on the read side");

  sendItem(m_localPath);

  if (txCancelled()) zLog(kTag, this, 3, "TX: cancelled.");
  bool aborted = false;
  {
    // From here on an abort sends its Cancel itself.
    ZLockGuard guard(&m_mutex);
    // Reading one flag and setting the other under a single lock divides the work with abort(): an
    // abort before this point is seen here and gets its Cancel below, a later one finds
    // m_txFinishing set and sends it itself. One Cancel goes out either way.
    aborted = m_txAborted;
    m_txFinishing = true;
  }
  if (aborted) {
    zLog(kTag, this, 3, "sending: Cancel.");
    ignoreResult(sendCommand(kRFBAFTCancel, {}),
                 "a send that fails closes the session, reported on the read side");
  }
  // Sent after a cancelled walk too, so it closes the sequence in both cases.
  zLog(kTag, this, 3, "sending: SessionEnd.");
  ignoreResult(sendCommand(kRFBAFTSessionEnd, {}),
               "a send that fails closes the session, reported on the read side");
  zLog(kTag, this, 3, "TX: done.");
}

// Adds up what SessionInfo announces. A folder holding files of 100 and 200 bytes and a link gives
// a size of 300, two files and one folder.
void RFBAppleFileTransferSession::countItem(const std::string& path, int depth) {
  if (txCancelled() || depth > 256) return;
  zLog(kTag, this, 3, "traversing %s.", path.c_str());
  ZSmartPtr<ZString> p;
  toZString(p, path);
  bool isFolder = false;
  // Links are left out of the totals, although sendItem() sends them. This also keeps the count
  // from following a link out of the tree or round in a loop.
  if (!m_files->fileExists(p, false, &isFolder) || m_files->isSymbolicLinkAtPath(p)) return;
  if (isFolder) {
    ZSmartPtr<ZMutableArray> names;
    ZSmartPtr<ZError> error;
    m_files->contentsOfDirectoryAtPath(names, p, &error);
    // An unreadable folder is just skipped while counting; sendFolderContents() fails the session
    // when it comes to it.
    if (!names) {
      zLog(kTag, this, 2, "directory reading error: %s", std::strerror(errno));
      return;
    }
    for (uint64_t i = 0; i < names->count(); ++i) {
      ZString* name = zCast<ZString>(names->objectAtIndexUnretained(i));
      if (name) countItem(path + "/" + systemPath(name), depth + 1);
    }
    ++m_folderCount;
    return;
  }
  ZSmartPtr<ZDictionary> attributes;
  m_files->attributesOfItemAtPath(attributes, p, nullptr);
  if (!attributes) {
    zLog(kTag, this, 2, "attributes retrieving error: %s", std::strerror(errno));
    return;
  }
  m_totalSize += dictionaryNumber(attributes, kZFileManagerFileSize, 0);
  ++m_fileCount;
}

void RFBAppleFileTransferSession::sendItem(const std::string& path) {
  if (txCancelled()) return;
  ZSmartPtr<ZString> p;
  toZString(p, path);
  ZSmartPtr<ZDictionary> attributes;
  m_files->attributesOfItemAtPath(attributes, p, nullptr);
  const bool isLink = m_files->isSymbolicLinkAtPath(p);
  bool isFolder = false;
  const bool exists = m_files->fileExists(p, false, &isFolder);
  // An item that vanished since its folder was listed is skipped without failing the session. A
  // link is sent even when its target does not exist.
  if (!exists && !isLink) return;

  std::string target;
  uint8_t type = kItemFile;
  if (isLink) {
    ZSmartPtr<ZString> destination;
    if (m_files->destinationOfSymbolicLinkAtPath(p, destination).failed() || !destination) {
      {
        ZLockGuard guard(&m_mutex);
        // Stored before abort(), whose failure report makes the manager read the code and post it.
        m_errorCode = kErrorOther;
      }
      abort();
      return;
    }
    target = systemPath(destination);
    type = kItemSymlink;
    zLog(kTag, this, 3, "sending symlink: %s -> %s.", path.c_str(), target.c_str());
  } else if (isFolder) {
    type = kItemFolder;
  }

  const std::string name = lastComponent(path);
  const uint64_t size =
      type == kItemFolder ? 0 : dictionaryNumber(attributes, kZFileManagerFileSize, 0);
  // The name's length has to fit the 16-bit field of the NewItem.
  if (name.size() <= 0xFFFF) sendNewItem(type, name, target, size, attributes);

  // The contents come after the folder's own NewItem, so that the receiving side has the folder
  // before its entries. A link is complete with its NewItem and sends nothing more.
  if (type == kItemFolder) {
    sendFolderContents(path, p);
  } else if (type == kItemFile) {
    sendFileData(path, size);
  }
}

void RFBAppleFileTransferSession::sendNewItem(uint8_t type, const std::string& name,
                                              const std::string& target, uint64_t size,
                                              const ZDictionary* attributes) {
  // A file named "a.txt" makes 104 + 5 + 1 = 110 bytes. The vector starts as zeros, so fields not
  // set below go out as zero, and so does the byte after the name.
  std::vector<uint8_t> item(kNewItemFixed + name.size() + 1 + target.size(), 0);
  uint8_t* q = item.data();
  q[0] = type;
  if (type == kItemSymlink) {
    // For a link these ten bytes take the place of the Finder information that files and folders
    // send.
    static const uint8_t kLinkInfo[10] = {'s', 'l', 'n', 'k', 'r', 'h', 'a', 'p', 0x80, 0x00};
    std::memcpy(q + 2, kLinkInfo, sizeof kLinkInfo);
  } else {
    dictionaryBytes(attributes, kZFileManagerMacOSXFinderInfo, q + 2, 16);
    dictionaryBytes(attributes, kZFileManagerMacOSXFinderXInfo, q + 18, 16);
  }
  rfbPut64(q + 42, size);
  ZSmartPtr<ZObject> value;
  dictionaryValue(value, attributes, kZFileManagerFileCreationDate);
  putDate(q + 50, value);
  dictionaryValue(value, attributes, kZFileManagerFileModificationDate);
  putDate(q + 58, value);
  dictionaryValue(value, attributes, kZFileManagerAttributeModificationDate);
  // The attribute change date fills two fields; setItemAttributes() reads the second, at offset
  // 74, as the access date.
  putDate(q + 66, value);
  putDate(q + 74, value);
  // The level is 0 for the item being sent, 1 for the entries of that folder, and so on;
  // climbToLevel() finds the parent folder from it.
  rfbPut32(q + 90, static_cast<uint32_t>(m_level));
  rfbPut16(q + 94, static_cast<uint16_t>(
                       dictionaryNumber(attributes, kZFilePosixPermissions, 0777) & 0xFFFF));
  rfbPut32(q + 96, static_cast<uint32_t>(
                       dictionaryNumber(attributes, kZFileManagerMacOSXTextEncodingHint, 0)));
  rfbPut16(q + 100, static_cast<uint16_t>(name.size()));
  // Holds the length less one: a target of 6 bytes is sent as 5. No target also gives 0, so the
  // receiver has to go by the item type.
  rfbPut16(q + 102, static_cast<uint16_t>(target.empty() ? 0 : target.size() - 1));
  std::memcpy(q + kNewItemFixed, name.data(), name.size());
  std::memcpy(q + kNewItemFixed + name.size() + 1, target.data(), target.size());
  zLog(kTag, this, 3, "sending: NewItem, type %d, level %d, name %s, symlink %s.", type, m_level,
       name.c_str(), target.empty() ? "(none)" : target.c_str());
  ignoreResult(sendCommand(kRFBAFTNewItem, item),
               "a send that fails closes the session, reported on the read side");
}

void RFBAppleFileTransferSession::sendFolderContents(const std::string& path, const ZString* p) {
  ZSmartPtr<ZMutableArray> names;
  ZSmartPtr<ZError> error;
  m_files->contentsOfDirectoryAtPath(names, p, &error);
  if (!names) {
    // Saved at once, because the log call may change errno.
    int failure = errno;
    zLog(kTag, this, 2, "directory reading error: %s", std::strerror(failure));
    // A folder the user may not read gives EACCES, mapped to its own code.
    bool denied = error && (error->code() == kZResultNoPermission ||
                            error->code() == kZResultFileAccessDenied);
    {
      ZLockGuard guard(&m_mutex);
      m_errorCode = denied ? kErrorAccessDenied : kErrorOther;
    }
    abort();
    return;
  }
  // The cancel test before each child ends a large folder soon after an abort; the callers above
  // it then unwind in the same way.
  for (uint64_t i = 0; i < names->count() && !txCancelled(); ++i) {
    ZString* child = zCast<ZString>(names->objectAtIndexUnretained(i));
    if (!child) continue;
    // Around the call: an item that is skipped (gone since its folder
    // was listed) must not leave the level of the items after it raised.
    ++m_level;
    sendItem(path + "/" + systemPath(child));
    --m_level;
  }
}

// Sends the file as chunks of a 4-byte length and the data, up to the announced size: bytes
// appended since then are not sent, and a file that became shorter fails the session. Returns
// false on failure; a cancelled transfer returns true, as ok records failures alone.
bool RFBAppleFileTransferSession::sendFileData(const std::string& path, uint64_t size) {
  // An empty file is complete with its NewItem, so no data message follows.
  if (size == 0) return true;
  // One descriptor for the whole file; the writer blocks while the
  // connection's output is full, so nothing queues up behind it.
  // A link or a FIFO put in its place since the file was announced is
  // neither followed nor waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
    // Gives the failure branch below a defined errno; without it the value left by earlier calls
    // would choose the error code.
    errno = EINVAL;
  }
  if (fd < 0) {
    int failure = errno;
    zLog(kTag, this, 2, "file opening error: %s.", std::strerror(failure));
    setFailureFromErrno(failure);
    abort();
    return false;
  }
  std::vector<uint8_t> chunk(4 + kChunkSize);
  uint64_t offset = 0;
  bool ok = true;
  while (ok && offset < size && !txCancelled()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, size - offset));
    size_t got = 0;
    while (got < want) {
      // One read may return less than asked for, so the loop goes on at offset + got until the
      // chunk is full or the file ends.
      ssize_t n = pread(fd, chunk.data() + 4 + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int failure = errno;
        zLog(kTag, this, 2, "file reading error: %s, chunkSize %d, bytesRead %d.",
             std::strerror(failure), static_cast<int>(want), static_cast<int>(got));
        setFailureFromErrno(failure);
        ok = false;
        break;
      }
      // The file ended before its announced size; got stays below want, and the test after the
      // loop turns that into a failure.
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (ok && got != want) {
      zLog(kTag, this, 1, "file reading size mismatch.");
      ZLockGuard guard(&m_mutex);
      m_errorCode = kErrorOther;
      ok = false;
    }
    if (!ok) break;
    while (!m_ready && !txCancelled()) usleep(10000);
    // Tested again, since the wait above also ends on a cancel, and then nothing more may be sent.
    if (txCancelled()) break;
    rfbPut32(chunk.data(), static_cast<uint32_t>(want));
    // The message is as long as the buffer, so a shorter last chunk shrinks it. The full size is
    // restored after sending, for the next read.
    chunk.resize(4 + want);
    if (sendCommand(kRFBAFTFileData, chunk).failed()) {
      ZLockGuard guard(&m_mutex);
      m_errorCode = kErrorOther;
      ok = false;
      break;
    }
    chunk.resize(4 + kChunkSize);
    offset += want;
    // Locked for the counter and the report alone; reading, waiting and sending above run without
    // the lock, so that abort() can get in.
    ZLockGuard guard(&m_mutex);
    m_bytesDone += want;
    reportProgress();
  }
  close(fd);
  // Marks the session as cancelled, which makes the walk stop at its next test and
  // runTransmitter() send the Cancel.
  if (!ok) abort();
  return ok;
}

// ---- Receiver --------------------------------------------------------------

void RFBAppleFileTransferSession::startReceiver(const ZString* localFolder,
                                                const ZString* serverPath) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 2, "starting session as receiver, local folder %s, server path %s.",
       text(localFolder), text(serverPath));
  m_transmitter = false;
  m_cancelled = false;
  // One helper serves the whole session, because the compressed chunks continue a single stream.
  m_stream = new ZZLibHelper();
  m_errorCode = kErrorNone;
  m_localFolder = systemPath(localFolder);
  const char* server = serverPath ? serverPath->UTF8String() : nullptr;
  m_serverPath = server ? server : "";
  // Names the container and the final item, and has to match the name of the top item the server
  // sends, since onSessionEnd() moves the item by this name.
  m_itemName = lastComponent(m_serverPath);
  // A failure is not reported here: the descriptor stays negative and onSessionInfo() fails the
  // session. Later steps work relative to the descriptor, so they stay in this folder even if its
  // path is renamed.
  m_localFolderFd = open(m_localFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  zLog(kTag, this, 3, "receiver: start.");
  std::vector<uint8_t> payload(8 + 2 + std::min<size_t>(m_serverPath.size(), 0xFFFF) + 1, 0);
  rfbPut32(&payload[0], 1);
  // 11 is the fixed part: 8 bytes, the 2-byte length and the closing zero. The path "/Users/a"
  // makes a payload of 19 bytes and a length of 8, and a path above 65535 bytes is cut.
  rfbPut16(&payload[8], static_cast<uint16_t>(payload.size() - 11));
  std::memcpy(&payload[10], m_serverPath.data(), payload.size() - 11);
  zLog(kTag, this, 3, "sending: StartFileSend.");
  ignoreResult(sendCommand(kRFBAFTStartFileSend, payload),
               "a send that fails closes the session, reported on the read side");
  zLog(kTag, this, 3, "receiver: request sent.");
}

ZResult RFBAppleFileTransferSession::handleCommand(uint16_t command, const uint8_t* payload,
                                                   size_t length) {
  // A report can make the manager drop the last other reference. Declared before the guard, this
  // one is released after the unlock, so the mutex is not destroyed while it is locked.
  ZSmartPtr<RFBAppleFileTransferSession> self(this);
  ZLockGuard guard(&m_mutex);
  // With a null payload the length checks in the handlers refuse the message before they read from
  // it.
  if (!payload) length = 0;
  const bool forEither = command == kRFBAFTStartFileSend || command == kRFBAFTStartFileReceive ||
                         command == kRFBAFTCancel;
  const bool forTransmitter = command == kRFBAFTEndStatus || command == kRFBAFTReceiverStatus;
  if (!forEither && !forTransmitter) {
    // Messages still on their way after an abort or a finished download are dropped without an
    // error.
    if (m_cancelled) {
      zLog(kTag, this, 3, "cancelled.");
      return kZResultOK;
    }
    // What is left here concerns a receiver or is unknown; for a transmitter it ends the session.
    if (m_transmitter) {
      zLog(kTag, this, 1, "we are TX, invalid command.");
      zLog(kTag, this, 1, "command processing failed!");
      if (m_errorCode == kErrorNone) m_errorCode = kErrorOther;
      abort();
      return kZResultFail;
    }
  }

  ZResult result = kZResultOK;
  switch (command) {
    case kRFBAFTSessionInfo:
      result = onSessionInfo(payload, length);
      break;
    case kRFBAFTNewItem:
      result = onNewItem(payload, length);
      break;
    case kRFBAFTFileData:
      result = onFileData(payload, length);
      break;
    case kRFBAFTCompressedFileData:
      result = onCompressedFileData(payload, length);
      break;
    case kRFBAFTSessionEnd:
      result = onSessionEnd();
      break;
    case kRFBAFTEndStatus:
    case kRFBAFTReceiverStatus:
      if (!m_transmitter) {
        zLog(kTag, this, 1, "we are RX, invalid command.");
        result = kZResultFail;
      } else if (command == kRFBAFTReceiverStatus) {
        logReceiverStatus(payload, length);
      } else {
        result = onEndStatus(payload, length);
      }
      break;
    case kRFBAFTStartFileSend:
    case kRFBAFTStartFileReceive:
      logStartNotice(command, payload, length);
      break;
    case kRFBAFTCancel:
      zLog(kTag, this, 3, "received: Cancel.");
      break;
    default:
      zLog(kTag, this, 2, "unknown FileCopy command %d.", command);
      result = kZResultFail;
      break;
  }
  if (result.failed()) {
    zLog(kTag, this, 1, "command processing failed!");
    // Keeps the more precise code a handler may have stored, such as access denied, and fills in
    // the general one otherwise.
    if (m_errorCode == kErrorNone) m_errorCode = kErrorOther;
    abort();
  }
  return result;
}

ZResult RFBAppleFileTransferSession::onFileData(const uint8_t* payload, size_t length) {
  // The first test also protects the subtraction, which would wrap round for a length below 4.
  // Bytes after the stated chunk are ignored.
  if (length < 4 || rfbGet32(payload) > length - 4) {
    zLog(kTag, this, 1, "FileData: chunk length beyond the message.");
    return kZResultFBInvalidMessageFormat;
  }
  uint32_t chunk = rfbGet32(payload);
  zLog(kTag, this, 3, "FileData: chunk size %u.", chunk);
  return writeFileBytes(payload + 4, chunk);
}

ZResult RFBAppleFileTransferSession::onEndStatus(const uint8_t* payload, size_t length) {
  // The payload is a 2-byte error code, a 2-byte name length and the name: a name of 5 bytes needs
  // at least 9 bytes.
  if (length < 4 || rfbGet16(payload + 2) > length - 4) return kZResultFBInvalidMessageFormat;
  // The server's code is passed on as it is: even a code other than kErrorNone ends in a finished
  // report, with the code in it.
  m_errorCode = rfbGet16(payload);
  std::string name(reinterpret_cast<const char*>(payload + 4), rfbGet16(payload + 2));
  toZString(m_resultName, name);
  m_revealPath = nullptr;
  // Stops a thread that is still sending. m_txAborted stays unset, so runTransmitter() sends no
  // Cancel for this.
  m_txCancelled = true;
  if (m_thread) ignoreResult(m_thread->cancel(), "cancelling reports nothing the caller acts on");
  zLog(kTag, this, 3, "EndStatus: errorCode %d, new name \"%s\".", m_errorCode, name.c_str());
  reportFinished();
  return kZResultOK;
}

void RFBAppleFileTransferSession::logReceiverStatus(const uint8_t* payload, size_t length) {
  double progress = 0.0;
  if (length >= 8) {
    uint64_t bits = rfbGet64(payload);
    // The eight bytes are the bit pattern of a double, copied rather than converted:
    // 0x3FE0000000000000 is 0.5.
    std::memcpy(&progress, &bits, sizeof progress);
  }
  zLog(kTag, this, 3, "ReceiverStatus: progress %f.", progress);
}

// Writes to the log and changes no state. Fields beyond a short payload count as 0, and the path
// is cut to what the message holds.
void RFBAppleFileTransferSession::logStartNotice(uint16_t command, const uint8_t* payload,
                                                 size_t length) {
  uint32_t hz0 = length >= 4 ? rfbGet32(payload) : 0;
  uint32_t hz1 = length >= 8 ? rfbGet32(payload + 4) : 0;
  std::string path;
  if (length >= 10) {
    size_t n = std::min<size_t>(rfbGet16(payload + 8), length - 10);
    path.assign(reinterpret_cast<const char*>(payload + 10), n);
  }
  zLog(kTag, this, 3, "%s: hz0 %u, hz1 %u, path \"%s\".",
       command == kRFBAFTStartFileSend ? "StartFileSend" : "StartFileReceive", hz0, hz1,
       path.c_str());
}

ZResult RFBAppleFileTransferSession::onSessionInfo(const uint8_t* p, size_t n) {
  if (n < 52) {
    zLog(kTag, this, 1, "SessionInfo: message too short.");
    return kZResultFBInvalidMessageFormat;
  }
  // A second SessionInfo would replace the descriptors and the name of the first container, which
  // could then no longer be removed.
  if (m_containerFd >= 0) {
    zLog(kTag, this, 1, "SessionInfo: the session has its container already.");
    return kZResultFBInvalidMessageFormat;
  }
  zLog(kTag, this, 3,
       "SessionInfo: fileSize %llu, paddedFileSize %llu, fileCount %llu, forkCount %llu, "
       "folderCount %llu, allocSize %u.",
       static_cast<unsigned long long>(rfbGet64(p + 8)),
       static_cast<unsigned long long>(rfbGet64(p + 16)),
       static_cast<unsigned long long>(rfbGet64(p + 24)),
       static_cast<unsigned long long>(rfbGet64(p + 32)),
       static_cast<unsigned long long>(rfbGet64(p + 40)), rfbGet32(p + 48));
  // The server's figure serves as the total for progress; writeFileBytes() does not hold the data
  // to it.
  m_totalSize = rfbGet64(p + 8);
  m_bytesDone = 0;
  // Read once for the session. onNewItem() clears these bits from the modes the server sends: with
  // 022, 0777 becomes 0755.
  m_umask = processUmask();
  reportStarted();
  if (m_localFolderFd < 0 || !isSafeName(m_itemName)) {
    zLog(kTag, this, 1, "container folder creation error: %s.", "no usable local folder");
    return kZResultFail;
  }
  // "a.txt" is received in "a.txt.hvdownload", or in "a.txt 1.hvdownload" when that exists.
  m_containerName = uniqueNameAt(m_localFolderFd, fittedName(m_itemName, ".hvdownload"));
  zLog(kTag, this, 3, "SessionInfo: creating container folder: %s/%s.", m_localFolder.c_str(),
       m_containerName.c_str());
  // Open to the owner alone while the content is incomplete. If the name was taken since the
  // lookup, this fails rather than using a folder that someone else made.
  if (mkdirat(m_localFolderFd, m_containerName.c_str(), 0700) != 0) {
    int failure = errno;
    zLog(kTag, this, 1, "container folder creation error: %s.", std::strerror(failure));
    m_errorCode = errorFromErrno(failure);
    return kZResultFail;
  }
  m_containerFd = openat(m_localFolderFd, m_containerName.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_containerFd < 0) {
    zLog(kTag, this, 1, "container folder creation error: %s.", std::strerror(errno));
    return kZResultFail;
  }
  // The stack starts with a duplicate, so that closing its entries leaves m_containerFd open for
  // the progress attribute and the final move. The modes are kept in step, one for each
  // descriptor.
  m_folderFds.assign(1, dup(m_containerFd));
  m_folderModes.assign(1, 0700);
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::onNewItem(const uint8_t* p, size_t n) {
  // An empty stack means there is no container to create the item in.
  if (m_folderFds.empty()) {
    zLog(kTag, this, 1, "NewItem before SessionInfo.");
    return kZResultFBInvalidMessageFormat;
  }
  std::string name;
  std::string target;
  ZResult result = readNewItemNames(p, n, name, target);
  if (result.failed()) return result;
  const uint8_t type = p[0];
  const uint32_t level = rfbGet32(p + 90) & 0xFFFF;
  zLog(kTag, this, 3, "NewItem: itemType %d, level %u, name %s, symlink %s.", type, level,
       name.c_str(), target.empty() ? "(none)" : target.c_str());
  if (!isSafeName(name)) {
    zLog(kTag, this, 1, "NewItem: refusing the name \"%s\".", name.c_str());
    return kZResultFBInvalidMessageFormat;
  }

  // Must come before the parent is read: it closes the folders the server has finished with, and
  // what is then on top is the item's parent.
  const uint32_t depth = climbToLevel(level);
  const int folder = m_folderFds.back();
  // A new item ends the file before it, so later data cannot land in the old file.
  if (m_fileFd >= 0) {
    close(m_fileFd);
    m_fileFd = -1;
  }
  // No set-id or sticky bits from the server, and the local umask applies
  // as to any file made here.
  const mode_t permissions = rfbGet16(p + 94) & 0777 & ~m_umask;
  if (type == kItemSymlink) return createLink(folder, name, target, depth);
  // Borrowed: the descriptor belongs to the folder stack or to m_fileFd, which close it later, so
  // it must not be closed here.
  int itemFd = -1;
  if (type == kItemFolder) {
    result = createFolder(folder, name, permissions, itemFd);
  } else if (type == kItemFile) {
    result = createFile(folder, name, itemFd);
  } else {
    // Other item types are accepted but create nothing; with no file open, writeFileBytes() skips
    // data sent for them.
    return kZResultOK;
  }
  if (result.failed()) return result;
  // A folder stays writable until its content is written: it takes its
  // mode when left.
  setItemAttributes(itemFd, type == kItemFolder ? 0700 : permissions, p);
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::readNewItemNames(const uint8_t* p, size_t n,
                                                      std::string& name, std::string& target) {
  // Ensures the fixed part and the zero byte after the name, so the subtraction below cannot wrap
  // round.
  if (n < kNewItemFixed + 1) return kZResultFBInvalidMessageFormat;
  const uint16_t nameLength = rfbGet16(p + 100);
  const uint16_t targetLengthLess1 = rfbGet16(p + 102);
  if (nameLength > n - kNewItemFixed - 1) {
    zLog(kTag, this, 1, "NewItem: name length %u beyond the message.", nameLength);
    return kZResultFBInvalidMessageFormat;
  }
  name.assign(reinterpret_cast<const char*>(p + kNewItemFixed), nameLength);
  target.clear();
  // The field is the target's length less one: 0 is a one-byte target, and
  // a link always has one.
  if (p[0] == kItemSymlink) {
    // For a name of 5 bytes the target starts at 110; with a length field of 5 it has 6 bytes, so
    // the message needs at least 116.
    const size_t at = kNewItemFixed + nameLength + 1;
    const size_t want = static_cast<size_t>(targetLengthLess1) + 1;
    if (want > n - at) {
      zLog(kTag, this, 1, "NewItem: link target beyond the message.");
      return kZResultFBInvalidMessageFormat;
    }
    // Trailing zero bytes are removed next. A target of nothing but zeros ends up empty, which
    // createLink() refuses.
    target.assign(reinterpret_cast<const char*>(p + at), want);
    while (!target.empty() && target.back() == '\0') target.pop_back();
  }
  return kZResultOK;
}

// Leaves folders until no more than level are open below the container, and returns how many are.
// With A and B open inside it, an item at level 1 closes B and goes into A.
uint32_t RFBAppleFileTransferSession::climbToLevel(uint32_t level) {
  uint32_t depth = static_cast<uint32_t>(m_folderFds.size() - 1);
  while (level < depth) {
    zLog(kTag, this, 3, "step back in folders stack.");
    leaveFolder();
    --depth;
  }
  // A level that is too high is logged and not refused: the item goes into the deepest folder that
  // is open.
  if (level > depth + 1)
    zLog(kTag, this, 1, "%d steps forward in folder stack (< 1 is valid)!",
         static_cast<int>(level - depth));
  return depth;
}

ZResult RFBAppleFileTransferSession::createLink(int folder, const std::string& name,
                                                const std::string& target, uint32_t depth) {
  zLog(kTag, this, 3, "creating symlink.");
  // The link is read from its folder, `depth` levels below the container,
  // which becomes the destination folder when the item is moved out.
  if (!isContainedLinkTarget(target, depth)) {
    zLog(kTag, this, 1, "NewItem: refusing the link target \"%s\".", target.c_str());
    return kZResultFBInvalidMessageFormat;
  }
  // Fails when the name exists already, so a link cannot replace an item received earlier.
  if (symlinkat(target.c_str(), folder, name.c_str()) != 0) {
    m_errorCode = errorFromErrno(errno);
    return kZResultFail;
  }
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::createFolder(int folder, const std::string& name,
                                                  mode_t permissions, int& itemFd) {
  zLog(kTag, this, 3, "creating folder.");
  // Each open level holds a descriptor, so this limits descriptors as well as nesting.
  if (m_folderFds.size() > kMaxDepth) {
    zLog(kTag, this, 1, "NewItem: folders nested too deep.");
    return kZResultFBInvalidMessageFormat;
  }
  // An existing folder is accepted, so one announced twice is filled further. If the name is a
  // file or a link instead, the open below refuses it.
  if (mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) {
    m_errorCode = errorFromErrno(errno);
    return kZResultFail;
  }
  itemFd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (itemFd < 0) {
    m_errorCode = errorFromErrno(errno);
    return kZResultFail;
  }
  // From here the stack owns the descriptor, and the items one level deeper are created in this
  // folder.
  m_folderFds.push_back(itemFd);
  m_folderModes.push_back(permissions);
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::createFile(int folder, const std::string& name, int& itemFd) {
  zLog(kTag, this, 3, "creating file.");
  // O_NOFOLLOW keeps a link received earlier under the same name from sending the data elsewhere.
  // A regular file of that name is emptied and written again.
  itemFd =
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (itemFd < 0) {
    int failure = errno;
    zLog(kTag, this, 2, "file handle creation error: %s.", std::strerror(failure));
    m_errorCode = errorFromErrno(failure);
    return kZResultFail;
  }
  m_fileFd = itemFd;
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::writeFileBytes(const uint8_t* bytes, size_t n) {
  // No file is open after a folder, a link or an unknown item type; the data is dropped and the
  // session goes on.
  if (m_fileFd < 0) {
    zLog(kTag, this, 3, "cancelled.");
    return kZResultOK;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(m_fileFd, bytes + done, n - done);
    // write() may be interrupted or take just a part, so the loop goes on from done until the
    // whole chunk is written.
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int failure = errno;
      zLog(kTag, this, 1, "file write error: %s (%d).", std::strerror(failure), failure);
      m_errorCode = errorFromErrno(failure);
      return kZResultFail;
    }
    if (w == 0) {
      zLog(kTag, this, 1, "file write error (bytes written %d of %d).", static_cast<int>(done),
           static_cast<int>(n));
      return kZResultFail;
    }
    done += static_cast<size_t>(w);
  }
  m_bytesDone += n;
  reportProgress();
  if (m_containerFd >= 0) {
    // 512 of 2048 bytes is stored as "0.25" on the container folder. A total of 0 gives 0.00
    // instead of a division by zero.
    double fraction = m_totalSize ? static_cast<double>(m_bytesDone) / m_totalSize : 0.0;
    char value[32];
    int length = std::snprintf(value, sizeof value, "%0.2f", fraction);
    fsetxattr(m_containerFd, kProgressAttribute, value, static_cast<size_t>(length), 0);
  }
  return kZResultOK;
}

ZResult RFBAppleFileTransferSession::onCompressedFileData(const uint8_t* p, size_t n) {
  zLog(kTag, this, 3, "received: CompressedFileData.");
  if (n < 10) return kZResultFBInvalidMessageFormat;
  const uint16_t type = rfbGet16(p);
  const uint32_t inflated = rfbGet32(p + 2);
  const uint32_t compressed = rfbGet32(p + 6);
  zLog(kTag, this, 3, "CompressedFileData: type %d, compressed size %u, uncompressed size %u.",
       type, compressed, inflated);
  // Surplus bytes are just logged; the test after it refuses a message that holds less than the
  // stated compressed size.
  if (static_cast<uint64_t>(compressed) + 10 != n)
    zLog(kTag, this, 1, "compressed data size %u do not match packet size %zu.", compressed, n);
  if (compressed > n - 10) return kZResultFBInvalidMessageFormat;
  // Tested before the buffer is allocated, so the size a message states cannot demand unlimited
  // memory.
  if (inflated > kMaxInflatedChunk) {
    zLog(kTag, this, 1, "CompressedFileData: %u bytes is more than a chunk may inflate to.",
         inflated);
    return kZResultFBInvalidMessageFormat;
  }
  // One byte of room more than stated: a chunk that fills it, or leaves
  // input unread, holds more than it states, and cutting it would put the
  // rest of the stream out of step.
  std::vector<uint8_t> out(static_cast<size_t>(inflated) + 1);
  const uint8_t* in = p + 10;
  uint32_t inLength = compressed;
  uint8_t* o = out.data();
  // The helper counts this down to the room left. For a stated 1000 bytes there is room for 1001:
  // exactly 1000 leave 1, while 999 leave 2 and 1001 leave 0, and both of those are refused.
  uint32_t outLength = inflated + 1;
  ZResult r = m_stream->decompressBufferPart(&in, &inLength, &o, &outLength, true, 1);
  // Drops the spare byte, so that out.size() is the stated size again when it is written.
  out.pop_back();
  // Short output would write bytes the server never sent.
  if ((r.failed() && r != kZResultEOF) || outLength != 1 || inLength != 0) {
    zLog(kTag, this, 1, "CompressedFileData: the data does not inflate to its size.");
    return kZResultFBInvalidMessageFormat;
  }
  return writeFileBytes(out.data(), out.size());
}

ZResult RFBAppleFileTransferSession::onSessionEnd() {
  zLog(kTag, this, 3, "received: SessionEnd.");
  if (m_containerFd < 0) {
    zLog(kTag, this, 1, "server sends SessionEnd before SessionInfo.");
    return kZResultFail;
  }
  // Chosen now rather than at the start, since the folder may have changed during the download:
  // "a.txt" becomes "a.txt 1.txt"-style only through uniqueNameAt(), that is "a 1.txt", when it is
  // taken.
  const std::string destination = uniqueNameAt(m_localFolderFd, m_itemName);
  zLog(kTag, this, 3, "moving resulting item from %s/%s/%s to %s/%s.", m_localFolder.c_str(),
       m_containerName.c_str(), m_itemName.c_str(), m_localFolder.c_str(), destination.c_str());
  if (m_fileFd >= 0) {
    close(m_fileFd);
    m_fileFd = -1;
  }
  // A folder without write permission cannot be moved to another parent:
  // the item's own mode is applied after the move.
  while (m_folderFds.size() > 2) leaveFolder();
  // Fails rather than overwrites if the destination appeared after the lookup. The failure goes
  // back to handleCommand(), whose abort() removes the container with what was received.
  if (renameat2(m_containerFd, m_itemName.c_str(), m_localFolderFd, destination.c_str(),
                RENAME_NOREPLACE) != 0) {
    int failure = errno;
    zLog(kTag, this, 1, "moving the resulting item failed: %s.", std::strerror(failure));
    m_errorCode = errorFromErrno(failure);
    return kZResultFail;
  }
  // Two entries mean that the item is a folder. Its descriptor still refers to it after the move,
  // so the mode reaches it in its new place; for a file just the container is left on the stack.
  if (m_folderFds.size() == 2) leaveFolder();
  removeContainer();
  m_errorCode = kErrorNone;
  // A name is reported just when it differs from the requested one; otherwise the manager leaves
  // it out of the notification.
  if (destination != m_itemName)
    toZString(m_resultName, destination);
  else
    m_resultName = nullptr;
  toZString(m_revealPath, m_localFolder + "/" + destination);
  m_cancelled = true;  // done: later messages are ignored
  reportFinished();
  return kZResultOK;
}

// Closes the current folder, giving it the server's mode now that its
// content is written.
void RFBAppleFileTransferSession::leaveFolder() {
  // Set through the descriptor, so it reaches the right folder whatever its path is by now. The
  // stack must not be empty here.
  fchmod(m_folderFds.back(), m_folderModes.back());
  close(m_folderFds.back());
  m_folderFds.pop_back();
  m_folderModes.pop_back();
}

// Closes the folders without giving them their final modes, and can be called repeatedly, as it
// leaves the stacks empty and m_fileFd at -1.
void RFBAppleFileTransferSession::closeReceiverFiles() {
  if (m_fileFd >= 0) close(m_fileFd);
  m_fileFd = -1;
  for (int fd : m_folderFds) close(fd);
  m_folderFds.clear();
  m_folderModes.clear();
}

// Serves both ends: after a finished download the item has already been moved out, after a failed
// one the partial content goes too. A second call finds no container and does nothing more.
void RFBAppleFileTransferSession::removeContainer() {
  closeReceiverFiles();
  if (m_containerFd < 0) return;
  zLog(kTag, this, 3, "removing container folder %s/%s.", m_localFolder.c_str(),
       m_containerName.c_str());
  close(m_containerFd);
  m_containerFd = -1;
  removeTreeAt(m_localFolderFd, m_containerName);
}

void RFBAppleFileTransferSession::abort() {
  // Keeps the session in existence while the manager drops it during the report, and is released
  // after the guard has unlocked.
  ZSmartPtr<RFBAppleFileTransferSession> self(this);
  ZLockGuard guard(&m_mutex);
  if (m_transmitter) {
    // While the sending thread still sends items, it sends the Cancel as it
    // stops: sent from here, it would wait behind that thread's write for
    // a server that may not read, with this session's lock held. Past its
    // last check the thread writes only SessionEnd, so the Cancel goes
    // from here.
    reportFailed();
    // The second flag keeps a repeated abort from sending another Cancel.
    if (m_txFinishing && !m_txAborted) {
      zLog(kTag, this, 3, "sending: Cancel.");
      ignoreResult(sendCommand(kRFBAFTCancel, {}),
                   "a send that fails closes the session, reported on the read side");
    }
    // Read by runTransmitter() under the same lock when its walk has stopped; it tells an abort
    // from the normal end through EndStatus, which needs no Cancel.
    m_txAborted = true;
    m_txCancelled = true;
    if (m_thread) ignoreResult(m_thread->cancel(), "cancelling reports nothing the caller acts on");
  } else {
    ignoreResult(sendCommand(kRFBAFTCancel, {}),
                 "a send that fails closes the session, reported on the read side");
    reportFailed();
    // Makes handleCommand() ignore the data still arriving, which no longer has a container to go
    // to.
    m_cancelled = true;
    removeContainer();
  }
}
