#include "app/shell/HVCocoaApplicationDelegate.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <utility>
#include <string>
#include <vector>

#include "app/platform/HVColor.h"
#include "app/dispatch/HVLoggableText.h"
#include "app/ports/HVPlatformHelper.h"
#include "app/shell/HVApplicationParts.h"
#include "app/shell/HVCocoaMenuController.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNotificationCenter.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"
#include "foundation/ZURL.h"
#include "http/ZUpdater.h"

namespace {

constexpr char kTag[] = "AppDelegate";

void literal(ZSmartPtr<ZString>& out, const char* text) { ZString::stringWithUTF8String(out, text); }

HVCocoaApplicationDelegate* delegateOf(gpointer data) {
  return static_cast<HVCocoaApplicationDelegate*>(data);
}

// Asks every window of the program whose controller may hold the quit
// back. Session windows are plain toplevels, not the GtkApplication's own
// (those the quit sequence closes without asking), so all are looked at.
int32_t windowsWantingToStay() {
  int32_t count = 0;
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint n = g_list_model_get_n_items(toplevels);
  std::vector<ZSmartPtr<MHVTerminationVeto>> vetoes;
  for (guint i = 0; i < n; ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    auto* controller =
        static_cast<MObject*>(g_object_get_data(window, MHVTerminationVeto::kWindowControllerKey));
    if (auto* veto = zCast<MHVTerminationVeto>(controller)) vetoes.emplace_back(veto);
    g_object_unref(window);
  }
  // Asked once the list is walked: an answer may open or close windows.
  for (const ZSmartPtr<MHVTerminationVeto>& veto : vetoes)
    if (veto->shouldCancelAppTermination()) ++count;
  return count;
}

}  // namespace

Z_CLASS_NAME_DEF(HVCocoaApplicationDelegate);

HVCocoaApplicationDelegate::HVCocoaApplicationDelegate(GtkApplication* application, Parts parts)
    : m_parts(std::move(parts)), m_application(application) {
  g_object_ref(m_application);
  if (!m_parts.dispatcher) m_parts.dispatcher = MHVApplicationDispatcher::shared;
  if (!m_parts.settings) m_parts.settings = MHVApplicationSettings::shared;
  if (!m_parts.actions) m_parts.actions = MHVApplicationActions::shared;
  if (!m_parts.quitAlert) {
    m_parts.quitAlert = [](const ZString* title, const ZString* message, const ZString* quit,
                           const ZString* cancel) -> int32_t {
      ZSmartPtr<HVPlatformHelper> helper;
      HVPlatformHelper::instance(helper);
      ZSmartPtr<ZString> empty;
      literal(empty, "");
      return helper ? helper->runAlert(title, message, quit, cancel, empty,
                                       HVPlatformHelper::kAlertWarning)
                    : 0;
    };
  }
  if (!m_parts.drainDelayedReleases) {
    m_parts.drainDelayedReleases = [] {
      ZSmartPtr<ZClassFactory> registry;
      ZClassFactory::sharedInstance(registry);
      return registry && registry->drainDelayedReleases();
    };
  }
  if (!m_parts.releaseRegistry) m_parts.releaseRegistry = ZClassFactory::releaseShared;
  if (!m_parts.updaterTheme) {
    m_parts.updaterTheme = [](bool dark) {
      ZSmartPtr<ZUpdater> updater;
      ZUpdater::shared(updater);
      if (updater) updater->setDarkTheme(dark);
    };
  }
  if (!m_parts.setUpCrashReports) {
    // Reports are never uploaded, only handed to this delegate for the log.
    m_parts.setUpCrashReports = [](ZoCrashHandlerDelegate* delegate) {
      ZSmartPtr<ZoImmediateCrashHandler> crashHandler;
      ZoImmediateCrashHandler::sharedInstance(crashHandler);
      if (!crashHandler) return;
      ZSmartPtr<ZString> none;
      literal(none, "");
      crashHandler->setupCrashHandlerWithFacilityURL(none);
      crashHandler->setDelegate(delegate);
    };
  }
}

HVCocoaApplicationDelegate::~HVCocoaApplicationDelegate() {
  stopObservingAppearance();
  for (unsigned source : m_signalSources)
    if (source) g_source_remove(source);
  for (unsigned source : {m_lastWindowCheck, m_pendingTermination})
    if (source) g_source_remove(source);
  if (m_toplevelsHandler) {
    GListModel* toplevels = gtk_window_get_toplevels();
    g_signal_handler_disconnect(toplevels, m_toplevelsHandler);
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
      g_signal_handlers_disconnect_by_data(window, this);
      g_object_unref(window);
    }
  }
  // The application may outlive this delegate: nothing of it may call back.
  if (m_quitAction) {
    GActionMap* map = G_ACTION_MAP(m_application);
    if (g_action_map_lookup_action(map, "quit") == G_ACTION(m_quitAction))
      g_action_map_remove_action(map, "quit");
    g_signal_handlers_disconnect_by_data(m_quitAction, this);
    g_object_unref(m_quitAction);
  }
  g_signal_handlers_disconnect_by_data(m_application, this);
  if (m_holding) g_application_release(G_APPLICATION(m_application));
  g_object_unref(m_application);
}

