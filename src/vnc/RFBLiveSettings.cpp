/*
 * Applies changed settings and server scaling to a running VNC session without reconnecting.
 * applyLiveSettings and setServerScale only record what is wanted and wake the session loop;
 * settingsTurn and scaleTurn later carry it out, entered and left with the session mutex held.
 * settingsTurn first lets owed framebuffer updates drain, then applySettingsInternal copies the
 * new values into the active settings and compares snapshots from before and after, so that only
 * real differences cause messages. Picture changes go out first, then display changes, and last
 * come the values that are merely stored. The mutex is dropped around network writes, so shared
 * state may change across them.
 */
#include "vnc/RFBLiveSettings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZString.h"
#include "session_renderer/layers/MHVPRenderer.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBSettings.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboardSync.h"
#include "vnc/RFBConnection.h"
#include "vnc/RFBNetworkDest.h"

namespace {

const char kTag[] = "RFBConn";
// Pending settings apply once updates came and then nothing for this long:
// longer than the gap between two requests (0.2 s), so that a server that
// answers each request on its own has answered the last.
constexpr double kSettingsQuietSeconds = 0.3;
// ... and at the latest this long after their wait began.
constexpr double kSettingsWaitLimitSeconds = 3.0;

double nowSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

// A key missing from the source leaves the destination as it is, so this can change a value but
// never remove one.
void copySettings(RFBSettings* from, RFBSettings* to, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    ZSmartPtr<ZObject> value;
    from->objectForKey(value, hvKey(key));
    if (value)
      ignoreResult(to->setObjectForKey(value, hvKey(key)),
                   "a model or dictionary only refuses a null key");
  }
}

bool sameText(const ZString* a, const ZString* b) { return ZObject::equalObjects(a, b); }

}  // namespace

RFBLiveSettings::RFBLiveSettings(RFBSessionHost& host)
    : m_host(host),
      m_shared(host.shared()),
      m_events(host.events()),
      m_connection(host.connection()) {}

RFBLiveSettings::~RFBLiveSettings() = default;

// Restarts both the quiet time and the overall limit of a drain that is under way; without one it
// does nothing. The number of updates seen so far is kept.
void RFBLiveSettings::restartDrainClocks() {
  if (m_settingsDrain) m_drainStart = m_shared.lastServerData = nowSeconds();
}

double RFBLiveSettings::drainDeadline() const {
  const double limit = m_drainStart + kSettingsWaitLimitSeconds;
  if (m_drainUpdates == 0) return limit;
  return std::min(limit, m_shared.lastServerData + kSettingsQuietSeconds);
}

// A drain counts requests of the session that ended, so it cannot go on in the next. Pending
// settings are kept, and settingsTurn starts a new drain for them.
void RFBLiveSettings::resetForNewSession() {
  m_scheduledScale = 1.0;
  m_scaleScheduled = false;
  m_settingsDrain = false;
}

// Entered and left with the mutex held, also on failure. It is let go in between because
// applyServerScale locks for itself and writes to the network.
ZResult RFBLiveSettings::scaleTurn(HVSessionGuard& guard) {
  if (!m_scaleScheduled) return kZResultOK;
  const double scale = m_scheduledScale;
  m_scaleScheduled = false;
  guard.unlock();
  ZResult result = applyServerScale(scale);
  guard.lock();
  return result;
}

// Stores a copy, so later edits by the caller do not reach the session. A newer call replaces
// settings still waiting, and null drops them. Success means only that the request was stored, not
// that it was applied.
ZResult RFBLiveSettings::applyLiveSettings(RFBServerSettings* settings) {
  HVSessionGuard guard(m_events);
  zLog(kTag, &m_connection, 3, "applyLiveSettings");
  m_pendingSettings = nullptr;
  if (settings) {
    ZSmartPtr<ZObject> copy;
    settings->copy(copy);
    m_pendingSettings = copy.cast<RFBServerSettings>();
  }
  m_host.wakeLoop();
  return kZResultOK;
}

