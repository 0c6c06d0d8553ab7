/*
 * Drives the dialog controller against a real GTK window on a test display and reads the widgets
 * back. Tests about answers open the dialog through a dispatcher, so a result dictionary, a cancel
 * or a close travels from the controller through the dispatcher singleton to a fake connection,
 * whose journal is then compared. Tests about pages and waits build a controller without settings,
 * call its show and request methods directly, and mostly replace waiting with a test clock moved
 * by hand. The last test runs real connection controllers to see a failed connection reach the
 * error page.
 */
#include "ui/dialog/HVInitDialogController.h"

#include <gtest/gtest.h>

#include "app/control/RealControllerTesting_test.h"
#include "foundation/ZLog.h"
#include "support/TestClock.h"
#include "ui/dialog/DialogTesting_test.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "vnc/MHVRemoteConnectionRFB.h"

namespace {

using namespace dialogtest;

class HVInitDialogControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies may take a working
    // display for granted.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// A VNC connection that writes the answers it gets into the journal.
class AnsweringRemote : public connectiontest::InertConnection, public MHVRemoteConnectionRFB {
  Z_DECLARE_CLASS_WITH_INTERFACES(AnsweringRemote, connectiontest::InertConnection,
                                  MHVRemoteConnectionRFB)

 public:
  // The journal is borrowed, not owned, and is written to by later answers, so it must outlive
  // this connection.
  explicit AnsweringRemote(Journal* journal) : m_journal(journal) {}
  bool canHandleSettings(RFBServerSettings*) override { return true; }
  // The five lists are members handed out by reference. Nothing in this class fires them; the
  // journal records only direct calls on the connection.
  SecurityTypeList& securityTypeRequestedList() override { return m_types; }
  SessionSelectList& sessionSelectRequestedList() override { return m_select; }
  SessionEventList& sessionSelectFailedList() override { return m_failed; }
  SessionEventList& sessionSelectConfirmPendingList() override { return m_pending; }
  CertificateList& certificateRequestedList() override { return m_certificate; }
  // Writes one line with all four values. Type 2 for "ann" with "pw" and save set gives "rfb:
  // security type 2 ann pw 1"; a null string prints as "<null>" and an unset flag as 0, which is
  // how the absent-keys case tells null from an empty string.
  void setSecurityType(int32_t type, ZString* user, ZString* password, bool save) override {
    m_journal->push_back("rfb: security type " + std::to_string(type) + " " +
                         dispatchtest::text(user) + " " + dispatchtest::text(password) + " " +
                         std::to_string(save));
  }
  void selectSession(int32_t index) override {
    m_journal->push_back("rfb: session " + std::to_string(index));
  }
  void continueWithInit() override { m_journal->push_back("remote: continue"); }

 private:
  Journal* m_journal;
  SecurityTypeList m_types;
  SessionSelectList m_select;
  SessionEventList m_failed;
  SessionEventList m_pending;
  CertificateList m_certificate;
};

// Returns the mutable dictionary itself under its base type, without a copy. That works because
// nothing keeps the mutable pointer once the function ends.
ZSmartPtr<ZDictionary> result(std::initializer_list<std::pair<const char*, ZSmartPtr<ZObject>>>
                                  entries) {
  ZSmartPtr<ZMutableDictionary> out;
  ZMutableDictionary::createEmpty(out);
  for (const auto& [key, value] : entries) out->setObjectForKey(value, hvKey(key));
  return ZSmartPtr<ZDictionary>(out.get());
}

ZSmartPtr<ZObject> number(int64_t value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, value);
  return ZSmartPtr<ZObject>(n.get());
}

// Gives strings the same ZObject type as number(), so both fit in one initializer list. It shares
// its name with dispatchtest::text, which goes the other way, from ZString to printable text, and
// is therefore called with its namespace.
ZSmartPtr<ZObject> text(const char* value) { return ZSmartPtr<ZObject>(str(value).get()); }

