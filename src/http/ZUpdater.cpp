/*
 * Finds, downloads, verifies and hands over application updates on the main thread, guided by one
 * m_state that the steps test before going on. A check passes from kIdle through kFetchingAppcast,
 * kOffered, kDownloading and kReadyToApply; errors, cancelling and applying lead back to kIdle.
 * Downloads go through m_queue, whose callbacks tell the appcast, release notes and archive apart
 * by pointer. Before fetching, a helper thread finds out whether the system's package manager owns
 * the installation, in which case nothing is fetched. Archive and signature lie in a private
 * temporary folder until dropPaths removes them.
 */
#include "http/ZUpdater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/ZThread.h"
#include "foundation/ZThreadPosix.h"
#include "foundation/ZTimer.h"
#include "foundation/ZURL.h"
#include "foundation/services/ZDeviceInfo.h"
#include "http/ZCSVerifier.h"
#include "http/ZHTTPText.h"
#include "http/ZUpdateInstaller.h"
#include "http/ZUpdaterUIController.h"

Z_CLASS_NAME_DEF(ZUpdater);

static const ZClassRegistration gRegistration(ZUpdater::kClassName, &ZUpdater::createInstance);

namespace {

const char kTag[] = "Updater";
const char kArchiveName[] = "update";
const char kSignatureName[] = "update.sig";

// The attribute has the compiler check the arguments against the text, as it does for printf.
ZSmartPtr<ZString> format(const char* text, ...) __attribute__((format(printf, 1, 2)));
ZSmartPtr<ZString> format(const char* text, ...) {
  va_list args;
  va_start(args, text);
  ZSmartPtr<ZString> out;
  ZString::stringWithCFormatV(out, text, args);
  va_end(args);
  return out;
}

// "version (build)", as versions are shown.
ZSmartPtr<ZString> versionText(const ZString* version, int32_t build) {
  return format("%s (%d)", zhttp::utf8(version).c_str(), build);
}

double monotonicSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

// Writes the bytes to a new file beneath the folder's descriptor; never
// through a link, never over something that exists.
bool writeNewFile(int folder, const char* name, const void* bytes, size_t length) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  bool ok = true;
  // Interrupted writes are repeated and short ones continued. With a length of 0 the loop is
  // skipped, and the empty file counts as written.
  while (ok && length > 0) {
    const ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      length -= static_cast<size_t>(n);
    }
  }
  // close stands first so that the descriptor is released after a failed write too. An error that
  // shows only on closing also makes the result false.
  return close(fd) == 0 && ok;
}

// Each question gets an installer of its own, so the call shares no object and can run on the
// lookup's thread as well as on the main thread.
bool isManagedByPackageManager(const std::string& folder, const std::string& database) {
  ZSmartPtr<ZUpdateInstaller> installer =
      new ZUpdateInstaller(zhttp::string(folder), database.c_str());
  return installer->isManagedByPackageManager();
}

void removePath(const ZString* path) {
  ZSmartPtr<ZFileManager> manager;
  ZFileManager::defaultManager(manager);
  if (manager && path)
    ignoreResult(manager->removeItemAtPath(path),
                 "the new file replaced it; a leftover old one is harmless");
}

}  // namespace

// Asks on a thread of its own whether the package manager installed a
// folder, and hands the answer to the updater on the main thread. It holds
// no count on the updater, which detaches it when it goes or when it no
// longer wants the answer.
class ZUpdater::PackageLookup : public ZObject {
 public:
  // Folder and database are taken by value: the thread works on its own strings and does not read
  // the updater's members.
  PackageLookup(ZUpdater* updater, std::string folder, std::string database)
      : m_updater(updater), m_folder(std::move(folder)), m_database(std::move(database)) {}

  // False when no thread could be started (nothing will be answered).
  bool start() {
    ZSmartPtr<ZSelector> body;
    bindSelector(body, this, &PackageLookup::run);
    ZSmartPtr<ZThread> thread;
    ZThread::threadWithSelector(thread, body, "UpdaterPackageLookup", true);
    if (!thread) return false;
    thread->start();
    auto* posix = zCast<ZThreadPosix>(static_cast<ZObject*>(thread.get()));
    // A thread that is not a ZThreadPosix cannot be asked whether it runs, and counts as started.
    return !posix || posix->isStarted();
  }
  void detach() { m_updater = nullptr; }

