#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <csignal>

#include <string>
#include <vector>

#include "app/shell/HVApplicationParts.h"
#include "app/shell/HVCocoaApplicationDelegate.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNotification.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "support/GtkWindowTesting.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

std::string text(const ZObject* object) {
  auto* s = zCast<ZString>(object);
  return s ? s->UTF8String() : "";
}

class FakeDispatcher : public ZObject, public MHVApplicationDispatcher {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeDispatcher, ZObject, MHVApplicationDispatcher)

 public:
  void initialize(int, char**) override {}
  bool nothingLaunched() override { return nothing; }
  bool hasConnections() override { return connections; }
  void createQRVDialogController() override { ++dialogControllers; }
  void handleURLArguments(const ZArray* arguments) override {
    std::vector<std::string> list;
    for (uint64_t i = 0; i < arguments->count(); ++i)
      list.push_back(text(arguments->objectAtIndexUnretained(i)));
    urlCalls.push_back(list);
  }
  void openRecordingFile(const ZString* path) override { recordings.push_back(text(path)); }
  void terminate() override { ++terminations; }

  bool nothing = true;
  bool connections = false;
  int dialogControllers = 0;
  std::vector<std::vector<std::string>> urlCalls;
  std::vector<std::string> recordings;
  int terminations = 0;
};
Z_CLASS_NAME_DEF(FakeDispatcher);

class FakeSettings : public ZObject, public MHVApplicationSettings {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeSettings, ZObject, MHVApplicationSettings)

 public:
  void registerAppDefaults() override {}
  void cleanup() override { ++cleanups; }
  int cleanups = 0;
};
Z_CLASS_NAME_DEF(FakeSettings);

class FakeActions : public ZObject, public MHVApplicationActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeActions, ZObject, MHVApplicationActions)

 public:
  void performAction(int32_t code) override { performed.push_back(code); }
  std::vector<int32_t> performed;
};
Z_CLASS_NAME_DEF(FakeActions);

// A window controller that wants the application to stay, or not.
class FakeVeto : public ZObject, public MHVTerminationVeto {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeVeto, ZObject, MHVTerminationVeto)

 public:
  explicit FakeVeto(bool stay) : m_stay(stay) {}
  bool shouldCancelAppTermination() override {
    ++asked;
    return m_stay;
  }
  int asked = 0;

 private:
  bool m_stay;
};
Z_CLASS_NAME_DEF(FakeVeto);

class TokenObserver : public ZObject {
  Z_DECLARE_CLASS(TokenObserver, ZObject)

 public:
  void observe(ZNotification* n) {
    ++calls;
    tokens = zCast<ZDictionary>(n->sender());
  }
  int calls = 0;
  ZSmartPtr<ZDictionary> tokens;
};
Z_CLASS_NAME_DEF(TokenObserver);

// One X server and toolkit for the suite; each test has its own
// application, delegate and fakes.
class ApplicationDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    m_application = gtk_application_new("com.halvane.WendrowClientTest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(m_application), nullptr, nullptr));
    HVCocoaApplicationDelegate::Parts parts;
    parts.dispatcher = [this](ZSmartPtr<MHVApplicationDispatcher>& out) { out = m_dispatcher.get(); };
    parts.settings = [this](ZSmartPtr<MHVApplicationSettings>& out) { out = m_settings.get(); };
    parts.actions = [this](ZSmartPtr<MHVApplicationActions>& out) { out = m_actions.get(); };
    parts.quitAlert = [this](const ZString* title, const ZString* message, const ZString* quit,
                             const ZString* cancel) {
      m_alerts.push_back({text(title), text(message), text(quit), text(cancel)});
      return m_alertAnswer;
    };
    parts.drainDelayedReleases = [this] { return m_pendingDrains-- > 0; };
    parts.releaseRegistry = [this] { ++m_registryReleases; };
    parts.setUpCrashReports = [](ZoCrashHandlerDelegate*) {};
    parts.updaterTheme = [this](bool dark) {
      ++m_appearanceChanges;
      m_lastDark = dark;
    };
    m_delegate = new HVCocoaApplicationDelegate(m_application, parts);
    m_delegate->attach();
  }

  void TearDown() override {
    if (!m_application) return;
    for (GtkWindow* window : m_windows) gtk_window_destroy(window);
    m_delegate = nullptr;
    g_object_unref(m_application);
  }

  // A window of the application, or (ofApplication false) a plain
  // toplevel, as session windows are.
  GtkWindow* addWindow(MObject* controller, bool ofApplication = true) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    if (ofApplication) gtk_window_set_application(window, m_application);
    if (controller)
      g_object_set_data(G_OBJECT(window), MHVTerminationVeto::kWindowControllerKey, controller);
    gtk_window_present(window);
    m_windows.push_back(window);
    return window;
  }

  GtkApplication* m_application = nullptr;
  ZSmartPtr<FakeDispatcher> m_dispatcher{new FakeDispatcher};
  ZSmartPtr<FakeSettings> m_settings{new FakeSettings};
  ZSmartPtr<FakeActions> m_actions{new FakeActions};
  ZSmartPtr<HVCocoaApplicationDelegate> m_delegate;
  std::vector<std::vector<std::string>> m_alerts;
  int32_t m_alertAnswer = 0;
  int m_pendingDrains = 0;
  int m_registryReleases = 0;
  int m_appearanceChanges = 0;
  bool m_lastDark = false;
  std::vector<GtkWindow*> m_windows;
};

