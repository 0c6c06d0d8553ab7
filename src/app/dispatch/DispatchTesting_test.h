// Fakes of the controller, the dialog controller, the viewer and the
// dispatcher's collaborators, all writing what is done to them into one
// journal so a test can check the order of events across objects. Test
// code only.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/HVDispatcher.h"
#include "app/dispatch/HVDispatcherPorts.h"
#include "app/dispatch/HVEventsHelper.h"
#include "app/dispatch/HVServerConnection.h"
#include "app/dispatch/HVViewer.h"
#include "app/dispatch/MHVInitDialog.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVWindowOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"
#include "settings/RFBServerSettings.h"
#include "support/FakeViewer.h"

namespace dispatchtest {

using Journal = std::vector<std::string>;

// A null string reads "<null>", so a journal line tells it from an empty one:
// playRecording(nullptr) gives "play <null>", an empty path gives "play " with nothing after it.
inline std::string text(const ZString* s) { return s ? s->stdString() : std::string("<null>"); }

inline ZSmartPtr<ZString> str(const std::string& value) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, value);
  return out;
}

// Pads to at least four hex digits and grows for larger values: 0x61 gives "0x0061", 0x1000041
// gives "0x1000041". The longest result, ten characters and the terminator, fits the buffer.
inline std::string hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04x", value);
  return buffer;
}

// Null settings leave uid null, so the result is "<null>" rather than a crash.
inline std::string uidOf(RFBServerSettings* settings) {
  ZSmartPtr<ZString> uid;
  if (settings) settings->serverUid(uid);
  return text(uid);
}

// A remote connection that reports the settings it was given.
class FakeRemote : public connectiontest::InertConnection {
 public:
  explicit FakeRemote(RFBServerSettings* settings) : m_reported(settings) {}
  // Keeps answering with the constructor's settings, even after applyLiveSettings() was given
  // others; those are found in applied.
  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = m_reported; }
  bool canHandleSettings(RFBServerSettings*) override { return true; }
  ZResult applyLiveSettings(RFBServerSettings* settings) override {
    applied = settings;
    return kZResultOK;
  }

  // The settings last passed to applyLiveSettings(), null until then. A test compares this pointer
  // to see which object was handed over.
  ZSmartPtr<RFBServerSettings> applied;

 private:
  ZSmartPtr<RFBServerSettings> m_reported;
};

// A remote connection whose server may show its application windows one by
// one; the window lists are never fired.
class FakeWindowRemote : public FakeRemote, public MHVWindowOperations {
  // Adds MHVWindowOperations to the plain fake, so that code which looks for that interface on a
  // connection finds it. Pass one to FakeController::connect() to use it.
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeWindowRemote, FakeRemote, MHVWindowOperations)

 public:
  FakeWindowRemote(RFBServerSettings* settings, bool available)
      : FakeRemote(settings), m_available(available) {}

  bool isMultiWindowAvailable() override { return m_available; }
  // The six window events share one list, as the three icon events do. A handler added through one
  // accessor therefore sits in the list the others return as well.
  WindowList& windowCreatedList() override { return m_windows; }
  WindowList& windowMovedList() override { return m_windows; }
  WindowList& windowShowStateChangedList() override { return m_windows; }
  WindowList& windowTitleChangedList() override { return m_windows; }
  WindowList& windowIconChangedList() override { return m_windows; }
  IconList& notifyIconCreatedList() override { return m_icons; }
  IconList& notifyIconUpdatedList() override { return m_icons; }
  IconList& notifyIconDeletedList() override { return m_icons; }
  ZOrderList& zOrderChangedList() override { return m_zOrder; }
  WindowList& windowDestroyedList() override { return m_windows; }
  EndedList& monitoringEndedList() override { return m_ended; }
  void sendSystemCommand(HVWindow*) override {}
  void activateWindow(HVWindow*, bool) override {}
  void notifyIconClicked(HVNotifyIcon*, int32_t) override {}

 private:
  bool m_available;
  WindowList m_windows;
  IconList m_icons;
  ZOrderList m_zOrder;
  EndedList m_ended;
};