TEST_F(HVInitDialogControllerTest, ResultsCallTheDispatcherHandlerOfTheirAction) {
  // An empty expected journal is a real expectation: actions 4 and 13 must be logged yet reach no
  // connection. A null logged text skips the log check.
  struct Case {
    const char* name;
    ZSmartPtr<ZDictionary> result;
    Journal expected;
    const char* logged;
  } cases[] = {
      {"credentials",
       result({{"action", number(1)},
               {"selectedSecurityType", number(2)},
               {"username", text("ann")},
               {"password", text("pw")},
               {"storeAuth", number(1)}}),
       {"rfb: security type 2 ann pw 1"},
       "dialog action: 1."},
      {"absent keys read as null and false",
       result({{"action", number(1)}}),
       {"rfb: security type 0 <null> <null> 0"},
       "dialog action: 1."},
      {"guest", result({{"action", number(5)}}), {"rfb: session 0"}, "dialog action: 5."},
      {"virtual", result({{"action", number(6)}}), {"rfb: session 1"}, "dialog action: 6."},
      {"retry", result({{"action", number(7)}}), {"remote: continue"}, "dialog action: 7."},
      {"reconnect", result({{"action", number(0)}}), {"c1: establish 000"}, "dialog action: 0."},
      {"not used", result({{"action", number(4)}}), {}, "dialog action: 4."},
      {"unknown", result({{"action", number(13)}}), {}, "dialog action: 13."},
      // Taking a missing action as a reconnect would start the session
      // again on an answer that asked for nothing.
      {"no action", result({{"username", text("ann")}}), {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dispatcher for each case keeps one answer's connections and journal lines out of the
    // next comparison.
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    ZSmartPtr<AnsweringRemote> remote(new AnsweringRemote(&f.journal));
    // The cast relies on the test dispatcher giving its records FakeController objects. Without a
    // connected remote, the credential, session and retry answers would have nowhere to be
    // recorded.
    static_cast<dispatchtest::FakeController*>(f.record(0)->serverConnection())->connect(remote);
    // Drops whatever opening and connecting wrote, so that the comparison covers the answer alone.
    f.journal.clear();
    ZLogCapture capture;
    dialog->dialogAction(c.result);
    EXPECT_EQ(f.journal, c.expected);
    if (c.logged) EXPECT_TRUE(capture.contains(c.logged));
    // The password of the credentials case must not turn up in any line logged while the answer is
    // handled.
    for (const std::string& line : capture.lines())
      EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  }
}

TEST_F(HVInitDialogControllerTest, CancelAndCloseEndTheSessionAndCloseTheWindow) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "close");
    SingletonDispatcher f;
    // Holds a reference of its own, because ending the session drops the connection's record while
    // the dialog is still compared below.
    ZSmartPtr<HVInitDialogController> dialog(f.open("u1"));
    // A second session shows that only the dialog's own session ends: one connection must remain,
    // and its dialog must be a different one.
    f.open("u2");
    GtkWidget* window = windowOf(dialog);
    // Waits until the window is really on screen, so that finding it hidden afterwards proves a
    // change.
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
    ZLogCapture capture;
    if (cancel)
      dialog->cancel();
    else
      dialog->close();
    EXPECT_TRUE(capture.contains(cancel ? "action: cancel." : "action: close."));
    EXPECT_FALSE(gtk_widget_get_visible(window));
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    EXPECT_NE(f.record(0)->initDialogController(), dialog.get());
  }
}

TEST_F(HVInitDialogControllerTest, DestroyingTheControllerClosesItsWindow) {
  ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
  dialog->showConnectingMessage();
  GtkWidget* window = windowOf(dialog);
  // The extra reference keeps the widget's memory valid after the controller has gone, so its
  // visibility can still be read. It is given back at the end.
  g_object_ref(window);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
  // Drops the test's reference to the controller, which is what should run the destructor and
  // close the window.
  dialog = nullptr;
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  g_object_unref(window);
}

