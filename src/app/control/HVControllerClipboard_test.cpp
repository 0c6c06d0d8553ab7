// The clipboard through the per-connection controller: when local changes,
// the server's requests and its promises may move clipboard contents, what
// is sent, what reaches the local clipboard, and the viewer's notices.
#include <gtest/gtest.h>

#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "clipboard/model/HVClipboard.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVClipboardOperations.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotificationCenter.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVSettingsKeys.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using controltest::FakeDelegate;
using controltest::FakePlatformHelper;
using controltest::Journal;
using controltest::ScreenViewer;

// The fixture's local clipboard holds these two types in this order, text first, so expectations
// for a whole-clipboard send list them the same way.
const char kText[] = "public.utf8-plain-text";
const char kHTML[] = "public.html";

// "type=value ..." of a clipboard, in its order; "(empty)" for none.
std::string contents(const HVClipboard* clipboard) {
  // Example: text with value "a" followed by HTML without data gives "public.utf8-plain-text=a
  // public.html". Tests compare these strings, so the order of the types is checked as well as
  // their values.
  std::string out;
  ZArray* types = clipboard ? clipboard->types() : nullptr;
  for (uint64_t i = 0; types && i < types->count(); ++i) {
    auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    // Stays null for a type that carries no data, as in a request or a promise; then the bare type
    // name is printed without "=".
    ZSmartPtr<ZData> data;
    clipboard->dataForType(data, type);
    if (!out.empty()) out += " ";
    out += controltest::text(type);
    if (data) out += "=" + std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
  }
  // A null clipboard and one without types read the same here, so an expected "data (empty)" does
  // not tell which of the two was sent.
  return out.empty() ? "(empty)" : out;
}

// A null value adds the type without data, which is the form the tests use for requests and
// promises. Values are measured with strlen, so a test value cannot contain a zero byte.
ZSmartPtr<HVClipboard> clipboardOf(std::initializer_list<std::pair<const char*, const char*>> items) {
  ZSmartPtr<HVClipboard> out;
  HVClipboard::create(out);
  for (const auto& [type, value] : items) {
    ZSmartPtr<ZData> data;
    if (value) ZData::dataWithBytes(data, value, std::strlen(value));
    EXPECT_EQ(out->setDataForType(type, data), kZResultOK);
  }
  return out;
}

// A session with a clipboard, for records marked "test.clipboard": it
// journals what the controller sends and asks, and fires the clipboard
// events the test makes.
class ClipboardRemote : public connectiontest::InertConnection, public MHVClipboardOperations {
  Z_DECLARE_CLASS_WITH_INTERFACES(ClipboardRemote, connectiontest::InertConnection,
                                  MHVClipboardOperations)

 public:
  // The controller makes its connection through the class registry, so a test never gets the
  // pointer from a constructor call. It picks up the newest instance here, right after establish.
  static ClipboardRemote* last;
  ClipboardRemote() { last = this; }
  ~ClipboardRemote() override {
    // An instance that outlives the making of the next one must not wipe the newer pointer.
    if (last == this) last = nullptr;
  }