// Stands in for a session's controller. Commands become journal lines headed by its name, such as
// "c1: drop", while queries answer from public fields the test sets beforehand. It does nothing on
// its own: the session counts as up once the test calls connect().
class FakeController : public HVServerConnection {
 public:
  FakeController(RFBServerSettings* settings, Journal* journal, std::string name)
      : m_settings(settings), m_journal(journal), m_name(std::move(name)) {}
  // Writes to the journal on destruction, so the journal must outlive the last reference to this
  // controller. The line also lets a test check when that reference went away.
  ~FakeController() override { note("released"); }

  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = m_settings; }
  // Null until connect() is called.
  void remoteConnection(ZSmartPtr<HVRemoteConnection>& out) override { out = m_remote; }
  // The three flags follow as digits in parameter order: observing without curtain or file
  // transfer gives "establish 100".
  void establish(bool observe, bool curtain, bool fileTransferOnly) override {
    note("establish " + std::to_string(observe) + std::to_string(curtain) +
         std::to_string(fileTransferOnly));
  }
  void playRecording(ZString* path) override { note("play " + text(path)); }
  // Answers true once per open question: the exchange clears the flag, so a second call returns
  // false until the test sets it again. Nothing is journaled.
  bool acceptCertificate() override { return std::exchange(certificateQuestionOpen, false); }
  void dropConnection() override { note("drop"); }
  void setDeactivated() override { note("deactivated"); }
  void setViewerFocused(bool focused) override { note("focused " + std::to_string(focused)); }
  void showFileManager() override { note("file manager"); }
  // Follows the remote connection alone; currentState plays no part, so a test that needs both to
  // agree sets both.
  bool isPastInitialState() override { return m_remote != nullptr; }
  int32_t state() const override { return currentState; }
  bool playingRecording() const override { return playing; }
  int32_t keyboardMode() const override { return mode; }
  void sessionShown() override { note("session shown"); }
  void closeFileManager() override { note("close file manager"); }
  // Optional parts appear when they apply: keysym 0x61 with characters "a", pressed, gives "key
  // 0x0061 'a' down"; a dead key without characters, released, gives "key 0xfe51 dead up" for
  // keysym 0xfe51.
  void sendXKeysym(const HVKeyEvent& key) override {
    note("key " + hex(key.keysym) + (key.characters ? " '" + text(key.characters) + "'" : "") +
         (key.deadKey ? " dead" : "") + (key.down ? " down" : " up"));
  }
  void sendUnicodeString(ZString* value) override { note("text " + text(value)); }
  // The question is journaled whatever the answer, hence the "?". True comes back for keysyms the
  // test put into mappedKeys.
  bool sendMappedKeySequence(uint16_t keysym) override {
    note("mapped? " + hex(keysym));
    return mappedKeys.count(keysym) != 0;
  }
  void changeKeyModifierState(ZString* name, bool pressed) override {
    note("modifier " + text(name) + (pressed ? " down" : " up"));
  }
  // Digits in the order state, pressed, flag: changeCapsLockState(true, true, false) gives "caps
  // 110".
  void changeCapsLockState(bool state, bool pressed, bool flag) override {
    note("caps " + std::to_string(state) + std::to_string(pressed) + std::to_string(flag));
  }
  // An empty profile is reported as a null string, not as an empty one.
  void keyboardProfileName(ZSmartPtr<ZString>& out) override {
    out = profile.empty() ? nullptr : str(profile);
  }
  // Looks the name up by its text, so a null name matches an entry "<null>".
  bool isModifierSuppressed(ZString* name) override { return suppressed.count(text(name)) != 0; }
  bool pressedModifiersRemapped() override { return remapped; }
  int32_t windowOperationsMode() override { return windowMode; }

  int32_t currentState = 0;
  bool playing = false;
  // A VNC session asked about its server's certificate.
  bool certificateQuestionOpen = false;
  // What the keyboard queries answer.
  int32_t mode = 0;
  // Keysyms for which sendMappedKeySequence() returns true.
  std::set<uint16_t> mappedKeys;
  // Modifier names for which isModifierSuppressed() returns true.
  std::set<std::string> suppressed;
  std::string profile;
  bool remapped = false;
  int32_t windowMode = 0;

  // The session is up: its connection reports the settings.
  void connect() { m_remote = new FakeRemote(m_settings); }
  // Takes a remote of the test's choosing, such as a FakeWindowRemote. Passing null puts the
  // controller back into its initial state.
  void connect(HVRemoteConnection* remote) { m_remote = remote; }
  // The settings object itself, without a reference for the caller; it lives at least as long as
  // this controller.
  RFBServerSettings* record() const { return m_settings; }
  const std::string& name() const { return m_name; }

 private:
  void note(const std::string& what) { m_journal->push_back(m_name + ": " + what); }

  ZSmartPtr<RFBServerSettings> m_settings;
  ZSmartPtr<HVRemoteConnection> m_remote;
  // Not owned.
  Journal* m_journal;
  std::string m_name;
};

