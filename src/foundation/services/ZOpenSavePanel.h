// What the open and the save panel share: the question's title and
// message, the folder to start in, the proposed name, the file types on
// offer and the options. A panel runs either modally (runModal answers) or
// from beginSheet(), attached to the active window, answering through its
// completion list.
//
// Options (numbers read as booleans; absent or mistyped ones change nothing):
//   "showAsSheet"   (default true) false: run modally
//   "showModal"     true: run modally
//   "prompt"        (a string) the title of the default button
//   "canCreateDirectories", "showHiddenFiles", "treatPackagesAsDirectories",
//   "orderFront"    honoured where the desktop's panel offers them
//
// Threading: main thread only.
#pragma once

#include "foundation/ZObject.h"

class ZArray;
class ZDictionary;
class ZString;

class ZOpenSavePanel : public ZObject {
  Z_DECLARE_CLASS(ZOpenSavePanel, ZObject)

 public:
  virtual void setTitle(const ZString* title) = 0;
  // A line of text that explains the question; the desktop's panel may have
  // no place for it.
  virtual void setMessage(const ZString* message);
  virtual void setDirectory(const ZString* folder) = 0;
  // The proposed name and its extension (without the dot).
  virtual void setFileName(const ZString* name, const ZString* extension) = 0;
  // One file type per description; extensions holds, for each, an array of
  // its extensions. Null or empty: every type.
  virtual void setFileTypes(const ZArray* descriptions, const ZArray* extensions) = 0;
  // One type of the given extensions; exactly one "*" means every type.
  void setAllowedFileTypes(const ZArray* extensions);
  virtual void setOptions(const ZDictionary* options) = 0;
  // Nothing in any implementation.
  virtual void panelHook() {}
  // Whether beginSheet() is the way to run this panel.
  virtual bool runsAsSheet() = 0;
  // Shows the panel and returns; the completion list learns the answer.
  virtual void beginSheet() = 0;
};
