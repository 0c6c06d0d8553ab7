// The controller's live settings: the viewer's menus change a running
// session through the connection's live record, which the connection then
// applies; the computer's stored record is not touched. Observe mode is
// the controller's own. Main thread only, like the rest of it.
#include "app/control/HVServerConnectionController.h"

#include "connection/HVRemoteConnection.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDPSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/RFBSettings.h"

namespace {

// Turns the viewer's menu choices into changes of the running session. Most setters pass a small
// function to changeLiveSettings, which fetches the live record, casts it to the type that owns
// the setting, runs the function and asks the connection to apply the result. Without a
// connection, a live record or a matching type they do nothing and report nothing. Observe mode
// takes another path: it is kept in a member and passed directly to the connections that support
// it.
const char kTag[] = "ServerConnection";

// The text belongs to the string object, so the result is valid only while that object lives; it
// is used here within single log calls.
const char* textOrNull(const ZString* text) { return text ? text->UTF8String() : "NULL"; }

}  // namespace

// When the controller is view-only the request is dropped and the stored mode stays unchanged,
// whichever value was asked for. The desktop flags are refreshed in both cases.
void HVServerConnectionController::setObserveMode(bool observe) {
  ZAssertMainThread();
  zLog(kTag, this, 3, "setting observeMode to %d.", observe);
  if (m_viewOnly) {
    zLog(kTag, this, 3, "observeMode forced to 1!");
  } else {
    m_observeMode = observe;
    // Only an HVP connection is told of the mode; for the others it takes effect through the
    // controller's own member and the flags updated below.
    if (auto* hvp = zCast<MHVRemoteConnectionHVP>(m_remoteConnection.get()))
      hvp->setObserveMode(observe);
  }
  updateDesktopFlags();
}

// Runs the change at most once and before it returns, which is why the setters can capture their
// arguments by reference. The change must come before applyLiveSettings, which is handed the
// already modified record.
template <class Attachment, class Change>
void HVServerConnectionController::changeLiveSettings(Change change) {
  if (!m_remoteConnection) return;
  ZSmartPtr<RFBServerSettings> live;
  m_remoteConnection->liveSettings(live);
  if (!live) return;
  // The template argument decides which sessions a setting reaches: setRDPScale, for instance,
  // does nothing when the live record cannot be cast to RDPSettings.
  Attachment* record = zCast<Attachment>(live.get());
  // A protocol without the attachment has no such setting.
  if (!record) return;
  change(record);
  ignoreResult(m_remoteConnection->applyLiveSettings(live),
               "a setting the session cannot take now stays in the record for the next session");
}

void HVServerConnectionController::setServerOS(ZString* os) {
  ZAssertMainThread();
  changeLiveSettings<RFBSettings>([&](RFBSettings* record) {
    zLog(kTag, this, 3, "setting Server OS to %s.", textOrNull(os));
    record->setHostOS(os);
  });
}

void HVServerConnectionController::setDisplay(uint32_t index) {
  ZAssertMainThread();
  changeLiveSettings<RFBServerSettings>([&](RFBServerSettings* record) {
    // The index is not checked against the number of displays here; it goes to the record as
    // given.
    zLog(kTag, this, 3, "setting display to %u.", index);
    record->selectDisplayAtIndex(index);
  });
}