TEST_F(ApplicationDelegateTest, GsauthURLsPostTheirTokensAndNeverReachTheDispatcher) {
  ZSmartPtr<TokenObserver> observer = new TokenObserver;
  ZSmartPtr<ZNotificationCenter> center;
  ZNotificationCenter::defaultCenter(center);
  center->addObserver(newSelector(observer.get(), &TokenObserver::observe), str("gsauthTokens"),
                      nullptr);
  m_delegate->getURL(str("wendrow://gsauth/#access_token=a%2Bb&state=two+words&bare"));
  center->removeObserver(observer, nullptr, nullptr);

  EXPECT_TRUE(m_dispatcher->urlCalls.empty());
  ASSERT_EQ(observer->calls, 1);
  ASSERT_TRUE(observer->tokens);
  EXPECT_EQ(observer->tokens->count(), 2u);
  ZSmartPtr<ZObject> value;
  observer->tokens->objectForKey(value, str("access_token"));
  EXPECT_EQ(text(value), "a+b");
  observer->tokens->objectForKey(value, str("state"));
  EXPECT_EQ(text(value), "two words");
}

// Any other host reaches the dispatcher, which decides, also for schemes
// that are no connection scheme and for texts that do not parse.
TEST_F(ApplicationDelegateTest, OtherURLsReachTheDispatcherAsOneArgument) {
  const char* urls[] = {"vnc://127.0.0.1:5901", "https://gsauth.example.com/#a=b",
                        "mailto://someone@example.com", "no url at all"};
  for (const char* url : urls) m_delegate->getURL(str(url));
  ASSERT_EQ(m_dispatcher->urlCalls.size(), std::size(urls));
  for (size_t i = 0; i < std::size(urls); ++i)
    EXPECT_EQ(m_dispatcher->urlCalls[i], std::vector<std::string>{urls[i]});
}