void HVCocoaApplicationDelegate::attach() {
  ZAssertMainThread();
  GApplication* app = G_APPLICATION(m_application);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* self = delegateOf(data);
                     if (!self->m_launched) {
                       self->m_launched = true;
                       self->applicationDidFinishLaunching();
                     } else {
                       self->applicationShouldHandleReopen(self->anyWindowVisible());
                     }
                   }),
                   this);
  // URLs and files handed to the program, also by a second instance.
  g_signal_connect(app, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*,
                                  gpointer data) {
                     delegateOf(data)->openItems(files, count);
                   }),
                   this);

  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     // Asked again while quitting (the last session gone
                     // as well as the last window): once is enough.
                     auto* self = delegateOf(data);
                     if (!self->m_isQuitting) self->applicationShouldTerminate();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  m_quitAction = quit;

  // The desktop's request to end (a logout, a shutdown; Control-C in a
  // terminal) waits for no one's answer.
  auto onSignal = +[](gpointer data) -> gboolean {
    delegateOf(data)->terminateWithoutAsking();
    return G_SOURCE_CONTINUE;
  };
  m_signalSources[0] = g_unix_signal_add(SIGTERM, onSignal, this);
  m_signalSources[1] = g_unix_signal_add(SIGINT, onSignal, this);

  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    watchWindow(window);
    g_object_unref(window);
  }
  m_toplevelsHandler = g_signal_connect(
      toplevels, "items-changed",
      G_CALLBACK(+[](GListModel* list, guint position, guint removed, guint added, gpointer data) {
        auto* self = delegateOf(data);
        for (guint i = position; i < position + added; ++i) {
          auto* window = GTK_WINDOW(g_list_model_get_item(list, i));
          self->watchWindow(window);
          g_object_unref(window);
        }
        if (removed > 0) self->scheduleLastWindowCheck();
      }),
      this);

  g_application_hold(app);
  m_holding = true;
}

void HVCocoaApplicationDelegate::openItems(GFile** files, int count) {
  ZAssertMainThread();
  ZSmartPtr<ZMutableArray> paths;
  ZMutableArray::create(paths);
  for (int i = 0; i < count; ++i) {
    if (g_file_has_uri_scheme(files[i], "file")) {
      char* path = g_file_get_path(files[i]);
      ZSmartPtr<ZString> text;
      if (path) literal(text, path);
      g_free(path);
      if (text) paths->addObject(text);
    } else if (m_handlesURLs) {
      char* uri = g_file_get_uri(files[i]);
      ZSmartPtr<ZString> text;
      literal(text, uri);
      g_free(uri);
      getURL(text);
    }
  }
  if (paths->count() > 0) openFiles(paths);
}

bool HVCocoaApplicationDelegate::anyWindowVisible() const { return hvAnyWindowVisible(); }

void HVCocoaApplicationDelegate::watchWindow(GtkWindow* window) {
  g_signal_connect(window, "notify::visible", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     delegateOf(data)->scheduleLastWindowCheck();
                   }),
                   this);
}

// Once the window changes have settled: a window hidden and another shown
// in one go (a dialog giving way to its session) leave one on screen.
void HVCocoaApplicationDelegate::scheduleLastWindowCheck() {
  if (m_lastWindowCheck || !m_isInitialized || m_isQuitting) return;
  // Not behind a session's drawing, which keeps the lower idle priority busy.
  m_lastWindowCheck = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
    auto* self = delegateOf(data);
    self->m_lastWindowCheck = 0;
    self->quitIfNothingIsLeft();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

void HVCocoaApplicationDelegate::quitIfNothingIsLeft() {
  if (!m_isInitialized || m_isQuitting || anyWindowVisible()) return;
  // A session on its way shows its window later; the dispatcher's hold
  // ends the program should it end first.
  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (dispatcher && dispatcher->hasConnections()) return;
  logMessage(kTag, this, 3, "last window closed.");
  applicationShouldTerminate();
}

void HVCocoaApplicationDelegate::applicationWillFinishLaunching() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "applicationWillFinishLaunching.");
  m_isQuitting = false;
  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (dispatcher) dispatcher->createQRVDialogController();
  m_handlesURLs = true;
}