TEST_F(HVInitDialogControllerTest, SessionListNamesEachSession) {
  struct Case {
    const char* name;
    const char* domain;
    const char* user;
    const char* longName;
    const char* id;
    std::string expected;
    bool isNew;
  } cases[] = {
      {"long name, domain and user", "CORP", "jane", "Jane Doe", "7", "Jane Doe (CORP\\jane)",
       false},
      {"long name equal to the user", "CORP", "jane", "jane", "7", "CORP\\jane", false},
      {"user alone", nullptr, "jane", nullptr, "7", "jane", false},
      {"long name equal, no domain", nullptr, "jane", "jane", "7", "jane", false},
      {"nothing", nullptr, nullptr, nullptr, "7", "", false},
      {"long name without user", nullptr, nullptr, "Jane Doe", "7", "Jane Doe ()", false},
      {"new session", "CORP", "jane", "Jane Doe", "__newSession__", "Create new session", true},
  };
  ZSmartPtr<ZMutableArray> descriptions;
  ZMutableArray::create(descriptions);
  for (const Case& c : cases) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::createEmpty(d);
    // Missing values are left out of the dictionary, so these cases exercise absent keys and not
    // empty strings.
    if (c.domain) d->setObjectForKey(str(c.domain), hvKey("domain"));
    if (c.user) d->setObjectForKey(str(c.user), hvKey("username"));
    if (c.longName) d->setObjectForKey(str(c.longName), hvKey("longUsername"));
    d->setObjectForKey(str(c.id), hvKey("sessionID"));
    // Set on each description while "isRoot" is set on none, so the checks below see one flag
    // carried over and the other reading false when absent.
    d->setBoolForKey(true, hvKey("isConsole"));
    descriptions->addObject(d);
  }
  ZSmartPtr<ZMutableArray> list;
  HVInitDialogController::makeHVPSessionList(list, descriptions);
  // Stops here on a wrong count, since the loop indexes the list by case and relies on the order
  // being kept.
  ASSERT_EQ(list->count(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto* entry = zCast<ZDictionary>(list->objectAtIndexUnretained(i));
    ZSmartPtr<ZString> name, id;
    entry->stringForKey(name, hvKey("name"));
    entry->stringForKey(id, hvKey("sessionID"));
    EXPECT_EQ(dispatchtest::text(name), cases[i].expected);
    EXPECT_EQ(dispatchtest::text(id), cases[i].id);
    EXPECT_EQ(entry->boolForKey(hvKey("isNew")), cases[i].isNew);
    EXPECT_TRUE(entry->boolForKey(hvKey("isConsole")));
    EXPECT_FALSE(entry->boolForKey(hvKey("isRoot")));
  }
  // A null input must still produce an array, because callers may use the result without a null
  // check.
  ZSmartPtr<ZMutableArray> empty;
  HVInitDialogController::makeHVPSessionList(empty, nullptr);
  EXPECT_EQ(empty->count(), 0u);
}

TEST_F(HVInitDialogControllerTest, DelayedConsoleMessagesShowOnlyTheLatestOnce) {
  wztest::TestClock clock;
  ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
  GtkWidget* window = windowOf(dialog);
  ZLogCapture capture;
  dialog->showQRVMessage(str("Starting..."), true);
  clock.advance(0.1);
  dialog->showQRVMessage(str("Connecting..."), true);
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  // Reaches 0.5 s, when the first message is due. The page that appears carries the second text,
  // since the newer message replaced the pending one.
  clock.advance(0.4);
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_EQ(labelOf(find(window, "connecting-label")), "Connecting...");
  // Reaches 0.6 s, when the second message's own delay ends. The first one has already used up the
  // pending text, so this one finds nothing and only logs that.
  clock.advance(0.1);
  EXPECT_TRUE(capture.contains("no QRV message, ignoring."));
  int shown = 0;
  for (const std::string& line : capture.lines()) shown += line == "showing delayed QRV message.";
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(titleOf(window), "Wendrow Client");
}