TEST_F(ApplicationDelegateTest, AURLIsLoggedWithoutItsSecrets) {
  ZLogCapture capture;
  m_delegate->getURL(str("vnc://bob:hunter2@host:5901/?token=tok123&ticket=t1#password=p1"));
  EXPECT_TRUE(capture.contains("url: [vnc://<REDACTED>@host:5901/?token=<REDACTED>&ticket=<REDACTED>#password=<REDACTED>]."));
  for (const std::string& line : capture.lines()) {
    for (const char* secret : {"bob", "hunter2", "tok123", "t1", "p1"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(ApplicationDelegateTest, FilesOpenedDuringTheLaunchAreIgnoredAfterwardsOnlyTheFirstPlays) {
  ZSmartPtr<ZArray> files;
  ZSmartPtr<ZString> paths[] = {str("/tmp/a.wrec"), str("/tmp/b.hvrec")};
  ZArray::initWithObjects(files, reinterpret_cast<ZObject* const*>(paths), 2);
  {
    ZLogCapture capture;
    m_delegate->openFiles(files);
    EXPECT_TRUE(capture.contains("ignoring."));
  }
  EXPECT_TRUE(m_dispatcher->recordings.empty());
  m_delegate->applicationDidFinishLaunching();
  m_delegate->openFiles(files);
  EXPECT_EQ(m_dispatcher->recordings, std::vector<std::string>{"/tmp/a.wrec"});
}

TEST_F(ApplicationDelegateTest, TheOpenRequestSplitsURLsFromFiles) {
  m_delegate->applicationWillFinishLaunching();
  m_delegate->applicationDidFinishLaunching();
  GFile* items[] = {g_file_new_for_uri("vnc://host:5901/?fullscreen=yes"),
                    g_file_new_for_path("/tmp/session.wrec")};
  m_delegate->openItems(items, 2);
  ASSERT_EQ(m_dispatcher->urlCalls.size(), 1u);
  EXPECT_EQ(m_dispatcher->urlCalls[0], std::vector<std::string>{"vnc://host:5901/?fullscreen=yes"});
  EXPECT_EQ(m_dispatcher->recordings, std::vector<std::string>{"/tmp/session.wrec"});

  // Once the quit has begun, URLs are no longer taken.
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  m_delegate->openItems(items, 1);
  EXPECT_EQ(m_dispatcher->urlCalls.size(), 1u);
  for (GFile* item : items) g_object_unref(item);
}

TEST_F(ApplicationDelegateTest, TheLaunchShowsThePreferencesOnlyWhenNothingWasLaunched) {
  for (bool nothing : {true, false}) {
    SCOPED_TRACE(nothing);
    m_actions->performed.clear();
    m_dispatcher->nothing = nothing;
    m_delegate->applicationWillFinishLaunching();
    m_delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(m_delegate->isInitialized());
    EXPECT_FALSE(m_delegate->isQuitting());
    EXPECT_EQ(m_actions->performed,
              nothing ? std::vector<int32_t>{MHVApplicationActions::kShowPreferences}
                      : std::vector<int32_t>{});
  }
  EXPECT_EQ(m_dispatcher->dialogControllers, 2);
}

TEST_F(ApplicationDelegateTest, ReopeningWithoutAVisibleWindowShowsThePreferences) {
  EXPECT_FALSE(m_delegate->applicationShouldHandleReopen(false));
  EXPECT_EQ(m_actions->performed, std::vector<int32_t>{MHVApplicationActions::kShowPreferences});

  m_actions->performed.clear();
  addWindow(nullptr);
  EXPECT_TRUE(m_delegate->applicationShouldHandleReopen(true));
  EXPECT_TRUE(m_actions->performed.empty());
}

TEST_F(ApplicationDelegateTest, ReopeningWhileQuittingDoesNothing) {
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  EXPECT_TRUE(m_delegate->isQuitting());
  EXPECT_FALSE(m_delegate->applicationShouldHandleReopen(false));
  EXPECT_TRUE(m_actions->performed.empty());
}

TEST_F(ApplicationDelegateTest, QuittingWithBusyWindowsAsksOnceAndCancellingKeepsEverything) {
  ZSmartPtr<FakeVeto> viewer = new FakeVeto(true), transfers = new FakeVeto(true),
                      idle = new FakeVeto(false);
  addWindow(static_cast<MHVTerminationVeto*>(viewer.get()));
  addWindow(static_cast<MHVTerminationVeto*>(transfers.get()));
  addWindow(static_cast<MHVTerminationVeto*>(idle.get()));
  addWindow(nullptr);

  m_alertAnswer = 1;
  ZLogCapture capture;
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateCancel);
  EXPECT_TRUE(capture.contains("windows want to cancel termination: 2."));
  EXPECT_TRUE(capture.contains("user wants to cancel termination."));
  ASSERT_EQ(m_alerts.size(), 1u);
  EXPECT_EQ(m_alerts[0], (std::vector<std::string>{"You have several connections in progress.",
                                                   "Are you sure you want to quit Wendrow Client.",
                                                   "Quit", "Cancel"}));
  EXPECT_FALSE(m_delegate->isQuitting());
  EXPECT_EQ(m_dispatcher->terminations, 0);
  EXPECT_EQ(m_registryReleases, 0);
  guint open = g_list_length(gtk_application_get_windows(m_application));
  EXPECT_EQ(open, 4u);

  m_alertAnswer = 0;
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  EXPECT_TRUE(capture.contains("user wants to proceed with termination."));
  EXPECT_EQ(m_alerts.size(), 2u);
  EXPECT_TRUE(m_delegate->isQuitting());
  EXPECT_EQ(m_dispatcher->terminations, 1);
  EXPECT_EQ(m_settings->cleanups, 1);
  EXPECT_EQ(m_registryReleases, 1);
  EXPECT_TRUE(capture.contains("cleaning ClassFactory."));
  // Every window was closed.
  EXPECT_TRUE(gtkwindowtest::spinUntil(
      [&] { return gtk_application_get_windows(m_application) == nullptr; }));
  m_windows.clear();
}

// Session windows are plain toplevels, not the application's: theirs is
// asked all the same.
TEST_F(ApplicationDelegateTest, QuittingAsksABusyWindowOutsideTheApplication) {
  ZSmartPtr<FakeVeto> session = new FakeVeto(true);
  addWindow(static_cast<MHVTerminationVeto*>(session.get()), false);
  m_alertAnswer = 1;
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateCancel);
  EXPECT_EQ(session->asked, 1);
  EXPECT_EQ(m_alerts.size(), 1u);
  EXPECT_FALSE(m_delegate->isQuitting());
}

TEST_F(ApplicationDelegateTest, QuittingWithoutBusyWindowsAsksNothing) {
  ZSmartPtr<FakeVeto> idle = new FakeVeto(false);
  addWindow(static_cast<MHVTerminationVeto*>(idle.get()));
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  EXPECT_EQ(idle->asked, 1);
  EXPECT_TRUE(m_alerts.empty());
  m_windows.clear();
}

// While delayed releases wait, the final clean-up is tried again every half
// second until none remains; only then is the registry let go of.
TEST_F(ApplicationDelegateTest, DelayedReleasesPostponeTheFinalCleanUp) {
  m_pendingDrains = 2;
  ZLogCapture capture;
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateLater);
  EXPECT_TRUE(capture.contains("postponing cleaning ClassFactory 1."));
  EXPECT_EQ(m_registryReleases, 0);
  EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return m_registryReleases > 0; }));
  EXPECT_TRUE(capture.contains("postponing cleaning ClassFactory 2."));
  EXPECT_TRUE(capture.contains("cleaning ClassFactory."));
  EXPECT_EQ(m_registryReleases, 1);
}