 private:
  // Runs on the helper thread and must leave m_updater alone, since the main thread may clear it
  // at any moment through detach.
  void run() {
    // Written before the post, read after it runs.
    m_managed = isManagedByPackageManager(m_folder, m_database);
    ZSmartPtr<ZSelector> deliver;
    bindSelector(deliver, this, &PackageLookup::deliver);
    performOnMainThread(deliver, false);
  }
  void deliver() {
    // Null after detach, and then the answer is dropped.
    if (m_updater) m_updater->packageManagerAnswered(this, m_managed);
  }

  ZUpdater* m_updater;  // main thread only
  const std::string m_folder;
  const std::string m_database;
  bool m_managed = false;
};

ZObject* ZUpdater::createInstance() { return new ZUpdater; }

void ZUpdater::shared(ZSmartPtr<ZUpdater>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}

ZUpdater::ZUpdater() : m_packageDatabase(ZUpdateInstaller::kDpkgDatabase) {
  ZAssertMainThread();
  m_queue = new ZDownloadQueue;
  ZString::stringWithLiteral(m_currentVersion, "1.0.0");
  ZMutableDictionary::dictionary(m_queryParameters);
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> controller;
  if (registry)
    registry->singleton(controller, ZClassFactory::kCompareAddress,
                        ZUpdaterUIController::kClassName);
  // This may stay null, so the methods below test m_ui before using it. Without a controller
  // errors are only logged, and a verified update is applied at once.
  m_ui = controller.cast<ZUpdaterUIController>();
}

ZUpdater::~ZUpdater() {
  ZAssertMainThread();
  invalidateTimer();
  m_queue->cancelAll();
  // The lookup's thread may still be reading lists and outlive the updater; once detached, its
  // answer reaches nobody.
  if (m_packageLookup) m_packageLookup->detach();
  // Nobody can apply what is left once the updater is gone.
  dropPaths();
}

// Configuration.

void ZUpdater::setCheckInterval(double seconds) {
  ZAssertMainThread();
  // A timer already running keeps its old interval; the new one counts from the next
  // scheduleNextCheck.
  m_checkInterval = seconds < kMinimumCheckInterval ? kMinimumCheckInterval : seconds;
}

void ZUpdater::setAppcastURL(const ZString* url) {
  ZAssertMainThread();
  // Setting the same URL again leaves a running check alone. A different one cancels everything,
  // because what is under way belongs to the old feed, and starts the automatic checks over with
  // the first delay.
  if (m_appcastURL && url && m_appcastURL->isEqual(url)) return;
  zLog(kTag, this, 3, "changing appcast URL to [%s].", zhttp::loggableURL(url).c_str());
  m_appcastURL = const_cast<ZString*>(url);
  cancelAllOperations();
  if (m_ui) m_ui->appcastURLChanged();
  if (m_autoCheck) scheduleFirstCheck();
}

void ZUpdater::setManualUpdateURLs(const ZString* url, const ZString* alternateURL) {
  ZAssertMainThread();
  m_manualUpdateURL = const_cast<ZString*>(url);
  m_alternateManualUpdateURL = const_cast<ZString*>(alternateURL);
}

void ZUpdater::setApplicationInfo(const ZString* bundleIdentifier, const ZString* version,
                                  int32_t build) {
  ZAssertMainThread();
  m_currentBuild = build;
  m_currentVersion = const_cast<ZString*>(version);
  // The value joins the three with colons, for example "org.example.app:1.2.0:41". Of these, only
  // the build number later decides whether an update is newer.
  m_queryParameters->setObjectForKey(
      format("%s:%s:%d", zhttp::utf8(bundleIdentifier).c_str(), zhttp::utf8(version).c_str(),
             build),
      zhttp::string("a"));
}

void ZUpdater::setApplicationBundleName(const ZString* name) {
  ZAssertMainThread();
  m_bundleName = const_cast<ZString*>(name);
}

void ZUpdater::setSystemInfo(const ZString* info) {
  ZAssertMainThread();
  m_queryParameters->setValueForKey(const_cast<ZString*>(info), zhttp::string("si"));
}

void ZUpdater::setDarkAppearance(bool dark) {
  ZAssertMainThread();
  // A light appearance is expressed by the absence of the key, so switching back has to remove it.
  if (dark)
    m_queryParameters->setObjectForKey(zhttp::string("dark"), zhttp::string("f"));
  else
    m_queryParameters->removeObjectForKey(zhttp::string("f"));
}

void ZUpdater::setUserID(const ZString* userID) {
  ZAssertMainThread();
  m_userID = const_cast<ZString*>(userID);
}