TEST_F(HVInitDialogControllerTest, AnErrorOrDismissalDisarmsADelayedMessage) {
  for (bool error : {true, false}) {
    SCOPED_TRACE(error ? "error" : "dismissal");
    wztest::TestClock clock;
    ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
    GtkWidget* window = windowOf(dialog);
    dialog->showQRVMessage(str("Starting..."), true);
    if (error)
      dialog->showQRVError(str("The token has expired."));
    else
      dialog->dismissConsoleLaunchMessage();
    // Goes past the half second, so a message that was still armed would have shown by now.
    clock.advance(0.6);
    spin();
    // The error keeps the window up with its own page, while the dismissal leaves it hidden; in
    // neither case may the connecting page appear.
    EXPECT_EQ(gtk_widget_get_visible(window), error);
    if (error) {
      EXPECT_TRUE(onScreen(find(window, "error-label")));
      EXPECT_EQ(labelOf(find(window, "error-label")), "The token has expired.");
    }
    EXPECT_FALSE(onScreen(find(window, "connecting-label")));
  }
}

TEST_F(HVInitDialogControllerTest, UndelayedMessageShowsAtOnce) {
  ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
  dialog->showQRVMessage(str("Starting..."), false);
  GtkWidget* window = windowOf(dialog);
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_EQ(labelOf(find(window, "connecting-label")), "Starting...");
  EXPECT_EQ(labelOf(find(window, "stop-button")), "Stop");
}

// A quick connection never shows its dialog: each progress step starts the
// quiet wait again, and the end of the session drops what waits. The window
// is made ready meanwhile, so it could come up at once.
TEST_F(HVInitDialogControllerTest, QuietStartHidesTheStepsOfAQuickConnection) {
  wztest::TestClock clock;
  ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
  dialog->setQuietStart(1.0);
  GtkWidget* window = windowOf(dialog);
  dialog->showConnectingMessage();
  EXPECT_TRUE(gtk_widget_get_realized(window));
  clock.advance(0.9);
  dialog->showProgressBar(str("Receiving screen..."));
  dialog->changeProgressBarValue(100);
  // Now at 1.8 s, beyond the first wait's end at 1.0 s. The progress page at 0.9 s started the
  // wait again, moving its end to 1.9 s, so the window stays hidden.
  clock.advance(0.9);
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  dialog->closeWindow();
  // Passes 1.9 s, when the progress page would have come up had closing not dropped it.
  clock.advance(2.0);
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(window));
}

// A slow step, or the person asking for the dialog, brings it up with the
// latest page and its progress.
TEST_F(HVInitDialogControllerTest, QuietStartEndsWithTheLatestPage) {
  struct Case {
    const char* name;
    bool progress;
    bool asked;
    const char* label;
  } cases[] = {
      {"slow connect", false, false, "connecting-label"},
      {"slow picture", true, false, "progress-label"},
      {"asked for", false, true, "connecting-label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::TestClock clock;
    ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
    dialog->setQuietStart(1.0);
    GtkWidget* window = windowOf(dialog);
    dialog->showConnectingMessage();
    if (c.progress) {
      clock.advance(0.5);
      dialog->showProgressBar(str("Receiving screen..."));
      dialog->changeProgressBarValue(40);
    }
    // Asking at 0.2 s must show the dialog at once, well before the wait would end at 1.0 s.
    if (c.asked) {
      clock.advance(0.2);
      dialog->show();
    } else {
      // Stops just short of the end of the wait. For the slow picture, the progress page came at
      // 0.5 s, so the wait ends at 1.5 s: hidden at 1.49 s, shown at 1.5 s.
      clock.advance(0.99);
      spin();
      EXPECT_FALSE(gtk_widget_get_visible(window));
      clock.advance(0.01);
    }
    EXPECT_TRUE(gtk_widget_get_visible(window));
    EXPECT_TRUE(onScreen(find(window, c.label)));
    // Made while it waited, the window still takes its page's size.
    EXPECT_FALSE(savePicture(window, std::string("init-dialog-quiet-") + c.label).empty());
    if (c.progress) {
      EXPECT_EQ(labelOf(find(window, "progress-label")), "Receiving screen...");
      // The 40 percent was set while the page was held back, so a fraction of 0.4 shows that the
      // progress was kept and applied along with the page.
      EXPECT_DOUBLE_EQ(
          gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(find(window, "progress-bar"))), 0.4);
    } else {
      EXPECT_EQ(labelOf(find(window, "connecting-label")), "Connecting...");
    }
    // Shown once, the dialog follows each step at once.
    dialog->showProgressBar(str("Loading..."));
    EXPECT_EQ(labelOf(find(window, "progress-label")), "Loading...");
    EXPECT_TRUE(onScreen(find(window, "progress-label")));
  }
}

