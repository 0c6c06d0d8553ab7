/*
 * Tests the behaviour that HVRemoteConnection gives to every protocol, using fake connections that
 * write down the keys and moves sent through them instead of using a network. The fakes and a
 * reporter are registered with the class factory during static initialization, so that connect()
 * can pass through the real factory. A test then calls the base's public methods and compares the
 * recorded events, in their exact order, with a table. Tests that reuse a connection clear its
 * records between steps, while the modifier state inside the base lives on.
 */
#include "connection/HVRemoteConnection.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <cmath>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "connection/ConnectionTesting_test.h"
#include "connection/HVConnInfoGS.h"
#include "connection/HVRemoteConnectionInfo.h"
#include "connection/HVRemoteConnectionInitArgs.h"
#include "connection/HVRemoteConnector.h"
#include "connection/MHVHyperConnection.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/services/ZCryptInputStream.h"
#include "net/ZSocket.h"
#include "net/ZSocketInputStream.h"
#include "session_renderer/layers/MHVPRenderer.h"

using connectiontest::record;

namespace {

// Counts the fake connections that exist, so the factory test can see that a candidate which
// refused the settings was destroyed again.
std::atomic<int> gLiveConnections{0};

// A protocol connection that only records what the base sends through it.
class FakeConnection : public connectiontest::InertConnection {
 public:
  FakeConnection() { ++gLiveConnections; }
  ~FakeConnection() override { --gLiveConnections; }

  ZResult sendKeyEvent(uint32_t keysym, bool down) override {
    // Records the event before the result is chosen, so a key that fails still appears in the list
    // as the last one tried.
    keys.emplace_back(keysym, down);
    // With failKey at 0 no key used in these tests fails. Otherwise both the press and the release
    // of that keysym fail.
    return failKey == keysym ? kZResultFail : kZResultOK;
  }
  ZResult sendPointerEvent(uint32_t, int64_t x, int64_t y, bool) override {
    // Keeps the position only; the other two arguments play no part in these tests.
    moves.emplace_back(x, y);
    return kZResultOK;
  }
  ZResult sendXKeysym(const HVKeyEvent &key) override {
    // A list of its own, so a test can tell whether a key went through sendXKeysym or through
    // sendKeyEvent.
    xKeysyms.emplace_back(key.keysym, key.down);
    return kZResultOK;
  }
  bool usesWindowsKeymap() override { return pcKeymap; }
  void connectionStatistics(ZSmartPtr<ZDictionary> &out, double seconds) override {
    // A test can put its own figures in place of the base's; without them the base's own answer is
    // used.
    if (stats)
      out = stats;
    else
      HVRemoteConnection::connectionStatistics(out, seconds);
  }

  // Enters the keysym among the modifiers already sent without sending it. The base then treats
  // the key as down on the remote side, and no press shows up in the list of keys.
  void holdModifier(uint32_t keysym) {
    ZSmartPtr<ZNumber> number;
    ZNumber::numberWithInt(number, static_cast<int32_t>(keysym));
    m_sentModifierKeys->addObject(number);
  }
  // Opens the protected settings member, so a test can compare the object itself with the one it
  // passed in.
  ZSmartPtr<RFBServerSettings> heldSettings() { return m_settings; }

  std::vector<std::pair<uint32_t, bool>> keys;
  std::vector<std::pair<int64_t, int64_t>> moves;
  std::vector<std::pair<uint32_t, bool>> xKeysyms;
  uint32_t failKey = 0;
  bool pcKeymap = true;
  ZSmartPtr<ZDictionary> stats;  // null: the base's
};

bool hasType(RFBServerSettings *settings, const char *type) {
  ZSmartPtr<ZString> actual;
  // With null settings the text stays null too, and the answer is false and not a crash.
  if (settings) settings->connectionType(actual);
  return actual && actual->stdString() == type;
}

// Registered first: takes VNC records only.
class FakeVNCConnection : public FakeConnection {
  Z_DECLARE_CLASS(FakeVNCConnection, FakeConnection)
 public:
  static ZObject *createInstance() { return new FakeVNCConnection; }
  bool canHandleSettings(RFBServerSettings *s) override { return hasType(s, "connectionTypeVNC"); }
};
Z_CLASS_NAME_DEF(FakeVNCConnection);

// Registered second: takes VNC and RDP records.
class FakeRDPConnection : public FakeConnection {
  Z_DECLARE_CLASS(FakeRDPConnection, FakeConnection)
 public:
  static ZObject *createInstance() { return new FakeRDPConnection; }
  bool canHandleSettings(RFBServerSettings *s) override {
    return hasType(s, "connectionTypeVNC") || hasType(s, "connectionTypeRDP");
  }
};
Z_CLASS_NAME_DEF(FakeRDPConnection);

// Both fakes stand under the name of the base class, where the factory looks for implementations.
// Both accept a VNC record, so the registry order alone decides which of them gets it.
const ZClassRegistration gFakeVNC(FakeVNCConnection::kClassName, HVRemoteConnection::kClassName,
                                  &FakeVNCConnection::createInstance, 1);
const ZClassRegistration gFakeRDP(FakeRDPConnection::kClassName, HVRemoteConnection::kClassName,
                                  &FakeRDPConnection::createInstance, 2);

// Runs a record for pc.example through the real factory. The result is null when no implementation
// accepts the type. Options and time-out have to be in the arguments before create(), because the
// connection takes them over while it is set up.
ZSmartPtr<FakeConnection> connect(const char *type, uint32_t options = 0, double timeout = -1.0) {
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record(type, "pc.example", 5900));
  args->options = options;
  args->viewerAutocloseTimeout = timeout;
  ZSmartPtr<HVRemoteConnection> connection;
  HVRemoteConnection::create(connection, args);
  return connection.cast<FakeConnection>();
}