void ZUpdater::addQueryParameters(const ZDictionary* parameters) {
  ZAssertMainThread();
  if (parameters) m_queryParameters->addEntriesFromDictionary(parameters);
}

void ZUpdater::setUIFlag(bool flag) {
  ZAssertMainThread();
  m_uiFlag = flag;
  if (m_ui) m_ui->setUIFlag(flag);
}

void ZUpdater::setAutoCheck(bool on) {
  ZAssertMainThread();
  if (on == m_autoCheck) return;
  zLog(kTag, this, 3, "setting autoCheck to %d.", on ? 1 : 0);
  m_autoCheck = on;
  if (on) {
    scheduleFirstCheck();
    return;
  }
  // This also ends a check or download that was not started by the timer; cancelAllOperations
  // makes no difference between them.
  cancelAllOperations();
  if (m_checkTimer) {
    zLog(kTag, this, 3, "stopping check timer.");
    invalidateTimer();
  }
}

void ZUpdater::setDelayUpdates(bool on) {
  ZAssertMainThread();
  // Delaying has a meaning only together with automatic downloads; without them the call changes
  // nothing.
  if (!m_automaticDownload || on == m_delayUpdates) return;
  zLog(kTag, this, 3, "delaying updates [%d].", on ? 1 : 0);
  m_delayUpdates = on;
  // An update that was downloaded during the delay is applied as soon as the delay ends.
  if (!on && m_downloadPath) applyUpdate();
}

void ZUpdater::setInstallFolder(const ZString* folder) {
  ZAssertMainThread();
  m_installFolder = const_cast<ZString*>(folder);
  packageRuleChanged();
}

void ZUpdater::setPackageDatabase(const std::string& folder) {
  ZAssertMainThread();
  m_packageDatabase = folder;
  packageRuleChanged();
}

void ZUpdater::packageRuleChanged() {
  // An answer holds for one folder and one database, so a change of either makes it unknown again:
  // -1 is unknown, 0 is no, 1 is yes.
  m_packageManaged = -1;
  if (!m_packageLookup) return;
  // The answer on its way is about the other folder.
  m_packageLookup->detach();
  m_packageLookup = nullptr;
  // A waiting check asks again about the new folder. When askPackageManager returns false no
  // callback will follow, so the check must be continued here or it would wait forever.
  if (m_awaitingPackageAnswer && !askPackageManager()) {
    m_awaitingPackageAnswer = false;
    fetchAppcast();
  }
}

void ZUpdater::setUIController(ZUpdaterUIController* controller) {
  ZAssertMainThread();
  m_ui = controller;
}

// Automatic checks.

void ZUpdater::invalidateTimer() {
  if (m_checkTimer) m_checkTimer->invalidate();
  m_checkTimer = nullptr;
}

void ZUpdater::scheduleFirstCheck() {
  zLog(kTag, this, 3, "scheduling first check in %d seconds.",
       static_cast<int>(m_firstCheckDelay));
  invalidateTimer();
  // Lets firstCheckFired see whether some other call began a check during the delay. If so, the
  // first automatic check is left out, but the regular timer still starts.
  m_checkStarted = false;
  ZTimer::scheduledTimer(m_checkTimer, newSelector(this, &ZUpdater::firstCheckFired), false,
                         nullptr, m_firstCheckDelay);
}

void ZUpdater::scheduleNextCheck() {
  zLog(kTag, this, 3, "scheduling next check in %d seconds.", static_cast<int>(m_checkInterval));
  invalidateTimer();
  ZTimer::scheduledTimer(m_checkTimer, newSelector(this, &ZUpdater::checkTimerFired), false,
                         nullptr, m_checkInterval);
}

void ZUpdater::firstCheckFired(ZTimer* timer) {
  // Ignores a late call from a timer that has since been replaced or invalidated.
  if (timer != m_checkTimer.get()) return;
  zLog(kTag, this, 3, "first check timer fired.");
  scheduleNextCheck();
  if (!m_checkStarted) checkForUpdates(true);
}

void ZUpdater::checkTimerFired(ZTimer* timer) {
  if (timer != m_checkTimer.get()) return;
  zLog(kTag, this, 3, "check timer fired.");
  // The next timer is set at each firing, with the interval valid at that moment.
  scheduleNextCheck();
  checkForUpdates(true);
}

// Checking.

