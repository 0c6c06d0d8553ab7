// The sheet in which the user chooses how the program reaches the network:
// through the system's proxy settings, or through one custom HTTPS (HTTP
// CONNECT) or SOCKS5 proxy with address, port, user name and password. It
// can check the custom proxy by connecting through it to the cloud service
// on a thread of its own. OK stores the choice (the password in the
// keychain, never in the settings store) and makes it the process's proxy
// settings at once; when the keychain or the settings file refuses it, the
// sheet stays open and says why. Cancel stores nothing. A GTK window, modal and
// transient for the preferences window, stands in for the sheet. Logs
// under "ProxyEditor".
//
// Threading: main thread, except the check's thread, which only reads its
// own connector and hands its answer to the main thread. An answer of a
// check that a newer one or a cancel has superseded is dropped. No lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZAppSettings;
class ZKeychain;
class ZProxyInfo;
class ZSocketConnector;
class ZString;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

class HVProxySettingsEditor : public ZObject {
  Z_DECLARE_CLASS(HVProxySettingsEditor, ZObject)

 public:
  // Told the return code: 1 for OK, 0 for Cancel.
  using Completion = std::function<void(int32_t returnCode)>;
  enum : int32_t { kTypeSystem = 1, kTypeHTTPS = 2, kTypeSOCKS = 3 };

  // The shared settings store and keychain when null.
  explicit HVProxySettingsEditor(ZAppSettings* settings = nullptr, ZKeychain* keychain = nullptr);
  ~HVProxySettingsEditor() override;

  void beginSheet(GtkWindow* parent, Completion completion);
  // Cancels a running check.
  void cleanup();

  void loadProxySettings();
  // Stores the choice and makes it current; a failure (the keychain refuses
  // the password, the settings file cannot be written) is returned.
  ZResult saveProxySettings();
  // Null unless a custom type is selected.
  void currentProxyInfo(ZSmartPtr<ZProxyInfo>& out) const;
  // By radio-button tag: 1 system, 2 HTTPS, 3 SOCKS5.
  void selectProxyType(int32_t tag);
  void validateProxyControls();
  void controlTextDidChange(GtkWidget* field);
  void proxyTypeAction(int32_t tag);
  void proxyParamAction();
  void proxyCheckAction();
  void okAction();
  void cancelAction();

  // Where the check connects to; the cloud service's endpoint unless set.
  void setCheckEndpoint(const std::string& host, int32_t port);
  bool isChecking() const { return m_proxyChecker; }
  ZResult proxyCheckResult() const { return m_proxyCheckResult; }
  bool isSettingsChanged() const { return m_isSettingsChanged; }

  GtkWindow* window() const { return m_window; }
  // For tests: "address", "port", "username", "password", "status",
  // "check", "ok", "cancel", "system", "https", "socks".
  GtkWidget* control(const std::string& name) const;

  // The check thread's answer, on the main thread.
  void proxyCheckDone(ZSocketConnector* checker, ZResult result);

 private:
  void awakeFromNib();
  void cancelCheck();
  void endSheet(int32_t returnCode);
  std::string fieldText(GtkWidget* field) const;
  void setFieldText(GtkWidget* field, const std::string& text);
  void setStatus(const std::string& text);

  ZSmartPtr<ZAppSettings> m_settings;
  ZSmartPtr<ZKeychain> m_keychain;
  ZSmartPtr<ZSocketConnector> m_proxyChecker;
  ZResult m_proxyCheckResult = kZResultOK;
  std::string m_proxyLastCustomAddress;
  std::string m_proxyLastCustomPort;
  std::string m_proxyLastCustomUsername;
  std::string m_proxyLastCustomPassword;
  bool m_isSettingsChanged = false;
  // Set while the program itself fills the controls.
  bool m_updating = false;
  std::string m_checkHost;
  int32_t m_checkPort = 443;

  GtkWidget* m_titleLabel = nullptr;
  GtkWidget* m_proxyTypeLabel = nullptr;
  GtkWidget* m_systemProxyButton = nullptr;
  GtkWidget* m_httpProxyButton = nullptr;
  GtkWidget* m_socksProxyButton = nullptr;
  GtkWidget* m_labels[4] = {};
  GtkWidget* m_proxyAddressField = nullptr;
  GtkWidget* m_proxyPortField = nullptr;
  GtkWidget* m_proxyUsernameField = nullptr;
  GtkWidget* m_proxyPasswordField = nullptr;
  GtkWidget* m_proxyCheckButton = nullptr;
  GtkWidget* m_proxyCheckStatusLabel = nullptr;
  GtkWidget* m_okButton = nullptr;
  GtkWidget* m_cancelButton = nullptr;
  GtkWindow* m_window = nullptr;
  Completion m_completion;
};