TEST(HVRemoteConnectionTest, FactoryTakesTheFirstAcceptingImplementationInRegistryOrder) {
  struct Case {
    const char *type;
    const char *className;  // null: nobody accepts
  } cases[] = {
      {"connectionTypeVNC", FakeVNCConnection::kClassName},
      {"connectionTypeRDP", FakeRDPConnection::kClassName},
      {"connectionTypeHVP", nullptr},
  };
  // The test compares with this count and not with zero, so it does not depend on what other code
  // keeps alive.
  const int before = gLiveConnections;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    ZSmartPtr<FakeConnection> connection = connect(c.type);
    if (!c.className) {
      // For a type that nobody takes, both fakes are asked and refuse, and both must be gone
      // afterwards.
      EXPECT_FALSE(connection);
      EXPECT_EQ(gLiveConnections, before) << "a refused instance was kept";
      continue;
    }
    ASSERT_TRUE(connection);
    EXPECT_STREQ(connection->className(), c.className);
    // For RDP the first fake is created and refuses, then the second accepts, so exactly one more
    // than before may be alive.
    EXPECT_EQ(gLiveConnections, before + 1) << "a refused instance was kept";
  }
  // Each connection ends with its pass through the loop, so the count must be back where it began.
  EXPECT_EQ(gLiveConnections, before);
  ZSmartPtr<HVRemoteConnection> none;
  // Missing arguments give no connection.
  HVRemoteConnection::create(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(HVRemoteConnectionTest, InitCopiesTheSettingsAndCreatesTheConnector) {
  ZSmartPtr<HVRemoteConnectionInitArgs> args;
  HVRemoteConnectionInitArgs::create(args, record("connectionTypeVNC", "pc.example", 5900));
  ZSmartPtr<HVRemoteConnection> created;
  HVRemoteConnection::create(created, args);
  ZSmartPtr<FakeConnection> connection = created.cast<FakeConnection>();
  ASSERT_TRUE(connection);
  ZSmartPtr<RFBServerSettings> held = connection->heldSettings();
  ASSERT_TRUE(held);
  // The connection has to work on its own copy, so changes to either record do not reach the
  // other. The address below shows that the copy has the content as well.
  EXPECT_NE(held.get(), args->settings.get());
  ZSmartPtr<ZString> address;
  held->address(address);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->stdString(), "pc.example");
  ZSmartPtr<HVRemoteConnector> connector;
  connection->connector(connector);
  EXPECT_TRUE(connector);
}

TEST(HVRemoteConnectionTest, IdleLimitIsTheWholeSecondsOfTheTimeout) {
  // The time-out is in seconds and the limit in microseconds: 90.7 is cut to 90 and becomes
  // 90000000, and 0.9 is cut to 0, which means no limit. 1e13 seconds would be 1e19 microseconds,
  // beyond the int64 range of about 9.2e18, and counts as no limit, as NaN does.
  struct Case {
    double timeout;
    int64_t limit;
  } cases[] = {{-1.0, 0},
               {0.0, 0},
               {0.9, 0},
               {90.7, 90000000},
               // The largest limit whose microseconds fit, and one beyond.
               {999999999999.5, 999999999999000000},
               {1e13, 0},
               {1e300, 0},
               {std::nan(""), 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.timeout);
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC", 0, c.timeout);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->idleLimit(), c.limit);
    // No limit never closes, however long the idle time.
    EXPECT_EQ(connection->isIdleTooLong(INT64_MAX / 2), c.limit > 0);
    // A time before the last activity is never too long, limit or not.
    EXPECT_FALSE(connection->isIdleTooLong(0));
    if (c.limit == 0) continue;
    // Idle counts from the last activity, and not while paused.
    connection->noteActivity();
    // Read after the activity was noted, so it cannot be earlier than that. For a limit of 90
    // seconds, the checks ask for 45 seconds later, which is still allowed, and for 91 seconds
    // later, which is not.
    const auto now = static_cast<int64_t>(monotonicMicroseconds());
    EXPECT_FALSE(connection->isIdleTooLong(now + c.limit / 2));
    EXPECT_TRUE(connection->isIdleTooLong(now + c.limit + 1000000));
    // While paused, even a time that exceeded the limit before gives false.
    connection->pause();
    EXPECT_FALSE(connection->isIdleTooLong(INT64_MAX / 2));
  }
}