void ZUpdater::installFolder(ZSmartPtr<ZString>& out) {
  // Without a folder set by the application, the one holding the executable is used:
  // "/opt/app/client" gives "/opt/app", and "/client" gives "/". If the executable's path is
  // unknown, out stays null.
  out = m_installFolder;
  if (out) return;
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> executable;
  if (directories) directories->executablePath(executable);
  const std::string path = zhttp::utf8(executable);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) out = zhttp::string(slash == 0 ? "/" : path.substr(0, slash));
}

// True means that packageManagerAnswered will be called later; false means that m_packageManaged
// already holds the result. Callers wait in the first case and go on at once in the second.
bool ZUpdater::askPackageManager() {
  // A lookup can still be running from a check that was cancelled; its answer serves the new check
  // as well.
  if (m_packageLookup) return true;
  ZSmartPtr<ZString> folder;
  installFolder(folder);
  if (!folder) {
    // With no folder to ask about, the installation counts as not managed.
    m_packageManaged = 0;
    return false;
  }
  ZSmartPtr<PackageLookup> lookup =
      new PackageLookup(this, zhttp::utf8(folder), m_packageDatabase);
  if (!lookup->start()) {
    zLog(kTag, this, 1, "cannot ask the package manager on a thread of its own; asking here.");
    m_packageManaged = isManagedByPackageManager(zhttp::utf8(folder), m_packageDatabase) ? 1 : 0;
    return false;
  }
  // Storing the lookup after its start is early enough: the answer is delivered on this same
  // thread, so it cannot come in before this method returns.
  m_packageLookup = lookup;
  return true;
}

void ZUpdater::packageManagerAnswered(PackageLookup* lookup, bool managed) {
  ZAssertMainThread();
  // An answer from a lookup that has been replaced must not be stored for the new folder.
  if (lookup != m_packageLookup.get()) return;
  m_packageLookup = nullptr;
  m_packageManaged = managed ? 1 : 0;
  // The answer is kept even if no check waits for it, so the next check need not ask.
  if (!m_awaitingPackageAnswer) return;
  m_awaitingPackageAnswer = false;
  if (m_state == kFetchingAppcast) fetchAppcast();
}

void ZUpdater::checkForUpdates(bool silent) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "checking for updates, silent: %d.", silent ? 1 : 0);
  m_checkStarted = true;
  if (!m_appcastURL || m_appcastURL->length() == 0) {
    zLog(kTag, this, 3, "empty appcast url, skip checking.");
    return;
  }
  // Only one check runs at a time. While the package manager's answer is awaited, a silent check
  // becomes visible if a visible one is requested: true && false gives false. A visible check
  // stays visible when the timer asks for a silent one.
  if (m_state != kIdle) {
    zLog(kTag, this, 3, "already checking, state %d, silent %d.", m_state, m_silent ? 1 : 0);
    // Nothing is shown before the package manager's answer: the check
    // shows itself then.
    if (m_awaitingPackageAnswer)
      m_silent = m_silent && silent;
    else if (!m_silent && m_ui)
      m_ui->bringToFront();
    return;
  }
  m_silent = silent;
  m_state = kFetchingAppcast;
  // The question is asked once and its answer reused until packageRuleChanged resets it.
  if (m_packageManaged < 0 && askPackageManager()) {
    m_awaitingPackageAnswer = true;
    return;
  }
  fetchAppcast();
}

void ZUpdater::fetchAppcast() {
  // Comes before showChecking, so a managed installation never shows a check window, not even for
  // a check that is not silent.
  if (m_packageManaged == 1) {
    zLog(kTag, this, 2, "installed by the system's package manager, which brings its updates: "
                        "nothing to check.");
    m_state = kIdle;
    return;
  }
  if (!m_silent && m_ui) m_ui->showChecking();
  if (!zappcast::isHTTPSURL(m_appcastURL)) {
    zLog(kTag, this, 1, "appcast url [%s] is not HTTPS, not fetched.",
         zhttp::loggableURL(m_appcastURL).c_str());
    appcastFetchFailed(kZUpdaterErrorAppcastDownload);
    return;
  }

  // The dictionary lives on between checks: values from the setters stay, while "uid" and "ts" are
  // written anew for each fetch. A user ID that was set takes precedence over the device's, and
  // "unknown" is the last resort.
  ZSmartPtr<ZString> uid = m_userID;
  ZSmartPtr<ZDeviceInfo> device;
  ZDeviceInfo::shared(device);
  if (!uid && device) device->deviceUID(uid);
  m_queryParameters->setObjectForKey(uid ? uid : zhttp::string("unknown"), zhttp::string("uid"));
  m_queryParameters->setObjectForKey(
      format("%u", static_cast<unsigned>(currentTimeSince2001())), zhttp::string("ts"));
  if (device) {
    ZSmartPtr<ZString> architecture;
    device->cpuArchitectureName(architecture);
    if (architecture) m_queryParameters->setObjectForKey(architecture, zhttp::string("ca"));
  }
  m_queryParameters->setObjectForKey(format("%u", 64u), zhttp::string("bt"));
  ZSmartPtr<ZString> query;
  ZURL::queryStringFromDictionary(query, m_queryParameters);
  // The query is joined with a "?", so the appcast URL is expected to come without a query of its
  // own.
  ZSmartPtr<ZString> url =
      zhttp::string(zhttp::utf8(m_appcastURL) + "?" + zhttp::utf8(query));

  zLog(kTag, this, 3, "queueing for download: %s.", zhttp::loggableURL(url).c_str());
  queueItem(m_appcastItem, url, kMaxAppcastLength);
}

