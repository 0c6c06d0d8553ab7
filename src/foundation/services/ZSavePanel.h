// A save panel: asks the user where to save a new file, starting in a
// folder with a proposed name, and answers the chosen path or nothing. The
// desktop's panel is the registry's first implementation of "ZSavePanel";
// a panel that confirms with the user before it answers the path of an
// existing file lets the caller replace that file.
//
// Threading: main thread only. The completion list is called once, on the
// main thread, with no lock held.
#pragma once

#include "foundation/ZSelector.h"
#include "foundation/services/ZOpenSavePanel.h"

class ZSavePanel : public ZOpenSavePanel {
  Z_DECLARE_CLASS(ZSavePanel, ZOpenSavePanel)

 public:
  // (path): the chosen path, or null when the user cancelled.
  using CompletionList = ZSelectorList<ZString*>;

  // A new panel of the registry's first implementation; null when none is
  // registered.
  static void create(ZSmartPtr<ZSavePanel>& out);

  // Shows the panel and returns its answer.
  virtual void runModal(ZSmartPtr<ZString>& out) = 0;

  CompletionList& completionList() { return m_completionList; }

 private:
  CompletionList m_completionList;
};