TEST_F(ApplicationDelegateTest, AChangeOfAppearanceIsFollowedUntilTheQuit) {
  m_delegate->applicationDidFinishLaunching();
  GtkSettings* settings = gtk_settings_get_default();
  int before = m_appearanceChanges;
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_TRUE(m_lastDark);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_FALSE(m_lastDark);
  EXPECT_EQ(m_appearanceChanges - before, 2);
  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  before = m_appearanceChanges;
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(m_appearanceChanges, before);
}

// Once launched, the program ends when the last of its windows goes, and
// only then: a session's window or one on its way keeps it.
TEST_F(ApplicationDelegateTest, TheLastWindowClosedEndsTheProgram) {
  struct Case {
    const char* name;
    bool launched;
    bool connections;
    // What is left on screen: another window (a session's, not the
    // application's), or one shown as the first goes.
    enum { kNothing, kOtherWindow, kShownInTurn } left;
    bool destroyed;  // the window goes for good rather than hides
    bool quits;
  } cases[] = {
      {"hidden", true, false, Case::kNothing, false, true},
      {"destroyed", true, false, Case::kNothing, true, true},
      {"beforeTheLaunch", false, false, Case::kNothing, false, false},
      {"sessionOnItsWay", true, true, Case::kNothing, false, false},
      {"sessionWindowLeft", true, false, Case::kOtherWindow, false, false},
      {"dialogGivingWay", true, false, Case::kShownInTurn, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    m_windows.clear();
    m_dispatcher = new FakeDispatcher;
    m_registryReleases = 0;
    SetUp();
    m_dispatcher->nothing = false;
    m_dispatcher->connections = c.connections;
    if (c.launched) m_delegate->applicationDidFinishLaunching();
    GtkWindow* window = addWindow(nullptr);
    GtkWindow* other = c.left == Case::kNothing ? nullptr : addWindow(nullptr, false);
    if (c.left == Case::kShownInTurn) gtk_widget_set_visible(GTK_WIDGET(other), false);
    ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    if (c.destroyed) {
      gtk_window_destroy(window);
      m_windows.erase(m_windows.begin());
    } else {
      gtk_widget_set_visible(GTK_WIDGET(window), false);
    }
    if (c.left == Case::kShownInTurn) gtk_widget_set_visible(GTK_WIDGET(other), true);
    if (c.quits) {
      EXPECT_TRUE(gtkwindowtest::spinUntil([&] { return m_delegate->isQuitting(); }));
      EXPECT_EQ(m_dispatcher->terminations, 1);
      EXPECT_EQ(m_registryReleases, 1);
    } else {
      // Long enough for the check that follows a window change.
      for (int i = 0; i < 20; ++i) gtkwindowtest::spin();
      EXPECT_FALSE(m_delegate->isQuitting());
      EXPECT_EQ(m_dispatcher->terminations, 0);
    }
  }
}

// The desktop's request to end (SIGTERM) closes the sessions and quits
// without the question a busy session window would have asked.
TEST_F(ApplicationDelegateTest, TheDesktopsRequestToEndAsksNothing) {
  ZSmartPtr<FakeVeto> session = new FakeVeto(true);
  addWindow(static_cast<MHVTerminationVeto*>(session.get()), false);
  ZLogCapture capture;
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return m_delegate->isQuitting(); }));
  EXPECT_TRUE(m_alerts.empty());
  EXPECT_EQ(m_dispatcher->terminations, 1);
  EXPECT_EQ(m_registryReleases, 1);
  EXPECT_TRUE(capture.contains("windows want to cancel termination: 1, not asked."));
}