void ZUpdater::queueItem(ZSmartPtr<ZDownloadQueueItem>& out, const ZString* url,
                         uint64_t maxLength) {
  ZSmartPtr<ZDownloadQueueItem> item = new ZDownloadQueueItem(url, nullptr);
  item->setMaxLength(maxLength);
  // didFail recognises an item by comparing it with the member that out refers to. If out were set
  // after addItem, an immediate failure would match nothing and the state would stay busy.
  out = item;
  // An item that cannot start fails within addItem and clears out.
  m_queue->addItem(item, this);
}

void ZUpdater::processAppcast(ZDownloadQueueItem* item) {
  ZSmartPtr<ZDictionary> values;
  const int32_t result = zappcast::readItem(values, item->data());
  if (result != 0) {
    appcastFetchFailed(result);
    return;
  }
  processAppcastItem(values);
}

void ZUpdater::processAppcastItem(const ZDictionary* item) {
  zLog(kTag, this, 3, "appcast fetched.");
  if (m_state != kFetchingAppcast) {
    stateMismatch();
    return;
  }
  ZUpdaterEnclosure enclosure;
  // The version is read first and the download details only for a newer build, so an up-to-date
  // application raises no error over an incomplete enclosure.
  if (zappcast::readVersion(enclosure, item) != 0) {
    reportError(kZUpdaterErrorItemIncomplete);
    return;
  }
  ZSmartPtr<ZString> newVersion = versionText(enclosure.shortVersion, enclosure.build);
  zLog(kTag, this, 3, "update build number: %d.", enclosure.build);
  // With a current build of 41, a feed offering 41 or 40 ends here and 42 goes on. The version
  // text is only shown, not compared.
  if (enclosure.build <= m_currentBuild) {
    if (!m_silent && m_ui) m_ui->showUpToDate(newVersion);
    m_state = kIdle;
    return;
  }
  // A delayed update waits in the temporary folder, so the same build need not be fetched twice.
  // The file is looked up because others may clear that folder; if it is gone, the download is
  // made again.
  if (m_delayUpdates && m_downloadPath && enclosure.build == m_fetchedBuild) {
    struct stat info;
    if (lstat(zhttp::utf8(m_downloadPath).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      zLog(kTag, this, 3, "update is already downloaded to [%s].",
           zhttp::utf8(m_downloadPath).c_str());
      m_state = kIdle;
      return;
    }
  }
  m_fetchedBuild = enclosure.build;
  if (zappcast::readDownload(enclosure, item) != 0) {
    reportError(kZUpdaterErrorItemIncomplete);
    return;
  }
  m_updateURL = enclosure.url;
  m_updateLength = enclosure.length;
  m_updateSignature = enclosure.signature;
  zLog(kTag, this, 3, "update url: %s.", zhttp::loggableURL(m_updateURL).c_str());
  zLog(kTag, this, 3, "update length: %d.", m_updateLength);
  // A skipped build is passed over only in silent checks; a visible check offers it again.
  if (m_silent && m_ui && m_ui->skippedVersion() == m_fetchedBuild) {
    zLog(kTag, this, 3, "skipped version.");
    m_state = kIdle;
    return;
  }
  zLog(kTag, this, 3, "new update available!");
  ZSmartPtr<ZString> currentVersion = versionText(m_currentVersion, m_currentBuild);
  // The short notice ends the check at once, with nothing left to download, which is why
  // skipVersion accepts any state in this mode.
  if (m_shortNotice) {
    m_state = kIdle;
    if (m_ui) {
      m_ui->showNewUpdateShort(newVersion, currentVersion);
      m_ui->bringToFront();
    }
    return;
  }
  // Must be set before downloadUpdate, which refuses to run from states other than
  // kFetchingAppcast and kOffered.
  m_state = kOffered;
  if (m_automaticDownload) {
    downloadUpdate();
    return;
  }
  if (m_ui) {
    m_ui->showNewUpdate(newVersion, currentVersion, m_updateURL->length() > 0);
    m_ui->bringToFront();
  }
  // The notes are fetched while the offer is already on show. If they fail, only the changelog
  // text changes; m_state and the offer stay as they are.
  ZSmartPtr<ZString> notes;
  item->objectForKeyAs(notes, zhttp::string("sparkle:releaseNotesLink"));
  m_releaseNotesURL = notes;
  if (!notes) {
    if (m_ui) m_ui->setChangelog(zhttp::string("No release notes available."));
    return;
  }
  zLog(kTag, this, 3, "update changelog: %s.", zhttp::loggableURL(notes).c_str());
  if (!zappcast::isHTTPSURL(notes)) {
    zLog(kTag, this, 1, "release notes link is not HTTPS, not fetched.");
    m_releaseNotes = zhttp::string("Release notes download failed.");
    if (m_ui) m_ui->setChangelog(m_releaseNotes);
    return;
  }
  queueItem(m_releaseNotesItem, notes, kMaxReleaseNotesLength);
}

// Downloading.

void ZUpdater::downloadUpdate() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "proceeding with update download.");
  if (m_state != kFetchingAppcast && m_state != kOffered) {
    stateMismatch();
    return;
  }
  zLog(kTag, this, 3, "update enclosure retrieved, downloading update: %s.",
       zhttp::loggableURL(m_updateURL).c_str());
  // Set before the item is queued, since an item that fails at once calls didFail, which reports
  // the error only in kDownloading.
  m_state = kDownloading;
  if (m_ui) m_ui->showDownloading();
  m_lastProgressTime = 0;
  // A body longer than the feed said fails the item at once.
  queueItem(m_archiveItem, m_updateURL, static_cast<uint64_t>(m_updateLength));
}