// Stands in for the connection dialog. Calls turn into journal lines headed by the dialog's name,
// and no answer is ever sent back, so a test that needs the user's reply has to give it to the
// dispatcher itself.
class FakeDialog : public ZObject, public MHVInitDialog {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeDialog, ZObject, MHVInitDialog)

 public:
  FakeDialog(Journal* journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
  ~FakeDialog() override { note("released"); }
  void show() override { note("show"); }
  void showConnectingMessage() override { note("connecting"); }
  void showReconnectingMessage() override { note("reconnecting"); }
  void dismissConsoleLaunchMessage() override { note("dismiss"); }
  void showProgressBar(ZString* text) override {
    // The parameter hides the helper of the same name, so the helper is called by its qualified
    // name here and in the methods below.
    note("progress text " + dispatchtest::text(text));
  }
  void changeProgressBarValue(int32_t percent) override {
    note("progress " + std::to_string(percent));
  }
  void closeWindow() override { note("close window"); }
  void showError(ZString* text, bool allowReconnect) override {
    note("error " + dispatchtest::text(text) + (allowReconnect ? " (reconnect)" : ""));
  }
  void hide() override { note("hide"); }
  void unhide() override { note("unhide"); }
  // The details object is left out of the line; a test sees the code alone.
  void showAuthError(int32_t code, ZObject*) override {
    note("auth error " + std::to_string(code));
  }
  void showQRVMessage(ZString* text, bool delayed) override {
    note("qrv message " + dispatchtest::text(text) + (delayed ? " (delayed)" : ""));
  }
  void showQRVError(ZString* text) override { note("qrv error " + dispatchtest::text(text)); }
  void requestSecurityType(ZArray* types) override { note("security types " + list(types)); }
  void requestSSHKeyPassphrase() override { note("ssh passphrase"); }
  void requestSSHPassword() override { note("ssh password"); }
  void requestAMTPassword() override { note("amt password"); }
  // The two flags close the line as digits: a user "ann" on the display, nobody logging in,
  // wouldAsk true and wouldLogin false give "session select ann <null> 10".
  void requestSessionSelect(ZString* onDisplay, ZString* loggingIn, bool wouldAsk,
                            bool wouldLogin) override {
    note("session select " + dispatchtest::text(onDisplay) + " " + dispatchtest::text(loggingIn) +
         " " + std::to_string(wouldAsk) + std::to_string(wouldLogin));
  }
  void showSessionSelectError() override { note("session select error"); }
  // The password is left unnamed and unjournaled, so a test can't tell from the line whether one
  // was supplied. The last digit is needStore.
  void requestRDPAuth(ZString* user, ZString*, ZString* domain, bool needStore) override {
    note("rdp auth " + dispatchtest::text(user) + " " + dispatchtest::text(domain) + " " +
         std::to_string(needStore));
  }
  void requestRDPGatewayAuth(ZString* user, ZString*, ZString* domain, bool needStore) override {
    note("rdp gateway auth " + dispatchtest::text(user) + " " + dispatchtest::text(domain) + " " +
         std::to_string(needStore));
  }
  void requestRDPCertificateAcceptance(ZString* host, ZObject*, bool changed) override {
    note("rdp certificate " + dispatchtest::text(host) + (changed ? " (changed)" : ""));
  }
  void requestHVPAuth(ZArray* types) override { note("hvp auth types " + list(types)); }
  void requestHVPSessionSelect(ZArray* sessions) override {
    // A null array and an empty one both read "0" here, unlike in list().
    note("hvp sessions " + std::to_string(sessions ? sessions->count() : 0));
  }

  // "{2,30}" for a list of numbers.
  static std::string list(ZArray* numbers) {
    // Null gives "<null>" and an empty array gives "{}", so the two stay apart in the journal.
    if (!numbers) return "<null>";
    std::string out = "{";
    for (uint64_t i = 0; i < numbers->count(); ++i) {
      // An element that isn't a number is written as -1 and keeps its place in the list.
      auto* n = zCast<ZNumber>(numbers->objectAtIndexUnretained(i));
      out += (i ? "," : "") + std::to_string(n ? n->intValue() : -1);
    }
    return out + "}";
  }

 private:
  void note(const std::string& what) { m_journal->push_back(m_name + ": " + what); }
  Journal* m_journal;
  std::string m_name;
};