TEST(HVRemoteConnectionTest, OptionQueriesReadTheirBits) {
  // The bits work in two directions. 0x1, 0x2 and 0x4 switch clipboard, drag and drop and file
  // transfer on, while 0x80 and 0x200 take clipboard auto-sync and the sleep notification away.
  // Option word 0 therefore allows the last two and none of the first three.
  struct Case {
    uint32_t options;
    bool clipboard, dragAndDrop, fileTransfer, autoSync, sleepNotification;
  } cases[] = {
      {0, false, false, false, true, true},
      {0x1 | 0x2 | 0x4, true, true, true, true, true},
      {0x80 | 0x200, false, false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC", c.options);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->isClipboardEnabled(), c.clipboard);
    EXPECT_EQ(connection->isDragAndDropEnabled(), c.dragAndDrop);
    EXPECT_EQ(connection->isFileTransferEnabled(), c.fileTransfer);
    EXPECT_EQ(connection->isClipboardAutoSyncAllowed(), c.autoSync);
    EXPECT_EQ(connection->isSleepNotificationAllowed(), c.sleepNotification);
  }
}

// An observer whose reaction to an event is a function of the test.
class Observer : public ZObject {
  Z_DECLARE_CLASS(Observer, ZObject)
 public:
  explicit Observer(std::function<void()> reaction = {}) : m_reaction(std::move(reaction)) {}
  void onError(HVRemoteConnection *, int32_t code) {
    // Noted before the reaction runs, so the delivery is recorded even when the reaction removes
    // this observer or cancels the connection.
    codes.push_back(code);
    if (m_reaction) m_reaction();
  }
  std::vector<int32_t> codes;

 private:
  std::function<void()> m_reaction;
};
Z_CLASS_NAME_DEF(Observer);

TEST(HVRemoteConnectionTest, ObserverRemovedDuringDeliveryDoesNotSkipTheNext) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  auto &list = connection->errorList();
  ZSmartPtr<Observer> later(new Observer);
  ZSmartPtr<Observer> second(new Observer);
  // Declared before it is assigned, because the reaction refers to the very observer it belongs
  // to. The lambda captures the variable by reference and reads it only when an event arrives.
  ZSmartPtr<Observer> first;
  first = new Observer([&] {
    // Removes the observer now being called and one whose turn has not come. The first could make
    // the loop skip its neighbour, the second could make it call an entry that is gone.
    list.removeFromSelectorList(first);
    list.removeFromSelectorList(later);
  });
  // The order of adding is the order of delivery, so the removal happens before the other two are
  // reached.
  list.add(newSelector(first.get(), &Observer::onError));
  list.add(newSelector(second.get(), &Observer::onError));
  list.add(newSelector(later.get(), &Observer::onError));

  connection->notifyError(kZResultTimeout);
  EXPECT_EQ(first->codes, std::vector<int32_t>{kZResultTimeout});
  // The neighbour right after the removed entry must still get this event.
  EXPECT_EQ(second->codes, std::vector<int32_t>{kZResultTimeout});
  EXPECT_TRUE(later->codes.empty());

  // A second event shows that the removals last: the first observer stays at one code and the
  // second gets its next.
  connection->notifyError(kZResultCancelled);
  EXPECT_EQ(first->codes.size(), 1u);
  EXPECT_EQ(second->codes.size(), 2u);
}

TEST(HVRemoteConnectionTest, CancelDuringDeliveryStopsTheRemainingObservers) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // Cancelling from inside a delivery empties the observer list, so the loop must notice this
  // after each call and not go on with the old entries.
  ZSmartPtr<Observer> cancelling(new Observer([&] { connection->cancel(); }));
  ZSmartPtr<Observer> after(new Observer);
  connection->errorList().add(newSelector(cancelling.get(), &Observer::onError));
  connection->errorList().add(newSelector(after.get(), &Observer::onError));
  connection->notifyError(kZResultFail);
  EXPECT_EQ(cancelling->codes.size(), 1u);
  EXPECT_TRUE(after->codes.empty());
  EXPECT_TRUE(connection->errorList().empty());
}

TEST(HVRemoteConnectionTest, ObserverAddedDuringDeliveryGetsLaterEvents) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  ZSmartPtr<Observer> added(new Observer);
  // The reaction runs for each event, so without this flag the second event would add the observer
  // once more.
  bool once = false;
  ZSmartPtr<Observer> adding(new Observer([&] {
    if (once) return;
    once = true;
    connection->errorList().add(newSelector(added.get(), &Observer::onError));
  }));
  connection->errorList().add(newSelector(adding.get(), &Observer::onError));
  connection->notifyError(1);
  connection->notifyError(2);
  EXPECT_EQ(adding->codes, (std::vector<int32_t>{1, 2}));
  // Whether the new observer also gets the event during which it was added is left open; the test
  // only asks that the next one reaches it.
  ASSERT_FALSE(added->codes.empty());
  EXPECT_EQ(added->codes.back(), 2);
}

// Builds the nested arrays that sendKeyChord takes. Temporaries such as those from key() live
// until the end of the calling expression, so the plain pointers stay valid while the array is
// filled.
ZSmartPtr<ZArray> chord(std::initializer_list<ZObject *> elements) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (ZObject *element : elements) out->addObject(element);
  return ZSmartPtr<ZArray>(out.get());
}

ZSmartPtr<ZNumber> key(uint32_t keysym) {
  ZSmartPtr<ZNumber> out;
  // Keysyms travel as signed numbers inside the arrays; the cast keeps the bits unchanged.
  ZNumber::numberWithInt(out, static_cast<int32_t>(keysym));
  return out;
}

constexpr uint32_t kCtrl = 0xFFE3;
constexpr uint32_t kC = 0x63;

TEST(HVRemoteConnectionTest, KeyChordPressesInOrderAndReleasesInReverse) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // The inner array is a chord of its own, played while the keys before it are down, so C goes
  // down and up inside Ctrl.
  ZSmartPtr<ZArray> ctrlC = chord({key(kCtrl), chord({key(kC)})});
  EXPECT_EQ(connection->sendKeyChord(ctrlC), kZResultOK);
  EXPECT_EQ(connection->keys, (Keys{{kCtrl, true}, {kC, true}, {kC, false}, {kCtrl, false}}));

  connection->keys.clear();
  // Ctrl already counts as held, so the chord neither presses nor releases it. Releasing it would
  // take away a key that the user still holds.
  connection->holdModifier(kCtrl);
  EXPECT_EQ(connection->sendKeyChord(ctrlC), kZResultOK);
  EXPECT_EQ(connection->keys, (Keys{{kC, true}, {kC, false}}));

  connection->keys.clear();
  // A press that the connection refuses ends the chord at once: neither 0x64 nor a release of C
  // follows.
  connection->failKey = kC;
  EXPECT_EQ(connection->sendKeyChord(chord({key(kC), key(0x64)})), kZResultFail);
  EXPECT_EQ(connection->keys, (Keys{{kC, true}}));

  // Null, an empty chord and a lone element that is neither a number nor an array all fail.
  EXPECT_EQ(connection->sendKeyChord(nullptr), kZResultFail);
  EXPECT_EQ(connection->sendKeyChord(chord({})), kZResultFail);
  EXPECT_EQ(connection->sendKeyChord(chord({connection.get()})), kZResultFail);
}

