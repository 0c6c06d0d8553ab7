/*
 * Turns settings into running sessions and keeps the list of them. A request first searches
 * m_connections for a session with the same server uid; otherwise openSession copies the settings,
 * makeRecord binds controller and dialog and appends the record, and establishConnection starts
 * it. Recordings skip that last step. Records leave through dropConnection, which also clears the
 * focus pointer and, after the last one, releases the application hold taken for the first. The
 * list owns the records, while m_focusedConnection is a bare pointer. Collaborators have to be set
 * before initialize, because its arguments may already open sessions.
 */
#include "app/dispatch/HVDispatcher.h"

#include "app/dispatch/HVConnection.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVEventsHelper.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/dispatch/MHVInitDialog.h"
#include "connection/HVRemoteConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/services/ZAppSettings.h"
#include "foundation/services/ZCommandLine.h"
#include "foundation/services/ZKeychain.h"
#include "net/ZProxyInfo.h"
#include "net/ZProxySettings.h"
#include "net/ZProxySettingsCustom.h"
#include "settings/HVServerInfo.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"
#include "ui/preferences/HVProxyPassword.h"

Z_CLASS_NAME_DEF(HVDispatcher);

namespace {

const char kTag[] = "Dispatcher";
// Ties the class name to createInstance, which is how ZClassFactory can make the singleton that
// instance() hands out.
const ZClassRegistration gRegistration(HVDispatcher::kClassName, &HVDispatcher::createInstance);

// Proxy kinds of the "proxyType" setting.
enum : int32_t { kProxySystem = 1, kProxySocks = 2, kProxyHTTPS = 3 };
// "kHVSettingsKeyDefaultConnectionMode".
enum : int32_t { kModeObserve = 0, kModeControl = 1, kModeCurtain = 2 };

// Clears the result first, so null settings give a null uid and not a leftover from an earlier
// call.
void serverUidOf(ZSmartPtr<ZString>& out, RFBServerSettings* settings) {
  out = nullptr;
  if (settings) settings->serverUid(out);
}

// The settings the controller's remote connection reports, once it has one.
void liveSettingsOf(ZSmartPtr<RFBServerSettings>& out, HVServerConnection* controller) {
  // Stays null until the controller has a remote connection that reports settings. Callers use
  // this to tell a connected session from one still connecting.
  out = nullptr;
  ZSmartPtr<HVRemoteConnection> remote;
  if (controller) controller->remoteConnection(remote);
  if (remote) remote->settings(out);
}

// A missing uid matches nothing, not even another missing one, so two computers without uids are
// never taken for the same.
bool sameUid(const ZString* a, const ZString* b) { return a && b && ZString::equalStrings(a, b); }

// The pointer is not retained. A caller that may cause the record to leave the list has to hold
// its own reference first.
HVConnection* recordAt(ZMutableArray* records, uint64_t index) {
  return zCast<HVConnection>(records->objectAtIndexUnretained(index));
}

}  // namespace

HVDispatcher::HVDispatcher() {
  zLog(kTag, this, 3, "constructor.");
  // The lists exist from construction on, so look-ups can count records even before initialize
  // makes fresh ones.
  ZMutableArray::create(m_delayedArguments);
  ZMutableArray::create(m_connections);
  ZMutableArray::create(m_multiViewers);
}

HVDispatcher::~HVDispatcher() = default;

ZObject* HVDispatcher::createInstance() {
  ZAssertMainThread();
  return new HVDispatcher;
}

void HVDispatcher::instance(ZSmartPtr<HVDispatcher>& out) {
  ZAssertMainThread();
  ZClassFactory::sharedSingleton(out);
}

void HVDispatcher::setAppSettings(ZAppSettings* settings) {
  ZAssertMainThread();
  m_appSettings = settings;
}

int32_t HVDispatcher::appSettingInt(const char* key, int32_t fallback) {
  // Fetched on first need and then kept, unless setAppSettings supplied a store before.
  if (!m_appSettings) ZAppSettings::shared(m_appSettings);
  if (!m_appSettings) return fallback;
  ZSmartPtr<ZString> name = hvKey(key);
  // The registered default, when no value was ever stored.
  if (!m_appSettings->hasObjectForKey(name)) return fallback;
  return m_appSettings->intForKey(name);
}

// ---- Start and end ----

