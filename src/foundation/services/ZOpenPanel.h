// An open panel: asks the user for one or more existing files or folders
// and answers their paths, in the panel's order, or nothing. The desktop's
// panel is the registry's first implementation of "ZOpenPanel". A new panel
// chooses files (and folders), one at a time.
//
// Threading: main thread only. The completion list is called once, on the
// main thread, with no lock held.
#pragma once

#include "foundation/ZSelector.h"
#include "foundation/services/ZOpenSavePanel.h"

class ZMutableArray;

class ZOpenPanel : public ZOpenSavePanel {
  Z_DECLARE_CLASS(ZOpenPanel, ZOpenSavePanel)

 public:
  // (paths): the chosen paths, or null when the user cancelled.
  using CompletionList = ZSelectorList<ZMutableArray*>;

  // A new panel of the registry's first implementation; null when none is
  // registered.
  static void create(ZSmartPtr<ZOpenPanel>& out);

  // Folders only, or files only.
  virtual void setChooseDirectories(bool directories) = 0;
  virtual void setAllowsMultipleSelection(bool multiple) = 0;
  // Shows the panel and returns the chosen paths, or null.
  virtual void runModal(ZSmartPtr<ZMutableArray>& out) = 0;

  CompletionList& completionList() { return m_completionList; }

 private:
  CompletionList m_completionList;
};