// An element that is no key must not leave the keys before it pressed on the
// remote side: the pass goes on, and every key pressed comes up again.
TEST(HVRemoteConnectionTest, KeyChordWithAForeignElementStillReleasesItsKeys) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "x");
  struct Case {
    ZSmartPtr<ZArray> chord;
    ZResult result;
    Keys keys;
  };
  // The result is that of the last step. In the second case the release of Ctrl comes after the
  // foreign element, so the chord ends well. In the third the inner chord has already pressed and
  // released C, no key is left to release, and the failure stays.
  const Case cases[] = {
      {chord({key(kCtrl), text.get(), key(kC)}), kZResultOK,
       Keys{{kCtrl, true}, {kC, true}, {kC, false}, {kCtrl, false}}},
      {chord({key(kCtrl), text.get()}), kZResultOK, Keys{{kCtrl, true}, {kCtrl, false}}},
      // Nothing after it: the foreign element's failure is the last step.
      {chord({chord({key(kC)}), text.get()}), kZResultFail, Keys{{kC, true}, {kC, false}}},
  };
  for (const Case &c : cases) {
    connection->keys.clear();
    EXPECT_EQ(connection->sendKeyChord(c.chord), c.result);
    EXPECT_EQ(connection->keys, c.keys);
  }
}

TEST(HVRemoteConnectionTest, CapsLockStateIsSentOnlyWhenItChanges) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // The first call presses and releases Caps Lock. The second asks for the state already reached
  // and sends nothing, since another press would toggle the lock back.
  EXPECT_EQ(connection->changeCapsLockState(true, true, false), kZResultOK);
  EXPECT_EQ(connection->changeCapsLockState(true, true, false), kZResultOK);
  EXPECT_EQ(connection->keys, (Keys{{0xFFE5, true}, {0xFFE5, false}}));
  connection->keys.clear();
  // The change back to off with these flags sends only the release, with no press before it.
  EXPECT_EQ(connection->changeCapsLockState(false, false, true), kZResultOK);
  EXPECT_EQ(connection->keys, (Keys{{0xFFE5, false}}));
}

TEST(HVRemoteConnectionTest, ReleaseAllModifiersReleasesWhatWasSent) {
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // Held without an event, so the list compared below contains releases only, in the order in
  // which the keys were entered.
  connection->holdModifier(kCtrl);
  connection->holdModifier(0xFFE9);
  connection->releaseAllModifiers();
  EXPECT_EQ(connection->keys, (Keys{{kCtrl, false}, {0xFFE9, false}}));
  connection->keys.clear();
  // The first call also forgot the keys, so a second one has nothing to release.
  connection->releaseAllModifiers();
  EXPECT_TRUE(connection->keys.empty());
}

// Stands in for the viewer's picture with a fixed desktop of 1920x1080, from which the base works
// out edges and resolution. The layer and scroll methods do nothing.
class FixedRenderer : public ZObject, public MHVPRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(FixedRenderer, ZObject, MHVPRenderer)
 public:
  HVDesktopRect desktopRect() override { return {0, 0, 1920, 1080}; }
  void addLayer(HVPLayer*) override {}
  void removeLayer(HVPLayer*) override {}
  HVDesktopRect visibleRect() override { return desktopRect(); }
  void setVisibleRect(const HVDesktopRect&) override {}
};
Z_CLASS_NAME_DEF(FixedRenderer);

TEST(HVRemoteConnectionTest, DockBounceMovesToTheMiddleOfAnEdge) {
  using Moves = std::vector<std::pair<int64_t, int64_t>>;
  // The middle is half the desktop, 1920 / 2 = 960 and 1080 / 2 = 540. The far edges are the last
  // pixels, 1919 and 1079. Edge 7 is treated like edge 2. At the bottom the pointer leaves the
  // edge by one pixel and comes back, which makes three moves.
  struct Case {
    int32_t edge;
    Moves moves;
  } cases[] = {
      {0, {{960, 0}}},
      {1, {{0, 540}}},
      {2, {{1919, 540}}},
      {7, {{1919, 540}}},
      {3, {{960, 1079}, {960, 1078}, {960, 1079}}},
  };
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // Without a renderer the desktop size is unknown, so the call fails and no pointer event goes
  // out.
  EXPECT_EQ(connection->dockBounce(0), kZResultFail);
  EXPECT_TRUE(connection->moves.empty());
  ZSmartPtr<FixedRenderer> renderer(new FixedRenderer);
  connection->setDelegate(renderer);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.edge);
    connection->moves.clear();
    EXPECT_EQ(connection->dockBounce(c.edge), kZResultOK);
    EXPECT_EQ(connection->moves, c.moves);
  }
}

TEST(HVRemoteConnectionTest, FunctionKeysymsAreExactlyTheListedOnes) {
  // Contains both ends of the two ranges 0xFF50 to 0xFF58 and 0xFFBE to 0xFFD5. The list after it
  // has their outer neighbours 0xFF59, 0xFFBD and 0xFFD6.
  const uint32_t functionKeys[] = {0x20,   0xFF08, 0xFF09, 0xFF0D, 0xFF13, 0xFF14,
                                   0xFF1B, 0xFF50, 0xFF58, 0xFF61, 0xFF63, 0xFF6A,
                                   0xFF7F, 0xFF8D, 0xFFBE, 0xFFD5, 0xFFFF};
  const uint32_t others[] = {0x21, 0x61, 0xFF0A, 0xFF59, 0xFF62, 0xFFBD, 0xFFD6, 0xFFE1, 0};
  for (uint32_t k : functionKeys) EXPECT_TRUE(HVRemoteConnection::isFunctionKeysym(k)) << k;
  for (uint32_t k : others) EXPECT_FALSE(HVRemoteConnection::isFunctionKeysym(k)) << k;
  int count = 0;
  // Counting the whole 16-bit range catches a keysym that neither list names: 13 single ones, 9
  // from 0xFF50 to 0xFF58 and 24 from 0xFFBE to 0xFFD5 make 46. A new function key has to change
  // this number as well.
  for (uint32_t k = 0; k <= 0xFFFF; ++k) count += HVRemoteConnection::isFunctionKeysym(k);
  EXPECT_EQ(count, 46);
}