void HVDispatcher::initialize(int argc, const char* const* argv) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "initializing.");
  ZSmartPtr<ZCommandLine> commandLine(new ZCommandLine);
  ignoreResult(commandLine->parse(argc, argv), "the caller sees a failure as the empty object");
  // The focus pointer does not own its record, so it has to be cleared before the record list is
  // replaced below.
  if (m_focusedConnection) {
    m_focusedConnection->unfocus();
    m_focusedConnection = nullptr;
  }
  // Comes before the arguments are processed, so that a session opened from the command line
  // already finds the chosen proxy.
  installProxySettings();
  ZMutableArray::create(m_connections);
  ZMutableArray::create(m_multiViewers);
  ZSmartPtr<ZArray> arguments;
  commandLine->arguments(arguments);
  // Without arguments the flag keeps its value, which starts as true; it turns false once
  // processArguments reports that something started.
  if (arguments && arguments->count() > 0) m_nothingLaunched = !processArguments(arguments);
}

void HVDispatcher::installProxySettings() {
  // With no store or no stored value this yields the system kind and returns below. Past that
  // point m_appSettings is therefore not null and is used without a check.
  const int32_t type = appSettingInt("proxyType", kProxySystem);
  if (type == kProxySystem) {
    ZSmartPtr<ZProxySettings> system;
    ZProxySettings::createSystem(system);
    ZProxySettings::setCurrent(system);
    return;
  }
  // An unknown kind means no proxy at all: a stored 7, for example, sets null here and does not
  // fall back to the system's settings.
  if (type != kProxySocks && type != kProxyHTTPS) {
    ZProxySettings::setCurrent(nullptr);
    return;
  }
  ZSmartPtr<ZString> host, user, password, key;
  m_appSettings->stringForKey(host, hvKey("proxyHost"));
  if (!host || host->length() == 0) {
    // A proxy without a host cannot carry anything: connect directly.
    zLog(kTag, this, 1, "custom proxy without a host, using direct connections.");
    ZProxySettings::setCurrent(nullptr);
    return;
  }
  m_appSettings->stringForKey(user, hvKey("proxyUsername"));
  ZSmartPtr<ZKeychain> keychain;
  ZKeychain::shared(keychain);
  // The password goes through a helper that gets both the keychain and the settings, unlike host,
  // user and port, which are read from the settings directly.
  hvLoadProxyPassword(password, keychain, m_appSettings);
  const int32_t port = m_appSettings->intForKey(hvKey("proxyPort"));
  ZSmartPtr<ZProxyInfo> proxy;
  // Only two kinds get this far, so a stored 3 gives "https" and a stored 2 gives "socks".
  ZProxyInfo::create(proxy, hvKey(type == kProxyHTTPS ? "https" : "socks"), host, port, user,
                     password);
  ZSmartPtr<ZProxySettingsCustom> custom;
  ZProxySettingsCustom::create(custom);
  custom->addProxy(proxy);
  ZProxySettings::setCurrent(custom.get());
}

void HVDispatcher::createQRVDialogController() {
  ZAssertMainThread();
  // Lets the old controller go first; without a session factory the result stays null.
  m_qrvDialog = nullptr;
  if (m_sessionFactory) m_sessionFactory->createInitDialogController(m_qrvDialog, nullptr);
}

void HVDispatcher::terminate() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "terminating.");
  if (m_focusedConnection) {
    m_focusedConnection->unfocus();
    m_focusedConnection = nullptr;
  }
  // Set before the multi-viewers are released, so that a controller calling
  // removeMultiViewerController while it goes away returns at once and does not touch the list
  // being emptied.
  m_isTerminating = true;
  zLog(kTag, this, 3, "closing all multiviewers.");
  m_multiViewers->removeAllObjects();
  zLog(kTag, this, 3, "dropping all connections.");
  while (m_connections->count() > 0) dropConnection(recordAt(m_connections, 0));
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  if (center) center->removeObserver(this, nullptr, nullptr);
  if (m_shutdownServices) m_shutdownServices->cancelUpdaterOperations();
  if (m_qrvDialog) m_qrvDialog->dismissConsoleLaunchMessage();
  if (m_shutdownServices) m_shutdownServices->endCloudSessions();
}

// ---- Sessions ----

