// The updater's user interface on the desktop: implements
// ZUpdaterUIController with three GTK windows, a status window (checking,
// download progress, ready to update, errors), an offer window (a new
// version with its release notes) and a short notice window. Their buttons
// act on the updater. Registered in the class registry as the
// implementation of "ZUpdaterUIController", so the updater takes it as
// its singleton. Logs under "UpdaterDialog".
//
// Owns its window controllers, made on first need and kept (the short
// notice's is replaced by each notice); it knows the updater it acts on
// without holding it (the updater holds this object).
//
// Threading: main thread only; no lock. The windows call back into the
// updater there, with nothing held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/ZUpdaterUIController.h"

class ZCocoaUpdaterInfoWindowController;
class ZCocoaUpdaterSimpleInfoWindowController;
class ZCocoaUpdaterStatusWindowController;
class ZUpdater;

class ZCocoaUpdaterDialogController : public ZUpdaterUIController {
  Z_DECLARE_CLASS(ZCocoaUpdaterDialogController, ZUpdaterUIController)

 public:
  // The application setting that keeps the skipped build.
  static constexpr const char kSkippedVersionKey[] = "skippedUpdateVersion";
  // Opens a URL in the desktop's browser.
  using URLOpener = std::function<void(const std::string& url)>;

  static ZObject* createInstance();
  ZCocoaUpdaterDialogController();
  ~ZCocoaUpdaterDialogController() override;

  // The updater the windows act on; null (the default): the shared one.
  // Not held.
  void setUpdater(ZUpdater* updater) { m_updater = updater; }
  void updater(ZSmartPtr<ZUpdater>& out) const;
  // Replaces how URLs open (null: the desktop's default handler).
  void setURLOpener(URLOpener opener);
  void openURL(const std::string& url) const;

  // "1024.0 KB", "1.0 MB", "1.00 GB" (units not translated).
  static void formatByteSize(ZSmartPtr<ZString>& out, uint64_t bytes);

  // The window controllers; null until first needed.
  ZCocoaUpdaterStatusWindowController* statusWindow() const { return m_statusWindow.get(); }
  ZCocoaUpdaterInfoWindowController* offerWindow() const { return m_offerWindow.get(); }
  ZCocoaUpdaterSimpleInfoWindowController* shortNoticeWindow() const {
    return m_shortNoticeWindow.get();
  }

  // ZUpdaterUIController.
  void bringToFront() override;
  void appcastURLChanged() override;
  void showError(int32_t code, bool manualUpdatePossible) override;
  void showChecking() override;
  void showUpToDate(const ZString* version) override;
  void showDownloading() override;
  void showProgress(uint64_t received, int64_t expected) override;
  void showReadyToUpdate(bool automatic) override;
  void showNewUpdate(const ZString* newVersion, const ZString* currentVersion,
                     bool hasUpdateURL) override;
  void showNewUpdateShort(const ZString* newVersion, const ZString* currentVersion) override;
  void setChangelog(const ZString* text) override;
  void openManualUpdatePage(const ZString* url) override;
  void setSkippedVersion(int32_t build) override;
  int32_t skippedVersion() override;
  void setUIFlag(bool flag) override;

 private:
  void statusWindow(ZSmartPtr<ZCocoaUpdaterStatusWindowController>& out);
  void offerWindow(ZSmartPtr<ZCocoaUpdaterInfoWindowController>& out);
  // Makes the native window key and brings it to the front; it becomes the
  // current window.
  void show(void* window);

  ZSmartPtr<ZCocoaUpdaterInfoWindowController> m_offerWindow;
  ZSmartPtr<ZCocoaUpdaterSimpleInfoWindowController> m_shortNoticeWindow;
  ZSmartPtr<ZCocoaUpdaterStatusWindowController> m_statusWindow;
  void* m_currentWindow = nullptr;  // a GtkWindow of one of the above
  ZUpdater* m_updater = nullptr;
  URLOpener m_openURL;
};
