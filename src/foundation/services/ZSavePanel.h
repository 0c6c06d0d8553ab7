// A save panel: asks the user where to save a new file, starting in a
// folder with a proposed name, and answers the chosen path or nothing. The
// desktop's panel is the registry's first implementation of "ZSavePanel";
// a panel that confirms with the user before it answers the path of an
// existing file lets the caller replace that file.
//
// Threading: main thread only. The completion list is called once, on the
// main thread, with no lock held.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class ZArray;
class ZDictionary;
class ZString;

class ZSavePanel : public ZObject {
  Z_DECLARE_CLASS(ZSavePanel, ZObject)

 public:
  // (path): the chosen path, or null when the user cancelled.
  using CompletionList = ZSelectorList<ZString*>;

  // A new panel of the registry's first implementation; null when none is
  // registered.
  static void create(ZSmartPtr<ZSavePanel>& out);

  virtual void setTitle(const ZString* title) = 0;
  virtual void setDirectory(const ZString* folder) = 0;
  // The proposed name and its extension (without the dot).
  virtual void setFileName(const ZString* name, const ZString* extension) = 0;
  // One file type per description; extensions holds, for each, an array of
  // its extensions.
  virtual void setFileTypes(const ZArray* descriptions, const ZArray* extensions) = 0;
  // "showAsSheet" (a number, true): attach the panel to the active window.
  virtual void setOptions(const ZDictionary* options) = 0;
  // Whether beginSheet() is the way to run this panel.
  virtual bool runsAsSheet() = 0;
  // Shows the panel and returns; the completion list learns the answer.
  virtual void beginSheet() = 0;
  // Shows the panel and returns its answer.
  virtual void runModal(ZSmartPtr<ZString>& out) = 0;

  CompletionList& completionList() { return m_completionList; }

 private:
  CompletionList m_completionList;
};
