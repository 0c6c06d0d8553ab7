// The application delegate: finishes the launch, takes URLs handed to the
// program (also from a second instance), opened files and re-open requests
// (the program started again without arguments), follows the desktop's
// light or dark appearance, logs crash reports, and runs the quit sequence
// down to the class registry's final clean-up. It drives a GtkApplication:
// attach() connects it to the application's signals (activate, open) and
// "quit" action, and holds the application until the quit sequence ends.
// Once launched, the program quits when its last window closes and no
// session is left on its way (a person could reach nothing else), and
// when the desktop asks it to end (SIGTERM, SIGINT): then without asking,
// an open question dismissed.
//
// Threading: main thread only. It has no lock; nothing it calls out to runs
// under one of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZObject.h"
#include "foundation/services/ZoImmediateCrashHandler.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GFile GFile;
typedef struct _GSimpleAction GSimpleAction;
class MHVApplicationActions;
class MHVApplicationDispatcher;
class MHVApplicationSettings;
class ZArray;
class ZString;

class HVCocoaApplicationDelegate : public ZObject, public ZoCrashHandlerDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVCocoaApplicationDelegate, ZObject, ZoCrashHandlerDelegate)

 public:
  enum TerminateReply : int32_t { kTerminateCancel = 0, kTerminateNow = 1, kTerminateLater = 2 };
  // Seconds between the checks for delayed releases while quitting.
  static constexpr double kFinalQuitDelay = 0.5;

  // What the delegate drives; each empty member is the program's own (the
  // registry's parts, the platform helper's alert, the shared registry).
  struct Parts {
    std::function<void(ZSmartPtr<MHVApplicationDispatcher>&)> dispatcher;
    std::function<void(ZSmartPtr<MHVApplicationSettings>&)> settings;
    std::function<void(ZSmartPtr<MHVApplicationActions>&)> actions;
    // The quit question; answers the button index (0 the first button).
    std::function<int32_t(const ZString* title, const ZString* message, const ZString* quit,
                          const ZString* cancel)>
        quitAlert;
    // Performs the due delayed releases; true while one still waits.
    std::function<bool()> drainDelayedReleases;
    // Lets go of the program's hold on the class registry.
    std::function<void()> releaseRegistry;
    // Tells the updater the current theme (true: dark).
    std::function<void(bool dark)> updaterTheme;
    // Sets up the crash reporter with this delegate.
    std::function<void(ZoCrashHandlerDelegate*)> setUpCrashReports;
  };

  explicit HVCocoaApplicationDelegate(GtkApplication* application, Parts parts = {});
  ~HVCocoaApplicationDelegate() override;

  // Connects the application's signals and actions, watches the windows
  // and holds the application; SIGTERM and SIGINT become quit requests
  // that ask nothing.
  void attach();

  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  // A URL handed to the program.
  void getURL(const ZString* text);
  // Items of the application's open request: URLs go to getURL() (until
  // the quit sequence has begun), file paths to openFiles().
  void openItems(GFile** files, int count);
  // Paths handed to the program; only the first is opened.
  void openFiles(const ZArray* paths);
  // The program started again: true when a window is visible (nothing
  // else happens), otherwise the preferences are shown.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  TerminateReply applicationShouldTerminate();
  // The desktop's request to end: the quit sequence without its question,
  // once a question already open is dismissed.
  void terminateWithoutAsking();
  void finallyQuit();
  // The desktop's appearance changed.
  void appearanceChanged();
  void crashReportReady(const ZString* report) override;

  bool isInitialized() const { return m_isInitialized; }
  bool isQuitting() const { return m_isQuitting; }

 private:
  // Ends the main loop: lets go of the hold and quits the application.
  void quitNow();
  void updateUpdaterTheme();
  void stopObservingAppearance();
  bool anyWindowVisible() const;

  void scheduleFinallyQuit();
  // Follows the windows' coming, going and hiding.
  void watchWindow(GtkWindow* window);
  void scheduleLastWindowCheck();
  void quitIfNothingIsLeft();
  // Ends the nested loops of the program's open questions: they answer as
  // if closed.
  void dismissQuestions();

  Parts m_parts;
  bool m_isInitialized = false;
  bool m_isQuitting = false;
  GtkApplication* m_application;
  bool m_holding = false;
  bool m_handlesURLs = false;
  bool m_launched = false;
  unsigned long m_appearanceHandlers[2] = {0, 0};
  unsigned m_signalSources[2] = {0, 0};
  bool m_withoutAsking = false;
  unsigned m_lastWindowCheck = 0;
  unsigned m_pendingTermination = 0;
  unsigned long m_toplevelsHandler = 0;
  GSimpleAction* m_quitAction = nullptr;  // ours, removed again on destruction
};
