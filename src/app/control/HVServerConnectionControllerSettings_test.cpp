// Live settings and observe mode of the per-connection controller: which
// protocol's live record takes which change, that each change is applied,
// and what observe mode lets through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVRemoteConnectionHVP.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RDPSettings.h"
#include "settings/RFBSettings.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using controltest::FakeDelegate;
using controltest::Journal;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

ZSmartPtr<ZNumber> num(int32_t value) {
  ZSmartPtr<ZNumber> out;
  ZNumber::numberWithInt(out, value);
  return out;
}

// Takes records marked "test.live"; its live record is the test's. It
// journals applies, pointer events and what an HVP server is told.
class LiveRemote : public connectiontest::InertConnection, public MHVRemoteConnectionHVP {
  Z_DECLARE_CLASS_WITH_INTERFACES(LiveRemote, connectiontest::InertConnection,
                                  MHVRemoteConnectionHVP)

 public:
  // Points at the newest instance without owning it. The controller makes its connection through
  // the class factory, so a test can only reach that connection through this pointer.
  static LiveRemote* last;
  LiveRemote() { last = this; }
  // A newer instance may already have taken over the pointer, so an older one clears it only if it
  // still points at itself.
  ~LiveRemote() override {
    if (last == this) last = nullptr;
  }
  // A null record, or one without the mark, is refused, which keeps this fake out of sessions it
  // was not made for.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.live"));
  }
  // Hands out whatever the test put in live, so clearing that field gives a connection that is up
  // but has no live record.
  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = live; }
  // Compares pointers, not contents: applying a copy, or the record the controller was built with,
  // leaves a different journal line and fails the expectation.
  ZResult applyLiveSettings(RFBServerSettings* record) override {
    journal.push_back(record == live.get() ? "apply" : "apply another record");
    return kZResultOK;
  }
  bool isObserveOnly() override { return serverViewOnly; }
  // Only the button mask is journalled. An event with buttons 1 reads "pointer 1" whatever its
  // position and last argument.
  ZResult sendPointerEvent(uint32_t buttons, int64_t, int64_t, bool) override {
    journal.push_back("pointer " + std::to_string(buttons));
    return kZResultOK;
  }
  void setObserveMode(bool observe) override {
    journal.push_back("hvp observe " + std::to_string(observe));
  }
  AuthTypeList& authTypeRequestedList() override { return authTypes; }
  SessionListList& sessionSelectRequestedList() override { return sessionLists; }
  void sendAuthCredentials(int32_t, ZString*, ZString*, bool) override {}
  void setSelectedSession(ZString*) override {}
  // Empties the journal while returning it, so each expectation covers just the calls made since
  // the previous take.
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }

  // Null until session() fills it in, because the connection itself does not exist before
  // establish.
  ZSmartPtr<RFBServerSettings> live;
  Journal journal;
  bool serverViewOnly = false;
  AuthTypeList authTypes;
  SessionListList sessionLists;
};
inline const char LiveRemote::kClassName[] = "LiveRemote";
LiveRemote* LiveRemote::last = nullptr;

ZObject* createLiveRemote() { return new LiveRemote; }

// The initializer runs before main, so the class is known to the factory before the first test
// establishes a session.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(LiveRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createLiveRemote, 1);
  return true;
}();

// Posts a marker block and runs the loop until it has run. Work queued earlier has then been
// delivered, as long as posted blocks run in order.
void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

enum class Protocol { kVNC, kRDP, kHVP };

// The concrete class of the record stands for the protocol here: the connection is a LiveRemote in
// each case, and only its live record differs.
ZSmartPtr<RFBServerSettings> liveRecord(Protocol protocol) {
  switch (protocol) {
    case Protocol::kVNC: return ZSmartPtr<RFBServerSettings>(new RFBSettings);
    case Protocol::kRDP: return ZSmartPtr<RFBServerSettings>(new RDPSettings);
    case Protocol::kHVP: return ZSmartPtr<RFBServerSettings>(new HVPSettings);
  }
  return nullptr;
}