void RFBLiveSettings::settings(ZSmartPtr<RFBServerSettings>& out) {
  HVSessionGuard guard(m_events);
  // Pending settings take precedence, so a caller that reads back right after applyLiveSettings
  // sees its own values even before they are applied.
  RFBServerSettings* source = m_pendingSettings ? m_pendingSettings.get() : m_host.recordLocked();
  out = nullptr;
  if (!source) return;
  ZSmartPtr<ZObject> copy;
  source->copy(copy);
  out = copy.cast<RFBServerSettings>();
}

// Sends the encoding list that follows from the active settings, which must already hold the new
// values. Must be called without the caller's guard locked, since it writes and may wait long for
// an answer.
ZResult RFBLiveSettings::applyEncodingsChange() {
  HVSessionGuard guard(m_events);
  std::vector<int32_t> encodings;
  RFBConnection::encodingList(m_shared.rfbSettings, m_host.optionsLocked() & kHVOptionClipboard,
                              encodings);
  logMessage(kTag, &m_connection, 3, "applyEncodingsChange(): encodings changed to %N.",
             rfbdetail::numberArray(encodings).get());
  const bool apple = m_shared.rfbSettings->isAppleServer();
  const bool waitForDisplayInfo = apple && !m_shared.rfbSettings->isAppleServer10_4();
  ZSmartPtr<RFBClient> client = m_shared.client;
  guard.unlock();
  ZResult result = client->sendSetEncodingsMessage(encodings, apple);
  if (result.failed()) return result;
  // An Apple server answers new encodings with its display information;
  // the framebuffer size depends on it.
  while (waitForDisplayInfo) {
    // Each pass reads and handles one server message, whatever its kind, until the display
    // information arrives. The wait has no time limit of its own, so cancelling is checked before
    // each message. As this reads from the connection, no other thread may be reading it
    // meanwhile.
    if (m_connection.isCancelled()) return kZResultCancelled;
    bool update = false, displayInfo = false;
    result = client->processServerMessage(update, displayInfo);
    if (result.failed()) return result;
    if (displayInfo) break;
  }
  guard.lock();
  // What was drawn so far came with the old encodings and perhaps another size, so the next
  // request must cover the whole picture.
  m_shared.fullUpdateNeeded = true;
  return kZResultOK;
}

// Switches the depth the server sends. If the server updates by itself, the auto-update message
// goes out before the new format, so that the two are not mixed.
ZResult RFBLiveSettings::sendSetPixelFormat() {
  HVSessionGuard guard(m_events);
  const int32_t depth = RFBConnection::serverDepth(m_shared.rfbSettings);
  zLog(kTag, &m_connection, 3, "applySettingsInternal(): serverbpp changed to %d.", depth);
  ZSmartPtr<RFBClient> client = m_shared.client;
  const bool autoUpdate = m_shared.autoUpdateOn;
  // Cleared under the mutex before anything is written, so other code already sees the session as
  // one that has to request its updates. It stays false if a write below fails.
  m_shared.autoUpdateOn = false;
  const ZIntSize size = m_shared.framebuffer ? m_shared.framebuffer->size() : ZIntSize{};
  guard.unlock();
  ZResult result = kZResultOK;
  if (autoUpdate) {
    result = client->dest()->sendAppleAutoFramebufferUpdateMessage(
        0, 0, 0, static_cast<uint16_t>(size.width), static_cast<uint16_t>(size.height));
    if (result.failed()) return result;
  }
  result = client->sendPixelFormatForBpp(depth);
  if (result.failed()) return result;
  guard.lock();
  m_shared.fullUpdateNeeded = true;
  return kZResultOK;
}

// Sends everything that decides how pictures travel, in a fixed order. Encodings come first
// because their answer may change the framebuffer size, which sendSetPixelFormat and
// applyX11vncRule then read.
ZResult RFBLiveSettings::sendEncodingsAndFormat() {
  ZResult result = applyEncodingsChange();
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in sendSetEncodingsMessage()");
    return result;
  }
  zLog(kTag, &m_connection, 3, "setting bpp");
  result = sendSetPixelFormat();
  if (result.failed()) {
    zLog(kTag, &m_connection, 3, "exception in sendSetPixelFormat()");
    return result;
  }
  HVSessionGuard guard(m_events);
  const int32_t depth = RFBConnection::localDepth(m_shared.rfbSettings);
  ZSmartPtr<RFBClient> client = m_shared.client;
  guard.unlock();
  // Called without the mutex; the local smart pointer keeps the client alive meanwhile.
  client->setFramebufferBpp(depth);
  guard.lock();
  applyX11vncRule(guard);
  return kZResultOK;
}