void HVDispatcher::connectToServer(RFBServerSettings* settings, bool shouldObserve,
                                   bool shouldCurtain, bool fileTransferOnly) {
  ZAssertMainThread();
  if (!settings) return;
  ZSmartPtr<ZString> type, agentKind, machineUID;
  settings->connectionType(type);
  settings->useAgentKind(agentKind);
  logMessage(kTag, this, 3,
             "connecting to server with settings: {%N}, useAgent %N, shouldObserve %d, "
             "shouldCurtain %d.",
             type.get(), agentKind.get(), shouldObserve, shouldCurtain);
  // Comes before the flags are worked out: a session that is reused keeps the flags it was opened
  // with, and the options of this request do not reach it.
  if (reactivateConnection(settings)) return;

  // Without a stored value the mode is control, which adds no flag of its own.
  const int32_t mode = appSettingInt("kHVSettingsKeyDefaultConnectionMode", kModeControl);
  uint32_t flags = 0;
  // Either the stored mode or the caller can ask for observing, but the protocol has to support
  // it. With stored mode 0 a VNC record gets the flag even if shouldObserve is false, while an RDP
  // record does not get it.
  if ((mode == kModeObserve || shouldObserve) && HVConnection::supportsObserveMode(settings)) {
    zLog(kTag, this, 3, "observe: %d %d, setting flag.", shouldObserve, mode == kModeObserve);
    flags |= kHVConnectionObserve;
  }
  // Not tied to the protocol and not exclusive: mode 0 with shouldCurtain set gives a VNC session
  // both the observe and the curtain flag.
  if (shouldCurtain || mode == kModeCurtain) {
    zLog(kTag, this, 3, "curtain: %d %d, setting flag.", shouldCurtain, mode == kModeCurtain);
    flags |= kHVConnectionCurtain;
  }
  if (fileTransferOnly) {
    zLog(kTag, this, 3, "isFT.");
    flags |= kHVConnectionFileTransferOnly;
  }
  settings->agentMachineUID(machineUID);
  if (machineUID && machineUID->length() > 0) {
    ZSmartPtr<ZString> prefix = hvKey("agentid:");
    // A machine uid that lacks the prefix marks a quick connect: "agentid:7" leaves the flag off,
    // "7" sets it, and an empty or null uid never gets this far.
    const bool quickConnect = !machineUID->hasPrefix(prefix);
    zLog(kTag, this, 3, "isQC: %d.", quickConnect);
    if (quickConnect) flags |= kHVConnectionQuickConnect;
  } else {
    zLog(kTag, this, 3, "isQC: %d.", 0);
  }

  ZSmartPtr<HVServerInfoConnection> scanned;
  settings->scannedServerInfoConnection(scanned);
  // Both branches end in openSession with the same flags; the scanned one only adds its own log
  // line.
  if (scanned) {
    zLog(kTag, this, 3, "not stored, doesn't match with stored servers.");
    connectToScannedServer(settings, flags);
  } else {
    zLog(kTag, this, 3, "stored or url-generated, proceed with connection.");
    openSession(settings, flags);
  }
}

void HVDispatcher::connectToScannedServer(RFBServerSettings* settings, uint32_t flags) {
  ZAssertMainThread();
  ZSmartPtr<ZString> uid;
  serverUidOf(uid, settings);
  logMessage(kTag, this, 3, "connecting to scanned server: %N.", uid.get());
  openSession(settings, flags);
}

// Leaves the result null when the factory or the controller is missing, and then nothing is added
// to the list. The dialog may be null, so users of the record check for it. The attachment is kept
// alive by the record and released with it.
void HVDispatcher::makeRecord(ZSmartPtr<HVConnection>& out, RFBServerSettings* settings,
                              uint32_t flags, ZObject* attachment) {
  out = nullptr;
  if (!m_sessionFactory) {
    zLog(kTag, this, 1, "no session factory, the session cannot open.");
    return;
  }
  ZSmartPtr<HVServerConnection> controller;
  m_sessionFactory->createServerConnection(controller, settings, this);
  if (!controller) {
    zLog(kTag, this, 1, "no controller for the session.");
    return;
  }
  ZSmartPtr<MHVInitDialog> dialog;
  m_sessionFactory->createInitDialogController(dialog, settings);
  out = new HVConnection(controller, dialog, attachment, flags);
  m_connections->addObject(out);
  // A count of exactly 1 right after adding means the list was empty before, so the hold is taken
  // once however many sessions follow. dropConnection gives it back.
  if (m_connections->count() == 1 && m_applicationHold) m_applicationHold->holdApplication();
}

