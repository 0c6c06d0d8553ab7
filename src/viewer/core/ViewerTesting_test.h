// Test helpers for the viewer: a protocol connection with a screen lock, a
// live-resize answer and a playback control that journals what it is asked;
// the real per-connection controller, with the operations that the
// viewer's actions call journalled; and a viewer whose display side
// journals its calls. Test code only.
#pragma once

#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVScreenLocking.h"
#include "connection/MHVViewResize.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZNumber.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVSettingsKeys.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "viewer/core/HVViewerWithActions.h"

namespace viewertest {

using Journal = std::vector<std::string>;

// Writes a null string as "null", so a journal shows whether an argument was null or empty.
inline std::string text(const ZString* s) { return s ? s->stdString() : "null"; }

// Takes the records marked "test.viewer"; offers the screen lock, live
// resizing and playback control.
class TestRemote : public connectiontest::InertConnection,
                   public MHVScreenLocking,
                   public MHVViewResize,
                   public MHVPlaybackControl {
  Z_DECLARE_CLASS_WITH_INTERFACES(TestRemote, connectiontest::InertConnection, MHVScreenLocking,
                                  MHVViewResize, MHVPlaybackControl)

 public:
  // The class factory creates the remotes, so this is how a test gets hold of the one its session
  // uses. It names the newest and does not keep it alive.
  static inline TestRemote* last = nullptr;
  // Static so that it can be set before the connection exists. It stays set until a fixture resets
  // it.
  static inline bool viewOnly = false;
  // False: the window sizes itself to the remote screen, as for VNC.
  static inline bool resizeHints = true;

  TestRemote() { last = this; }
  ~TestRemote() override {
    // An older remote may be destroyed after a newer one was made; it must not wipe the newer
    // one's entry.
    if (last == this) last = nullptr;
  }

  bool canHandleSettings(RFBServerSettings* settings) override {
    // The mark on the record is the sole criterion, so a record of any connection type can be
    // given to this remote.
    return settings && settings->boolForKey(hvKey("test.viewer"));
  }
  bool isObserveOnly() override { return viewOnly; }
  // The connection's pause and the playback control's are one operation.
  void pause() override { journal.push_back("pause"); }
  ZResult resume() override {
    journal.push_back("resume");
    return kZResultOK;
  }
  ZResult sendXKeysym(const HVKeyEvent& key) override {
    journal.push_back("key " + std::to_string(key.keysym) + (key.down ? " down" : " up"));
    return kZResultOK;
  }
  ZResult sendString(ZString* text, ZString*, bool) override {
    // Qualified because the parameter named text hides the helper function inside this method.
    journal.push_back("string " + viewertest::text(text));
    return kZResultOK;
  }
  ZResult sendShortcut(ZString* name, ZString* layout) override {
    journal.push_back("shortcut " + text(name) + " " + text(layout));
    return kZResultOK;
  }
  bool hasFileTransfersInProgress() override { return transfers; }

  LockList& lockStateChangedList() override { return m_lock; }
  bool supportsScreenLock() override { return true; }
  // False stands for a server still busy with an earlier change, which makes the viewer refuse a
  // new one.
  bool isLockStateKnown() override { return lockReady; }
  // Records the request but leaves locked as it is: the test sets that field itself when the
  // server is to have answered.
  ZResult setScreenLocked(bool lock, ZString* message) override {
    journal.push_back(std::string(lock ? "lock " : "unlock ") + text(message));
    return kZResultOK;
  }
  bool isScreenLocked() override { return locked; }

  bool providesResizeHint() override { return resizeHints; }
  void resizeHint(int64_t, int64_t, int64_t newWidth, int64_t newHeight, int64_t& width,
                  int64_t& height) override {
    // Integer division rounds down to an even number, 1001 to 1000, which makes this answer
    // different from an odd proposal.
    width = newWidth / 2 * 2;
    height = newHeight / 2 * 2;
  }
  void setSize(int64_t width, int64_t height) override {
    journal.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
  }

  FinishedList& playbackFinishedList() override { return m_finished; }
  bool isPlaying() override { return playing; }
  void play() override { journal.push_back("play"); }
  // std::to_string writes six decimals, so 0.3 appears as "volume 0.300000" and small float errors
  // vanish. currentVolume is not changed, so a later step starts from the value the test planted.
  void setVolume(float value) override { journal.push_back("volume " + std::to_string(value)); }
  float volume() override { return currentVolume; }
  double position() override { return playedSeconds; }
  double duration() override { return totalSeconds; }
  void setInputStream(ZInputStream*) override {}
  void setSpeed(int32_t, int32_t) override {}

  // This journal and the fields below are public for the tests: they plant the state the remote
  // reports and read what it was asked. None of its methods changes the planted values.
  Journal journal;
  bool transfers = false;
  bool lockReady = true;
  bool locked = false;
  bool playing = false;
  float currentVolume = 0.5f;
  double playedSeconds = 0;
  double totalSeconds = 0;

 private:
  LockList m_lock;
  FinishedList m_finished;
};
inline const char TestRemote::kClassName[] = "ViewerTestRemote";

// The class factory takes a plain function that returns the new object as a ZObject.
inline ZObject* createTestRemote() { return new TestRemote; }

// Takes the records marked "test.plain"; offers no feature.
class PlainRemote : public connectiontest::InertConnection {
  Z_DECLARE_CLASS(PlainRemote, connectiontest::InertConnection)

 public:
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.plain"));
  }
};
inline const char PlainRemote::kClassName[] = "ViewerTestPlainRemote";

inline ZObject* createPlainRemote() { return new PlainRemote; }