// Limits the visible part of an x11vnc framebuffer that is more than twice as high as it is wide.
// Entered and left with the mutex held, but released in between, so callers must not rely on state
// they read before the call.
void RFBLiveSettings::applyX11vncRule(HVSessionGuard& guard) {
  ZSmartPtr<ZString> serverType;
  m_shared.rfbSettings->serverType(serverType);
  ZSmartPtr<MHVPRenderer> renderer;
  m_connection.delegate(renderer);
  if (!hvIsText(serverType, "x11vnc") || !m_shared.framebuffer || !renderer) return;
  const ZIntSize size = m_shared.framebuffer->size();
  int64_t w = size.width, h = size.height;
  // A framebuffer of 1024 x 3072 is above the 2048 limit and is shown as 1024 x 768. A width
  // missing from the table gets three quarters of itself: 1000 gives 750. The table matters for
  // widths such as 1280, where the height is 1024 and not 960. Lower framebuffers are shown whole.
  if (h > 2 * w) {
    static constexpr std::pair<int64_t, int64_t> kHeights[] = {
        {320, 240},   {400, 300},  {640, 480},   {800, 600},   {1024, 768}, {1152, 864},
        {1280, 1024}, {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1200}};
    int64_t standard = w * 3 / 4;
    for (const auto& [width, height] : kHeights)
      if (width == w) standard = height;
    h = standard;
  }
  // Into the scene without the mutex (see RFBConnection's display
  // configuration).
  guard.unlock();
  renderer->setVisibleRect(HVDesktopRect{0, 0, w, h});
  guard.lock();
}

ZResult RFBLiveSettings::settingsTurn(HVSessionGuard& guard, RFBClient* client) {
  // A new pixel format applies to the updates the server sends after
  // it: an update it still owes would be read in the wrong one. So
  // settings wait (a server that updates by itself has nothing to wait
  // for): no more requests go out but one for a single pixel, which the
  // server answers at once, and the settings apply when every request
  // has had its update, or when updates came and then nothing for a
  // while (a server that answers several requests with one update).
  if (m_pendingSettings && !m_shared.autoUpdateOn && !m_settingsDrain) {
    uint16_t w = 0, h = 0;
    m_shared.wholeFramebuffer(w, h);
    guard.unlock();
    // The min keeps the request at 0 x 0 while the framebuffer has no size, rather than asking for
    // a pixel that does not exist.
    ZResult result = client->sendFramebufferUpdateRequest(false, 0, 0, std::min<uint16_t>(w, 1),
                                                          std::min<uint16_t>(h, 1));
    guard.lock();
    if (result.failed()) return result;
    // Counted only after the write succeeded, so that requestsOwed never waits for an answer to a
    // request that was not sent.
    ++m_shared.requestsOwed;
    m_settingsDrain = true;
    // The last server data is set to now as well, or silence from before the drain would count
    // toward its quiet time.
    m_drainStart = m_shared.lastServerData = m_shared.lastUpdateRequest = nowSeconds();
    m_drainUpdates = 0;
    m_shared.updateOutstanding = true;
  }
  // Also reached when the pending settings were dropped while the mutex was open for the request
  // above; the drain then ends without applying anything.
  if (!m_pendingSettings) {
    m_settingsDrain = false;
    return kZResultOK;
  }
  const double now = nowSeconds();
  // Any of three conditions ends the wait. For a drain begun at 10.0 with one update at 10.2 and
  // requests still owed, the settings apply once 10.5 has passed; a server that stays silent is
  // given until 13.0.
  const bool drained =
      m_shared.requestsOwed == 0 ||
      (m_drainUpdates > 0 && now - m_shared.lastServerData > kSettingsQuietSeconds) ||
      now - m_drainStart > kSettingsWaitLimitSeconds;
  if (!m_shared.autoUpdateOn && !(m_settingsDrain && drained)) return kZResultOK;
  // Cleared before applying, so settings that arrive during the apply begin a drain of their own
  // in a later turn.
  m_settingsDrain = false;
  guard.unlock();
  ZResult result = applySettingsInternal();
  guard.lock();
  return result;
}