void HVDispatcher::openSession(RFBServerSettings* settings, uint32_t flags) {
  // The session works on its own copy, so later changes to the caller's record do not reach it. If
  // no copy can be made, nothing opens.
  ZSmartPtr<RFBServerSettings> copy;
  settings->copySettings(copy);
  if (!copy) return;
  ZSmartPtr<HVConnection> record;
  makeRecord(record, copy, flags);
  // Passes the record's own flags on; establishConnection may still reduce them and stores the
  // result back.
  if (record) establishConnection(record, record->flags());
}

// Walks the list in opening order and stops at the first session with the wanted uid. Connected
// sessions are compared by their live settings, the others by the settings their controller was
// made with.
bool HVDispatcher::reactivateConnection(RFBServerSettings* settings) {
  ZAssertMainThread();
  ZSmartPtr<ZString> wanted;
  serverUidOf(wanted, settings);
  zLog(kTag, this, 3, "reactivating connection with serverUid %s.",
       wanted ? wanted->UTF8String() : "NULL");
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    // Holds the record while its viewer or dialog is brought forward, in case that leads to the
    // record being dropped.
    ZSmartPtr<HVConnection> record(recordAt(m_connections, i));
    HVServerConnection* controller = record->serverConnection();
    ZSmartPtr<RFBServerSettings> live, own;
    ZSmartPtr<ZString> uid;
    liveSettingsOf(live, controller);
    if (live) {
      live->serverUid(uid);
      if (!sameUid(uid, wanted)) continue;
      // A connected file-transfer session does not count as the computer's open session, so the
      // search goes on and a screen session can open beside it.
      if (record->flags() & kHVConnectionFileTransferOnly) continue;
      zLog(kTag, this, 3, "already connected.");
      // The viewer is preferred; the dialog is shown only while there is no viewer yet. With
      // neither, the session still counts as found and no second one opens.
      if (record->viewer())
        record->viewer()->activate();
      else if (record->initDialogController())
        record->initDialogController()->show();
      return true;
    }
    if (controller) controller->settings(own);
    serverUidOf(uid, own);
    if (!sameUid(uid, wanted)) continue;
    zLog(kTag, this, 3, "already connecting.");
    if (record->initDialogController()) record->initDialogController()->show();
    return true;
  }
  return false;
}

void HVDispatcher::establishConnection(HVConnection* record, uint32_t flags) {
  ZAssertMainThread();
  if (!record) return;
  zLog(kTag, this, 3, "establishing connection, flags: 0x%x.", flags);
  // Keeps the record alive to the end of the method even if the controller's work leads to its
  // being dropped.
  ZSmartPtr<HVConnection> held(record);
  HVServerConnection* controller = record->serverConnection();
  ZSmartPtr<RFBServerSettings> settings;
  if (controller) controller->settings(settings);
  // Checked again here because flags can arrive by paths that skip connectToServer's test. An RDP
  // record that comes with the observe flag loses it before anything is stored or started.
  if (!HVConnection::supportsObserveMode(settings)) {
    zLog(kTag, this, 3, "dropping observe flag.");
    flags &= ~kHVConnectionObserve;
  }
  // Stored before the controller starts, so that whatever reads the record's flags during
  // establish sees the reduced set.
  record->setFlags(flags);
  if (controller)
    controller->establish(flags & kHVConnectionObserve, flags & kHVConnectionCurtain,
                          flags & kHVConnectionFileTransferOnly);
  if (MHVInitDialog* dialog = record->initDialogController()) {
    if (flags & kHVConnectionReconnect)
      dialog->showReconnectingMessage();
    else
      dialog->showConnectingMessage();
  }
}

// Reuses a session only if it is connected and was opened for file transfer. An ordinary session
// of the same computer, or one still connecting, does not prevent a new one.
void HVDispatcher::startFileTransferConnection(RFBServerSettings* settings) {
  ZAssertMainThread();
  if (!settings) return;
  zLog(kTag, this, 3, "starting FT connection.");
  ZSmartPtr<ZString> wanted;
  serverUidOf(wanted, settings);
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    ZSmartPtr<HVConnection> record(recordAt(m_connections, i));
    ZSmartPtr<RFBServerSettings> live;
    liveSettingsOf(live, record->serverConnection());
    if (!live) continue;
    ZSmartPtr<ZString> uid;
    live->serverUid(uid);
    // The live settings came from this record's controller, so the controller is known to exist
    // when it is called below.
    if (sameUid(uid, wanted) && (record->flags() & kHVConnectionFileTransferOnly)) {
      zLog(kTag, this, 3, "already connected.");
      record->serverConnection()->showFileManager();
      return;
    }
  }
  openSession(settings, kHVConnectionFileTransferOnly);
}

