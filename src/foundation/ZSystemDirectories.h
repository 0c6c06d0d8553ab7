// ZSystemDirectories: the well-known folders of the user and of the
// application. Abstract; the registry's first implementation of
// "ZSystemDirectories" (ZSystemDirectoriesApple) answers them. Each query
// gives a new path or null; the base answers null where the implementation
// offers nothing.
//
// Threading: stateless; any thread. Callers make a fresh object per use.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZSystemDirectories : public ZObject {
  Z_DECLARE_CLASS(ZSystemDirectories, ZObject)

 public:
  // A new object from the shared registry's first implementation, or null.
  static void create(ZSmartPtr<ZSystemDirectories>& out);

  virtual void executablePath(ZSmartPtr<ZString>& out);
  virtual void documentsFolderWithSlash(ZSmartPtr<ZString>& out) = 0;
  virtual void resourcesFolderWithSlash(ZSmartPtr<ZString>& out) = 0;
  // The named folder inside the application's support folder, made (with
  // its parents) when create is set; null when that fails.
  virtual void applicationSupportFolder(ZSmartPtr<ZString>& out, const ZString* name,
                                        bool create) = 0;
  virtual void logsFolder(ZSmartPtr<ZString>& out);
  virtual void cachesFolder(ZSmartPtr<ZString>& out);
  virtual void temporaryFolder(ZSmartPtr<ZString>& out);
  virtual void volumesFolder(ZSmartPtr<ZString>& out);
  virtual void homeFolder(ZSmartPtr<ZString>& out) = 0;
  // homeFolder in this class.
  virtual void realHomeFolder(ZSmartPtr<ZString>& out);
  virtual void desktopFolder(ZSmartPtr<ZString>& out) = 0;
  virtual void downloadsFolder(ZSmartPtr<ZString>& out) = 0;
  // homeFolder in this class.
  virtual void documentsFolder(ZSmartPtr<ZString>& out);
  virtual void musicFolder(ZSmartPtr<ZString>& out);
  virtual void picturesFolder(ZSmartPtr<ZString>& out);
  virtual void videosFolder(ZSmartPtr<ZString>& out);

  // The folders above under their other names.
  void temporaryDirectory(ZSmartPtr<ZString>& out) { temporaryFolder(out); }
  void homeDirectory(ZSmartPtr<ZString>& out) { homeFolder(out); }
  void desktopDirectory(ZSmartPtr<ZString>& out) { desktopFolder(out); }
  void downloadsDirectory(ZSmartPtr<ZString>& out) { downloadsFolder(out); }
  void documentsDirectory(ZSmartPtr<ZString>& out) { documentsFolder(out); }
  void musicDirectory(ZSmartPtr<ZString>& out) { musicFolder(out); }
  void picturesDirectory(ZSmartPtr<ZString>& out) { picturesFolder(out); }
  void moviesDirectory(ZSmartPtr<ZString>& out) { videosFolder(out); }
  void applicationSupportDirectory(ZSmartPtr<ZString>& out, const ZString* name, bool create) {
    applicationSupportFolder(out, name, create);
  }
  void userLogsFolder(ZSmartPtr<ZString>& out) { logsFolder(out); }
};