// The stored value's text, or "absent".
std::string valueOf(RFBServerSettings* record, const char* key) {
  ZSmartPtr<ZObject> value;
  record->objectForKey(value, hvKey(key));
  // Keeps a missing key apart from a stored false, which comes out as "false". The setter table
  // depends on that difference.
  if (!value) return "absent";
  ZSmartPtr<ZString> text;
  value->description(text);
  return controltest::text(text);
}

class ControllerSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    store = folder.open();
    registerAppDefaults(store);
    delegate = new FakeDelegate;
  }

  // A running, focused session whose live record is of the protocol.
  LiveRemote* session(Protocol protocol) {
    // This record only selects LiveRemote and builds the controller. The setters are expected to
    // write to the separate live record assigned below.
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.live")), kZResultOK);
    // Replaces the controller of an earlier call, so a test that loops over cases gets a new
    // session each time. The one fake serves as both delegates.
    controller = new HVServerConnectionController(delegate, delegate, record);
    controller->setAppSettings(store);
    controller->establish(false, false, false);
    LiveRemote* remote = LiveRemote::last;
    // Has to follow establish, which creates the connection, and comes before the reports below
    // are delivered, so the controller finds a live record once it is running.
    remote->live = liveRecord(protocol);
    // Zero reports success. This report and the validated framebuffer are handled on the main
    // thread, so the session is running only after the drain.
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
    controller->setViewerFocused(true);
    // Throws away whatever the setup journalled, so that a test can compare the journal exactly.
    remote->take();
    return remote;
  }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<FakeDelegate> delegate;
  ZSmartPtr<HVServerConnectionController> controller;
};

