/*
 * Supplies the part of the helper that needs no desktop: product names, web pages, modifier names,
 * the lookup of settings and logger, and the one-time opening of the log file. Page calls run
 * through openPage() into the virtual openURL(), and startLogFile() asks the virtual logsFolder()
 * where to write, so the derived class decides how both happen. startLogFile() fills m_logsFolder,
 * m_logFile and m_fileLoggerOutput; the getters hand these out and setFileLoggerLevel() adjusts
 * the output afterwards. The members have no lock and rely on the main thread.
 */
#include "app/ports/HVPlatformHelper.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZLoggerOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZOutputStreamFileRotate.h"

namespace {

constexpr char kTag[] = "PHelper";
constexpr char kIsUsingLogRotate[] = "isUsingLogRotate";
constexpr char kVerboseLogs[] = "verboseLogs";

// The product's pages; the shipping firm's own addresses.
constexpr char kDocumentationPage[] = "https://www.tessory.com/wendrow/docs/client-settings/";
constexpr char kFacebookPage[] = "https://www.facebook.com/Tessory";
constexpr char kTwitterPage[] = "https://twitter.com/Tessory";
constexpr char kForumPage[] = "https://www.tessory.com/go/wendrow-forum";
constexpr char kSupportPage[] = "https://support.tessory.com/";

void literal(ZSmartPtr<ZString>& out, const char* text) { ZString::stringWithUTF8String(out, text); }

void openPage(HVPlatformHelper* helper, const char* address) {
  ZSmartPtr<ZString> url;
  literal(url, address);
  // False asks for the page to be opened now, not after the current event.
  helper->openURL(url, false);
}

// Null becomes an empty string, so callers need no check of their own but cannot tell the two
// apart.
std::string utf8(const ZString* text) { return text ? std::string(text->UTF8String()) : std::string(); }

// A file URL of an absolute path, built from its parts so that blanks in
// the path need no escaping.
void fileURL(ZSmartPtr<ZURL>& out, const std::string& path) {
  ZSmartPtr<ZString> scheme, host, folder;
  literal(scheme, "file");
  literal(host, "");
  literal(folder, path.c_str());
  ZURL::URLWithComponents(out, scheme.get(), host.get(), nullptr, folder.get(), nullptr, nullptr,
                          nullptr);
}

}  // namespace

Z_CLASS_NAME_DEF(HVPlatformHelper);
Z_CLASS_NAME_DEF(MHVAlertCompletion);

HVPlatformHelper::HVPlatformHelper() = default;
HVPlatformHelper::~HVPlatformHelper() = default;

void HVPlatformHelper::instance(ZSmartPtr<HVPlatformHelper>& out) {
  ZAssertMainThread();
  // Cleared first, so a missing registry leaves the caller with null and not with its old value.
  out = nullptr;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  ZSmartPtr<ZObject> object;
  registry->singleton(object, ZClassFactory::kCompareAddress, kClassName);
  out = zCast<HVPlatformHelper>(object.get());
}

// Must run before startLogFile(): the file output is added to whichever logger is set at that
// moment and does not move to a later one. Passing null brings back the lookup of the shared
// object at the next use.
void HVPlatformHelper::setServices(ZAppSettings* settings, ZLogger* logger) {
  m_settings = settings;
  m_logger = logger;
}

void HVPlatformHelper::appSettings(ZSmartPtr<ZAppSettings>& out) {
  // The shared store is fetched at first use and then kept, so one given through setServices()
  // wins.
  if (!m_settings) ZAppSettings::shared(m_settings);
  out = m_settings;
}

void HVPlatformHelper::logger(ZSmartPtr<ZLogger>& out) {
  if (!m_logger) ZLogger::sharedLogger(m_logger);
  out = m_logger;
}

void HVPlatformHelper::applicationName(ZSmartPtr<ZString>& out) const {
  ZAssertMainThread();
  literal(out, "Wendrow Client");
}

// A file that cannot be removed does not stop the loop; the others are still tried and the result
// is a failure. A folder that cannot be opened is a failure too, while one without log files is a
// success.
ZResult HVPlatformHelper::removeOldLogFiles(const ZString* folder) {
  const std::string dir = utf8(folder);
  DIR* d = opendir(dir.c_str());
  if (!d) return kZResultFail;
  const std::string current = std::string(kLogFileBaseName) + ".log";
  ZResult result = kZResultOK;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    // The file itself and its rotations ".log.1" ... — never anything else.
    bool ours = name == current;
    // The length test asks for at least one character after the dot. The current name has 18
    // characters, so a rotation ending in ".log.1" has 20 and passes 20 > 19, while a bare ".log."
    // has 19 and fails. A name ending in ".log.1.gz" is kept because "g" is no digit.
    if (!ours && name.size() > current.size() + 1 && name.compare(0, current.size(), current) == 0 &&
        name[current.size()] == '.') {
      ours = name.find_first_not_of("0123456789", current.size() + 1) == std::string::npos;
    }
    if (!ours) continue;
    // Removing relative to the open folder stays with the folder being read even if its path
    // changes meanwhile. Flag 0 makes the call refuse a directory that bears a matching name.
    if (unlinkat(dirfd(d), name.c_str(), 0) != 0) result = kZResultFail;
  }
  // Also closes the descriptor dirfd() gave, which must not be closed separately.
  closedir(d);
  return result;
}