// Takes a snapshot of the values whose change needs a message or a new local depth. Encodings and
// depths are stored as computed, so different raw settings that lead to the same result cause no
// traffic.
void RFBLiveSettings::note(RFBSettings* settings, Noted& out) {
  // The clipboard option is the same before and after: leaving it out
  // changes no comparison.
  RFBConnection::encodingList(settings, false, out.encodings);
  out.serverDepth = RFBConnection::serverDepth(settings);
  out.localDepth = RFBConnection::localDepth(settings);
  settings->appleDisplayType(out.displayType);
  out.scalingEnabled = settings->isAppleServerScalingEnabled();
  out.autoUpdate = settings->isAppleAutoUpdateFramebuffer();
}

ZResult RFBLiveSettings::applySettingsInternal() {
  HVSessionGuard guard(m_events);
  // Moved out of the pending slot under the mutex, so that an applyLiveSettings call during the
  // writes below fills it again instead of being overwritten.
  ZSmartPtr<RFBServerSettings> incoming = std::move(m_pendingSettings);
  ZSmartPtr<RFBSettings> next = zCast<RFBSettings>(incoming.get());
  ZSmartPtr<RFBSettings> current = m_shared.rfbSettings;
  if (!next || !current) return kZResultOK;
  zLog(kTag, &m_connection, 3, "applySettingsInternal(): active {0x%p}, new {0x%p}.",
       static_cast<void*>(current.get()), static_cast<void*>(next.get()));
  // These are copied before the first snapshot and so cannot show up as a difference between the
  // two.
  copySettings(
      next, current,
      {"name", "serverKeyboardLayout", "droid.keyboardType", "hostOS", "macAddress", "categories"});
  Noted before, after;
  note(current, before);
  const bool apple = current->isAppleServer();
  // Only the key that fits the kind of server is copied: the quality level for Apple, the
  // preferred encodings for others.
  copySettings(next, current, {apple ? "apple.qualityLevel" : "generic.preferredEncodings"});
  copySettings(next, current,
               {"generic.preferredBpp", "apple.displayType", "apple.serverScalingEnabled",
                "apple.autoUpdateFramebuffer", "privacy.storeThumbnail", "hideLocalCursor",
                "alwaysShowCursor", "wantsCursorBitmap", "wantsCursorPosition"});
  note(current, after);
  ZSmartPtr<RFBClient> client = m_shared.client;
  if (!client) return kZResultOK;
  guard.unlock();
  ZResult result = applyPictureChanges(guard, client, before, after);
  if (result.failed()) return result;
  result = applyDisplayChanges(guard, client, next, current, before, after);
  if (result.failed()) return result;
  return keepOtherChanges(guard, next, current);
}

// Sends what changes how the picture is encoded. Entered with the guard unlocked and returns it
// unlocked on every path, as applyDisplayChanges expects.
ZResult RFBLiveSettings::applyPictureChanges(HVSessionGuard& guard, RFBClient* client,
                                             const Noted& before, const Noted& after) {
  ZResult result = kZResultOK;
  if (after.encodings != before.encodings) {
    zLog(kTag, &m_connection, 3, "applySettingsInternal(): encodings changed.");
    result = applyEncodingsChange();
    if (result.failed()) return result;
  }
  guard.lock();
  // Only a server that is updating by itself has to be told; otherwise the new value in the
  // settings is enough.
  if (after.autoUpdate != before.autoUpdate && m_shared.autoUpdateOn) {
    m_shared.autoUpdateOn = false;
    uint16_t w = 0, h = 0;
    m_shared.wholeFramebuffer(w, h);
    guard.unlock();
    result = client->dest()->sendAppleAutoFramebufferUpdateMessage(0, 0, 0, w, h);
    if (result.failed()) return result;
  } else {
    guard.unlock();
  }
  if (after.serverDepth != before.serverDepth) {
    result = sendSetPixelFormat();
    if (result.failed()) return result;
  }
  if (m_connection.isCancelled()) return kZResultCancelled;
  // The local depth concerns only the client's own framebuffer, so nothing is sent to the server.
  // A full update is still requested to fill it again.
  if (after.localDepth != before.localDepth) {
    guard.lock();
    m_shared.fullUpdateNeeded = true;
    guard.unlock();
    client->setFramebufferBpp(after.localDepth);
  }
  if (m_connection.isCancelled()) return kZResultCancelled;
  return kZResultOK;
}

