// ZDirectoryEnumerator: walks the entries of one folder (not its subfolders)
// and describes the current entry. Abstract; the file manager hands out
// ZDirectoryEnumeratorPosix.
//
// Threading: one user at a time.
#pragma once

#include <cstdint>

#include "foundation/ZEnumerator.h"

class ZDictionary;
class ZString;

class ZDirectoryEnumerator : public ZEnumerator {
  Z_DECLARE_CLASS(ZDirectoryEnumerator, ZEnumerator)

 public:
  // The current entry's size in bytes (a link's own), or -1.
  virtual int64_t fileSize() = 0;
  // One of the kZFileManagerFileType strings, from the directory entry.
  virtual void fileType(ZSmartPtr<ZString>& out) = 0;
  // The file manager's attributes of the current entry, or null.
  virtual void fileAttributes(ZSmartPtr<ZDictionary>& out) = 0;
};