// An error or a question does not wait, and the wait that was running does
// not take its place later.
TEST_F(HVInitDialogControllerTest, ErrorsAndQuestionsEndTheQuietStart) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing and get the dialog as
    // their argument.
    void (*step)(HVInitDialogController*);
    const char* shown;
  } cases[] = {
      {"error", [](HVInitDialogController* d) { d->showError(str("Connection refused."), true); },
       "error-label"},
      {"question", [](HVInitDialogController* d) { d->requestSSHPassword(); }, "auth-label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wztest::TestClock clock;
    ZSmartPtr<HVInitDialogController> dialog(new HVInitDialogController(nullptr));
    dialog->setQuietStart(1.0);
    GtkWidget* window = windowOf(dialog);
    dialog->showConnectingMessage();
    clock.advance(0.3);
    c.step(dialog);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    // Moves from 0.3 s to 2.3 s, past the 1.0 s at which the held connecting page was due to
    // replace the error or question.
    clock.advance(2.0);
    spin();
    EXPECT_TRUE(onScreen(find(window, c.shown)));
    EXPECT_FALSE(onScreen(find(window, "connecting-label")));
  }
}

// A computer whose protocol the program does not speak, opened from its
// URL: the dialog leaves its connecting page for the error page, which
// says that no connection type fits.
TEST_F(HVInitDialogControllerTest, UnspokenProtocolEndsOnTheErrorPage) {
  uitest::SettingsFolder folder;
  ZSmartPtr<ZAppSettingsApple> store = folder.open();
  // Registered before any controller is made, since the controllers are given this store.
  registerAppDefaults(store);
  for (const char* scheme : {"rdp"}) {
    SCOPED_TRACE(scheme);
    SingletonDispatcher f;
    // Must come before connectToServer, so that the session is made with real controllers and a
    // real dialog in place of the fakes.
    f.dispatcher->setSessionFactory(
        new controltest::RealControllers<RealDialogServices>(&f.journal, store));
    ZSmartPtr<RFBServerSettings> record =
        controltest::recordFromURL(std::string(scheme) + "://127.0.0.1/");
    ASSERT_TRUE(record);
    f.dispatcher->connectToServer(record, false, false, false);
    ASSERT_EQ(f.dispatcher->connections()->count(), 1u);
    auto* dialog = zCast<HVInitDialogController>(f.record(0)->initDialogController()->object());
    ASSERT_TRUE(dialog);
    GtkWidget* window = windowOf(dialog);
    // The failure arrives through the main loop, so the test keeps it running until the error
    // label is on screen.
    ASSERT_TRUE(spinUntil([&] { return onScreen(find(window, "error-label")); }, 20));
    EXPECT_EQ(labelOf(find(window, "error-label")), "No supported connection types");
    EXPECT_FALSE(onScreen(find(window, "connecting-page")));
    EXPECT_TRUE(titleOf(window).ends_with("Error")) << titleOf(window);
    EXPECT_FALSE(savePicture(window, std::string("init-dialog-unspoken-") + scheme).empty());
  }
}

}  // namespace

// The class names are defined outside the unnamed namespace. HVInitDialogPeer_test.cpp repeats the
// three dispatchtest lines and the leak suppression function below, so the two tests have to be
// linked into separate programs.
Z_CLASS_NAME_DEF(AnsweringRemote);
Z_CLASS_NAME_DEF(dispatchtest::FakeServices);
Z_CLASS_NAME_DEF(dispatchtest::FakeDialog);
Z_CLASS_NAME_DEF(dispatchtest::FakeScreenViewer);

// fontconfig's caches live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