// Changes what the server shows: the kind of display, which display, and its scale. Entered and
// left with the guard unlocked.
ZResult RFBLiveSettings::applyDisplayChanges(HVSessionGuard& guard, RFBClient* client,
                                             RFBSettings* next, RFBSettings* current,
                                             const Noted& before, const Noted& after) {
  const bool apple = current->isAppleServer();
  ZResult result = kZResultOK;
  // Display type and display choice are Apple messages: another server
  // would take them for garbage and drop the session.
  if (apple && !sameText(after.displayType, before.displayType)) {
    guard.lock();
    m_shared.autoUpdateOn = false;
    guard.unlock();
    const bool hardware = hvIsText(after.displayType, "apple.hardwareDisplay");
    result = client->dest()->sendAppleChangeSessionVisibility2Message(hardware ? 1 : 0);
    if (result.failed()) return result;
  }
  const int64_t displayId = next->activeDisplayID();
  // The display id is not among the copied keys, so it is compared and stored here directly.
  if (apple && displayId != current->activeDisplayID()) {
    guard.lock();
    m_shared.fullUpdateNeeded = true;
    // The flags are set before the message goes out, so they already hold when the server's answer
    // is handled.
    m_shared.scaleChangePending = true;
    current->setActiveDisplayID(displayId);
    guard.unlock();
    result = selectDisplay(displayId);
    if (result.failed()) return result;
  }
  if (after.scalingEnabled != before.scalingEnabled) {
    guard.lock();
    // Turning scaling off sends 1.0 but leaves m_serverScale alone, so turning it on again brings
    // the old scale back: with 0.5 stored, off sends 1.0 and on sends 0.5.
    const double scale = serverScalingSupported() && after.scalingEnabled ? m_serverScale : 1.0;
    guard.unlock();
    result = applyServerScale(scale);
    if (result.failed()) return result;
  }
  if (m_connection.isCancelled()) return kZResultCancelled;
  return kZResultOK;
}

// Stores the values that need no picture or display message and announces the change. On success
// it returns with the guard locked, unlike the two steps before it.
ZResult RFBLiveSettings::keepOtherChanges(HVSessionGuard& guard, RFBSettings* next,
                                          RFBSettings* current) {
  // A change of the clipboard values switches the clipboard mode.
  ZResult result = m_host.clipboardSync().applyClipboardSettings(next);
  if (result.failed()) return result;
  guard.lock();
  // Without the clipboard option the values are only kept.
  if (next->isClipboardAutoSyncEnabled() != current->isClipboardAutoSyncEnabled() ||
      next->appleKeyboardModeSendClipboard() != current->appleKeyboardModeSendClipboard()) {
    current->setClipboardAutoSyncEnabled(next->isClipboardAutoSyncEnabled());
    current->setAppleKeyboardModeSendClipboard(next->appleKeyboardModeSendClipboard());
  }
  if (m_shared.isCancelled()) return kZResultCancelled;
  ZSmartPtr<ZDictionary> appSpecific, appSpecificNow;
  next->appSpecificSettings(appSpecific);
  current->appSpecificSettings(appSpecificNow);
  if (!appSpecificNow || !ZObject::equalObjects(appSpecific, appSpecificNow))
    current->setAppSpecificSettings(appSpecific);
  // Posted last, so listeners that read the settings find all groups applied. An earlier step that
  // fails or is cancelled posts nothing.
  m_events.post(m_connection.settingsChangedList(), &m_connection);
  return kZResultOK;
}

