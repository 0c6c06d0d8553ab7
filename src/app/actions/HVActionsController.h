// Turns the application's numbered commands (the tags of menu items) into
// what they do: the platform's pages and panels, the preferences window,
// the file-transfer window, application settings, or a command of the viewer
// of the key window. It keeps no state of its own; what it acts on comes
// through MHVActionTargets, which reaches the program's real objects unless
// a test gives another. The registry's singleton "HVActionsController".
// Each command writes its action line (tag "Actions") before it looks for
// its target.
//
// Threading: main thread only; no lock, and the targets are called
// directly.
#pragma once

#include <cstdint>

#include "app/ports/MHVApplicationParts.h"
#include "foundation/ZObject.h"

class MHVViewerActions;
class ZString;

// What the commands act on.
class MHVActionTargets : public MObject {
  Z_DECLARE_INTERFACE(MHVActionTargets)

 public:
  // The platform helper's pages and panels.
  virtual void showAboutPanel() = 0;
  virtual void openForumPage() = 0;
  virtual void openSupportPage() = 0;
  virtual void openDocumentationPage() = 0;
  virtual void openTwitterPage() = 0;
  virtual void openFacebookPage() = 0;
  virtual void openHelp(const ZString* searchText) = 0;
  // An interactive update check.
  virtual void checkForUpdates() = 0;
  // The preferences, opened on the focused session's keyboard profile.
  virtual void showPreferences() = 0;
  virtual void showFileTransferWindow() = 0;
  // An application setting; absent reads as false.
  virtual bool appSettingBool(const ZString* key) = 0;
  // Stores the setting, saves the store and posts "HVAppSettingsChanged".
  virtual void setAppSettingBoolAndNotify(const ZString* key, bool value) = 0;
  // The viewer of the key window when that window shows a whole remote
  // screen, else null.
  virtual void keyWindowViewer(ZSmartPtr<MHVViewerActions>& out) = 0;
};

// The file-transfer supervisor's window, as the commands open it. The
// supervisor registers as the singleton "HVFileTransferSupervisor".
class MHVFileTransferWindow : public MObject {
  Z_DECLARE_INTERFACE(MHVFileTransferWindow)

 public:
  static constexpr const char kRegistryName[] = "HVFileTransferSupervisor";
  virtual void showWindow() = 0;
};

class HVActionsController : public ZObject, public MHVApplicationActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVActionsController, ZObject, MHVApplicationActions)

 public:
  HVActionsController();
  static ZObject* createInstance();
  // The registry's singleton, made on first use; null once the registry is
  // gone.
  static void instance(ZSmartPtr<HVActionsController>& out);

  // Performs the command; a code without a command does nothing and logs
  // nothing.
  void performAction(int32_t code) override;
  // Shows the remote display of the index in the key window's viewer.
  void selectDisplay(uint32_t index);

  // What the commands act on; null puts the program's objects back.
  void setTargets(MHVActionTargets* targets);
  void targets(ZSmartPtr<MHVActionTargets>& out) const { out = m_targets; }

 private:
  // Sends the named command to the key window's viewer, if there is one.
  void viewerAction(const char* name, ZObject* parameter);
  void toggleSetting(const char* key, const char* logText);

  ZSmartPtr<MHVActionTargets> m_targets;
};
