// A requester asks one question of the connection dialog (credentials, a
// security or authentication type, a session): the dialog window places its
// view in the content area and reads its answers when the user confirms.
// Requesters are made from a property dictionary and report to their
// delegate (the window) whether the answer may be sent and when Return or
// Escape was pressed in one of their fields.
//
// Threading: main thread only; no lock. The delegate is borrowed: the
// window that shows a requester outlives it and clears it when it lets the
// requester go. The view (a GtkWidget) is held by the requester.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZDictionary;
class ZString;

class MHVInitDialogRequesterDelegate : public MObject {
  Z_DECLARE_INTERFACE(MHVInitDialogRequesterDelegate)

 public:
  // Whether the requester's answer may be sent now.
  virtual void requesterValid(bool valid) = 0;
  virtual void requesterEnterPressed() = 0;
  virtual void requesterEscPressed() = 0;
  virtual void requesterHeightChanged() = 0;
};

class HVInitDialogRequester : public ZObject {
  Z_DECLARE_CLASS(HVInitDialogRequester, ZObject)

 public:
  ~HVInitDialogRequester() override;

  void setDelegate(MHVInitDialogRequesterDelegate* delegate) { m_delegate = delegate; }
  // The requester's view (a GtkWidget), built on first use.
  void* view();

  // Gives the keyboard focus to the requester's chosen field.
  virtual void focusTextField() {}
  // Whether the answer may be sent.
  virtual bool validateControls() { return true; }
  // Disables every input control (the answer has been sent).
  virtual void disableControls() {}

  // ---- Answers; empty strings, false or 0 where a requester has none ----
  virtual void username(ZSmartPtr<ZString>& out);
  virtual void password(ZSmartPtr<ZString>& out);
  virtual void domain(ZSmartPtr<ZString>& out);
  virtual bool storeAuth() { return false; }
  virtual int32_t selectedSecurityType() { return 0; }
  virtual int32_t selectedAuthType() { return 0; }
  // Null when nothing is selected.
  virtual void selectedSessionID(ZSmartPtr<ZString>& out);

  // For the requester's fields: a changed text (the delegate hears whether
  // the answer is valid), Return and Escape.
  void textChanged();
  void enterPressed();
  void escPressed();

 protected:
  // Builds the view; answers a new GtkWidget.
  virtual void* loadView() = 0;

  MHVInitDialogRequesterDelegate* m_delegate = nullptr;

 private:
  void* m_view = nullptr;
};
