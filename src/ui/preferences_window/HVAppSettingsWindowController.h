// The preferences window: the proxy, the cloud connection transports and
// logging (pane General), the behaviour of viewer windows (pane Viewer)
// and the keyboard mapping profiles (pane Keyboard). Every control writes
// its setting at once; there is no OK button. It observes
// "HVAppSettingsChanged", so a change made anywhere shows at once. The
// registry's implementation of "HVAppSettingsWindowController", made once
// by the application-settings controller. Logs under "AppSettingsWndL".
//
// Threading: main thread only; no lock. Notifications arrive synchronously
// on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZObject.h"
#include "ui/preferences/HVAppSettingsController.h"

class HVAppSettingsKeyboardPaneController;
class HVKeyMapper;
class HVPlatformHelper;
class HVProxySettingsEditor;
class ZAppSettings;
class ZKeychain;
class ZNotification;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVAppSettingsWindowController : public ZObject, public MHVAppSettingsWindowController {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVAppSettingsWindowController, ZObject,
                                  MHVAppSettingsWindowController)

 public:
  enum Pane : int32_t { kGeneral = 0, kViewer = 1, kKeyboard = 2 };

  // The shared services when null.
  explicit HVAppSettingsWindowController(ZAppSettings* settings = nullptr,
                                         HVKeyMapper* mapper = nullptr,
                                         HVPlatformHelper* helper = nullptr,
                                         ZKeychain* keychain = nullptr);
  ~HVAppSettingsWindowController() override;
  static ZObject* createInstance();

  void showWithKeyMapperProfile(const ZString* profile) override;
  void cleanup() override;

  void updateControlsState();
  void setBoolSetting(bool value, const char* key);
  void appSettingsChanged(ZNotification* notification);
  void switchToPane(int32_t pane);
  void toolbarAction(int32_t tag);
  // The pane shown now.
  int32_t currentPane() const { return m_currentPane; }

  void p2pUDPAction();
  void p2pLocalTCPAction();
  void verboseLogsAction();
  void openLogsFolderAction();
  void autoMergeViewerWindowsAction();
  void shouldConfirmViewerCloseAction();
  void pauseViewerOnHideAction();
  void enableClipboardNotifierAction();
  void enableLockIndicatorAction();
  void enableAutofocusAction();
  void backgroundColorAction();
  void proxyConfigureAction();

  // The window, built on first use.
  GtkWindow* window();
  HVAppSettingsKeyboardPaneController* keyboardPane() const { return m_keyboardPaneController; }
  HVProxySettingsEditor* proxyEditor() const { return m_proxyEditor; }
  // A control by its setting key ("proxyStatus", "configure", "openLogs",
  // the toolbar's "PaneGeneral", "PaneViewer", "PaneKeyboard"), for tests.
  GtkWidget* control(const std::string& name) const;

 private:
  void awakeFromNib();
  void updateLayout();
  void retabViewerWindows(bool merge);
  bool active(const char* key) const;
  int32_t selected(const char* key) const;

  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<HVKeyMapper> m_mapper;
  ZSmartPtr<HVPlatformHelper> m_helper;
  ZSmartPtr<ZKeychain> m_keychain;
  ZSmartPtr<HVAppSettingsKeyboardPaneController> m_keyboardPaneController;
  ZSmartPtr<HVProxySettingsEditor> m_proxyEditor;
  int32_t m_currentPane = -1;
  bool m_updating = false;

  GtkWindow* m_window = nullptr;
  GtkWidget* m_toolbar = nullptr;
  GtkWidget* m_toolbarItems[3] = {};
  GtkWidget* m_content = nullptr;
  GtkWidget* m_generalPane = nullptr;
  GtkWidget* m_viewerPane = nullptr;
  GtkWidget* m_proxyStatusLabel = nullptr;
  GtkWidget* m_proxyConfigureButton = nullptr;
  GtkWidget* m_openLogsDirButton = nullptr;
  // Check boxes and pop-ups by their setting key.
  struct Control {
    const char* key;
    GtkWidget* widget;
  };
  Control m_controls[10] = {};
  int m_controlCount = 0;
};