using FakeViewer = wztest::FakeViewer;

// The viewer of a whole remote screen.
class FakeScreenViewer : public FakeViewer, public MHVViewerActions {
  // MHVViewerActions is the interface HVConnection::setFocused() looks for, so focus changes on a
  // record reach this viewer.
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeScreenViewer, FakeViewer, MHVViewerActions)

 public:
  using FakeViewer::FakeViewer;
  void setFocused(bool focused) override { note("focused " + std::to_string(focused)); }
  void connectionInfoChanged() override { note("info changed"); }
  // Neither the action's name nor its argument is recorded.
  void performAction(const ZString*, ZObject*) override { note("performAction"); }
};

// Names the n-th controller "c<n>" and its dialog "d<n>"; the console
// dialog is "qrv".
class FakeServices : public ZObject,
                     public MHVSessionFactory,
                     public MHVAlertPresenter,
                     public MHVShutdownServices,
                     public MHVConsoleLauncher,
                     public MHVApplicationHold {
  // One object plays the session factory and four of the dispatcher's other collaborators. Session
  // objects it makes share its journal, which keeps their events in one order; alerts and console
  // launches go to lists of their own instead.
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeServices, ZObject, MHVSessionFactory, MHVAlertPresenter,
                                  MHVShutdownServices, MHVConsoleLauncher, MHVApplicationHold)

 public:
  explicit FakeServices(Journal* journal) : m_journal(journal) {}

  void createServerConnection(ZSmartPtr<HVServerConnection>& out, RFBServerSettings* settings,
                              HVDispatcher*) override {
    // The counter moves here and nowhere else, so the first controller is "c1".
    const std::string name = "c" + std::to_string(++m_made);
    out = new FakeController(settings, m_journal, name);
  }
  void createInitDialogController(ZSmartPtr<MHVInitDialog>& out,
                                  RFBServerSettings* settings) override {
    // Takes the number of the controller made last, so a dialog must be created after its own
    // controller and before the next one. Null settings mean the console dialog.
    out = new FakeDialog(m_journal, settings ? "d" + std::to_string(m_made) : "qrv");
  }
  void createViewer(ZSmartPtr<HVViewer>& out, HVServerConnection* controller) override {
    // The cast is unchecked: the controller has to be a FakeController. Dropping the first letter
    // of its name ties the viewer to it, "c2" giving "v2".
    auto* fake = static_cast<FakeController*>(controller);
    out = new FakeScreenViewer(m_journal, "v" + fake->name().substr(1));
  }
  // Named "mw<n>" for the n-th controller.
  void createMultiWindowViewer(ZSmartPtr<HVViewer>& out, HVServerConnection* controller) override {
    auto* fake = static_cast<FakeController*>(controller);
    out = new FakeScreenViewer(m_journal, "mw" + fake->name().substr(1));
  }
  // Returns 0 at once without waiting for anyone. The line holds title, message, first button and
  // style, parted by " | "; further buttons are not recorded, and a missing one reads "<null>".
  int32_t runAlert(ZString* title, ZString* message, ZArray* buttons, int32_t style) override {
    ZSmartPtr<ZString> button;
    if (buttons) buttons->firstString(button);
    alerts.push_back(text(title) + " | " + text(message) + " | " + text(button) + " | " +
                     std::to_string(style));
    return 0;
  }
  void cancelUpdaterOperations() override { m_journal->push_back("updater: cancel"); }
  void endCloudSessions() override { m_journal->push_back("cloud: end"); }
  // The "app: " prefix is what DispatcherFixture::sessions() filters on; change both together.
  void holdApplication() override { m_journal->push_back("app: hold"); }
  void releaseApplication() override { m_journal->push_back("app: release"); }
  void startQRVConnection(ZString* address, ZString* token, ZString* mode) override {
    launches.push_back(text(address) + " " + text(token) + " " + text(mode));
  }

  std::vector<std::string> alerts;
  std::vector<std::string> launches;

 private:
  Journal* m_journal;
  // Number of controllers made so far.
  int m_made = 0;
};

