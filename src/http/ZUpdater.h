// Keeps the application up to date from the maker's appcast feed: checks
// on its own (first-check delay after automatic checks are switched on,
// then once per check interval) or when asked, compares the feed's build
// number with the running build, offers a newer build through its
// ZUpdaterUIController, downloads the archive through its own
// ZDownloadQueue, has it verified (ZCSVerifier) and hands the verified
// bundle to the onApplyUpdate callbacks (the application's, which puts it
// in place with ZUpdateInstaller).
//
// On Linux the feed and the archive are fetched over HTTPS only; the feed
// must give the archive's length and its detached signature
// ("sparkle:edSignature"), and an archive whose size differs from that
// length is refused. The archive and its signature are written as new
// files (O_EXCL | O_NOFOLLOW) into a fresh private folder (mkdtemp) and
// never under a name taken from the URL. A program that the system's
// package manager installed is never offered an update: the check stops
// with a log line. Whether it did is asked once per install folder, on a
// thread of its own (dpkg's lists are long to read); the first check waits
// for the answer in state kFetchingAppcast. Failures reach the user as the positive codes of
// ZUpdaterAppcast.h (kZUpdaterError...).
// Log lines use the tag "Updater".
//
// Owns its download queue, its check timer, and the private folders of
// the archive it fetched and of what passed verification; those go when
// the update is applied, fails, or the updater goes.
//
// Threading: no lock; every operation runs on the main thread, where the
// timers fire, the queue calls its delegate and the package manager's
// answer arrives. UI-controller calls and
// the onApplyUpdate callbacks run there too, with nothing held.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"
#include "http/ZDownloadQueue.h"
#include "http/ZUpdaterAppcast.h"

class ZDictionary;
class ZMutableDictionary;
class ZString;
class ZTimer;
class ZUpdaterUIController;

