// The file manager over POSIX calls, registered as the implementation of
// "ZFileManager" (the registry keeps one instance). The macOS catalog data
// that attribute dictionaries carry (Finder information, the text-encoding
// hint, the hidden flag) are kept in user extended attributes as macOS
// stores them on foreign file systems: "user.com.apple.FinderInfo" (32
// bytes: the Finder information, then the extended Finder information) and
// "user.com.apple.TextEncoding" ("NAME;number"). There is no sandbox here: a
// bookmark is the item's absolute path.
//
// Threading: stateless; any thread. Logs under "FileManagerPosix".
#pragma once

#include "foundation/ZFileManager.h"

class ZFileManagerPosix : public ZFileManager {
  Z_DECLARE_CLASS(ZFileManagerPosix, ZFileManager)

 public:
  static ZObject* createInstance();

  using ZFileManager::enumeratorAtPath;
  ZResult createDirectory(const ZString* path, bool withIntermediates,
                          const ZDictionary* attributes) override;
  bool fileExists(const ZString* path, bool followLinks, bool* isDirectory) override;
  bool isSymbolicLinkAtPath(const ZString* path) override;
  void attributesOfItemAtPath(ZSmartPtr<ZDictionary>& out, const ZString* path,
                              ZSmartPtr<ZError>* error) override;
  ZResult setAttributesOfItemAtPath(const ZDictionary* attributes, const ZString* path) override;
  // Removes what the path names itself (a link, not its target). In a
  // folder tree every kind of entry is removed, special files included.
  ZResult removeItemAtPath(const ZString* path) override;
  void contentsOfDirectoryAtPath(ZSmartPtr<ZMutableArray>& out, const ZString* path,
                                 ZSmartPtr<ZError>* error) override;
  ZResult enumeratorAtPath(const ZString* path, ZSmartPtr<ZDirectoryEnumerator>& out) override;
  // Copies data, permissions, owner (where allowed), times and user
  // extended attributes, folders recursively; links are copied as links.
  // An existing file at the destination is overwritten, an existing folder
  // is merged into.
  ZResult copyItemAtPath(const ZString* source, const ZString* destination) override;
  ZResult moveItemAtPath(const ZString* source, const ZString* destination) override;
  ZResult createSymbolicLinkAtPath(const ZString* path, const ZString* destination) override;
  ZResult destinationOfSymbolicLinkAtPath(const ZString* path, ZSmartPtr<ZString>& out) override;
  // Unlocks the item: clears its immutable and append-only flags.
  ZResult clearNodeFlagsAtPath(const ZString* path, uint32_t flag) override;
  ZResult startAccessingBookmark(const ZData* bookmark, ZSmartPtr<ZString>& path) override;
  ZResult stopAccessingBookmark(const ZData* bookmark) override;
  ZResult resolveBookmark(const ZData* bookmark, ZSmartPtr<ZString>& path) override;
  ZResult createBookmark(const ZString* path, ZSmartPtr<ZData>& bookmark) override;
};
