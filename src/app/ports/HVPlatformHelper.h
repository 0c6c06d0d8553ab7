// The one object through which platform-neutral code reaches the desktop and
// the product's branding: names and versions, screens and alerts, the
// clipboard, web and help pages, the about panel, the update check, the
// program's images, display names of modifier keys and shortcuts, and the
// log file. Abstract with a partial base; the desktop implementation
// (HVPlatformHelperMacOSX) registers as the registry's implementation of
// "HVPlatformHelper", and instance() makes the one object of the process on
// first use, which opens the rotating log file.
//
// Threading: main thread only. instance() relies on the registry's lock for
// the first creation. No callbacks run under a lock of this object (it has
// none).
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class HVClipboard;
class ZAppSettings;
class ZArray;
class ZBitmap;
class ZLogger;
class ZLoggerOutputStream;
class ZString;
class ZURL;

// Told how a sheet alert ended: the button index (2 the third, 1 the
// second, 0 otherwise) and the context given when it began.
class MHVAlertCompletion : public MObject {
  Z_DECLARE_INTERFACE(MHVAlertCompletion)

 public:
  virtual void alertDidEnd(int32_t button, ZObject* context) = 0;
};

class HVPlatformHelper : public ZObject {
  Z_DECLARE_CLASS(HVPlatformHelper, ZObject)

 public:
  // Alert kinds of runAlert() and beginSheetAlert().
  enum : int32_t { kAlertWarning = 3, kAlertCritical = 4 };
  // The log file's name before ".log", and its rotation.
  static constexpr const char kLogFileBaseName[] = "Wendrow Client";

  // The registry's singleton for "HVPlatformHelper"; null when no
  // implementation is registered.
  static void instance(ZSmartPtr<HVPlatformHelper>& out);

  ~HVPlatformHelper() override;

  // "Wendrow Client".
  void applicationName(ZSmartPtr<ZString>& out) const;
  // Opens the log file once (see the source for the steps); later calls,
  // also after a failure, do nothing.
  void startLogFile();
  // The file output's level (0..3): date and time always, thread, tag and
  // object at level 3 only. Nothing while no log file is open.
  void setFileLoggerLevel(int32_t level);
  // Replaces the update-feed override (null clears it).
  void setAppcastURLOverride(const ZString* url);
  void appcastURLOverride(ZSmartPtr<ZString>& out) const;
  // The log file and its folder once opened, else null.
  void logFile(ZSmartPtr<ZURL>& out) const;
  void logsFolderURL(ZSmartPtr<ZURL>& out) const;
  // The file logger output, or null.
  void fileLoggerOutput(ZSmartPtr<ZLoggerOutputStream>& out) const;

  // The product's web pages, opened through openURL (not delayed).
  void openDocumentationPage();
  void openFacebookPage();
  void openTwitterPage();
  void openForumPage();
  void openSupportPage();

