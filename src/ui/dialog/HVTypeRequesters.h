// The requesters that let the user choose how to authenticate and give the
// credentials the choice needs: the security types a VNC server offers
// (HVPasswordRequesterViewController, prefilled from the computer's record)
// and the authentication types of an HVP connection
// (HVHVPPasswordRequesterViewController). One type is shown as a label,
// several as radio buttons; each change of type rebuilds the credential
// rows, keeping only the user name typed.
//
// Threading: main thread only; no lock.
#pragma once

#include <cstdint>

#include "ui/dialog/HVInitDialogRequester.h"

class RFBSettings;
class ZArray;
class ZDictionary;

class HVTypeRequester : public HVInitDialogRequester {
  Z_DECLARE_CLASS(HVTypeRequester, HVInitDialogRequester)

 public:
  ~HVTypeRequester() override;

  // The code of the selected radio button; with one type, that type.
  int32_t selectedType();
  void focusTextField() override;
  // True without a user name row, else whether it holds text.
  bool validateControls() override;
  void disableControls() override;
  // The field's text, or empty when the chosen type has no such row.
  void username(ZSmartPtr<ZString>& out) override;
  void password(ZSmartPtr<ZString>& out) override;
  bool storeAuth() override;
  bool useTheseCredentials();

  // For the radio buttons.
  void typeSelected();

  struct Controls;

 protected:
  // What a type asks for.
  struct Rows {
    bool username;
    bool password;
    // The password row is labelled "Access code:".
    bool accessCode;
  };
  // Reads "availableTypes", "oldUsername", "isMultiViewer",
  // "useTheseCredentials" (multi-viewer only), "showSaveCredentialsSwitch"
  // and "shouldSaveCredentials".
  HVTypeRequester(const ZDictionary* properties, const char* logTag);

  void* loadView() override;
  virtual void typeName(ZSmartPtr<ZString>& out, int32_t type) = 0;
  virtual Rows rowsFor(int32_t type) = 0;
  // The stored user name and password of the type, or null.
  virtual void storedCredentials(ZSmartPtr<ZString>& user, ZSmartPtr<ZString>& password,
                                 int32_t type);
  virtual const char* labelContext() = 0;
  virtual const char* switchContext() = 0;
  virtual const char* saveTitle() = 0;
  virtual const char* singleTypeLog() = 0;

 private:
  void updateControls();
  void updateLayout();

  const char* m_logTag;
  ZSmartPtr<ZArray> m_availableTypes;
  ZSmartPtr<ZString> m_oldUsername;
  bool m_isMultiViewer = false;
  bool m_useTheseCredentials = false;
  bool m_showSaveCredentialsSwitch = false;
  bool m_shouldSaveCredentials = false;
  Controls* m_controls = nullptr;
};

class HVPasswordRequesterViewController : public HVTypeRequester {
  Z_DECLARE_CLASS(HVPasswordRequesterViewController, HVTypeRequester)

 public:
  // Also reads "settings", the computer's VNC record, for the stored
  // credentials.
  explicit HVPasswordRequesterViewController(const ZDictionary* properties);
  ~HVPasswordRequesterViewController() override;

  int32_t selectedSecurityType() override { return selectedType(); }
  // The user-visible name of a VNC security type; "Unknown" for a code
  // without one.
  static void nameForSecurityType(ZSmartPtr<ZString>& out, int32_t type);

 protected:
  void typeName(ZSmartPtr<ZString>& out, int32_t type) override {
    nameForSecurityType(out, type);
  }
  Rows rowsFor(int32_t type) override;
  void storedCredentials(ZSmartPtr<ZString>& user, ZSmartPtr<ZString>& password,
                         int32_t type) override;
  const char* labelContext() override { return "[Mac] Password Requester - label"; }
  const char* switchContext() override { return "[Mac] Password Requester - switch"; }
  const char* saveTitle() override { return "Save password"; }
  const char* singleTypeLog() override {
    return "only one security type available, forcing local security type to %d.";
  }

 private:
  ZSmartPtr<RFBSettings> m_rfbSettings;
};

class HVHVPPasswordRequesterViewController : public HVTypeRequester {
  Z_DECLARE_CLASS(HVHVPPasswordRequesterViewController, HVTypeRequester)

 public:
  explicit HVHVPPasswordRequesterViewController(const ZDictionary* properties);

  int32_t selectedAuthType() override { return selectedType(); }
  static void nameForAuthType(ZSmartPtr<ZString>& out, int32_t type);

 protected:
  void typeName(ZSmartPtr<ZString>& out, int32_t type) override { nameForAuthType(out, type); }
  Rows rowsFor(int32_t type) override;
  const char* labelContext() override { return "[Mac] TEVO Password Requester - label"; }
  const char* switchContext() override { return "[Mac] TEVO Password Requester - switch"; }
  const char* saveTitle() override { return "Save credentials"; }
  const char* singleTypeLog() override {
    return "only one auth type available, forcing local auth type to %d.";
  }
};