void HVCocoaApplicationDelegate::updateUpdaterTheme() {
  m_parts.updaterTheme(HVColor::isDarkTheme());
}

void HVCocoaApplicationDelegate::applicationDidFinishLaunching() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "applicationDidFinishLaunching.");

  stopObservingAppearance();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
      delegateOf(data)->appearanceChanged();
    });
    m_appearanceHandlers[0] = g_signal_connect(
        settings, "notify::gtk-application-prefer-dark-theme", changed, this);
    m_appearanceHandlers[1] = g_signal_connect(settings, "notify::gtk-theme-name", changed, this);
  }

  m_parts.setUpCrashReports(this);

  if (HVCocoaMenuController* menu = HVCocoaMenuController::shared()) menu->localizeThis();
  // The menu bridge localizes the menus once more when it is made.
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (registry) {
    ZSmartPtr<ZObject> bridge;
    registry->singleton(bridge, ZClassFactory::kCompareCharacters, "HVCocoaMenuBridge");
  }

  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (dispatcher && dispatcher->nothingLaunched()) {
    ZSmartPtr<MHVApplicationActions> actions;
    m_parts.actions(actions);
    if (actions) actions->performAction(MHVApplicationActions::kShowPreferences);
  }

  updateUpdaterTheme();
  m_isInitialized = true;
}

void HVCocoaApplicationDelegate::stopObservingAppearance() {
  GtkSettings* settings = gtk_is_initialized() ? gtk_settings_get_default() : nullptr;
  for (unsigned long& handler : m_appearanceHandlers) {
    if (handler && settings) g_signal_handler_disconnect(settings, handler);
    handler = 0;
  }
}

void HVCocoaApplicationDelegate::appearanceChanged() {
  ZAssertMainThread();
  updateUpdaterTheme();
}

void HVCocoaApplicationDelegate::getURL(const ZString* text) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "getURL:withReplyEvent.");
  if (!text) return;
  // The URL may carry a password or a token: only its redacted form is
  // logged.
  ZSmartPtr<ZString> shown;
  hvLoggableURL(shown, text);
  logMessage(kTag, this, 3, "url: [%N].", shown.get());

  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, text);
  ZSmartPtr<ZString> host;
  if (url) url->host(host);
  if (host && std::string(host->UTF8String()) == "gsauth") {
    ZSmartPtr<ZString> fragment, name;
    url->fragment(fragment);
    ZSmartPtr<ZMutableDictionary> tokens;
    ZURL::dictionaryFromQueryString(tokens, fragment);
    ZSmartPtr<ZNotificationCenter> center;
    ZNotificationCenter::defaultCenter(center);
    literal(name, "gsauthTokens");
    if (center) center->postNotificationName(name, tokens.get(), nullptr);
    return;
  }
  // A text that does not parse goes to the dispatcher too, which tells the
  // user.
  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (!dispatcher) {
    logMessage(kTag, this, 2, "no dispatcher for the URL.");
    return;
  }
  ZSmartPtr<ZArray> arguments;
  ZArray::arrayWithObject(arguments, const_cast<ZString*>(text));
  dispatcher->handleURLArguments(arguments);
}

void HVCocoaApplicationDelegate::openFiles(const ZArray* paths) {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "application:openFiles:.");
  if (!m_isInitialized) {
    logMessage(kTag, this, 3, "ignoring.");
    return;
  }
  if (!paths || paths->count() == 0) return;
  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (dispatcher)
    dispatcher->openRecordingFile(zCast<ZString>(paths->objectAtIndexUnretained(0)));
}

bool HVCocoaApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  ZAssertMainThread();
  if (m_isQuitting) return false;
  const bool panels = anyWindowVisible();
  logMessage(kTag, this, 3, "applicationShouldHandleReopen: windows %d, panels %d",
             hasVisibleWindows ? 1 : 0, panels ? 1 : 0);
  if (hasVisibleWindows || panels) {
    if (GtkWindow* window = gtk_application_get_active_window(m_application))
      gtk_window_present(window);
    return true;
  }
  ZSmartPtr<MHVApplicationActions> actions;
  m_parts.actions(actions);
  if (actions) actions->performAction(MHVApplicationActions::kShowPreferences);
  return false;
}