class ZUpdater : public ZObject, public MDownloadQueueDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZUpdater, ZObject, MDownloadQueueDelegate)

 public:
  enum State : int32_t {
    kIdle = 0,
    kFetchingAppcast = 1,
    kOffered = 2,        // an update is offered and waits for the user
    kDownloading = 3,
    kReadyToApply = 4,   // the archive is verified
  };
  static constexpr double kMinimumCheckInterval = 30;
  // The most bytes taken for the feed and for the release notes.
  static constexpr uint64_t kMaxAppcastLength = uint64_t{4} << 20;
  static constexpr uint64_t kMaxReleaseNotesLength = uint64_t{1} << 20;

  static ZObject* createInstance();
  // The registry's singleton, created on first use.
  static void shared(ZSmartPtr<ZUpdater>& out);

  // Takes the registry's ZUpdaterUIController singleton, if any.
  ZUpdater();
  ~ZUpdater() override;

  // Configuration.
  void setCheckInterval(double seconds);  // at least kMinimumCheckInterval
  void setAppcastURL(const ZString* url);
  void setManualUpdateURLs(const ZString* url, const ZString* alternateURL);
  void setApplicationInfo(const ZString* bundleIdentifier, const ZString* version, int32_t build);
  void setApplicationBundleName(const ZString* name);
  void setSystemInfo(const ZString* info);
  void setDarkAppearance(bool dark);
  void setUserID(const ZString* userID);
  void addQueryParameters(const ZDictionary* parameters);
  void setUIFlag(bool flag);
  void setAutoCheck(bool on);
  void setDelayUpdates(bool on);
  // The installed application bundle, looked at for the package-manager
  // rule; null: the folder of the running executable.
  void setInstallFolder(const ZString* folder);
  // dpkg's folder of "*.list" files (ZUpdateInstaller::kDpkgDatabase
  // unless set; tests use their own).
  void setPackageDatabase(const std::string& folder);
  // Replaces the registry's controller (null: no user interface).
  void setUIController(ZUpdaterUIController* controller);
  ZUpdaterUIController* uiController() const { return m_ui; }
  // The setters above under the names the application shell knows them by.
  void setApplicationIdentity(const ZString* bundleIdentifier, const ZString* version,
                              int32_t build) {
    setApplicationInfo(bundleIdentifier, version, build);
  }
  void setExpectedBundleName(const ZString* name) { setApplicationBundleName(name); }
  void setSystemString(const ZString* info) { setSystemInfo(info); }
  void setDarkTheme(bool dark) { setDarkAppearance(dark); }
  void setManualUpdatePages(const ZString* url, const ZString* alternateURL) {
    setManualUpdateURLs(url, alternateURL);
  }
  void setControllerFlag(bool flag) { setUIFlag(flag); }
  // Seconds from setAutoCheck(true) to the first automatic check.
  void setFirstCheckDelay(double seconds) { m_firstCheckDelay = seconds; }

  // Actions.
  void checkForUpdates(bool silent);
  void downloadUpdate();
  void applyUpdate();
  void skipVersion();
  void updateManually(bool useAlternate);
  void cancelAllOperations();
  // Reports an application's own failure (kZUpdaterErrorApplyFailed ...).
  void fail(int32_t code);

  State state() const { return m_state; }
  ZString* appcastURL() const { return m_appcastURL.get(); }
  double checkInterval() const { return m_checkInterval; }
  int32_t fetchedBuild() const { return m_fetchedBuild; }
  ZString* releaseNotes() const { return m_releaseNotes.get(); }
  // The archive written for verification, and what passed it; null when
  // none.
  ZString* downloadPath() const { return m_downloadPath.get(); }
  ZString* verifiedPath() const { return m_verifiedPath.get(); }

  // Each callback receives the verified path.
  ZSelectorList<ZString*> onApplyUpdate;
  // Adds one callback to onApplyUpdate, taking it over.
  void addInstallCallback(ZSelectorBase<ZString*>* callback) { onApplyUpdate.add(callback); }

  // MDownloadQueueDelegate.
  void didReceiveData(ZDownloadQueue* queue, ZDownloadQueueItem* item) override;
  void didFinish(ZDownloadQueue* queue, ZDownloadQueueItem* item) override;
  void didFail(ZDownloadQueue* queue, ZDownloadQueueItem* item, ZResult code) override;

 private:
  void scheduleFirstCheck();
  void scheduleNextCheck();
  void firstCheckFired(ZTimer* timer);
  void checkTimerFired(ZTimer* timer);
  void invalidateTimer();
  class PackageLookup;

  // The install folder the package-manager rule looks at, or null when
  // there is none.
  void installFolder(ZSmartPtr<ZString>& out);
  // Starts asking whether the system's package manager installed this
  // program, unless a lookup is on its way; false when the answer is known
  // at once.
  bool askPackageManager();
  void packageManagerAnswered(PackageLookup* lookup, bool managed);
  // Forgets the answer (and any on its way) after the folder or the
  // database changed; a check waiting for it asks again.
  void packageRuleChanged();
  // The check once the package manager's answer is in.
  void fetchAppcast();
  void processAppcast(ZDownloadQueueItem* item);
  void processAppcastItem(const ZDictionary* item);
  void updateDownloaded(ZDownloadQueueItem* item);
  // Writes the archive and its signature into a new private folder; 0 or
  // kZUpdaterErrorArchiveNotWritten.
  int32_t writeArchive(const ZData* archive);
  void verifyArchive();
  void appcastFetchFailed(int32_t code);
  void reportError(int32_t code);
  void stateMismatch();
  // Forgets the download and verified paths and removes their private
  // folders.
  void dropPaths();
  void queueItem(ZSmartPtr<ZDownloadQueueItem>& out, const ZString* url, uint64_t maxLength);

  double m_firstCheckDelay = 5;
  double m_checkInterval = 86400;
  ZSmartPtr<ZTimer> m_checkTimer;
  bool m_autoCheck = false;
  bool m_silent = false;
  bool m_checkStarted = false;
  State m_state = kIdle;
  ZSmartPtr<ZDownloadQueue> m_queue;
  ZSmartPtr<ZDownloadQueueItem> m_appcastItem;
  int32_t m_fetchedBuild = 0;
  ZSmartPtr<ZDownloadQueueItem> m_releaseNotesItem;
  ZSmartPtr<ZString> m_releaseNotesURL;
  ZSmartPtr<ZString> m_releaseNotes;
  ZSmartPtr<ZDownloadQueueItem> m_archiveItem;
  ZSmartPtr<ZString> m_updateURL;
  int32_t m_updateLength = 0;
  ZSmartPtr<ZString> m_updateSignature;
  ZSmartPtr<ZString> m_downloadPath;
  ZSmartPtr<ZString> m_downloadFolder;
  ZSmartPtr<ZString> m_verifiedPath;
  bool m_uiFlag = true;
  bool m_automaticDownload = false;
  bool m_shortNotice = false;
  bool m_delayUpdates = false;
  double m_lastProgressTime = 0;  // monotonic seconds
  ZSmartPtr<ZUpdaterUIController> m_ui;
  ZSmartPtr<ZString> m_appcastURL;
  ZSmartPtr<ZString> m_manualUpdateURL;
  ZSmartPtr<ZString> m_alternateManualUpdateURL;
  int32_t m_currentBuild = 1;
  ZSmartPtr<ZString> m_currentVersion;
  ZSmartPtr<ZString> m_userID;
  ZSmartPtr<ZMutableDictionary> m_queryParameters;
  ZSmartPtr<ZString> m_bundleName;
  ZSmartPtr<ZString> m_installFolder;
  std::string m_packageDatabase;
  int m_packageManaged = -1;  // -1 not known yet
  ZSmartPtr<PackageLookup> m_packageLookup;
  bool m_awaitingPackageAnswer = false;  // a check goes on when the answer is in
};