  // Claims marked records only, so this registration does not take over the sessions of other
  // tests in the same program.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.clipboard"));
  }
  // Hands out the very record the test holds, so gates written to it by a test and settings
  // changed by the controller are visible to both. It is null until the test sets it.
  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = live; }
  ZResult applyLiveSettings(RFBServerSettings*) override {
    // Only the calls are counted; the changed values are checked in the live record itself.
    ++applied;
    return kZResultOK;
  }
  bool isObserveOnly() override { return serverViewOnly; }

  using ClipboardList = MHVClipboardOperations::ClipboardList;
  using ResultList = MHVClipboardOperations::ResultList;
  using EventList = MHVClipboardOperations::EventList;
  using DataList = MHVClipboardOperations::DataList;

  // The lists go out by reference: what the controller subscribes to here is what the server-side
  // methods below invoke.
  ClipboardList& dataRequestedList() override { return m_requested; }
  ResultList& dataSentList() override { return m_sent; }
  ClipboardList& promisesReceivedList() override { return m_promises; }
  EventList& dataReceivingList() override { return m_receiving; }
  DataList& dataReceivedList() override { return m_received; }
  void createClipboard(ZSmartPtr<HVClipboard>& out) override {
    // Cleared first, so that with hasClipboard off the caller finds null and not an earlier
    // clipboard.
    out = nullptr;
    if (hasClipboard) HVClipboard::create(out);
  }
  ZResult sendPromises(HVClipboard* clipboard) override {
    journal.push_back("promises " + contents(clipboard));
    return kZResultOK;
  }
  ZResult sendData(HVClipboard* clipboard) override {
    // Journaled before the result is returned, so a send that is refused through sendResult still
    // appears as attempted.
    journal.push_back("data " + contents(clipboard));
    return sendResult;
  }
  ZResult requestData(HVClipboard* clipboard) override {
    // A null clipboard asks for everything. It gets its own wording because contents() would print
    // it as "(empty)", like a request that names no type.
    journal.push_back(clipboard ? "request " + contents(clipboard) : "request all");
    return requestResult;
  }

  // The server's side of the exchange, as the connection reports it.
  void serverRequests(HVClipboard* request) { m_requested.invoke(this, request); }
  void serverPromises(HVClipboard* promises) { m_promises.invoke(this, promises); }
  void serverSends(HVClipboard* data, int32_t status) { m_received.invoke(this, data, status); }
  void serverReceiving() { m_receiving.invoke(this); }
  void localSent(int32_t status) { m_sent.invoke(this, status); }
  // These five lists belong to this class, so the base call alone would leave their subscribers in
  // place.
  void clearEventLists() override {
    m_requested.destroy();
    m_sent.destroy();
    m_promises.destroy();
    m_receiving.destroy();
    m_received.destroy();
    HVRemoteConnection::clearEventLists();
  }

  // Hands over the journal and leaves it empty, so each expectation covers just what happened
  // since the previous take.
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }

  ZSmartPtr<RFBServerSettings> live;
  Journal journal;
  bool serverViewOnly = false;
  bool hasClipboard = true;
  ZResult sendResult = kZResultOK;
  ZResult requestResult = kZResultOK;
  int applied = 0;

 private:
  ClipboardList m_requested;
  ResultList m_sent;
  ClipboardList m_promises;
  EventList m_receiving;
  DataList m_received;
};
inline const char ClipboardRemote::kClassName[] = "ClipboardRemote";
ClipboardRemote* ClipboardRemote::last = nullptr;

ZObject* createClipboardRemote() { return new ClipboardRemote; }

// Runs during static initialisation, before the first test, so the registry already knows the
// class when a controller looks for a connection. The variable exists for that side effect.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(ClipboardRemote::kClassName, HVRemoteConnection::kClassName,
                                   &createClipboardRemote, 1);
  return true;
}();

// Posts a marker to the main loop and runs the loop until the marker has executed. Work posted
// earlier runs before it, so the connection events a test has fired are handled on return. Without
// this call a test would check the journals too early.
void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

// The tests look at the journal straight after this call, without draining: the notification has
// to reach the controller within the post itself.
void postPasteboardChange() {
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->postNotificationName(hvKey("HVLocalPasteboardModified"), nullptr, nullptr);
}

// What may move the clipboard in a session.
struct Gates {
  // The defaults open every gate, so session() without arguments gives a session in which the
  // clipboard may move.
  bool available = true;
  bool enabled = true;
  bool observe = false;
  bool viewOnly = false;
  bool allowed() const { return available && enabled && !observe && !viewOnly; }
  std::string name() const {
    return std::string("available ") + std::to_string(available) + ", enabled " +
           std::to_string(enabled) + ", observe " + std::to_string(observe) + ", view-only " +
           std::to_string(viewOnly);
  }
};

// Every combination of the four gates.
std::vector<Gates> allGates() {
  std::vector<Gates> out;
  // The two low bits are inverted, so 0 is the one combination that allows everything. Example: 5
  // (binary 0101) gives available off, enabled on, observe on, view-only off. The braces fill
  // Gates in field order, so reordering its fields would silently change the meaning.
  for (int bits = 0; bits < 16; ++bits)
    out.push_back({!(bits & 1), !(bits & 2), (bits & 4) != 0, (bits & 8) != 0});
  return out;
}

class ControllerClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    store = folder.open();
    registerAppDefaults(store);
    delegate = new FakeDelegate;
    helper = new FakePlatformHelper;
    // Set afresh for each test but not for each session: a test that runs several sessions keeps
    // whatever earlier ones wrote here.
    helper->pasteboard = {{kText, "local text"}, {kHTML, "<b>local</b>"}};
  }
  void TearDown() override {
    // The controller only borrows the viewer, so the tie is cut while both still exist.
    if (controller) controller->detachViewer();
  }

  // A new controller with its session running and shown under the gates;
  // the journals start empty.
  ClipboardRemote* session(const Gates& gates = {}, bool promises = false) {
    // Tests call this in loops. The previous controller lets go of its viewer before the next line
    // replaces it.
    if (controller) controller->detachViewer();
    viewer = new ScreenViewer;
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
    // The mark makes ClipboardRemote accept the record; without it the controller would not get
    // this connection.
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.clipboard")), kZResultOK);
    controller = new HVServerConnectionController(delegate, delegate, record);
    controller->setAppSettings(store);
    controller->setPlatformHelper(helper);
    controller->establish(false, false, false);
    ClipboardRemote* remote = ClipboardRemote::last;
    // The live record is filled before the session is reported as running, so the controller meets
    // the gates from its first look at the settings.
    remote->live = connectiontest::record("connectionTypeTest", "h", 1);
    remote->live->setClipboardAutoSyncAvailable(gates.available);
    remote->live->setClipboardAutoSyncEnabled(gates.enabled);
    remote->live->setClipboardCanSendPromises(promises);
    // Authentication and the first frame turn the connection into a shown session. The drain lets
    // the controller handle both before a viewer is attached.
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
    controller->attachViewer(viewer);
    controller->setViewerFocused(true);
    if (gates.viewOnly) {
      // The flag alone changes nothing the controller has been told about, so it is set first and
      // settingsChanged then makes the controller look again.
      remote->serverViewOnly = true;
      controller->settingsChanged(remote);
    }
    if (gates.observe) controller->setObserveMode(true);
    // Starting and attaching may leave entries of their own; dropping them lets the tests compare
    // whole journals.
    remote->take();
    helper->journal.clear();
    viewer->journal.clear();
    return remote;
  }

  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<FakeDelegate> delegate;
  ZSmartPtr<FakePlatformHelper> helper;
  ZSmartPtr<ScreenViewer> viewer;
  ZSmartPtr<HVServerConnectionController> controller;
};

// Runs 32 sessions, 16 gate combinations for each of the two sending modes. The mode picks the
// call, sendPromises or sendData; the promise clipboard carries the local values too, so both
// expectations differ just in their first word.
TEST_F(ControllerClipboardTest, LocalChangeReachesTheServerOnlyWithAutoSyncAndControl) {
  for (bool promises : {false, true}) {
    for (const Gates& gates : allGates()) {
      SCOPED_TRACE(gates.name() + (promises ? ", promises" : ", data"));
      ClipboardRemote* remote = session(gates, promises);
      postPasteboardChange();
      // Stays empty for the 15 combinations that close at least one gate: not even an empty
      // clipboard may be sent, unlike the answer to a server request.
      Journal expected;
      if (gates.allowed())
        expected = {std::string(promises ? "promises " : "data ") + kText + "=local text " +
                    kHTML + "=<b>local</b>"};
      EXPECT_EQ(remote->take(), expected);
    }
  }
}

TEST_F(ControllerClipboardTest, ServerRequestGetsLocalDataOnlyWhenAllowedButIsAlwaysAnswered) {
  for (const Gates& gates : allGates()) {
    SCOPED_TRACE(gates.name());
    ClipboardRemote* remote = session(gates);
    // Asks for text alone. The local clipboard also holds HTML, which therefore must not appear in
    // the answer.
    remote->serverRequests(clipboardOf({{kText, nullptr}}));
    drainPosted();
    EXPECT_EQ(remote->take(), Journal{gates.allowed() ? std::string("data ") + kText + "=local text"
                                                      : "data (empty)"});
    // A refused request reads nothing of the local clipboard.
    EXPECT_EQ(helper->journal.empty(), !gates.allowed());
  }
}

// An answer is all or nothing. In "second unreadable" the text is read successfully, then the HTML
// fails, and the answer is empty instead of holding the text alone.
TEST_F(ControllerClipboardTest, ServerRequestReadsTypesInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<const char*> types;
    std::vector<std::string> unreadable;
    Journal reads;
    std::string sent;
  } cases[] = {
      {"no type: everything", {}, {}, {"read all"},
       std::string("data ") + kText + "=local text " + kHTML + "=<b>local</b>"},
      {"both types", {kHTML, kText}, {}, {std::string("read ") + kHTML, std::string("read ") + kText},
       std::string("data ") + kHTML + "=<b>local</b> " + kText + "=local text"},
      {"first unreadable", {kHTML, kText}, {kHTML}, {std::string("read ") + kHTML}, "data (empty)"},
      {"second unreadable", {kText, kHTML}, {kHTML},
       {std::string("read ") + kText, std::string("read ") + kHTML}, "data (empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardRemote* remote = session();
    // The helper is shared by all cases, so this is assigned in each round, also when the list is
    // empty; otherwise one case's failures would leak into the next.
    helper->unreadable = c.unreadable;
    ZSmartPtr<HVClipboard> request;
    HVClipboard::create(request);
    for (const char* type : c.types) EXPECT_EQ(request->setDataForType(type, nullptr), kZResultOK);
    remote->serverRequests(request);
    drainPosted();
    // The reads prove the stop: in "first unreadable" just the HTML is tried and the text is never
    // touched.
    EXPECT_EQ(helper->journal, c.reads);
    EXPECT_EQ(remote->take(), Journal{c.sent});
  }
}