HVCocoaApplicationDelegate::TerminateReply HVCocoaApplicationDelegate::applicationShouldTerminate() {
  ZAssertMainThread();
  logMessage(kTag, this, 3, "applicationShouldTerminate.");
  const int32_t wanting = windowsWantingToStay();
  if (wanting > 0 && m_withoutAsking) {
    logMessage(kTag, this, 3, "windows want to cancel termination: %d, not asked.", wanting);
  } else if (wanting > 0) {
    logMessage(kTag, this, 3, "windows want to cancel termination: %d.", wanting);
    ZSmartPtr<ZString> title, format, message, quit, cancel;
    localizedString(title, "You have several connections in progress.",
                    "[Mac] Quit Alert - alert title");
    localizedString(format, "Are you sure you want to quit %@.",
                    "[Mac] FT Manager - alert message; PRODUCT_NAME");
    std::string text = format->UTF8String();
    const size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, "Wendrow Client");
    literal(message, text.c_str());
    localizedString(quit, "Quit", "[Mac] Quit Alert - alert button");
    localizedString(cancel, "Cancel", "");
    const int32_t answer = m_parts.quitAlert(title, message, quit, cancel);
    // The desktop may have asked to end while the question was open.
    if (m_isQuitting) return kTerminateNow;
    if (answer != 0 && !m_withoutAsking) {
      logMessage(kTag, this, 3, "user wants to cancel termination.");
      return kTerminateCancel;
    }
    logMessage(kTag, this, 3, "user wants to proceed with termination.");
  }

  std::vector<GtkWindow*> windows;
  for (GList* item = gtk_application_get_windows(m_application); item; item = item->next)
    windows.push_back(GTK_WINDOW(item->data));
  for (GtkWindow* window : windows) gtk_window_close(window);

  stopObservingAppearance();
  m_handlesURLs = false;
  m_isQuitting = true;

  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  m_parts.dispatcher(dispatcher);
  if (dispatcher) dispatcher->terminate();
  dispatcher = nullptr;
  ZSmartPtr<MHVApplicationSettings> settings;
  m_parts.settings(settings);
  if (settings) settings->cleanup();
  settings = nullptr;

  if (m_parts.drainDelayedReleases()) {
    logMessage(kTag, this, 3, "postponing cleaning ClassFactory 1.");
    scheduleFinallyQuit();
    return kTerminateLater;
  }
  logMessage(kTag, this, 3, "cleaning ClassFactory.");
  m_parts.releaseRegistry();
  quitNow();
  return kTerminateNow;
}

void HVCocoaApplicationDelegate::terminateWithoutAsking() {
  ZAssertMainThread();
  if (m_isQuitting || m_pendingTermination) return;
  logMessage(kTag, this, 2, "asked to end: quitting without questions.");
  m_withoutAsking = true;
  dismissQuestions();
  // Run from the main loop itself, once the nested loop of a question
  // dismissed has ended; not behind a session's drawing.
  m_pendingTermination = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
    auto* self = delegateOf(data);
    self->m_pendingTermination = 0;
    if (!self->m_isQuitting) self->applicationShouldTerminate();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

void HVCocoaApplicationDelegate::dismissQuestions() {
  std::vector<GtkDialog*> questions;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GTK_IS_DIALOG(window) && gtk_window_get_modal(window) &&
        gtk_widget_get_visible(GTK_WIDGET(window)))
      questions.push_back(GTK_DIALOG(g_object_ref(window)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(window);
  }
  // Answered once the list is walked: an answer may close windows.
  for (GtkDialog* question : questions) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(question, GTK_RESPONSE_DELETE_EVENT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(question);
  }
}

void HVCocoaApplicationDelegate::scheduleFinallyQuit() {
  retain();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(kFinalQuitDelay * 1000),
      +[](gpointer data) -> gboolean {
        delegateOf(data)->finallyQuit();
        return G_SOURCE_REMOVE;
      },
      this, +[](gpointer data) { delegateOf(data)->release(); });
}

void HVCocoaApplicationDelegate::finallyQuit() {
  ZAssertMainThread();
  if (m_parts.drainDelayedReleases()) {
    logMessage(kTag, this, 3, "postponing cleaning ClassFactory 2.");
    scheduleFinallyQuit();
    return;
  }
  logMessage(kTag, this, 3, "cleaning ClassFactory.");
  m_parts.releaseRegistry();
  quitNow();
}

void HVCocoaApplicationDelegate::quitNow() {
  for (unsigned& source : m_signalSources) {
    if (source) g_source_remove(source);
    source = 0;
  }
  if (m_holding) {
    m_holding = false;
    g_application_release(G_APPLICATION(m_application));
  }
  g_application_quit(G_APPLICATION(m_application));
}

void HVCocoaApplicationDelegate::crashReportReady(const ZString* report) {
  ZAssertMainThread();
  static constexpr char kSeparator[] = "[Crash] --------------------------------";
  logMessage(kTag, this, 2, "%s", kSeparator);
  std::string text = report ? report->UTF8String() : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    logMessage(kTag, this, 2, "[Crash] %s", text.substr(start, end - start).c_str());
    start = end + 1;
  }
  logMessage(kTag, this, 2, "%s", kSeparator);
}
