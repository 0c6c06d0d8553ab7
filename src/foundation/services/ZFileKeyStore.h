// Keeps one file per key in a directory, named after the key with every
// character outside a small safe set escaped ("%" and its code in hex), so
// that no key can name a path outside the directory (an empty key names
// none).
//
// Threading: one user at a time; the file system is the only shared state.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZArray;
class ZData;
class ZDate;
class ZString;

class ZFileKeyStore : public ZObject {
  Z_DECLARE_CLASS(ZFileKeyStore, ZObject)

 public:
  static void create(ZSmartPtr<ZFileKeyStore>& out);

  // Creates the directory with its parents when it is missing.
  ZResult setDirectory(const ZString* path);
  // Letters and digits stay; without strict, space, "-", "." and "_" too.
  static void escapeKey(ZSmartPtr<ZString>& out, const ZString* key, bool strict);
  void pathForKey(ZSmartPtr<ZString>& out, const ZString* key, bool strict) const;
  // The non-strict path when that file exists, else the strict one when it
  // exists, else null.
  void existingPathForKey(ZSmartPtr<ZString>& out, const ZString* key) const;
  void dataForKey(ZSmartPtr<ZData>& out, const ZString* key) const;
  void modificationDateForKey(ZSmartPtr<ZDate>& out, const ZString* key) const;
  // Replaces the key's file (either form) by one at the non-strict path.
  ZResult setDataForKey(const ZData* data, const ZString* key);
  // 0 when there is none.
  ZResult removeDataForKey(const ZString* key);
  // The entry names as stored (escaped).
  void listEntries(ZSmartPtr<ZArray>& out) const;

 private:
  ZSmartPtr<ZString> m_directory;
};