TEST(HVRemoteConnectionTest, InfoTitleSubtitleAndTextWithoutStatistics) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  ZSmartPtr<RFBServerSettings> settings;
  // The connection's own copy of the record. The info reads its texts from there, so a change to
  // the record passed to the factory would have no effect here.
  connection->settings(settings);
  const std::string longName(45, 'n');
  EXPECT_EQ(settings->setObjectForKey(connectiontest::text(longName), hvKey("name")), kZResultOK);
  ZSmartPtr<FixedRenderer> renderer(new FixedRenderer);
  // Gives the resolution line its 1920x1080.
  connection->setDelegate(renderer);

  ZSmartPtr<HVRemoteConnectionInfo> info;
  HVRemoteConnectionInfo::create(info, connection);
  ZSmartPtr<ZString> out;
  info->title(out);
  EXPECT_EQ(out->stdString(), std::string(40, 'n') + "...");
  info->subtitle(out);
  EXPECT_EQ(out->stdString(), "pc.example");
  // Once a remote user is known, the name goes before the address; a missing picture does not
  // matter.
  info->setRemoteUser(connectiontest::text("alice"), nullptr);
  info->subtitle(out);
  EXPECT_EQ(out->stdString(), "alice");

  // Starts the duration, which is still below one second when the text is built.
  info->framebufferFetched();
  info->infoText(out);
  EXPECT_EQ(out->stdString(), "Duration: 00:00\nResolution: 1920x1080");

  // A cut at 40 units inside a character of two leaves that character out.
  EXPECT_EQ(settings->setObjectForKey(
                connectiontest::text(std::string(39, 'n') + "\xF0\x9F\x98\x80nn"), hvKey("name")),
            kZResultOK);
  // The character takes units 40 and 41, so the cut moves back to 39 units.
  info->title(out);
  EXPECT_EQ(out->stdString(), std::string(39, 'n') + "...");
}

// The title is cut after 40 UTF-16 units, one earlier when the 40th starts a
// pair; a pair ending at the 40th stays whole.
TEST(HVRemoteConnectionTest, InfoTitleIsCutAtFortyUnits) {
  const std::string n38(38, 'n');
  const std::string n39(39, 'n');
  // 38 letters and a pair are exactly 40 units, so the pair stays and the cut follows it. With 39
  // letters the pair would be split. The characters used there, U+10000 and U+10FFFD, start with
  // the lowest and the highest first half a pair can have, which checks both ends of the test for
  // a split pair.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(40, 'n'), std::string(40, 'n')},
      {std::string(41, 'n'), std::string(40, 'n') + "..."},
      {n38 + "\xF0\x9F\x98\x80nn", n38 + "\xF0\x9F\x98\x80..."},
      {n39 + "\xF0\x90\x80\x80n", n39 + "..."},
      {n39 + "\xF4\x8F\xBF\xBDn", n39 + "..."},
      {"", ""},
  };
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  ZSmartPtr<RFBServerSettings> settings;
  connection->settings(settings);
  ZSmartPtr<HVRemoteConnectionInfo> info;
  HVRemoteConnectionInfo::create(info, connection);
  for (const auto &[name, title] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(settings->setObjectForKey(connectiontest::text(name), hvKey("name")), kZResultOK);
    ZSmartPtr<ZString> out;
    info->title(out);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdString(), title);
  }
}

// Without a remote user the subtitle names the computer as the computer
// list does: a missing address is said to be unknown and a Back to My Mac
// host shows its label.
TEST(HVRemoteConnectionTest, InfoSubtitleIsTheDisplayAddress) {
  // The agent's machine id is used only for the kind agent.useCloud; with agent.useLocal the
  // address is shown. An empty address reads as unknown, while a missing one under agent.useLocal
  // gives an empty subtitle.
  struct Case {
    const char *address;
    const char *agentKind;
    const char *machineUID;
    const char *subtitle;
  } cases[] = {
      {"pc.example", "agent.useAgentNone", nullptr, "pc.example"},
      {"", "agent.useAgentNone", nullptr, "<unknown address>"},
      {"studio.123456.members.btmm.icloud.com.", "agent.useAgentNone", nullptr,
       "studio (iCloud)"},
      {"pc.example", "agent.useLocal", nullptr, "pc.example"},
      {"pc.example", "agent.useCloud", "M7", "M7"},
      // The bare cloud suffix reads as an empty machine id.
      {".cloud.halvane.com", "agent.useAgentNone", nullptr, ".cloud.halvane.com"},
      {nullptr, "agent.useLocal", nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address ? c.address : "(none)");
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
    ASSERT_TRUE(connection);
    ZSmartPtr<RFBServerSettings> settings;
    connection->settings(settings);
    // Every record starts with the address pc.example, so each case must overwrite it, even if
    // only with null.
    EXPECT_EQ(
        settings->setObjectForKey(
            c.address ? connectiontest::text(c.address) : ZSmartPtr<ZString>(), hvKey("address")),
        kZResultOK);
    EXPECT_EQ(
        settings->setObjectForKey(connectiontest::text(c.agentKind), hvKey("agent.useAgentKind")),
        kZResultOK);
    // Set only where the case names one; otherwise the record keeps having no machine id of its
    // own.
    if (c.machineUID)
      EXPECT_EQ(
          settings->setObjectForKey(connectiontest::text(c.machineUID), hvKey("agent.machineUID")),
          kZResultOK);
    ZSmartPtr<HVRemoteConnectionInfo> info;
    HVRemoteConnectionInfo::create(info, connection);
    ZSmartPtr<ZString> out;
    info->subtitle(out);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdString(), c.subtitle);
  }
}

