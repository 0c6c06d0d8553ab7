#include "app/shell/HVApplicationMain.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "app/dispatch/HVLoggableText.h"
#include "app/ports/HVPlatformHelper.h"
#include "app/shell/HVApplication.h"
#include "app/shell/HVApplicationParts.h"
#include "app/shell/HVCocoaApplicationDelegate.h"
#include "app/shell/HVCocoaMenuController.h"
#include "foundation/ZLogger.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/ZString.h"
#include "foundation/services/ZCommandLine.h"
#include "foundation/services/ZUserDefaults.h"
#include "net/ZProxySettings.h"

namespace {

constexpr char kTag[] = "Main";

void literal(ZSmartPtr<ZString>& out, const char* text) { ZString::stringWithUTF8String(out, text); }

// A second instance hands its URLs and files to the running one as the
// application's open request, and a plain start as an activation. Its
// own options stay with it. It writes nothing to the log file, which
// belongs to the running instance.
int forwardToRunningInstance(GApplication* app, int argc, char** argv) {
  std::vector<char*> handed = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) continue;
    ZSmartPtr<ZString> text, shown;
    literal(text, argv[i]);
    hvLoggableArgument(shown, text);
    logMessage(kTag, nullptr, 2, "handing [%N] to the running instance.", shown.get());
    handed.push_back(argv[i]);
  }
  handed.push_back(nullptr);
  return g_application_run(app, int(handed.size() - 1), handed.data());
}

// The program's own copy of its arguments. The process's copy is what
// /proc/PID/cmdline and ps show to every local user: the secrets there are
// overwritten once copied.
class Arguments {
 public:
  Arguments(int argc, char** argv) : m_words(argv, argv + argc) {
    for (std::string& word : m_words) m_pointers.push_back(word.data());
    m_pointers.push_back(nullptr);
    for (int i = 1; i < argc; ++i) hvEraseSecrets(argv[i]);
  }
  char** argv() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_words;
  std::vector<char*> m_pointers;
};

std::string executablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, size_t(length));
}

}  // namespace

bool hvAppcastOverride(int argc, char** argv, const char** override) {
  *override = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strlen(argument) >= 10 && std::strncmp(argument, "--appcast", 9) == 0) {
      *override = argument + 10;
      return true;
    }
  }
  return false;
}

std::string hvDesktopFilesFolder(const char* dataHome, const char* home) {
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/applications";
  const std::string homeFolder = ZSystemDirectoriesApple::homeFromVariable(home);
  return homeFolder.empty() ? homeFolder : homeFolder + "/.local/share/applications";
}

int runApplication(int argc, char** processArgv) {
  Arguments arguments(argc, processArgv);
  char** argv = arguments.argv();
  ZSmartPtr<ZCommandLine> commandLine;
  ZCommandLine::create(commandLine);
  if (commandLine)
    ignoreResult(commandLine->parse(argc, argv), "the caller sees a failure as the empty object");

  ZSmartPtr<ZLogger> logger;
  ZLogger::sharedLogger(logger);
  if (logger) {
    ZLogger::applyCommandLineOptions(commandLine, logger, nullptr);
    logger->setMemoryOutput(100);
  }

  if (!gtk_init_check()) {
    logMessage(kTag, nullptr, 1, "no display: the program needs a desktop session.");
    return 1;
  }
  GtkApplication* application =
      gtk_application_new(ZUserDefaults::kApplicationID, G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    logMessage(kTag, nullptr, 1, "application not registered: %s.", error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(application);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    int result = forwardToRunningInstance(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return result;
  }
  ZSmartPtr<HVCocoaApplicationDelegate> delegate = new HVCocoaApplicationDelegate(application);
  delegate->attach();
  // Sees the input of every viewer window first (its windows attach it).
  ZSmartPtr<HVApplication> filter = new HVApplication;
  HVApplication::setShared(filter);

  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  if (auto* desktop = zCast<HVPlatformHelperMacOSX>(helper.get())) {
    const std::string folder = hvDesktopFilesFolder(getenv("XDG_DATA_HOME"), getenv("HOME"));
    if (folder.empty())
      logMessage(kTag, nullptr, 1, "no home folder: the desktop file is not written.");
    else
      ignoreResult(desktop->installDesktopFile(folder, executablePath()),
                   "the helper logs a desktop file it cannot write");
  }

  const char* appcast = nullptr;
  if (helper && hvAppcastOverride(argc, argv, &appcast)) {
    ZSmartPtr<ZString> override;
    literal(override, appcast);
    helper->setAppcastURLOverride(override);
    helper->applyUpdateChannel();
  }

  ZSmartPtr<ZString> version;
  if (helper) helper->fullVersion(version);
  logMessage(kTag, nullptr, 2, "******** STARTING %N ********", version.get());

  // Every engine, the WebSocket client and the connector ask the current
  // proxy settings; the environment's proxies serve until the dispatcher
  // installs the user's own.
  ZSmartPtr<ZProxySettings> proxies;
  ZProxySettings::createSystem(proxies);
  ZProxySettings::setCurrent(proxies);

  ZSmartPtr<MHVApplicationSettings> settings;
  MHVApplicationSettings::shared(settings);
  if (settings) settings->registerAppDefaults();

  hvConnectDispatcher(application);
  ZSmartPtr<MHVApplicationDispatcher> dispatcher;
  MHVApplicationDispatcher::shared(dispatcher);
  if (dispatcher) dispatcher->initialize(argc, argv);
  dispatcher = nullptr;
  settings = nullptr;

  // The main menu, shown as the application's menu bar.
  ZSmartPtr<HVCocoaMenuController> menu = new HVCocoaMenuController();
  gtk_application_set_menubar(application, menu->menuModel());
  menu->attachToApplication(application);

  delegate->applicationWillFinishLaunching();
  // The arguments were the dispatcher's: the application sees none.
  char* programOnly[] = {argv[0], nullptr};
  int result = g_application_run(G_APPLICATION(application), 1, programOnly);

  delegate = nullptr;
  menu = nullptr;
  HVApplication::setShared(nullptr);
  filter = nullptr;
  g_object_unref(application);
  version = nullptr;
  helper = nullptr;
  logger = nullptr;
  commandLine = nullptr;
  return result;
}