TEST_F(ControllerClipboardTest, PromisesAreFetchedOnlyWhenAllowed) {
  for (const Gates& gates : allGates()) {
    SCOPED_TRACE(gates.name());
    ClipboardRemote* remote = session(gates);
    // Promises name types without data. The controller has to turn them into a request for the
    // same types in the same order.
    remote->serverPromises(clipboardOf({{kText, nullptr}, {kHTML, nullptr}}));
    drainPosted();
    EXPECT_EQ(remote->take(), gates.allowed()
                                  ? Journal{std::string("request ") + kText + " " + kHTML}
                                  : Journal{});
    // Asking for the data writes nothing locally yet, so the user's next copy must still go to the
    // server.
    EXPECT_FALSE(controller->skipNextPasteboardChange());
  }
}

TEST_F(ControllerClipboardTest, FileContractPromisesAreNotFetchedAndTheirChangeIsSkipped) {
  ClipboardRemote* remote = session();
  // The file contract type comes with its data already in the promise, so there is nothing to
  // request. The viewer is told "received" at once.
  remote->serverPromises(clipboardOf({{HVClipboard::kFileContract, "contract"}}));
  drainPosted();
  EXPECT_EQ(remote->take(), Journal{});
  EXPECT_EQ(viewer->journal, Journal{"received"});
  EXPECT_TRUE(controller->skipNextPasteboardChange());
}

// The skip flag is good for one change notification: it is raised by a successful write and used
// up by the next change.
TEST_F(ControllerClipboardTest, OwnWriteIsSkippedOnceAndAFailedWriteSkipsNothing) {
  ClipboardRemote* remote = session();
  remote->serverSends(clipboardOf({{kText, "remote text"}}), 0);
  drainPosted();
  // The fixture starts with two types, so a size of one shows that the write replaced the
  // clipboard and did not add to it.
  EXPECT_EQ(helper->pasteboard.size(), 1u);
  EXPECT_EQ(helper->pasteboard[0].second, "remote text");
  EXPECT_EQ(viewer->journal, Journal{"received"});
  // The change the write itself causes goes nowhere; the user's next copy
  // does.
  postPasteboardChange();
  EXPECT_EQ(remote->take(), Journal{});
  postPasteboardChange();
  EXPECT_EQ(remote->take(), Journal{std::string("data ") + kText + "=remote text"});

  // Repeats the exchange with a failing write. If the flag were raised anyway, the user's next
  // copy would be swallowed.
  helper->failWrites = true;
  viewer->journal.clear();
  remote->serverSends(clipboardOf({{kText, "lost"}}), 0);
  drainPosted();
  EXPECT_EQ(viewer->journal, Journal{"receiving error"});
  EXPECT_FALSE(controller->skipNextPasteboardChange());
  postPasteboardChange();
  // Still the text of the first write: the failed one left the local clipboard as it was, and this
  // change is sent normally.
  EXPECT_EQ(remote->take(), Journal{std::string("data ") + kText + "=remote text"});
}

TEST_F(ControllerClipboardTest, ReceivedDataNeedsAShownSessionAndASuccessfulStatus) {
  ClipboardRemote* remote = session();
  // A failing status with no data is reported to the viewer, and the empty helper journal shows
  // that the local clipboard was not touched.
  remote->serverSends(nullptr, -1);
  drainPosted();
  EXPECT_EQ(viewer->journal, Journal{"receiving error"});
  EXPECT_EQ(helper->journal, Journal{});

  // Before the first frame: nothing is written and nothing shown.
  ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
  EXPECT_EQ(record->setBoolForKey(true, hvKey("test.clipboard")), kZResultOK);
  ZSmartPtr<HVServerConnectionController> early =
      new HVServerConnectionController(delegate, delegate, record);
  early->setPlatformHelper(helper);
  early->establish(false, false, false);
  ClipboardRemote* starting = ClipboardRemote::last;
  starting->live = connectiontest::record("connectionTypeTest", "h", 1);
  ZSmartPtr<ScreenViewer> other = new ScreenViewer;
  // A viewer is attached, but neither authentication nor a first frame has been reported. That
  // isolates the condition under test: the silence comes from the session not being shown, not
  // from a missing viewer.
  early->attachViewer(other);
  starting->serverReceiving();
  starting->serverSends(clipboardOf({{kText, "early"}}), 0);
  drainPosted();
  EXPECT_EQ(other->journal, Journal{});
  EXPECT_EQ(helper->journal, Journal{});
  EXPECT_FALSE(early->skipNextPasteboardChange());
  // TearDown knows the fixture's controller alone, so this one is detached by hand.
  early->detachViewer();
}