// The order matters: old logs are removed before the new file is opened, because the removal also
// matches the current log's name and would unlink a file just opened.
void HVPlatformHelper::startLogFile() {
  ZAssertMainThread();
  if (m_logFileAttempted) return;
  ZSmartPtr<ZURL> folder;
  logsFolder(folder);
  ZSmartPtr<ZString> folderPath;
  if (folder) folder->path(folderPath);
  if (!folderPath) {
    logMessage(kTag, this, 1, "no system logs dir.");
    m_logFileAttempted = true;
    return;
  }
  // Kept before the folder is checked or made, so logsFolderURL() answers it even when a later
  // step fails.
  m_logsFolder = folder;

  ZSmartPtr<ZAppSettings> settings;
  appSettings(settings);
  ZSmartPtr<ZString> rotateKey, verboseKey;
  literal(rotateKey, kIsUsingLogRotate);
  literal(verboseKey, kVerboseLogs);
  if (settings && !settings->boolForKey(rotateKey)) {
    // Once, when rotation is first used: the logs of older versions go. The
    // folder may be shared with other programs, so only this program's own
    // log files are removed, never the folder.
    if (removeOldLogFiles(folderPath) == kZResultOK) {
      logMessage(kTag, this, 3, "removed old logs, enabled log rotate.");
      // Stored only after every matching file is gone, so a clean-up that failed halfway is
      // repeated at the next start.
      settings->setBoolForKey(true, rotateKey);
      ignoreResult(
          settings->synchronize(),
          "a settings write that fails is logged by the store and retried on the next save");
    } else {
      // Logging goes on regardless; only the clean-up stays pending.
      logMessage(kTag, this, 3, "failed to enable log rotate.");
    }
  }

  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  bool isFolder = false;
  // Without a file manager this is false, and the branch below then ends in kZResultFail instead
  // of calling through null.
  bool exists = files && files->fileExistsAtPath(folderPath, &isFolder);
  bool ready = true;
  if (!exists) {
    ZResult made = files ? files->createDirectory(folderPath, true, nullptr) : kZResultFail;
    if (made != kZResultOK) {
      logMessage(kTag, this, 1, "logs dir creation failed: %s.", resultCodeText(made));
      logMessage(kTag, this, 1, "no logs dir.");
      ready = false;
    }
  } else if (!isFolder) {
    logMessage(kTag, this, 1, "logs dir is file.");
    logMessage(kTag, this, 1, "no logs dir.");
    ready = false;
  }

  if (ready) {
    // Without a settings store the level is 2, as with verbose logs off.
    int32_t level = settings && settings->boolForKey(verboseKey) ? 3 : 2;
    ZSmartPtr<ZString> fileName;
    ZString::stringWithCFormat(fileName, "%s.log", kLogFileBaseName);
    fileURL(m_logFile, utf8(folderPath) + "/" + utf8(fileName));
    ZSmartPtr<ZOutputStreamFileRotate> stream = new ZOutputStreamFileRotate();
    ignoreResult(stream->open(m_logFile, kZLogFileMaxSize, kZLogFileMaxFiles),
                 "without a wake pipe the poll still ends on its time-out");
    ZSmartPtr<ZString> filePath;
    m_logFile->path(filePath);
    logMessage(kTag, this, 3, "using log file: [%N], level: %d.", filePath.get(), level);
    ZSmartPtr<ZLogger> log;
    logger(log);
    ZLogger::createStreamOutput(m_fileLoggerOutput, level, stream.get());
    if (m_fileLoggerOutput && log) {
      // Level and line format are set before the output is attached, so the first line it receives
      // already follows them.
      setFileLoggerLevel(level);
      log->addOutput(m_fileLoggerOutput);
    } else {
      // With the output dropped, setFileLoggerLevel() does nothing and fileLoggerOutput() answers
      // null; m_logFile stays set.
      m_fileLoggerOutput = nullptr;
      logMessage(kTag, this, 1, "logger init failed.");
    }
  }
  // Set after success and failure alike, which is what makes a second call return at once.
  m_logFileAttempted = true;
}

void HVPlatformHelper::setFileLoggerLevel(int32_t level) {
  ZAssertMainThread();
  if (!m_fileLoggerOutput) return;
  logMessage(kTag, this, 3, "setting file logger log level to %d.", level);
  m_fileLoggerOutput->level = level;
  m_fileLoggerOutput->showDate = true;
  m_fileLoggerOutput->showTime = true;
  // Tested for equality: levels 0 to 2 get only date and time, level 3 the full form.
  const bool all = level == 3;
  m_fileLoggerOutput->showThread = all;
  m_fileLoggerOutput->showTag = all;
  m_fileLoggerOutput->showObject = all;
}