  virtual void bundleIdentifier(ZSmartPtr<ZString>& out) = 0;
  virtual void applicationCode(ZSmartPtr<ZString>& out) = 0;
  virtual void buildNumber(ZSmartPtr<ZString>& out) = 0;
  virtual void shortVersion(ZSmartPtr<ZString>& out) = 0;
  // "<short version> (<build number>)".
  virtual void fullVersion(ZSmartPtr<ZString>& out) = 0;
  virtual void clientProductName(ZSmartPtr<ZString>& out);
  virtual void cloudName(ZSmartPtr<ZString>& out);
  virtual void productFamilyName(ZSmartPtr<ZString>& out);
  virtual void twitterAccountName(ZSmartPtr<ZString>& out);
  virtual void facebookPageName(ZSmartPtr<ZString>& out);
  virtual void agentProductName(ZSmartPtr<ZString>& out);
  virtual void copyrightText(ZSmartPtr<ZString>& out);
  // Asks the application to quit (its normal quit sequence).
  virtual void terminateApplication() = 0;
  // Shows the log file in the desktop's file viewer.
  virtual void showLogsFolder() = 0;
  virtual double mainScreenScale() = 0;
  virtual double screenScaleAtMouse() = 0;
  // mainScreenScale() unless a platform knows better.
  virtual double screenScale();
  virtual ZIntSize mainScreenSize() = 0;
  virtual ZIntRect mainScreenWorkArea() = 0;
  virtual void beep() = 0;
  // A modal alert; answers 2 for the third button, 1 the second, else 0.
  virtual int32_t runAlert(const ZString* message, const ZString* informative,
                           const ZString* button1, const ZString* button2,
                           const ZString* button3, int32_t kind) = 0;
  // The same alert attached to the active window; the target (kept until
  // the alert ends) learns the button index and the context.
  virtual void beginSheetAlert(MHVAlertCompletion* target, const ZString* message,
                               const ZString* informative, const ZString* button1,
                               const ZString* button2, const ZString* button3,
                               ZObject* context, int32_t kind) = 0;
  virtual void legacyDataFolderName(ZSmartPtr<ZString>& out);
  // The legacy-named folder in the application support folder, made when
  // missing; null when it cannot be made.
  virtual void applicationDataFolder(ZSmartPtr<ZURL>& out);
  virtual int32_t processIdentifier() = 0;
  // The folder for the log file, or null.
  virtual void logsFolder(ZSmartPtr<ZURL>& out) = 0;
  virtual void osVersionString(ZSmartPtr<ZString>& out) = 0;
  virtual ZResult writeClipboardToPasteboard(HVClipboard* clipboard) = 0;
  virtual ZResult readPasteboardIntoClipboard(HVClipboard* clipboard) = 0;
  virtual ZResult readPasteboardTypeIntoClipboard(const ZString* type, HVClipboard* clipboard) = 0;
  virtual ZResult readPasteboardFilesIntoClipboard(HVClipboard* clipboard) = 0;
  // The list itself: every promise can be served here.
  virtual void filterClipboardPromises(ZSmartPtr<ZArray>& out, ZArray* promises);
  // Plain text onto the clipboard; null does nothing.
  virtual void copyTextToPasteboard(const ZString* text) = 0;
  virtual void openHelp(const ZString* searchText) = 0;
  // Opens the URL with the desktop's handler, now or after the current
  // event when delayed.
  virtual void openURL(const ZString* url, bool delayed) = 0;
  virtual void showAboutPanel() = 0;
  virtual void checkForUpdates() = 0;
  // Selects the file in the file viewer; 0 when the viewer agreed, -1 when
  // nothing is at the path or the viewer refused.
  virtual ZResult revealFile(const ZString* path, const ZString* rootFolder) = 0;
  // "Shift", "Alt", "Ctrl", "Cmd", "Win" (localised) for the five modifier
  // keys of the keyboard profiles; any other name unchanged.
  virtual void modifierDisplayName(ZSmartPtr<ZString>& out, const ZString* name);
  virtual void modifierSymbolName(ZSmartPtr<ZString>& out, const ZString* name) = 0;
  // The text of one side of a shortcut mapping: its modifier mask (1 Shift,
  // 2 Alt, 4 Ctrl, 8 Cmd, 16 Win) in the order Shift, Ctrl, Alt, Cmd, Win,
  // as words or as symbols, then the key symbol's display name.
  virtual void shortcutDescription(ZSmartPtr<ZString>& out, uint32_t modifiers,
                                   uint32_t keysym, bool words) = 0;
  virtual ZResult loadImage(const ZString* name) = 0;
  // 0 normal, 1 double resolution.
  virtual void setImageScale(int32_t index);
  virtual void image(ZSmartPtr<ZBitmap>& out, const ZString* name) = 0;
  virtual void configureUpdater() = 0;
  virtual void applyUpdateChannel() = 0;
  // The viewer of the active window, or null.
  virtual void keyWindowViewer(ZSmartPtr<ZObject>& out);

 protected:
  HVPlatformHelper();
  // The settings store and the logger the log file uses; the shared ones
  // unless an implementation sets others before startLogFile().
  void setServices(ZAppSettings* settings, ZLogger* logger);
  void appSettings(ZSmartPtr<ZAppSettings>& out);
  void logger(ZSmartPtr<ZLogger>& out);

 private:
  // Removes this program's log files (the current one and its rotations)
  // from the folder, nothing else: the folder may be shared.
  ZResult removeOldLogFiles(const ZString* folder);

  ZSmartPtr<ZLoggerOutputStream> m_fileLoggerOutput;
  ZSmartPtr<ZURL> m_logsFolder;
  ZSmartPtr<ZURL> m_logFile;
  bool m_logFileAttempted = false;
  ZSmartPtr<ZString> m_appcastURLOverride;
  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZLogger> m_logger;
};