// The byte totals belong to the current socket: after a reconnect they start
// again, and the rate counts from zero instead of going negative.
TEST(HVRemoteConnectionTest, InfoRatesAfterTheTotalsStartAgain) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  ZSmartPtr<HVRemoteConnectionInfo> info;
  HVRemoteConnectionInfo::create(info, connection);
  // Hands the connection a new set of totals, which it then reports in place of the base's
  // statistics.
  auto totals = [&](int64_t in, int64_t out) {
    ZSmartPtr<ZMutableDictionary> figures;
    ZMutableDictionary::createEmpty(figures);
    for (const auto &[name, value] : {std::pair<const char *, int64_t>{"kRemoteConnectionTotalBytesIn", in},
                                      {"kRemoteConnectionTotalBytesOut", out}}) {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithLongLong(number, value);
      figures->setObjectForKey(number, connectiontest::text(name));
    }
    connection->stats = figures.get();
  };
  totals(50'000'000, 1'000'000);
  // The rate is the change divided by the time since the last sample, so some time has to pass
  // between two samples.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  info->sampleRates();
  // Smaller than before, as on a new socket. A plain difference would be 1000 - 50000000 and so
  // negative. Counted from zero it is 1000 bytes in at least 10 ms, which is at most 100000 bytes
  // per second.
  totals(1000, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  info->sampleRates();
  ZSmartPtr<ZString> out;
  info->infoText(out);
  const std::string shown = out->stdString();
  const size_t rates = shown.find("Rate in/out: ");
  ASSERT_NE(rates, std::string::npos) << shown;
  // The search begins at the rate line, so a minus sign found here can only come from that line or
  // from what follows it.
  EXPECT_EQ(shown.find('-', rates), std::string::npos) << shown;

  // Totals that stand still give no traffic.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The totals are the same as at the last sample, so both differences are zero, and the rates of
  // the sample before must not remain.
  info->sampleRates();
  info->infoText(out);
  EXPECT_NE(out->stdString().find("Rate in/out: 0 B/s / 0 B/s"), std::string::npos)
      << out->stdString();
}

}  // namespace

TEST(HVRemoteConnectionTest, StreamSocketWalksLayeredStreamsDownToTheSocket) {
  ZSmartPtr<ZSocket> socket;
  // A local socket is enough, because the test only follows the streams and transfers no data.
  ZSocket::createLocalStream(socket);
  ASSERT_TRUE(socket);
  ZSmartPtr<ZSocketInputStream> plain;
  ZSocketInputStream::create(plain, socket.get());
  ZSmartPtr<ZCryptInputStream> once, twice;
  // One decrypting stream over the socket stream and a second over the first, as when encryption
  // is layered.
  ZCryptInputStream::create(once, plain.get());
  ZCryptInputStream::create(twice, once.get());

  ZSmartPtr<ZSocket> found;
  // The casts give the three streams one common type, as the list needs. They stand for zero, one
  // and two layers above the socket.
  for (ZStream* stream : {static_cast<ZStream*>(plain.get()), static_cast<ZStream*>(once.get()),
                          static_cast<ZStream*>(twice.get())}) {
    HVRemoteConnection::streamSocket(stream, found);
    EXPECT_EQ(found.get(), socket.get());
  }

  // A chain that ends in a stream without a socket, and no stream at all.
  ZSmartPtr<ZDataInputStream> memory(new ZDataInputStream());
  ZSmartPtr<ZCryptInputStream> overMemory;
  ZCryptInputStream::create(overMemory, memory.get());
  // The variable still holds the socket from the loop, so the empty result shows that the call
  // clears it and does not just leave it alone.
  HVRemoteConnection::streamSocket(overMemory.get(), found);
  EXPECT_FALSE(found);
  HVRemoteConnection::streamSocket(nullptr, found);
  EXPECT_FALSE(found);
}

// A reporter that does nothing. Being registered, it is also given to the connections of the other
// tests in this program, so it must have no effect of its own.
class TestReporter : public ZObject, public HVConnInfoGS {
  Z_DECLARE_CLASS_WITH_INTERFACES(TestReporter, ZObject, HVConnInfoGS)
 public:
  static ZObject *createInstance() { return new TestReporter; }
  void reportConnect(RFBServerSettings *, uint32_t, ZDictionary *, const char *,
                     ZDictionary *) override {}
  void reportUpdate() override {}
  void reportFinish(const HVConnInfoFinish &) override {}
};
Z_CLASS_NAME_DEF(TestReporter);
const ZClassRegistration gReporter(TestReporter::kClassName, HVConnInfoGS::kClassName,
                                   &TestReporter::createInstance, 1);

TEST(HVRemoteConnectionTest, ConnectionsGetAReporterUnlessTheOptionsSayNo) {
  ZSmartPtr<HVConnInfoGS> reporter;
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  connection->connectionReport(reporter);
  ASSERT_TRUE(reporter);
  EXPECT_EQ(reporter->className(), TestReporter::kClassName);

  // Replaces the first connection. The reporter variable still holds the earlier object, so the
  // null below shows that the query resets it.
  connection = connect("connectionTypeVNC", kHVOptionNoConnectionReport);
  ASSERT_TRUE(connection);
  connection->connectionReport(reporter);
  EXPECT_FALSE(reporter);
}

namespace {

using KeyEvents = std::vector<std::pair<uint32_t, bool>>;

constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kCtrlR = 0xFFE4;
constexpr uint32_t kMetaL = 0xFFE7;
constexpr uint32_t kAltL = 0xFFE9;
constexpr uint32_t kSuperL = 0xFFEB;

// Null stays null, which is how the shortcut test passes "no layout".
ZSmartPtr<ZString> name(const char *text) { return text ? connectiontest::text(text) : nullptr; }

// An empty list becomes an empty array and not null; for the modifier sync this means that no
// modifier is held.
ZSmartPtr<ZArray> names(const std::vector<const char *> &list) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const char *text : list) out->addObject(name(text));
  return ZSmartPtr<ZArray>(out.get());
}