void HVPlatformHelper::setAppcastURLOverride(const ZString* url) {
  ZAssertMainThread();
  // The cast is needed because the smart pointer holds a non-const type. The string is shared with
  // the caller, not copied.
  m_appcastURLOverride = const_cast<ZString*>(url);
}

void HVPlatformHelper::appcastURLOverride(ZSmartPtr<ZString>& out) const {
  ZAssertMainThread();
  out = m_appcastURLOverride;
}
void HVPlatformHelper::logFile(ZSmartPtr<ZURL>& out) const {
  ZAssertMainThread();
  out = m_logFile;
}
void HVPlatformHelper::logsFolderURL(ZSmartPtr<ZURL>& out) const {
  ZAssertMainThread();
  out = m_logsFolder;
}
void HVPlatformHelper::fileLoggerOutput(ZSmartPtr<ZLoggerOutputStream>& out) const {
  ZAssertMainThread();
  out = m_fileLoggerOutput;
}

void HVPlatformHelper::openDocumentationPage() {
  ZAssertMainThread();
  openPage(this, kDocumentationPage);
}
void HVPlatformHelper::openFacebookPage() {
  ZAssertMainThread();
  openPage(this, kFacebookPage);
}
void HVPlatformHelper::openTwitterPage() {
  ZAssertMainThread();
  openPage(this, kTwitterPage);
}
void HVPlatformHelper::openForumPage() {
  ZAssertMainThread();
  openPage(this, kForumPage);
}
void HVPlatformHelper::openSupportPage() {
  ZAssertMainThread();
  openPage(this, kSupportPage);
}

// Same text as applicationName(), but virtual, so an implementation can replace this one alone.
void HVPlatformHelper::clientProductName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Wendrow Client");
}
void HVPlatformHelper::cloudName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Cloud");
}
void HVPlatformHelper::productFamilyName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Tessory Wendrow");
}
void HVPlatformHelper::twitterAccountName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Tessory");
}
void HVPlatformHelper::facebookPageName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Tessory");
}
void HVPlatformHelper::agentProductName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Wendrow Agent");
}
void HVPlatformHelper::copyrightText(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  literal(out, "Copyright \u00A9 2026 Tessory. All rights reserved.");
}

double HVPlatformHelper::screenScale() {
  ZAssertMainThread();
  return mainScreenScale();
}

void HVPlatformHelper::legacyDataFolderName(ZSmartPtr<ZString>& out) {
  ZAssertMainThread();
  // This is a folder name on disk. Changing it points applicationDataFolder() at another folder
  // and leaves existing data behind.
  literal(out, "Halvane Corvel");
}

void HVPlatformHelper::applicationDataFolder(ZSmartPtr<ZURL>& out) {
  ZAssertMainThread();
  out = nullptr;
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  if (!directories) return;
  ZSmartPtr<ZString> name, path;
  // Asked through the virtual method, so an override of the name also moves the data folder.
  legacyDataFolderName(name);
  directories->applicationSupportFolder(path, name, true);
  if (path) fileURL(out, utf8(path));
}

void HVPlatformHelper::filterClipboardPromises(ZSmartPtr<ZArray>& out, ZArray* promises) {
  ZAssertMainThread();
  // Hands back the same array, not a copy, so changes made through either pointer show in both.
  out = promises;
}

void HVPlatformHelper::modifierDisplayName(ZSmartPtr<ZString>& out, const ZString* name) {
  ZAssertMainThread();
  static constexpr struct {
    const char* key;
    const char* text;
  } kNames[] = {{"modifier_shift", "Shift"},
                {"modifier_alt", "Alt"},
                {"modifier_ctrl", "Ctrl"},
                {"modifier_cmd", "Cmd"},
                {"modifier_win", "Win"}};
  const std::string key = utf8(name);
  for (const auto& entry : kNames) {
    // The whole name must match: "modifier_shift" gives "Shift", while "modifier_shift_right"
    // finds no entry and comes back unchanged.
    if (key == entry.key) {
      localizedString(out, entry.text, "[Mac] KeyMap modifier");
      return;
    }
  }
  // A null name also ends here, since utf8() turns it into an empty key that matches no entry, and
  // the answer is null.
  out = const_cast<ZString*>(name);
}

// Ignores the scale; an implementation that keeps images per resolution has to override it.
void HVPlatformHelper::setImageScale(int32_t) {
  ZAssertMainThread();
}

// The base knows no windows and answers null until overridden.
void HVPlatformHelper::keyWindowViewer(ZSmartPtr<ZObject>& out) {
  ZAssertMainThread();
  out = nullptr;
}
