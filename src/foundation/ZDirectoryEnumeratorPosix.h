// The directory enumerator over opendir/readdir. Entries come in the file
// system's order without "." and ".."; the size, type and attributes of the
// current entry are cached until the next step. Sizes are read relative to
// the open directory, so a renamed or replaced folder path cannot redirect
// them.
//
// Threading: one user at a time. Owns the directory stream.
#pragma once

#include <dirent.h>
#include <string>

#include "foundation/ZDirectoryEnumerator.h"
#include "foundation/ZResult.h"

class ZFileManager;

class ZDirectoryEnumeratorPosix : public ZDirectoryEnumerator {
  Z_DECLARE_CLASS(ZDirectoryEnumeratorPosix, ZDirectoryEnumerator)

 public:
  static void create(ZSmartPtr<ZDirectoryEnumeratorPosix>& out, ZFileManager* manager);
  explicit ZDirectoryEnumeratorPosix(ZFileManager* manager);
  ~ZDirectoryEnumeratorPosix() override;

  // Opens the folder: 0 or the mapped errno.
  ZResult open(const ZString* path);

  bool nextObject(ZSmartPtr<ZObject>& out) override;
  int64_t fileSize() override;
  void fileType(ZSmartPtr<ZString>& out) override;
  void fileAttributes(ZSmartPtr<ZDictionary>& out) override;

 private:
  ZSmartPtr<ZString> m_path;
  ZSmartPtr<ZFileManager> m_manager;
  DIR* m_directory = nullptr;
  bool m_hasEntry = false;
  unsigned char m_entryType = DT_UNKNOWN;
  ZSmartPtr<ZString> m_name;
  std::string m_entryName;  // as the file system gave it
  ZSmartPtr<ZDictionary> m_attributes;
  int64_t m_size = -1;
};