void HVDispatcher::startRecordingPlayer(ZString* path) {
  ZAssertMainThread();
  if (!path) return;
  zLog(kTag, this, 3, "starting recording player.");
  ZSmartPtr<ZString> name;
  path->lastPathComponent(name);
  ZSmartPtr<RFBServerSettings> settings;
  // The file's name serves as the session's name, and there is no address because nothing is
  // dialled.
  RFBServerSettings::createForConnectionType(settings, hvKey("connectionTypeHVP"), name, nullptr,
                                             nullptr);
  if (!settings) return;
  ZSmartPtr<ZNumber> yes;
  ZNumber::trueNumber(yes);
  ignoreResult(settings->setObjectForKey(yes, hvKey("settings.doNotSaveSettings")),
               "a model or dictionary only refuses a null key");
  ZSmartPtr<HVConnection> record;
  // The settings were made just now and belong to nobody else, so they go in without openSession's
  // copy.
  makeRecord(record, settings, 0);
  // establishConnection is left out, so no connecting message is shown. makeRecord returns a
  // record only with a controller, which is why the controller is not checked.
  if (record) record->serverConnection()->playRecording(path);
}

void HVDispatcher::dropConnection(HVConnection* record) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "dropping {%p}.", static_cast<void*>(record));
  if (!record) return;
  // The list may hold the last other reference; without this one the record could be gone by the
  // time its address is compared and logged below.
  ZSmartPtr<HVConnection> held(record);
  // Told while the record is still listed, so a look-up made from inside the call can still find
  // it.
  if (HVServerConnection* controller = record->serverConnection()) controller->setDeactivated();
  // The pointer would otherwise outlive the record it points to.
  if (m_focusedConnection == record) m_focusedConnection = nullptr;
  // Needed to see a real change from some to none. Dropping a record while the list is already
  // empty gives 0 before and 0 after, and must not release the hold a second time.
  const uint64_t before = m_connections->count();
  m_connections->removeObject(record);
  zLog(kTag, this, 3, "dropped {%p}, %d connections now active.", static_cast<void*>(record),
       static_cast<int>(m_connections->count()));
  // Gives up this method's reference before the hold is released, so that a record nobody else
  // keeps is fully torn down while the application is still held.
  held = nullptr;
  if (before > 0 && m_connections->count() == 0 && m_applicationHold)
    m_applicationHold->releaseApplication();
}

void HVDispatcher::setFocusedConnection(HVConnection* record) {
  ZAssertMainThread();
  // Does not retain the record and does not send unfocus to the previous one; null simply clears
  // the focus.
  m_focusedConnection = record;
}

void HVDispatcher::removeMultiViewerController(ZObject* controller) {
  ZAssertMainThread();
  if (m_isTerminating || !controller) return;
  // A controller that is not listed, for instance one removed earlier, is ignored without a log
  // line.
  if (!m_multiViewers->containsObject(controller)) return;
  zLog(kTag, this, 3, "removing multiviewer controller.");
  m_multiViewers->removeObject(controller);
}

void HVDispatcher::startVirtualViewer(ZObject* source) {
  ZAssertMainThread();
  ZSmartPtr<RFBServerSettings> settings;
  RFBServerSettings::createForConnectionType(settings, hvKey("connectionTypeVNC"),
                                             hvKey("Virtual Viewer"), hvKey("0"), nullptr);
  // The colour depth can be set only on the VNC kind of record; if the factory gave none, or
  // another kind, no session opens.
  auto* vnc = zCast<RFBSettings>(settings.get());
  if (!vnc) return;
  vnc->setPreferredBpp(16);
  ZSmartPtr<HVConnection> record;
  // The source goes along as the record's attachment and so lives as long as the record.
  makeRecord(record, settings, 0, source);
  if (record) establishConnection(record, record->flags());
}

