// ZFileManager: the file-system service of the foundation: whole files read
// and written, existence and type tests, attribute dictionaries, creating,
// enumerating, copying, moving, linking and removing items, and the
// bookmarks that keep access to folders the user picked. Abstract; the
// class registry's singleton for "ZFileManager" (ZFileManagerPosix) is the
// implementation.
//
// Paths are ZStrings handed to the system as their file-system
// representation; a null or empty path is invalid. Attribute dictionaries
// are keyed by ZStrings with the texts below.
//
// Threading: stateless; every operation may run on any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZDictionary;
class ZDirectoryEnumerator;
class ZError;
class ZFileHandle;
class ZMutableArray;
class ZMutableData;
class ZString;

// Attribute keys.
extern const char kZFileManagerFileType[];
extern const char kZFileManagerFileSize[];
extern const char kZFileManagerFileCreationDate[];
extern const char kZFileManagerFileModificationDate[];
extern const char kZFileManagerAttributeModificationDate[];
extern const char kZFileManagerAccessDate[];
extern const char kZFileManagerBackupDate[];
extern const char kZFileOwnerAccountID[];
extern const char kZFileGroupOwnerAccountID[];
extern const char kZFilePosixPermissions[];
extern const char kZFileManagerHidden[];
extern const char kZFileManagerMacOSXFinderInfo[];
extern const char kZFileManagerMacOSXFinderXInfo[];
extern const char kZFileManagerMacOSXTextEncodingHint[];
extern const char kZFileManagerMacOSXExtendedAttribute[];

// File types, the values under kZFileManagerFileType.
extern const char kZFileManagerFileTypeFIFO[];
extern const char kZFileManagerFileTypeCharacterSpecial[];
extern const char kZFileManagerFileTypeDirectory[];
extern const char kZFileManagerFileTypeBlockSpecial[];
extern const char kZFileManagerFileTypeRegular[];
extern const char kZFileManagerFileTypeSymbolicLink[];
extern const char kZFileManagerFileTypeSocket[];
extern const char kZFileManagerFileTypeUnknown[];

// The permissions writeFile gives a new file unless told otherwise.
constexpr uint32_t kZFileManagerDefaultFileMode = 0644;

class ZFileManager : public ZObject {
  Z_DECLARE_CLASS(ZFileManager, ZObject)

 public:
  // The registry's singleton for "ZFileManager", or null.
  static void defaultManager(ZSmartPtr<ZFileManager>& out);
  // The type string for a POSIX mode word.
  static const char* fileTypeForMode(uint32_t mode);

  // readFile's data, or null when it fails.
  virtual void contentsAtPath(ZSmartPtr<ZMutableData>& out, const ZString* path);
  // The whole file: 0, the open or read failure, -508 for a file of 2 GiB
  // or more (or one whose size cannot be learnt), -1 for a short read.
  virtual ZResult readFile(const ZString* path, ZSmartPtr<ZMutableData>& out);
  // Replaces the file with the data atomically: a temporary file in the
  // same folder is written whole, synchronised and renamed over the path.
  // A new file gets kZFileManagerDefaultFileMode (less the creation mask),
  // an existing one keeps its permissions. -1 for null data and for any
  // failure (the cause is logged); the old file is then left as it was.
  virtual ZResult writeFile(const ZString* path, const ZData* data);
  // The same with exactly these permissions (0600 for files with secrets).
  ZResult writeFile(const ZString* path, const ZData* data, uint32_t permissions);
  // The permissions come from kZFilePosixPermissions in attributes (0777
  // without), for every folder created.
  virtual ZResult createDirectory(const ZString* path, bool withIntermediates,
                                  const ZDictionary* attributes) = 0;
  // fileExists with links followed.
  virtual bool fileExistsAtPath(const ZString* path, bool* isDirectory);
  virtual bool fileExists(const ZString* path, bool followLinks, bool* isDirectory) = 0;
  // False in this class.
  virtual bool isSymbolicLinkAtPath(const ZString* path);
  // The item's attributes (a link's own), or null with the error stored
  // when one is asked for.
  virtual void attributesOfItemAtPath(ZSmartPtr<ZDictionary>& out, const ZString* path,
                                      ZSmartPtr<ZError>* error) = 0;
  // -1 in this class.
  virtual ZResult setAttributesOfItemAtPath(const ZDictionary* attributes, const ZString* path);
  // Removes a file, a link or a whole folder tree.
  virtual ZResult removeItemAtPath(const ZString* path) = 0;
  // removeItemAtPath under its other name.
  ZResult removeItem(const ZString* path) { return removeItemAtPath(path); }
  // The entry names without "." and "..", or null with the error stored.
  virtual void contentsOfDirectoryAtPath(ZSmartPtr<ZMutableArray>& out, const ZString* path,
                                         ZSmartPtr<ZError>* error) = 0;
  // The enumerator of the result form, or null.
  virtual void enumeratorAtPath(ZSmartPtr<ZDirectoryEnumerator>& out, const ZString* path);
  virtual ZResult enumeratorAtPath(const ZString* path, ZSmartPtr<ZDirectoryEnumerator>& out) = 0;
  // The following answer -1 in this class (destinationOf... -7).
  virtual ZResult copyItemAtPath(const ZString* source, const ZString* destination);
  virtual ZResult moveItemAtPath(const ZString* source, const ZString* destination);
  // Creates at path a link whose content is destination.
  virtual ZResult createSymbolicLinkAtPath(const ZString* path, const ZString* destination);
  virtual ZResult destinationOfSymbolicLinkAtPath(const ZString* path,
                                                  ZSmartPtr<ZString>& out);
  virtual ZResult clearNodeFlagsAtPath(const ZString* path, uint32_t flag);
  // ZFileHandlePosix's opening factories.
  virtual ZResult fileHandleForReadingAtPath(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  virtual ZResult fileHandleForWritingAtPath(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  // fileHandleForWritingAtPath under its other name.
  ZResult openFileForWriting(const ZString* path, ZSmartPtr<ZFileHandle>& out) {
    return fileHandleForWritingAtPath(path, out);
  }
  virtual ZResult fileHandleForAppendingAtPath(const ZString* path, ZSmartPtr<ZFileHandle>& out);
  // Bookmarks; -1 in this class.
  virtual ZResult startAccessingBookmark(const ZData* bookmark, ZSmartPtr<ZString>& path);
  virtual ZResult stopAccessingBookmark(const ZData* bookmark);
  virtual ZResult resolveBookmark(const ZData* bookmark, ZSmartPtr<ZString>& path);
  virtual ZResult createBookmark(const ZString* path, ZSmartPtr<ZData>& bookmark);

 private:
  ZResult writeFileWithMode(const ZString* path, const ZData* data, int64_t permissions);
};
