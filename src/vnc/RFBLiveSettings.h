// The live settings part of a VNC session (RFBConnection): settings
// changed during the session (applyLiveSettings) wait here for the session
// thread, which applies them between server messages once the server owes
// no update in the old pixel format; the encodings and pixel format sent
// at set-up and after a change; the Apple server's scale (held until the
// display information that answers it) and display choice. It reaches the
// session's client, record and update bookkeeping through the shared state
// (RFBSessionState) and the session host (RFBSessionHost).
//
// Threading: applyLiveSettings(), settings() and setServerScale() may be
// called from any thread; the rest runs on the session thread. State is
// guarded by the connection's mutex, which each call takes and lets go of
// before it writes or reads. The settings-changed event is posted to
// the session's queue and delivered with no lock held. Logs under the
// connection's tag.
#pragma once

#include <cstdint>
#include <vector>

#include "connection/HVSessionEvents.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBSessionHost.h"
#include "vnc/RFBSessionState.h"

class RFBClient;
class RFBServerSettings;
class RFBSettings;
class RFBConnection;
class ZString;

class RFBLiveSettings {
 public:
  explicit RFBLiveSettings(RFBSessionHost& host);
  ~RFBLiveSettings();
  RFBLiveSettings(const RFBLiveSettings&) = delete;
  RFBLiveSettings& operator=(const RFBLiveSettings&) = delete;

  // The connection's operations of the same names (see RFBConnection.h).
  ZResult applyLiveSettings(RFBServerSettings* settings);
  void settings(ZSmartPtr<RFBServerSettings>& out);
  ZResult setServerScale(int32_t display, double scale);

  // Session thread, mutex not held: the set-up's encodings and pixel
  // format.
  ZResult sendEncodingsAndFormat();
  // Session thread, mutex not held: asks for the display (0xFFFFFFFF: all).
  ZResult selectDisplay(int64_t displayId);
  // The run loop's turns, guard held once and released around messages: a
  // scale scheduled by setServerScale(), and waiting settings (see the
  // header comment).
  ZResult scaleTurn(HVSessionGuard& guard);
  ZResult settingsTurn(HVSessionGuard& guard, RFBClient* client);
  // Mutex held. Settings wait for the updates owed: no request goes out
  // meanwhile but the wait's own.
  bool isDraining() const { return m_settingsDrain; }
  // Mutex held, while draining: when the wait ends by time unless an
  // update comes first (monotonic seconds).
  double drainDeadline() const;
  // An update that answers a request arrived.
  void noteUpdate() { ++m_drainUpdates; }
  // Nothing was read while paused: a settings wait starts its clocks
  // again.
  void restartDrainClocks();
  // The reset step of a session that ended.
  void resetForNewSession();

 private:
  // What a change of settings is compared by.
  struct Noted {
    std::vector<int32_t> encodings;
    int32_t serverDepth = 0;
    int32_t localDepth = 0;
    ZSmartPtr<ZString> displayType;
    bool scalingEnabled = false;
    bool autoUpdate = false;
  };
  static void note(RFBSettings* settings, Noted& out);
  // Mutex not held; each sends only what changed.
  ZResult applySettingsInternal();
  ZResult applyPictureChanges(HVSessionGuard& guard, RFBClient* client, const Noted& before,
                              const Noted& after);
  ZResult applyDisplayChanges(HVSessionGuard& guard, RFBClient* client, RFBSettings* next,
                              RFBSettings* current, const Noted& before, const Noted& after);
  ZResult keepOtherChanges(HVSessionGuard& guard, RFBSettings* next, RFBSettings* current);
  ZResult applyEncodingsChange();
  ZResult sendSetPixelFormat();
  // Guard held once; released while the renderer is told.
  void applyX11vncRule(HVSessionGuard& guard);
  // They take the mutex and release it before they send.
  bool serverScalingSupported();
  ZResult applyServerScale(double scale);

  RFBSessionHost& m_host;
  RFBSessionState& m_shared;
  HVSessionEvents& m_events;
  // The façade's public operations and event lists.
  RFBConnection& m_connection;
  ZSmartPtr<RFBServerSettings> m_pendingSettings;
  // Pending settings wait until the server owes no update in the old
  // pixel format: the wait has begun, when, and the updates since.
  bool m_settingsDrain = false;
  double m_drainStart = 0;
  uint64_t m_drainUpdates = 0;
  double m_serverScale = 1.0;
  double m_scheduledScale = 1.0;
  bool m_scaleScheduled = false;
};