// The keyboard's state as the test sets it; switching the lock is
// journaled.
class FakeEventsHelper : public HVEventsHelper {
  // Alt and Ctrl always read as released; Caps Lock reads as the test sets it.
  Z_DECLARE_CLASS(FakeEventsHelper, HVEventsHelper)

 public:
  explicit FakeEventsHelper(Journal* journal) : m_journal(journal) {}
  void activateKeyboardLock() override { m_journal->push_back("events: lock on"); }
  void deactivateKeyboardLock() override { m_journal->push_back("events: lock off"); }
  bool isAltPressed() override { return false; }
  bool isCtrlPressed() override { return false; }
  bool isCapsLockOn() override { return capsLock; }
  bool capsLock = false;

 private:
  Journal* m_journal;
};
// Defined inline so that several test files can include this header without clashing definitions
// at link time.
inline const char FakeEventsHelper::kClassName[] = "FakeEventsHelper";

// Application settings in memory.
class MemorySettings : public ZAppSettings {
 public:
  // The dictionary has to exist before the first read or write, since the accessors use it
  // unchecked.
  MemorySettings() { ZMutableDictionary::createEmpty(m_values); }
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) override {
    m_values->objectForKey(out, key);
  }
  void setObjectForKey(ZObject* value, const ZString* key) override {
    // The dictionary takes a non-const key, hence the cast.
    m_values->setObjectForKey(value, const_cast<ZString*>(key));
  }
  void removeObjectForKey(const ZString* key) override { m_values->removeObjectForKey(key); }
  // There is no storage behind the dictionary, so this has nothing to write and reports success.
  ZResult synchronize() override { return kZResultOK; }

 private:
  ZSmartPtr<ZMutableDictionary> m_values;
};

// A dispatcher with fakes installed and its lists made, as after start-up.
struct DispatcherFixture {
  // Declared first so that it is destroyed last: the members below hold plain pointers to it, and
  // fakes still write "released" while they go away.
  Journal journal;
  ZSmartPtr<FakeServices> services{new FakeServices(&journal)};
  ZSmartPtr<MemorySettings> appSettings{new MemorySettings};
  ZSmartPtr<FakeEventsHelper> events{new FakeEventsHelper(&journal)};
  // Declared last, so it is destroyed before the services and settings installed in it.
  ZSmartPtr<HVDispatcher> dispatcher{new HVDispatcher};

  // The same FakeServices object fills five roles, so their calls can be checked together.
  DispatcherFixture() {
    dispatcher->setSessionFactory(services.get());
    dispatcher->setAlertPresenter(services.get());
    dispatcher->setShutdownServices(services.get());
    dispatcher->setConsoleLauncher(services.get());
    dispatcher->setApplicationHold(services.get());
    dispatcher->setAppSettings(appSettings.get());
    dispatcher->setEventsHelper(events.get());
  }
  ~DispatcherFixture() {
    // Records hold controllers that write into the journal.
    dispatcher->connections()->removeAllObjects();
  }
  // The journal without the application's hold.
  Journal sessions() const {
    Journal out;
    // A match at position 0 means the entry starts with the prefix: "app: hold" is dropped, while
    // "c1: drop" stays.
    for (const std::string& e : journal)
      if (e.rfind("app: ", 0) != 0) out.push_back(e);
    return out;
  }
};

}  // namespace dispatchtest