void HVDispatcher::updateCategoryInLiveSettings(const ZString* serverUid, ZString* category) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "updating category in live settings.");
  ZSmartPtr<HVConnection> record;
  // The record is found by the controller's own settings, but the change goes into the live
  // settings, so a session without a remote connection is left alone.
  connectionForServerUid(record, serverUid);
  ZSmartPtr<HVRemoteConnection> remote;
  if (record && record->serverConnection()) record->serverConnection()->remoteConnection(remote);
  ZSmartPtr<RFBServerSettings> live;
  if (remote) remote->settings(live);
  if (!live || !category) return;
  ZSmartPtr<ZArray> categories;
  // The new list has this one category only and replaces whatever categories the session had.
  ZArray::arrayWithObject(categories, category);
  // The record is changed before the session is asked to apply it, so the new category is kept
  // even if applying fails.
  live->setCategories(categories);
  ignoreResult(remote->applyLiveSettings(live),
               "a setting the session cannot take now stays in the record for the next session");
}

bool HVDispatcher::isConnectingOrConnected(const ZString* serverUid) {
  ZAssertMainThread();
  ZSmartPtr<HVConnection> record;
  connectionForServerUid(record, serverUid);
  if (!record) return false;
  HVServerConnection* controller = record->serverConnection();
  // A dialog alone is enough: a record whose controller is still in its initial state counts as
  // connecting when it has one.
  return (controller && controller->isPastInitialState()) || record->initDialogController();
}

void HVDispatcher::hubPageTitle(ZSmartPtr<ZString>& out, ZString* path) {
  ZAssertMainThread();
  static const struct {
    const char* path;
    const char* title;
  } kTitles[] = {{"reports/overview", "Overview"},
                 {"manage/actions", "Actions"},
                 {"manage/launcher", "Launch"}};
  for (const auto& entry : kTitles) {
    if (hvIsText(path, entry.path)) {
      localizedString(out, entry.title, "[Desktop] Hub Page Window - window title");
      return;
    }
  }
  // A path outside the table becomes the title unchanged, while "manage/launcher", for example,
  // gives the localized "Launch".
  out = path;
}

// ---- Look-ups ----

void HVDispatcher::connectionForServerConnection(ZSmartPtr<HVConnection>& out,
                                                 const HVServerConnection* c) {
  ZAssertMainThread();
  out = nullptr;
  for (uint64_t i = 0; i < m_connections->count(); ++i)
    if (recordAt(m_connections, i)->serverConnection() == c)
      return void(out = recordAt(m_connections, i));
}

void HVDispatcher::connectionForDialog(ZSmartPtr<HVConnection>& out,
                                       const MHVInitDialog* d) {
  ZAssertMainThread();
  out = nullptr;
  for (uint64_t i = 0; i < m_connections->count(); ++i)
    if (recordAt(m_connections, i)->initDialogController() == d)
      return void(out = recordAt(m_connections, i));
}

void HVDispatcher::connectionForViewer(ZSmartPtr<HVConnection>& out, const HVViewer* viewer) {
  ZAssertMainThread();
  out = nullptr;
  for (uint64_t i = 0; i < m_connections->count(); ++i)
    if (recordAt(m_connections, i)->viewer() == viewer)
      return void(out = recordAt(m_connections, i));
}

void HVDispatcher::connectionForRemoteConnection(ZSmartPtr<HVConnection>& out,
                                                 const HVRemoteConnection* rc) {
  ZAssertMainThread();
  out = nullptr;
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    HVConnection* record = recordAt(m_connections, i);
    // Declared inside the loop so that each record starts from null and cannot be matched by the
    // remote connection of the one before.
    ZSmartPtr<HVRemoteConnection> remote;
    if (record->serverConnection()) record->serverConnection()->remoteConnection(remote);
    if (remote.get() == rc) return void(out = record);
  }
}

// Compares the settings the controllers were made with, not the live ones, so sessions that are
// still connecting are found as well. A null uid finds nothing, since sameUid rejects it.
void HVDispatcher::connectionForServerUid(ZSmartPtr<HVConnection>& out, const ZString* serverUid) {
  ZAssertMainThread();
  out = nullptr;
  for (uint64_t i = 0; i < m_connections->count(); ++i) {
    HVConnection* record = recordAt(m_connections, i);
    ZSmartPtr<RFBServerSettings> settings;
    if (record->serverConnection()) record->serverConnection()->settings(settings);
    ZSmartPtr<ZString> uid;
    serverUidOf(uid, settings);
    if (sameUid(uid, serverUid)) return void(out = record);
  }
}
