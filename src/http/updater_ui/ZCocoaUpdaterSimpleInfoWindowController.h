// The updater's short notice: a new version is available, with the
// versions, a "Download" button that opens the manual-update page and
// "Skip this version". Shown only in the updater's short-notice mode.
// Logs its actions under "UpdaterSimpleWindow".
//
// Threading: main thread only; no lock.
#pragma once

#include <string>

#include "http/updater_ui/ZCocoaUpdaterWindowController.h"

class ZCocoaUpdaterSimpleInfoWindowController : public ZCocoaUpdaterWindowController {
  Z_DECLARE_CLASS(ZCocoaUpdaterSimpleInfoWindowController, ZCocoaUpdaterWindowController)

 public:
  ZCocoaUpdaterSimpleInfoWindowController(ZCocoaUpdaterDialogController* owner,
                                          const std::string& currentVersion,
                                          const std::string& newVersion);
  ~ZCocoaUpdaterSimpleInfoWindowController() override;

  void downloadAction();
  void skipAction();

 private:
  std::string m_currentVersion;
  std::string m_newVersion;
  void* m_versionLabel = nullptr;
  void* m_downloadButton = nullptr;
  void* m_skipButton = nullptr;
};