TEST(HVRemoteConnectionTest, ModifierSyncPressesNewKeysBeforeReleasingOldOnes) {
  struct Step {
    // The complete set of modifiers down from this step on, not a change to the step before. The
    // base finds the presses and releases by comparing it with the keys it has already sent.
    std::vector<const char *> held;
    ZResult result;
    // Only the events of this step, new presses first. Going from Alt to Ctrl gives Ctrl down and
    // then Alt up, so at no moment are both keys up.
    KeyEvents sent;
  };
  // Each case runs on a new connection, and its steps build on each other. In the Mac case both
  // Controls become the same keysym, so it is sent once and stays down when only one of them is
  // let go. In the case with Command on PC keys, the Alt beside it is not sent either, and the
  // last step still knows that Shift is down.
  struct Case {
    const char *label;
    bool pc;
    // Replaces one modifier by another before the keysym is looked up. With Command sent as
    // Control, adding the real Control changes nothing, because that key is already down. The name
    // modifier_null drops the modifier without a failure, so the step succeeds although nothing is
    // sent for it.
    const char *mapFrom;  // modifier map entry, or null
    const char *mapTo;
    std::vector<Step> steps;
  } cases[] = {
      {"PC keys",
       true, nullptr, nullptr,
       {{{"modifier_alt"}, kZResultOK, {{kAltL, true}}},
        {{"modifier_alt"}, kZResultOK, {}},
        {{"modifier_ctrl"}, kZResultOK, {{kCtrl, true}, {kAltL, false}}},
        {{"modifier_ctrl", "modifier_ctrl_right", "modifier_win"},
         kZResultOK,
         {{kCtrlR, true}, {kSuperL, true}}},
        {{}, kZResultOK, {{kCtrl, false}, {kCtrlR, false}, {kSuperL, false}}}}},
      {"Mac keys; both Controls are one key there",
       false, nullptr, nullptr,
       {{{"modifier_cmd", "modifier_alt"}, kZResultOK, {{kAltL, true}, {kMetaL, true}}},
        {{"modifier_ctrl", "modifier_ctrl_right"}, kZResultOK,
         {{kCtrl, true}, {kAltL, false}, {kMetaL, false}}},
        {{"modifier_ctrl_right"}, kZResultOK, {}}}},
      {"a name without key sends nothing and keeps the state",
       true, nullptr, nullptr,
       {{{"modifier_shift"}, kZResultOK, {{kShiftL, true}}},
        {{"modifier_alt", "modifier_cmd"}, kZResultFail, {}},
        {{}, kZResultOK, {{kShiftL, false}}}}},
      {"the profile sends Command as Control",
       false, "modifier_cmd", "modifier_ctrl",
       {{{"modifier_cmd"}, kZResultOK, {{kCtrl, true}}},
        {{"modifier_cmd", "modifier_ctrl"}, kZResultOK, {}},
        {{}, kZResultOK, {{kCtrl, false}}}}},
      {"the profile keeps right Command local",
       false, "modifier_cmd_right", "modifier_null",
       {{{"modifier_cmd_right", "modifier_shift"}, kZResultOK, {{kShiftL, true}}},
        {{"modifier_cmd_right"}, kZResultOK, {{kShiftL, false}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
    ASSERT_TRUE(connection);
    // The key layout and the modifier map have to be in place before the first sync, because the
    // keysyms come from them.
    connection->pcKeymap = c.pc;
    if (c.mapFrom) {
      ZSmartPtr<ZMutableDictionary> map;
      ZMutableDictionary::dictionary(map);
      // The value comes first and the key second: the replacement is stored under the modifier it
      // replaces.
      map->setObjectForKey(name(c.mapTo), name(c.mapFrom));
      connection->setModifierMap(map);
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // Clears only the recorded events; which keys count as sent remains in the connection.
      connection->keys.clear();
      EXPECT_EQ(connection->setPressedKeyModifiers(names(c.steps[i].held)), c.steps[i].result);
      EXPECT_EQ(connection->keys, c.steps[i].sent);
    }
  }
}

TEST(HVRemoteConnectionTest, FailedModifierKeyLeavesTheSentKeysAsTheyWere) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  // Alt is sent first and works, then Ctrl fails. The fake records the failed press too.
  connection->failKey = kCtrl;
  EXPECT_EQ(connection->setPressedKeyModifiers(names({"modifier_alt", "modifier_ctrl"})),
            kZResultFail);
  EXPECT_EQ(connection->keys, (KeyEvents{{kAltL, true}, {kCtrl, true}}));
  // The record was not updated, so the next sync tries both again.
  connection->keys.clear();
  // Alt did go down the first time, yet it is pressed again. The set of sent keys changes only
  // after a sync that worked as a whole.
  connection->failKey = 0;
  EXPECT_EQ(connection->setPressedKeyModifiers(names({"modifier_alt", "modifier_ctrl"})),
            kZResultOK);
  EXPECT_EQ(connection->keys, (KeyEvents{{kAltL, true}, {kCtrl, true}}));
}

TEST(HVRemoteConnectionTest, ChangeKeyModifierStateTracksTheHeldModifiers) {
  ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_shift"), true), kZResultOK);
  // A repeated press, as from key repeat, succeeds but sends no second event; the complete list
  // further down has Shift down only once.
  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_shift"), true), kZResultOK);
  EXPECT_TRUE(connection->isModifierPressed(name("modifier_shift")));
  EXPECT_FALSE(connection->isAnyModifierPressed()) << "Shift is no command modifier";
  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_win_right"), true), kZResultOK);
  EXPECT_TRUE(connection->isAnyModifierPressed());
  // Left and right are separate modifiers, and an unknown name is simply not pressed.
  EXPECT_FALSE(connection->isModifierPressed(name("modifier_win")));
  EXPECT_FALSE(connection->isModifierPressed(name("no_such_modifier")));
  ZSmartPtr<ZArray> held;
  connection->pressedKeyModifiers(held);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->count(), 2u);

  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_shift"), false), kZResultOK);
  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_win_right"), false), kZResultOK);
  // Alt was never pressed, so its release succeeds without an event. The list below ends with the
  // two real releases.
  EXPECT_EQ(connection->changeKeyModifierState(name("modifier_alt"), false), kZResultOK);
  EXPECT_EQ(connection->keys, (KeyEvents{{kShiftL, true},
                                         {0xFFEC, true},
                                         {kShiftL, false},
                                         {0xFFEC, false}}));
  EXPECT_FALSE(connection->isAnyModifierPressed());
}

TEST(HVRemoteConnectionTest, SendShortcutPerformsTheKeyMapsSequence) {
  // The same shortcut gives other keys with each key map: copy is Ctrl+C with PC keys and kAltL
  // with C otherwise. A sequence can hold several chords, as Alt+Space and then Shift+N do for
  // windowsMinimize. With PC keys that shortcut has no sequence and fails without sending. On the
  // German layout z sits where y is on the US one, so 'y' goes out.
  struct Case {
    const char *shortcut;
    const char *layout;
    bool pc;
    // Pressed before the shortcut. A Ctrl that is already down is used as it is, so only C is sent
    // and Ctrl stays down afterwards.
    std::vector<const char *> held;
    ZResult result;
    KeyEvents sent;  // after the held modifiers were pressed
  } cases[] = {
      {"copy", nullptr, true, {}, kZResultOK,
       {{kCtrl, true}, {kC, true}, {kC, false}, {kCtrl, false}}},
      {"copy", nullptr, false, {}, kZResultOK,
       {{kAltL, true}, {kC, true}, {kC, false}, {kAltL, false}}},
      {"copy", nullptr, true, {"modifier_ctrl"}, kZResultOK, {{kC, true}, {kC, false}}},
      {"windowsMinimize", nullptr, false, {}, kZResultOK,
       {{kAltL, true}, {' ', true}, {' ', false}, {kAltL, false},
        {kShiftL, true}, {'N', true}, {'N', false}, {kShiftL, false}}},
      {"z", "de-DE", true, {}, kZResultOK, {{'y', true}, {'y', false}}},
      {"windowsMinimize", nullptr, true, {}, kZResultFail, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shortcut);
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
    ASSERT_TRUE(connection);
    connection->pcKeymap = c.pc;
    ASSERT_EQ(connection->setPressedKeyModifiers(names(c.held)), kZResultOK);
    // Drops the presses of the held modifiers, so the comparison sees the shortcut alone.
    connection->keys.clear();
    EXPECT_EQ(connection->sendShortcut(name(c.shortcut), name(c.layout)), c.result);
    EXPECT_EQ(connection->keys, c.sent);
  }
}

TEST(HVRemoteConnectionTest, SendDroidKeySendsTheAndroidKeysKeysym) {
  // Key code 29 gives 'a' by itself. With key code 0 the scan code is tried, and 28 gives 0xFF0D,
  // while 30 has no keysym there. Codes without a keysym fail and send nothing.
  struct Case {
    uint32_t keyCode;
    uint32_t scanCode;
    ZResult result;
    KeyEvents sent;
  } cases[] = {
      {29, 0, kZResultOK, {{'a', true}}},
      {0, 28, kZResultOK, {{0xFF0D, true}}},
      {0, 30, kZResultFail, {}},
      {9999, 0, kZResultFail, {}},
  };
  for (const Case &c : cases) {
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->sendDroidKey(c.keyCode, c.scanCode, nullptr, true), c.result);
    // The key must arrive through sendXKeysym, so it is looked for in that list and not among the
    // plain key events.
    EXPECT_EQ(connection->xKeysyms, c.sent) << c.keyCode << "/" << c.scanCode;
  }
}

class FakeHyperConnection : public ZObject, public MHVHyperConnection {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeHyperConnection, ZObject, MHVHyperConnection)

 public:
  // The mode is fixed on creation, and the transport name depends on nothing else of this object.
  explicit FakeHyperConnection(int32_t mode) : m_mode(mode) {}
  int32_t mode() override { return m_mode; }

 private:
  int32_t m_mode;
};
Z_CLASS_NAME_DEF(FakeHyperConnection);

