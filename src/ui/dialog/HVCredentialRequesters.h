// The two plain credential requesters of the connection dialog: RDP (and RD
// Gateway) user name, password and domain, and the SSH password or key
// passphrase. Each builds its view in code; Return and Escape in a field
// reach the delegate, and every edit tells it whether the answer may be
// sent.
//
// Threading: main thread only; no lock.
#pragma once

#include "ui/dialog/HVInitDialogRequester.h"

class ZDictionary;

namespace HVCredentialRequesters {
// The application setting "kHVSettingsKeySaveCredentialsByDefault" (on when
// unset), read anew for each question.
bool saveByDefault();
}  // namespace HVCredentialRequesters

class HVRDPPasswordRequesterViewController : public HVInitDialogRequester {
  Z_DECLARE_CLASS(HVRDPPasswordRequesterViewController, HVInitDialogRequester)

 public:
  // Reads "username", "password", "domain" (strings),
  // "showSaveCredentialsSwitch" and "shouldSaveCredentials" (booleans).
  explicit HVRDPPasswordRequesterViewController(const ZDictionary* properties);
  HVRDPPasswordRequesterViewController(ZString* username, ZString* password, ZString* domain,
                                       bool showSaveCredentialsSwitch, bool shouldSave);

  // No user name: the user name field; a user name and a password: the
  // domain field unless a domain was given, else the user name field; a
  // user name alone: the password field.
  void focusTextField() override;
  // The user name field is not empty.
  bool validateControls() override;
  void disableControls() override;
  void username(ZSmartPtr<ZString>& out) override;
  void password(ZSmartPtr<ZString>& out) override;
  void domain(ZSmartPtr<ZString>& out) override;
  // False when the save check box is not shown.
  bool storeAuth() override;

 protected:
  void* loadView() override;

 private:
  ZSmartPtr<ZString> m_username;
  ZSmartPtr<ZString> m_password;
  ZSmartPtr<ZString> m_domain;
  bool m_needStoreAuth = false;
  bool m_showSaveCredentialsSwitch = false;
  void* m_usernameField = nullptr;
  void* m_passwordField = nullptr;
  void* m_domainField = nullptr;
  void* m_storeAuthSwitch = nullptr;
  void* m_showPasswordSwitch = nullptr;
};

class HVSSHPasswordRequesterViewController : public HVInitDialogRequester {
  Z_DECLARE_CLASS(HVSSHPasswordRequesterViewController, HVInitDialogRequester)

 public:
  // Reads "isKeyPassphraseRequester", "needStoreAuth", "isMultiViewer" and,
  // in the multi-viewer only, "useTheseCredentials".
  explicit HVSSHPasswordRequesterViewController(const ZDictionary* properties);
  HVSSHPasswordRequesterViewController(bool isKeyPassphraseRequester, bool needStoreAuth,
                                       bool isMultiViewer, bool useTheseCredentials);

  void focusTextField() override;
  // The field is not empty.
  bool validateControls() override;
  void disableControls() override;
  // The password or the key passphrase.
  void password(ZSmartPtr<ZString>& out) override;
  bool storeAuth() override;
  // False outside the multi-viewer.
  bool useTheseCredentials();

 protected:
  void* loadView() override;

 private:
  bool m_isKeyPassphraseRequester = false;
  bool m_needStoreAuth = false;
  bool m_isMultiViewer = false;
  bool m_useTheseCredentials = false;
  void* m_passwordField = nullptr;
  void* m_storeAuthSwitch = nullptr;
  void* m_showPasswordSwitch = nullptr;
  void* m_useTheseCredentialsSwitch = nullptr;
};
