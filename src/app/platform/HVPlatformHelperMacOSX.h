// The desktop's platform helper: answers HVPlatformHelper with GTK 4 and
// the freedesktop conventions. Folders follow XDG (the logs folder is the
// program's state folder), URLs and files open with the desktop's default
// handlers, "reveal file" and "show logs folder" ask the file manager over
// D-Bus (org.freedesktop.FileManager1), the clipboard is the display's
// GdkClipboard, alerts are modal GTK dialogs and the about panel is GTK's.
// It owns the temporary folder for clipboard files and the images read
// from the program's resources folder, and installs the desktop file that
// makes the program the handler of its URL schemes. The clipboard's types
// are MIME types on the desktop and type identifiers in the clipboard model;
// the pasteboard operations translate between the two.
//
// Registered as the registry's implementation of "HVPlatformHelper".
//
// Threading: main thread only. Sheet-alert targets are called on the main
// thread with no lock held.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/ports/HVPlatformHelper.h"
#include "http/ZUpdater.h"

class ZPasteboard;
class ZSystemDirectories;

class HVPlatformHelperMacOSX : public HVPlatformHelper {
  Z_DECLARE_CLASS(HVPlatformHelperMacOSX, HVPlatformHelper)

 public:
  // What the helper reaches outside itself; anything left empty is the
  // system's own.
  struct Setup {
    ZSmartPtr<ZSystemDirectories> directories;
    ZSmartPtr<ZAppSettings> settings;
    ZSmartPtr<ZLogger> logger;
    // Folder of the program's images, ending in "/".
    std::string resourcesFolder;
    // Opens a URL with the desktop's handler; true when it was handed on.
    std::function<bool(const std::string& uri)> launchURI;
    // The updater configured and fed by the helper; empty: the shared one.
    ZSmartPtr<ZUpdater> updater;
    // The installed application bundle that an update replaces; empty: the
    // folder above the executable's folder (<bundle>/bin/wendrow-client).
    std::string bundlePath;
  };
  // The URL schemes the program handles, as the desktop file names them.
  static constexpr const char* kURLSchemes[] = {"vnc", "rdp", "hvp", "tevo", "hvp_ft", "ft"};
  static constexpr const char kHelpPages[] = "https://www.tessory.com/halvane-mac/help/";
  // The update feeds of the release and testing channels, and the page for
  // updating by hand.
  static constexpr const char kReleaseAppcastURL[] =
      "https://download.tessory.com/wendrow-client/linux/appcast.xml";
  static constexpr const char kTestingAppcastURL[] =
      "https://download.tessory.com/wendrow-client/linux/appcast-testing.xml";
  static constexpr const char kManualUpdatePage[] =
      "https://www.tessory.com/redirect/wendrow-client-download-linux";
  static constexpr const char kUpdateBundleName[] = "Wendrow Client.app";
  static constexpr const char kRelauncherName[] = "relaunch.exe";

  static ZObject* createInstance();
  HVPlatformHelperMacOSX();
  explicit HVPlatformHelperMacOSX(Setup setup);
  ~HVPlatformHelperMacOSX() override;

  // Writes "com.halvane.WendrowClient.desktop" into the folder (the
  // user's $XDG_DATA_HOME/applications) when it is missing or differs, so
  // that the desktop hands the program's URL schemes to it. 0 when the file
  // is in place.
  ZResult installDesktopFile(const std::string& applicationsFolder,
                             const std::string& executablePath);
  // The text of that file for an executable and its icon (a PNG file;
  // none when empty).
  static std::string desktopFileText(const std::string& executablePath,
                                     const std::string& iconPath = {});
  // The clipboard files folder, or empty.
  const std::string& clipboardFilesFolder() const { return m_clipboardFilesFolder; }

  void bundleIdentifier(ZSmartPtr<ZString>& out) override;
  void applicationCode(ZSmartPtr<ZString>& out) override;
  void buildNumber(ZSmartPtr<ZString>& out) override;
  void shortVersion(ZSmartPtr<ZString>& out) override;
  void fullVersion(ZSmartPtr<ZString>& out) override;
  void terminateApplication() override;
  void showLogsFolder() override;
  double mainScreenScale() override;
  double screenScaleAtMouse() override;
  ZIntSize mainScreenSize() override;
  ZIntRect mainScreenWorkArea() override;
  void beep() override;
  int32_t runAlert(const ZString* message, const ZString* informative, const ZString* button1,
                   const ZString* button2, const ZString* button3, int32_t kind) override;
  void beginSheetAlert(MHVAlertCompletion* target, const ZString* message,
                       const ZString* informative, const ZString* button1,
                       const ZString* button2, const ZString* button3, ZObject* context,
                       int32_t kind) override;
  void applicationDataFolder(ZSmartPtr<ZURL>& out) override;
  int32_t processIdentifier() override;
  void logsFolder(ZSmartPtr<ZURL>& out) override;
  void osVersionString(ZSmartPtr<ZString>& out) override;
  ZResult writeClipboardToPasteboard(HVClipboard* clipboard) override;
  ZResult readPasteboardIntoClipboard(HVClipboard* clipboard) override;
  ZResult readPasteboardTypeIntoClipboard(const ZString* type, HVClipboard* clipboard) override;
  ZResult readPasteboardFilesIntoClipboard(HVClipboard* clipboard) override;
  void copyTextToPasteboard(const ZString* text) override;
  void openHelp(const ZString* searchText) override;
  void openURL(const ZString* url, bool delayed) override;
  void showAboutPanel() override;
  void checkForUpdates() override;
  ZResult revealFile(const ZString* path, const ZString* rootFolder) override;
  void modifierSymbolName(ZSmartPtr<ZString>& out, const ZString* name) override;
  void shortcutDescription(ZSmartPtr<ZString>& out, uint32_t modifiers, uint32_t keysym,
                           bool words) override;
  ZResult loadImage(const ZString* name) override;
  void setImageScale(int32_t index) override;
  void image(ZSmartPtr<ZBitmap>& out, const ZString* name) override;
  void configureUpdater() override;
  void applyUpdateChannel() override;
  // The updater's install callback: keeps the verified bundle in a private
  // folder of its own and posts copyUpdateAndRelaunch to the main thread.
  // Any thread.
  void installUpdate(ZString* newBundlePath);
  // Replaces the bundle by the new one and restarts through the relauncher;
  // failures go to the updater as its errors 2009 (copy) and 2008
  // (relauncher).
  void copyUpdateAndRelaunch(ZString* newBundlePath, ZString* bundlePath);
  // The installed bundle an update replaces.
  std::string bundlePath() const;

 private:
  using ImageSet = std::map<std::string, ZSmartPtr<ZBitmap>>;
  // One image file of the resources folder, decoded; null on failure.
  void loadResource(ZSmartPtr<ZBitmap>& out, const std::string& fileName);
  void openNow(const std::string& uri);
  // Asks the file manager to show the items (file URIs); false when it
  // cannot be reached or refuses.
  bool showItems(const std::string& method, const std::string& uri);
  // Posts "HVLocalPasteboardModified" at every change of the desktop
  // clipboard, for the whole life of the helper.
  void startPasteboardMonitoring();
  void stopPasteboardMonitoring();
  void pasteboardChanged(ZPasteboard* pasteboard);
  void updater(ZSmartPtr<ZUpdater>& out);

  Setup m_setup;
  std::string m_clipboardFilesFolder;
  ImageSet m_normalImages;
  ImageSet m_hiDPIImages;
  ImageSet* m_selectedImages = nullptr;
  ZSmartPtr<ZPasteboard> m_monitoredPasteboard;
};