TEST(HVRemoteConnectionTest, TransportNameFollowsTheHyperConnectionsMode) {
  // 0 and 4 lie just outside the three named modes and give no name, like a connector without a
  // Hyper connection.
  struct Case {
    int32_t mode;  // -1: no Hyper connection
    const char *name;
  } cases[] = {{-1, nullptr}, {0, nullptr}, {1, "TCP"}, {2, "UDP"}, {3, "Relay"}, {4, nullptr}};
  for (const Case &c : cases) {
    ZSmartPtr<FakeConnection> connection = connect("connectionTypeVNC");
    ASSERT_TRUE(connection);
    ZSmartPtr<HVRemoteConnector> connector;
    connection->connector(connector);
    ASSERT_TRUE(connector);
    if (c.mode >= 0) {
      ZSmartPtr<FakeHyperConnection> hyper(new FakeHyperConnection(c.mode));
      // Set on the connector after the connection was made: the name is looked up when asked for,
      // not kept from the start.
      connector->setHyperConnection(hyper.get());
    }
    ZSmartPtr<ZString> transport;
    connection->transportName(transport);
    if (!c.name) {
      EXPECT_FALSE(transport) << c.mode;
    } else {
      ASSERT_TRUE(transport) << c.mode;
      EXPECT_EQ(transport->stdString(), c.name);
    }
  }
}

}  // namespace