// Takes the mutex itself, although setServerScale and applyDisplayChanges call it with theirs
// already held.
bool RFBLiveSettings::serverScalingSupported() {
  HVSessionGuard guard(m_events);
  return m_shared.rfbSettings && m_shared.rfbSettings->isAppleServer() &&
         !m_shared.rfbSettings->isAppleServer10_4();
}

ZResult RFBLiveSettings::setServerScale(int32_t, double scale) {
  HVSessionGuard guard(m_events);
  // Written as a negation so that NaN is refused along with zero and negative scales. A refused
  // scale reports success.
  if (!serverScalingSupported() || !(scale > 0)) return kZResultOK;
  scale = std::min(scale, 1.0);
  if (!m_shared.rfbSettings->isAppleServerScalingEnabled()) return kZResultOK;
  // Tiny differences are ignored, except on the way back to full size: from 0.999995 to 1.0 is
  // below the tolerance but must still be scheduled, or the scale would never reach exactly 1.0.
  if (std::fabs(scale - m_serverScale) > 0.00001 || (scale == 1.0 && m_serverScale < 1.0)) {
    m_serverScale = scale;
    zLog(kTag, &m_connection, 3, "scheduling server scale change to %f", scale);
    m_scheduledScale = scale;
    m_scaleScheduled = true;
    m_host.wakeLoop();
  }
  return kZResultOK;
}

// Sends the scale if it differs from what the framebuffer has now. Must be called without the
// caller's guard locked, because it writes.
ZResult RFBLiveSettings::applyServerScale(double scale) {
  HVSessionGuard guard(m_events);
  // Values just under full size are rounded up, so 0.97 asks for the unscaled picture.
  if (scale > 0.95) scale = 1.0;
  if (!m_shared.client || !m_shared.rfbSettings) return kZResultOK;
  ZSmartPtr<RFBNetworkDest> dest = m_shared.client->dest();
  ZSmartPtr<ZString> serverType;
  m_shared.rfbSettings->serverType(serverType);
  // This branch comes before the comparison with the framebuffer's scale, so the message goes out
  // every time, and scaleChangePending is not set.
  if (m_shared.rfbSettings->isAppleServer10_4()) {
    m_shared.autoUpdateOn = false;
    guard.unlock();
    return dest->sendAppleSetServerScalingMessage(scale);
  }
  if (hvIsText(serverType, "ultra")) {
    guard.unlock();
    return dest->sendUltraSetScaleFactorMessage(2);
  }
  m_scaleScheduled = false;
  // Compared with the framebuffer's actual scale and not with m_serverScale, which only records
  // what was asked for. Without a framebuffer the picture counts as unscaled.
  const double current = m_shared.framebuffer ? m_shared.framebuffer->scale() : 1.0;
  if (!(std::fabs(scale - current) > 0.0001 || (scale == 1.0 && current < 1.0))) return kZResultOK;
  guard.unlock();
  ZResult result = dest->sendAppleSetServerScalingMessage(scale);
  // The mutex is taken again for the flag, which is set only if the message went out; otherwise
  // the session would wait for an answer that cannot come.
  guard.lock();
  // The display information that answers it ends the wait.
  if (result.succeeded()) m_shared.scaleChangePending = true;
  return result;
}

// Takes the writer under the mutex and uses it after the mutex is released. Without a client there
// is nothing to tell and the call succeeds.
ZResult RFBLiveSettings::selectDisplay(int64_t displayId) {
  ZSmartPtr<RFBNetworkDest> dest;
  {
    HVSessionGuard guard(m_events);
    if (m_shared.client) dest = m_shared.client->dest();
  }
  if (!dest) return kZResultOK;
  // This id is sent as 0 with the flag set, not as a display number. The comparison is made in 64
  // bits, so it matches 4294967295 and not -1.
  if (displayId == 0xFFFFFFFF) return dest->sendAppleSetDisplayMessage(0, true);
  return dest->sendAppleSetDisplayMessage(static_cast<uint32_t>(displayId), false);
}
