// The updater's offer window: a new version is available, with the
// versions, the release notes and three buttons: "Update" (download it),
// "Remind me later" (cancel) and "Skip this version". The release notes
// arrive as HTML from the maker's server; they are shown as text with
// their emphasis, lists and links (zhtml::markupFromHTML), and a link opens
// in the desktop's browser, never in the window, and only when it is an
// http or https address. The close button acts as "Remind me later".
// Logs its actions under "UpdaterInfoWnd".
//
// Threading: main thread only; no lock.
#pragma once

#include <string>

#include "http/updater_ui/ZCocoaUpdaterWindowController.h"

class ZCocoaUpdaterInfoWindowController : public ZCocoaUpdaterWindowController {
  Z_DECLARE_CLASS(ZCocoaUpdaterInfoWindowController, ZCocoaUpdaterWindowController)

 public:
  explicit ZCocoaUpdaterInfoWindowController(ZCocoaUpdaterDialogController* owner);
  ~ZCocoaUpdaterInfoWindowController() override;

  void setCurrentVersionAndNewVersion(const std::string& current, const std::string& newVersion);
  // Release notes (HTML) or a plain message, shown the same way.
  void setChangelog(const std::string& html);

  void installAction();
  void cancelAction();
  void skipAction();
  void windowWillClose() override;
  // A link in the notes was followed (from the source file).
  void linkActivated(const std::string& uri);

 private:
  void updateHint();

  std::string m_newVersion;
  std::string m_currentVersion;
  void* m_titleField = nullptr;
  void* m_versionHint = nullptr;
  void* m_notes = nullptr;
  void* m_installButton = nullptr;
  void* m_cancelButton = nullptr;
  void* m_skipButton = nullptr;
};