void ZUpdater::didReceiveData(ZDownloadQueue*, ZDownloadQueueItem* item) {
  ZAssertMainThread();
  if (!item || item != m_archiveItem.get()) return;
  if (m_state != kDownloading) {
    stateMismatch();
    dropPaths();
    return;
  }
  const double now = monotonicSeconds();
  // Limits progress reports to one in half a second, however small the blocks arrive.
  // updateDownloaded reports the full size at the end.
  if (now - m_lastProgressTime > 0.5) {
    m_lastProgressTime = now;
    if (m_ui) m_ui->showProgress(item->received(), item->expectedLength());
  }
}

void ZUpdater::didFinish(ZDownloadQueue*, ZDownloadQueueItem* item) {
  ZAssertMainThread();
  if (!item) return;
  // Clearing the member below may release the last other reference, so this one keeps the item
  // alive until the method returns. An item matching none of the three members, such as one from a
  // cancelled check, is ignored.
  ZSmartPtr<ZDownloadQueueItem> held = item;
  if (item == m_appcastItem.get()) {
    // Cleared before processing, so that a step which queues or cancels items does not find the
    // finished one still in place.
    m_appcastItem = nullptr;
    processAppcast(item);
  } else if (item == m_releaseNotesItem.get()) {
    m_releaseNotesItem = nullptr;
    ZSmartPtr<ZString> notes;
    ZString::stringWithData(notes, item->data(), kZStringEncodingUTF8);
    m_releaseNotes = notes ? notes : zhttp::string("Release notes download failed.");
    if (m_ui) m_ui->setChangelog(m_releaseNotes);
  } else if (item == m_archiveItem.get()) {
    m_archiveItem = nullptr;
    updateDownloaded(item);
  }
}