TEST_F(ControllerSettingsTest, EachSetterWritesItsKeyOnTheProtocolsThatHaveIt) {
  using Self = HVServerConnectionController;
  // One setter call on one protocol with its expected outcome. A non-null line asks for the log
  // text and exactly one apply, a null line for neither. An apply does not prove a write: display
  // index 10 is logged and applied, yet "hvp.display10ModeID" stays absent. In "server OS cleared"
  // the preset "windows" is removed by a null argument, so the key reads "absent" while the log
  // says NULL and the record is still applied.
  struct Case {
    const char* name;
    Protocol protocol;
    const char* preset;  // a key set first (to true, or "windows" for "hostOS"), or null
    std::function<void(Self*)> change;
    const char* key;
    std::string value;  // "absent", or the stored value's text
    const char* line;   // null: nothing logged and nothing applied
  } cases[] = {
      {"server OS", Protocol::kVNC, nullptr, [](Self* c) { c->setServerOS(str("macosx")); },
       "hostOS", "macosx", "setting Server OS to macosx."},
      {"server OS cleared", Protocol::kVNC, "hostOS", [](Self* c) { c->setServerOS(nullptr); },
       "hostOS", "absent", "setting Server OS to NULL."},
      {"server OS on RDP", Protocol::kRDP, nullptr, [](Self* c) { c->setServerOS(str("macosx")); },
       "hostOS", "absent", nullptr},
      {"bits per pixel", Protocol::kVNC, nullptr, [](Self* c) { c->setBPP(16); },
       "generic.preferredBpp", "16", "setting BPP to 16."},
      {"bits per pixel on HVP", Protocol::kHVP, nullptr, [](Self* c) { c->setBPP(16); },
       "generic.preferredBpp", "absent", nullptr},
      // The record's default is on.
      {"Apple scaling off", Protocol::kVNC, nullptr,
       [](Self* c) { c->toggleAppleServerScaling(); }, "apple.serverScalingEnabled", "false",
       "setting Apple Server Scaling to 0."},
      {"Apple scaling on RDP", Protocol::kRDP, nullptr,
       [](Self* c) { c->toggleAppleServerScaling(); }, "apple.serverScalingEnabled", "absent",
       nullptr},
      {"Apple quality", Protocol::kVNC, nullptr, [](Self* c) { c->setAppleQuality(str("high")); },
       "apple.qualityLevel", "high", "setting Apple Quality to high."},
      {"RDP scale", Protocol::kRDP, nullptr, [](Self* c) { c->setRDPScale(str("150")); },
       "rdp.desktopScaleProfile", "150", "setting RDP scale to 150."},
      {"RDP scale on VNC", Protocol::kVNC, nullptr, [](Self* c) { c->setRDPScale(str("150")); },
       "rdp.desktopScaleProfile", "absent", nullptr},
      {"HVP quality on any protocol", Protocol::kRDP, nullptr,
       [](Self* c) { c->setTEVOQuality(str("best")); }, "hvp.qualityLevel", "best",
       "setting TEVO Quality to best."},
      {"display mode", Protocol::kHVP, nullptr, [](Self* c) { c->setDisplayMode(3, num(7)); },
       "hvp.display3ModeID", "7", "setting Display Mode: 3: 7."},
      {"display mode past the tenth display", Protocol::kHVP, nullptr,
       [](Self* c) { c->setDisplayMode(10, num(7)); }, "hvp.display10ModeID", "absent",
       "setting Display Mode: 10: 7."},
      {"display mode on VNC", Protocol::kVNC, nullptr,
       [](Self* c) { c->setDisplayMode(3, num(7)); }, "hvp.display3ModeID", "absent", nullptr},
      {"hide local cursor", Protocol::kRDP, nullptr, [](Self* c) { c->toggleHideLocalCursor(); },
       "hideLocalCursor", "true", "setting hideLocalCursor to 1."},
      {"always show cursor off", Protocol::kVNC, "alwaysShowCursor",
       [](Self* c) { c->toggleAlwaysShowCursor(); }, "alwaysShowCursor", "false",
       "setting alwaysShowCursor to 0."},
      // The record's default is on, but a value it does not hold reads as
      // off.
      {"sound, absent reads as off", Protocol::kHVP, nullptr, [](Self* c) { c->toggleSound(); },
       "hvp.enableSound", "true", "setting sound: 1."},
      {"sound on VNC", Protocol::kVNC, nullptr, [](Self* c) { c->toggleSound(); },
       "hvp.enableSound", "absent", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session means a new live record, so a value written by one case cannot satisfy the
    // next.
    LiveRemote* remote = session(c.protocol);
    if (c.preset) {
      // "hostOS" holds a string and the other presets a boolean. Both are written straight into
      // the record, past the controller, so they add no apply to the journal.
      if (std::string(c.preset) == "hostOS")
        EXPECT_EQ(remote->live->setObjectForKey(str("windows"), hvKey("hostOS")), kZResultOK);
      else
        EXPECT_EQ(remote->live->setBoolForKey(true, hvKey(c.preset)), kZResultOK);
    }
    // Capturing starts after the session is up. Lines logged during setup would otherwise break
    // the check that a refused change logs nothing.
    ZLogCapture log;
    c.change(controller);
    EXPECT_EQ(valueOf(remote->live, c.key), c.value);
    EXPECT_EQ(remote->take(), c.line ? Journal{"apply"} : Journal{});
    if (c.line)
      EXPECT_TRUE(log.contains(c.line));
    else
      EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(ControllerSettingsTest, DisplayIsChosenByPositionAndAnIndexPastTheEndKeepsIt) {
  LiveRemote* remote = session(Protocol::kVNC);
  ZSmartPtr<ZMutableArray> displays;
  ZMutableArray::create(displays);
  // The ids differ from the positions 0 and 1, so a mix-up of the two would show.
  for (int32_t id : {5, 9}) {
    ZSmartPtr<ZDictionary> entry;
    ZDictionary::createWithTwoEntries(entry, num(id), hvKey("displayId"), str("Display"),
                                      hvKey("name"));
    displays->addObject(entry);
  }
  remote->live->setDisplayList(displays);
  // Position 1 holds the entry with id 9, and that id becomes the active one.
  controller->setDisplay(1);
  EXPECT_EQ(remote->live->activeDisplayID(), 9);
  // 5 is the id of the first entry but past the end as a position. Read as an id it would switch
  // the display to 5; read as a position it leaves 9 active.
  controller->setDisplay(5);
  EXPECT_EQ(remote->live->activeDisplayID(), 9);
  // The call that changed nothing is still applied, hence two entries.
  EXPECT_EQ(remote->take(), (Journal{"apply", "apply"}));
}

TEST_F(ControllerSettingsTest, SettersWithoutConnectionOrLiveRecordDoNothing) {
  LiveRemote* remote = session(Protocol::kHVP);
  // The connection stays up but now has no live record. Both calls below would be applied on an
  // HVP session that had one, so the empty journal comes from the missing record.
  remote->live = nullptr;
  controller->toggleSound();
  controller->setTEVOQuality(str("best"));
  EXPECT_EQ(remote->take(), Journal{});
  controller->drop();
  controller->toggleHideLocalCursor();
  controller->setDisplay(0);
  EXPECT_EQ(remote->take(), Journal{});
}

TEST_F(ControllerSettingsTest, ObserveModeStopsInputEvenForcedAndTellsTheHVPServer) {
  LiveRemote* remote = session(Protocol::kHVP);
  controller->setObserveMode(true);
  EXPECT_TRUE(controller->observeMode());
  controller->sendPointerEvent(1, 5, 5, false);
  // The last argument forces the event. Forced or not, it must stop at the controller, so the
  // journal holds just the notice to the server.
  controller->sendPointerEvent(1, 6, 6, true);
  EXPECT_EQ(remote->take(), Journal{"hvp observe 1"});

  controller->setObserveMode(false);
  EXPECT_FALSE(controller->observeMode());
  // The same unforced event that was dropped above now passes, which shows that observe mode was
  // what held it back.
  controller->sendPointerEvent(1, 5, 5, false);
  EXPECT_EQ(remote->take(), (Journal{"hvp observe 0", "pointer 1"}));
}

// An HVP session's login questions reach the init delegate from the
// session's lists, on the main thread.
TEST_F(ControllerSettingsTest, HVPLoginQuestionsReachTheInitDelegate) {
  LiveRemote* remote = session(Protocol::kHVP);
  ZSmartPtr<ZArray> offered;
  ZArray::createEmpty(offered);
  // Fires the list as a connection would. The array can be empty because the test looks only at
  // whether and when the delegate is asked.
  remote->authTypes.invoke(remote, offered);
  remote->sessionLists.invoke(remote, offered);
  EXPECT_FALSE(delegate->has("hvp auth")) << "delivered on the main thread, not in the call";
  drainPosted();
  EXPECT_TRUE(delegate->has("hvp auth"));
  EXPECT_TRUE(delegate->has("hvp sessions"));
}

TEST_F(ControllerSettingsTest, ViewOnlySessionRefusesControl) {
  LiveRemote* remote = session(Protocol::kHVP);
  remote->serverViewOnly = true;
  // Changing the fake's flag alone tells the controller nothing. This call makes it read the flag
  // again in the middle of a session.
  controller->settingsChanged(remote);
  ZLogCapture log;
  // The request to leave observe mode is refused and logged. It is the view-only flag that blocks
  // input here, since observeMode() itself reads false below.
  controller->setObserveMode(false);
  EXPECT_TRUE(log.contains("observeMode forced to 1!"));
  // The flag is read from the connection again.
  EXPECT_TRUE(controller->viewOnly());
  EXPECT_FALSE(controller->observeMode());
  controller->sendPointerEvent(1, 6, 6, true);
  // Neither the forced event nor an observe notice reached the connection.
  EXPECT_EQ(remote->take(), Journal{});

  // Once the server gives control back, observe mode can be left again.
  remote->serverViewOnly = false;
  controller->settingsChanged(remote);
  // Entering and leaving are each told to the server, so both notices come before the pointer
  // event in the final journal.
  controller->setObserveMode(true);
  controller->setObserveMode(false);
  EXPECT_FALSE(controller->viewOnly());
  controller->sendPointerEvent(1, 7, 7, false);
  EXPECT_EQ(remote->take(), (Journal{"hvp observe 1", "hvp observe 0", "pointer 1"}));
}

}  // namespace
