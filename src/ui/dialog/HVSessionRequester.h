// The requester that lets the user pick one of an HVP computer's sessions:
// the new session (when offered), the session on the display and the other
// sessions, as a column of radio buttons. A click answers at once; nothing
// is selected before it, so Return alone picks no session.
//
// Threading: main thread only; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/dialog/HVInitDialogRequester.h"

class ZMutableArray;

class HVHVPSSRequesterViewController : public HVInitDialogRequester {
  Z_DECLARE_CLASS(HVHVPSSRequesterViewController, HVInitDialogRequester)

 public:
  // Selection values: the new session, the session on the display, none;
  // 0 and up index the other sessions.
  static constexpr int64_t kNewSession = -2;
  static constexpr int64_t kConsoleSession = -1;
  static constexpr int64_t kNoSelection = -3;

  // Reads "sessions", the list the dialog controller made. Of several
  // entries marked new (or on the display) the last one counts.
  explicit HVHVPSSRequesterViewController(const ZDictionary* properties);
  ~HVHVPSSRequesterViewController() override;

  // True once a session was clicked.
  bool validateControls() override;
  void disableControls() override;
  // The chosen entry's "sessionID"; null before a click.
  void selectedSessionID(ZSmartPtr<ZString>& out) override;
  int64_t selectedIndex() const { return m_selectedIndex; }

  // For the radio buttons: the button with that selection value was
  // clicked.
  void sessionSelectAction(int64_t tag);

 protected:
  void* loadView() override;

 private:
  ZSmartPtr<ZDictionary> m_newSessDesc;
  ZSmartPtr<ZDictionary> m_consoleSessDesc;
  ZSmartPtr<ZMutableArray> m_otherSessDescs;
  int64_t m_selectedIndex = kNoSelection;
  std::vector<void*> m_buttons;
};