void ZUpdater::didFail(ZDownloadQueue*, ZDownloadQueueItem* item, ZResult code) {
  ZAssertMainThread();
  if (!item) return;
  ZSmartPtr<ZDownloadQueueItem> held = item;
  if (item == m_appcastItem.get()) {
    m_appcastItem = nullptr;
    appcastFetchFailed(kZUpdaterErrorAppcastDownload);
  } else if (item == m_releaseNotesItem.get()) {
    m_releaseNotesItem = nullptr;
    m_releaseNotes = zhttp::string("Release notes download failed.");
    if (m_ui) m_ui->setChangelog(m_releaseNotes);
  } else if (item == m_archiveItem.get()) {
    m_archiveItem = nullptr;
    zLog(kTag, this, 1, "archive download failed: %d.", static_cast<int>(code));
    // Outside kDownloading the failure concerns no current download, so it resets the state
    // without an error message.
    if (m_state != kDownloading) {
      stateMismatch();
      return;
    }
    dropPaths();
    reportError(kZUpdaterErrorArchiveDownload);
  }
}

void ZUpdater::updateDownloaded(ZDownloadQueueItem* item) {
  if (m_state != kDownloading) {
    stateMismatch();
    dropPaths();
    return;
  }
  const ZData* archive = item->data();
  const uint64_t size = archive ? archive->length() : 0;
  zLog(kTag, this, 3, "downloaded %u bytes.", static_cast<unsigned>(size));
  // The length must match exactly. Too long a body is already stopped by the item's maximum; this
  // catches a short one, say 900 bytes where the appcast said 1000.
  if (size != static_cast<uint64_t>(m_updateLength)) {
    zLog(kTag, this, 1, "archive has %llu bytes, the appcast said %d.",
         static_cast<unsigned long long>(size), m_updateLength);
    dropPaths();
    reportError(kZUpdaterErrorArchiveDownload);
    return;
  }
  if (m_ui) {
    m_ui->showProgress(size, static_cast<int64_t>(size));
    m_ui->bringToFront();
  }
  if (writeArchive(archive) != 0) {
    reportError(kZUpdaterErrorArchiveNotWritten);
    return;
  }
  verifyArchive();
}

int32_t ZUpdater::writeArchive(const ZData* archive) {
  // Removes what is left of an earlier update, for example one that was delayed and is now
  // superseded by a newer build.
  dropPaths();
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> temporary;
  if (directories) directories->temporaryFolder(temporary);
  std::string folder = (temporary ? zhttp::utf8(temporary) : std::string("/tmp")) +
                       "/download-XXXXXX";
  // mkdtemp fills in the X's and makes a new folder that only this user can enter.
  if (!mkdtemp(folder.data())) {
    zLog(kTag, this, 1, "no private folder for the update: errno %d.", errno);
    return kZUpdaterErrorArchiveNotWritten;
  }
  // Recorded before anything is written, so that dropPaths can remove the folder if a write fails.
  m_downloadFolder = zhttp::string(folder);
  const std::string path = folder + "/" + kArchiveName;
  zLog(kTag, this, 3, "writing to [%s].", path.c_str());
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::string signature = zhttp::utf8(m_updateSignature);
  // The signature is stored next to the archive under a fixed name. The chain stops at the first
  // failure, and a half-written pair is then removed with its folder.
  const bool ok = fd >= 0 &&
                  writeNewFile(fd, kArchiveName, archive->bytes(),
                               static_cast<size_t>(archive->length())) &&
                  writeNewFile(fd, kSignatureName, signature.data(), signature.size());
  if (fd >= 0) close(fd);
  if (!ok) {
    zLog(kTag, this, 1, "cannot write [%s]: errno %d.", path.c_str(), errno);
    dropPaths();
    return kZUpdaterErrorArchiveNotWritten;
  }
  // Set only once both files are complete; setDelayUpdates and processAppcastItem take a non-null
  // path to mean a finished download.
  m_downloadPath = zhttp::string(path);
  zLog(kTag, this, 3, "written successfully.");
  return 0;
}

void ZUpdater::verifyArchive() {
  ZSmartPtr<ZString> verified;
  // The signers are tried in turn, and the first for which the verifier yields a path is enough.
  // Only when none does is the download removed and the error reported.
  for (const char* signer : {"Tessory", "Pellum"}) {
    ZSmartPtr<ZCSVerifier> verifier;
    ZCSVerifier::create(verifier);
    if (!verifier) break;
    verifier->verify(verified, m_downloadPath, m_bundleName, zhttp::string(signer));
    if (verified) break;
  }
  m_verifiedPath = verified;
  zLog(kTag, this, 3, "verification result: %d.", verified ? 1 : 0);
  if (!verified) {
    dropPaths();
    reportError(kZUpdaterErrorNotVerified);
    return;
  }
  m_state = kReadyToApply;
  // With a controller the update waits in kReadyToApply until applyUpdate is called.
  if (m_ui)
    m_ui->showReadyToUpdate(m_automaticDownload);
  else
    applyUpdate();
}