TEST_F(ControllerClipboardTest, UserActionsShowTheirOutcome) {
  struct Case {
    const char* name;
    bool hasClipboard, failRead;
    ZResult sendResult;
    Journal sent, shown;
  } cases[] = {
      {"sent", true, false, kZResultOK,
       {std::string("data ") + kText + "=local text " + kHTML + "=<b>local</b>"}, {"sending"}},
      {"refused by the connection", true, false, kZResultFail,
       {std::string("data ") + kText + "=local text " + kHTML + "=<b>local</b>"}, {"send error"}},
      {"local clipboard unreadable", true, true, kZResultOK, {}, {"send error"}},
      {"no clipboard made", false, false, kZResultOK, {}, {"send error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardRemote* remote = session();
    remote->hasClipboard = c.hasClipboard;
    remote->sendResult = c.sendResult;
    helper->failReads = c.failRead;
    // No drain follows: the outcome of starting a send has to be shown within the call. "sending"
    // means the connection accepted it; "send error" covers a refusal, an unreadable local
    // clipboard and a connection that makes no clipboard.
    controller->sendClipboard();
    EXPECT_EQ(remote->take(), c.sent);
    EXPECT_EQ(viewer->journal, c.shown);
  }
  helper->failReads = false;

  ClipboardRemote* remote = session();
  // The end of a send is a separate, later event. Zero shows "sent" and any other status used here
  // shows an error, in the order the events were fired.
  remote->localSent(0);
  remote->localSent(-3);
  drainPosted();
  EXPECT_EQ(viewer->journal, (Journal{"sent", "send error"}));

  viewer->journal.clear();
  controller->getClipboard();
  // An accepted request shows nothing by itself; the viewer says "receiving" when the connection
  // reports that data is coming. A refused request is shown at once.
  EXPECT_EQ(remote->take(), Journal{"request all"});
  EXPECT_EQ(viewer->journal, Journal{});
  remote->requestResult = kZResultFail;
  controller->getClipboard();
  EXPECT_EQ(viewer->journal, Journal{"receiving error"});
  remote->serverReceiving();
  drainPosted();
  EXPECT_EQ(viewer->journal, (Journal{"receiving error", "receiving"}));
}

TEST_F(ControllerClipboardTest, AutoSyncSettingIsWrittenAndAppliedEachTime) {
  ClipboardRemote* remote = session();
  controller->setClipboardAutoSync(false);
  EXPECT_FALSE(remote->live->isClipboardAutoSyncEnabled());
  // Switching off takes effect without a new session: the very next local change stays here.
  postPasteboardChange();
  EXPECT_EQ(remote->take(), Journal{});
  controller->toggleClipboardAutoSync();
  EXPECT_TRUE(remote->live->isClipboardAutoSyncEnabled());
  controller->toggleClipboardAutoSync();
  controller->toggleClipboardAutoSync();
  EXPECT_TRUE(remote->live->isClipboardAutoSyncEnabled());
  // One set and three toggles, off, on, off, on, make four applications. Each change is applied
  // separately, even though the last two end where they began.
  EXPECT_EQ(remote->applied, 4);
}

TEST_F(ControllerClipboardTest, DroppedSessionIgnoresEveryClipboardEvent) {
  ClipboardRemote* remote = session();
  // Keeps the connection alive past drop(), so that its journal can still be read at the end.
  ZSmartPtr<HVRemoteConnection> held(remote);
  remote->serverSends(clipboardOf({{kText, "late"}}), 0);
  remote->serverRequests(nullptr);
  remote->serverPromises(clipboardOf({{kText, nullptr}}));
  // The three events above are fired but not yet handled when the session is dropped. The drain
  // then delivers them to a controller without a connection, which must ignore them, even the
  // server's request that would otherwise get an answer.
  controller->drop();
  drainPosted();
  postPasteboardChange();
  controller->sendClipboard();
  controller->getClipboard();
  controller->toggleClipboardAutoSync();
  EXPECT_EQ(remote->take(), Journal{});
  EXPECT_EQ(helper->journal, Journal{});
  EXPECT_EQ(viewer->journal, Journal{});
}

}  // namespace