// A quit question already open when the desktop asks to end is answered
// for the user, and the quit runs once.
TEST_F(ApplicationDelegateTest, TheDesktopsRequestToEndDismissesAnOpenQuestion) {
  ZSmartPtr<FakeVeto> session = new FakeVeto(true);
  TearDown();
  bool timedOut = false;
  // The question as the platform helper asks it: a modal dialog in a
  // nested loop; the desktop's request comes while it is up.
  struct Question {
    GMainLoop* loop;
    int response = 1;
    bool timedOut = false;
  };
  HVCocoaApplicationDelegate::Parts parts;
  parts.dispatcher = [this](ZSmartPtr<MHVApplicationDispatcher>& out) { out = m_dispatcher.get(); };
  parts.settings = [this](ZSmartPtr<MHVApplicationSettings>& out) { out = m_settings.get(); };
  parts.actions = [this](ZSmartPtr<MHVApplicationActions>& out) { out = m_actions.get(); };
  parts.drainDelayedReleases = [] { return false; };
  parts.releaseRegistry = [this] { ++m_registryReleases; };
  parts.setUpCrashReports = [](ZoCrashHandlerDelegate*) {};
  parts.updaterTheme = [](bool) {};
  parts.quitAlert = [&](const ZString*, const ZString*, const ZString*, const ZString*) {
    m_alerts.push_back({});
    Question q{g_main_loop_new(nullptr, FALSE)};
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_NONE, "Quit?");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", 1);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                       auto* question = static_cast<Question*>(data);
                       question->response = response;
                       g_main_loop_quit(question->loop);
                     }),
                     &q);
    g_signal_connect(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { raise(SIGTERM); }),
                     nullptr);
    const guint limit = g_timeout_add_seconds(10, +[](gpointer data) -> gboolean {
      auto* question = static_cast<Question*>(data);
      question->timedOut = true;
      g_main_loop_quit(question->loop);
      return G_SOURCE_REMOVE;
    }, &q);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(q.loop);
    if (!q.timedOut) g_source_remove(limit);
    timedOut = q.timedOut;
    g_main_loop_unref(q.loop);
    gtk_window_destroy(GTK_WINDOW(dialog));
    return int32_t(q.response == 0 ? 0 : 1);
  };
  m_application = gtk_application_new("com.halvane.WendrowClientTest", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(m_application), nullptr, nullptr));
  m_delegate = new HVCocoaApplicationDelegate(m_application, parts);
  m_delegate->attach();
  addWindow(static_cast<MHVTerminationVeto*>(session.get()), false);

  EXPECT_EQ(m_delegate->applicationShouldTerminate(), HVCocoaApplicationDelegate::kTerminateNow);
  EXPECT_FALSE(timedOut) << "the question waited for an answer";
  EXPECT_EQ(m_alerts.size(), 1u);
  EXPECT_TRUE(m_delegate->isQuitting());
  for (int i = 0; i < 20; ++i) gtkwindowtest::spin();
  EXPECT_EQ(m_dispatcher->terminations, 1);
  EXPECT_EQ(m_registryReleases, 1);
}

TEST_F(ApplicationDelegateTest, ACrashReportReachesTheLogLineByLine) {
  ZLogCapture capture;
  m_delegate->crashReportReady(str("signal 11\nframe 0\nframe 1"));
  const std::vector<std::string> want = {
      "[Crash] --------------------------------", "[Crash] signal 11", "[Crash] frame 0",
      "[Crash] frame 1", "[Crash] --------------------------------"};
  EXPECT_EQ(capture.lines(), want);
}

}  // namespace

// The application outlives its delegate (tests share one; the quit action
// can be run by anyone holding the default application): once the delegate
// is gone nothing of the application may call into it.
TEST_F(ApplicationDelegateTest, AGoneDelegateLeavesNoCallbacksBehind) {
  const void* gone = m_delegate.get();
  m_delegate = nullptr;
  EXPECT_EQ(g_action_map_lookup_action(G_ACTION_MAP(m_application), "quit"), nullptr);
  EXPECT_EQ(g_signal_handler_find(m_application, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  const_cast<void*>(gone)),
            0u);
}