// Applying and the other actions.

void ZUpdater::applyUpdate() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "proceeding with update apply.");
  cancelAllOperations();
  // The paths are kept here and the state is already idle, so checks can go on until
  // setDelayUpdates(false) calls this method again.
  if (m_delayUpdates) {
    zLog(kTag, this, 3, "updates are delayed, fetched build number [%d].", m_fetchedBuild);
    return;
  }
  // A callback may start a check or drop the updater's paths: it gets its
  // own reference.
  ZSmartPtr<ZString> verified = m_verifiedPath;
  // The files are removed right after this call, so the receiver has to finish with the bundle, or
  // copy it, before returning.
  if (verified) onApplyUpdate.invoke(verified);
  dropPaths();
}

void ZUpdater::skipVersion() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "skipping new version: %d.", m_fetchedBuild);
  // Normally an offer must be open. After a short notice the state is already idle, so there it is
  // not tested.
  if (!m_shortNotice && m_state != kOffered) {
    stateMismatch();
    return;
  }
  if (m_ui) m_ui->setSkippedVersion(m_fetchedBuild);
  m_state = kIdle;
}

void ZUpdater::updateManually(bool useAlternate) {
  ZAssertMainThread();
  // The main URL decides whether a page is opened at all, even if the alternate one is asked for.
  if (m_manualUpdateURL && m_ui)
    m_ui->openManualUpdatePage(useAlternate ? m_alternateManualUpdateURL : m_manualUpdateURL);
  zLog(kTag, this, 3, "updating manually, can update manually %d.", m_manualUpdateURL ? 1 : 0);
}

void ZUpdater::cancelAllOperations() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "canceling all operations.");
  m_queue->cancelAll();
  m_appcastItem = nullptr;
  m_releaseNotesItem = nullptr;
  m_archiveItem = nullptr;
  // A running lookup is not stopped: its answer is still stored, but no longer starts a fetch.
  m_awaitingPackageAnswer = false;
  m_state = kIdle;
}

void ZUpdater::fail(int32_t code) {
  ZAssertMainThread();
  reportError(code);
}

// Failures.

void ZUpdater::stateMismatch() {
  // Gives up the current step without telling the user, and leaves the updater ready for a new
  // check.
  zLog(kTag, this, 3, "state mismatch (%d).", m_state);
  m_state = kIdle;
}

void ZUpdater::appcastFetchFailed(int32_t code) {
  zLog(kTag, this, 3, "appcast fetch failed.");
  if (m_state != kFetchingAppcast) {
    stateMismatch();
    return;
  }
  // A silent check fails without a message and without dropPaths, so a delayed update survives,
  // for instance, a lost connection.
  if (m_silent)
    m_state = kIdle;
  else
    reportError(code);
}

void ZUpdater::reportError(int32_t code) {
  zLog(kTag, this, 1, "updater error: %d.", code);
  // Idle before the controller is told, so a check begun from within showError is not turned away
  // as already running.
  m_state = kIdle;
  dropPaths();
  if (m_ui) {
    m_ui->showError(code, m_manualUpdateURL != nullptr);
    m_ui->bringToFront();
  }
}

void ZUpdater::dropPaths() {
  // The verifier extracts into a private folder of its own ("update-…")
  // beside ours; nothing else is removed.
  if (m_verifiedPath && m_downloadFolder) {
    const std::string verified = zhttp::utf8(m_verifiedPath);
    const std::string download = zhttp::utf8(m_downloadFolder);
    // For "/tmp/download-abc" this is "/tmp/". A verified path "/tmp/update-x/app" starts with
    // "/tmp/update-", and its first slash after "/tmp/" is also its last, so "/tmp/update-x" is
    // removed. "/tmp/update-x/a/b" lies one level deeper and is left alone.
    const std::string temporary = download.substr(0, download.rfind('/') + 1);
    const size_t slash = verified.rfind('/');
    if (slash != std::string::npos && verified.rfind(temporary + "update-", 0) == 0 &&
        verified.find('/', temporary.size()) == slash)
      removePath(zhttp::string(verified.substr(0, slash)));
  }
  removePath(m_downloadFolder);
  // With the members cleared a second call does nothing, which matters because reportError often
  // follows a dropPaths of its caller.
  m_downloadFolder = nullptr;
  m_downloadPath = nullptr;
  m_verifiedPath = nullptr;
}