inline bool registerTestRemote() {
  // A local static is initialized once per program, so each SetUp may call this without
  // registering the classes again. Both are registered as implementations of HVRemoteConnection,
  // and the marks on the record decide between them.
  static const bool registered = [] {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    registry->registerImplementation(TestRemote::kClassName, HVRemoteConnection::kClassName,
                                     &createTestRemote, 0);
    registry->registerImplementation(PlainRemote::kClassName, HVRemoteConnection::kClassName,
                                     &createPlainRemote, 0);
    return true;
  }();
  return registered;
}

// The real controller; the operations of the viewer's actions, which a
// session offers through it, are journalled.
class JournalledController : public HVServerConnectionController {
 public:
  // The fake delegate fills both delegate parameters of the real controller.
  JournalledController(controltest::FakeDelegate* delegate, RFBServerSettings* record)
      : HVServerConnectionController(delegate, delegate, record) {}

  // Like the other operations here, this does not call the base class: the request is noted and
  // the session's state stays unchanged, so an action can be tested repeatedly in one session.
  void setObserveMode(bool observe) override { note("observe " + std::to_string(observe)); }
  void sendClipboard() override { note("send clipboard"); }
  void getClipboard() override { note("get clipboard"); }
  void setClipboardAutoSync(bool on) override { note("autosync " + std::to_string(on)); }
  void toggleClipboardAutoSync() override { note("autosync toggle"); }
  void takeScreenshot() override { note("screenshot"); }
  void startRecording() override { note("start recording"); }
  void stopRecording() override { note("stop recording"); }
  void toggleHideLocalCursor() override { note("hide cursor toggle"); }
  void toggleAlwaysShowCursor() override { note("show cursor toggle"); }
  void setDisplay(uint32_t index) override { note("display " + std::to_string(index)); }
  void setDisplayMode(int64_t display, ZNumber* mode) override {
    // Dereferences the mode, so the viewer must reject a request without a mode id before it gets
    // here.
    note("display mode " + std::to_string(display) + " " + std::to_string(mode->intValue()));
  }
  void setRDPScale(ZString* profile) override { note("scale " + text(profile)); }
  void setBPP(int32_t bpp) override { note("bpp " + std::to_string(bpp)); }
  void setAppleQuality(ZString* q) override { note("apple quality " + text(q)); }
  void setTEVOQuality(ZString* q) override { note("tevo quality " + text(q)); }
  void toggleAppleServerScaling() override { note("server scaling toggle"); }
  void setServerOS(ZString* os) override { note("server os " + text(os)); }
  void toggleSound() override { note("sound toggle"); }
  void speedDown() override { note("speed down"); }
  void speedUp() override { note("speed up"); }
  bool recordingEnded() const override { return ended; }
  double recordingStartTime() const override { return startTime; }
  bool playingRecording() const override {
    // A test can pretend with the field alone, while a recording really started through
    // playRecording() counts as well.
    return playsRecording || HVServerConnectionController::playingRecording();
  }
  bool restartPlayback() override {
    note("restart");
    // The test chooses the answer, so that both a successful and a refused restart can be played.
    return restarts;
  }

  // Optional: while it is null, operations are swallowed without a trace. The controller does not
  // own it.
  Journal* journal = nullptr;
  bool ended = false;
  bool playsRecording = false;
  bool restarts = true;
  double startTime = 0;

 private:
  void note(const std::string& entry) {
    if (journal) journal->push_back(entry);
  }
};

// A viewer whose display side journals its calls.
class TestViewer : public HVViewerWithActions {
 public:
  // The journal must not be null and must outlive every call to the viewer, as note() does not
  // check it. Virtual calls made by the base constructor do not arrive in this class yet.
  TestViewer(HVServerConnectionController* controller, Journal* journal)
      : HVViewerWithActions(controller), m_journal(journal) {}

  // Always hands back no image, whatever the caller's pointer held before.
  void screenshot(ZSmartPtr<ZMutableData>& out, int32_t, int32_t) override { out = nullptr; }
  void updateCursor(ZObject*, int64_t, int64_t, double, int64_t, int64_t) override {}
  void framebufferFetched() override { note("framebuffer fetched"); }
  void close() override { note("close"); }
  void activate() override { note("activate"); }
  void applicationDeactivated() override {}
  void setFocused(bool focused) override { note("focused " + std::to_string(focused)); }

  void updateTitle() override { note("title"); }
  void updateSettings() override { note("settings"); }
  void showObservingNotifier() override { note("observing notifier"); }
  void updateConnectionInfo() override { note("connection info"); }
  // The flag becomes part of the entry: "player 1" asks for the panel to be shown, "player 0" only
  // refreshes it.
  void updatePlayerPanel(bool show) override { note("player " + std::to_string(show)); }
  void updateRecordingControl() override { note("recording control"); }
  void windowClosed(ZObject*) override { note("window closed"); }
  void requestLockMessage() override { note("lock message"); }
  void updateMainMenu() override { note("main menu"); }
  void rendererError(ZObject*) override { note("renderer error"); }
  void appSettingsChanged() override { note("app settings"); }
  void shortcutSent(HVShortcutMapping*, bool) override { note("shortcut sent"); }

  using HVViewerWithActions::lockStateReported;
  using HVViewerWithActions::setRecording;

  int count(const std::string& entry) const {
    int n = 0;
    // Adds 1 for each entry equal to the whole text; "player 1" therefore does not count "player
    // 0".
    for (const std::string& e : *m_journal) n += e == entry;
    return n;
  }

 private:
  void note(const std::string& entry) { m_journal->push_back(entry); }
  Journal* m_journal;
};

// Runs what was posted to the main thread.
inline void drainPosted() {
  // Posts a marker behind the work already waiting and runs the loop until the marker has been
  // reached. Work that is posted in the meantime lands behind the marker and may still be waiting
  // on return.
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

}  // namespace viewertest