void HVServerConnectionController::setBPP(int32_t bpp) {
  ZAssertMainThread();
  changeLiveSettings<RFBSettings>([&](RFBSettings* record) {
    zLog(kTag, this, 3, "setting BPP to %d.", bpp);
    ignoreResult(record->setIntForKey(bpp, hvKey("generic.preferredBpp")),
                 "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::toggleAppleServerScaling() {
  ZAssertMainThread();
  changeLiveSettings<RFBSettings>([&](RFBSettings* record) {
    // The old value is read from the live record and not from a copy in the controller, so the
    // toggle flips what this session's settings hold now.
    const bool enabled = !record->boolForKey("apple.serverScalingEnabled");
    zLog(kTag, this, 3, "setting Apple Server Scaling to %d.", enabled);
    ignoreResult(record->setBoolForKey(enabled, "apple.serverScalingEnabled"),
                 "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::setAppleQuality(ZString* name) {
  ZAssertMainThread();
  changeLiveSettings<RFBSettings>([&](RFBSettings* record) {
    zLog(kTag, this, 3, "setting Apple Quality to %s.", textOrNull(name));
    ignoreResult(record->setObjectForKey(name, "apple.qualityLevel"),
                 "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::setRDPScale(ZString* profile) {
  ZAssertMainThread();
  changeLiveSettings<RDPSettings>([&](RDPSettings* record) {
    zLog(kTag, this, 3, "setting RDP scale to %s.", textOrNull(profile));
    ignoreResult(record->setObjectForKey(profile, "rdp.desktopScaleProfile"),
                 "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::setTEVOQuality(ZString* level) {
  ZAssertMainThread();
  // Any protocol's record takes the key; only HVP reads it.
  changeLiveSettings<RFBServerSettings>([&](RFBServerSettings* record) {
    // The cast is to the record's own base type, so unlike the RFB and RDP setters this one does
    // not filter by protocol.
    zLog(kTag, this, 3, "setting TEVO Quality to %s.", textOrNull(level));
    ignoreResult(record->setObjectForKey(level, "hvp.qualityLevel"),
                 "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::setDisplayMode(int64_t display, ZNumber* mode) {
  ZAssertMainThread();
  // Displays 0 to 9 have a key; another number writes nothing.
  if (display < 0 || display > INT32_MAX) return;
  const auto index = static_cast<int32_t>(display);
  changeLiveSettings<HVPSettings>([&](HVPSettings* record) {
    logMessage(kTag, this, 3, "setting Display Mode: %d: %N.", index, mode);
    ZSmartPtr<ZString> key;
    HVPSettings::displayModeKey(key, index);
    // The key stays null for a number without one. Display 42 passes the range check above but
    // stops here, after it has been logged.
    if (key)
      ignoreResult(record->setObjectForKey(mode, key),
                   "a model or dictionary only refuses a null key");
  });
}

void HVServerConnectionController::toggleHideLocalCursor() {
  ZAssertMainThread();
  changeLiveSettings<RFBServerSettings>([&](RFBServerSettings* record) {
    // Read and written through the record's own accessors, so this setter needs no key;
    // toggleAlwaysShowCursor works the same way.
    const bool hide = !record->hideLocalCursor();
    zLog(kTag, this, 3, "setting hideLocalCursor to %d.", hide);
    record->setHideLocalCursor(hide);
  });
}

void HVServerConnectionController::toggleAlwaysShowCursor() {
  ZAssertMainThread();
  changeLiveSettings<RFBServerSettings>([&](RFBServerSettings* record) {
    const bool show = !record->alwaysShowCursor();
    zLog(kTag, this, 3, "setting alwaysShowCursor to %d.", show);
    record->setAlwaysShowCursor(show);
  });
}

void HVServerConnectionController::toggleSound() {
  ZAssertMainThread();
  changeLiveSettings<HVPSettings>([&](HVPSettings* record) {
    // Only a value the record holds counts: absent reads as off.
    ZSmartPtr<ZMutableDictionary> values;
    // The stored values are looked at directly, since a plain read of the key could not tell an
    // absent value from a stored one.
    record->dictionary(values);
    ZSmartPtr<ZObject> stored;
    if (values) values->objectForKey(stored, hvKey("hvp.enableSound"));
    auto* number = zCast<ZNumber>(stored.get());
    // A stored true gives false. A stored false, an absent value or one that is not a number gives
    // true, so the first toggle on a record without the key turns sound on.
    const bool enabled = !(number && number->boolValue());
    zLog(kTag, this, 3, "setting sound: %d.", enabled);
    ignoreResult(record->setBoolForKey(enabled, "hvp.enableSound"),
                 "a model or dictionary only refuses a null key");
  });
}
