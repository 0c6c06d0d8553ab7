/*
 * Keeps each entry as one file in a chosen directory, the file name being the escaped key. Two
 * spellings exist: the lax one keeps a few punctuation characters, the strict one escapes them
 * too. Writes use the lax name, while reads and removals go through existingPathForKey, which
 * accepts either. setDirectory has to come first, since without a directory no path can be formed.
 * No lock is taken here.
 */
#include "foundation/services/ZFileKeyStore.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFileKeyStore);

namespace {

bool isAlphanumeric(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'0' && unit <= u'9');
}

}  // namespace

void ZFileKeyStore::create(ZSmartPtr<ZFileKeyStore>& out) { out = new ZFileKeyStore; }

ZResult ZFileKeyStore::setDirectory(const ZString* path) {
  // Stored before the checks, so the path stays set even when this returns a failure.
  m_directory = const_cast<ZString*>(path);
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files || !path) return kZResultFail;
  bool isDirectory = false;
  // An existing directory is enough; otherwise the result is that of creating it.
  if (files->fileExistsAtPath(path, &isDirectory) && isDirectory) return kZResultOK;
  return files->createDirectory(path, true, nullptr);
}

// Works on UTF-16 units, writing others than the kept ones as a percent sign and lowercase hex:
// "a/b" becomes "a%2fb" and "%" becomes "%25". The key "my.key" stays as it is when lax but turns
// into "my%2ekey" when strict.
void ZFileKeyStore::escapeKey(ZSmartPtr<ZString>& out, const ZString* key, bool strict) {
  ZSmartPtr<ZMutableString> name;
  ZMutableString::create(name);
  const uint64_t length = key ? key->length() : 0;
  for (uint64_t i = 0; i < length; ++i) {
    const char16_t unit = key->characterAtIndex(i);
    const bool kept =
        isAlphanumeric(unit) ||
        (!strict && (unit == u' ' || unit == u'-' || unit == u'.' || unit == u'_'));
    if (kept) {
      name->appendCharacter(unit);
    } else {
      // A unit has at most four hex digits, so with the percent sign and the terminator six bytes
      // are used.
      char escaped[8];
      snprintf(escaped, sizeof escaped, "%%%x", static_cast<unsigned>(unit));
      name->appendUTF8String(escaped);
    }
  }
  // "." and ".." would name the directory or its parent.
  if (!strict && (name->stdString() == "." || name->stdString() == "..")) {
    name->deleteAllCharacters();
    // The name equals the key here, so length is its number of dots: ".." becomes "%2e%2e".
    for (uint64_t i = 0; i < length; ++i) name->appendUTF8String("%2e");
  }
  out = name.get();
}

void ZFileKeyStore::pathForKey(ZSmartPtr<ZString>& out, const ZString* key, bool strict) const {
  out = nullptr;
  // An empty key would name the directory itself.
  if (!m_directory || !key || key->length() == 0) return;
  ZSmartPtr<ZString> name;
  escapeKey(name, key, strict);
  m_directory->stringByAppendingPathComponent(out, name);
}

void ZFileKeyStore::existingPathForKey(ZSmartPtr<ZString>& out, const ZString* key) const {
  out = nullptr;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return;
  // The lax name is tried first, so it wins when both files exist.
  for (bool strict : {false, true}) {
    ZSmartPtr<ZString> path;
    pathForKey(path, key, strict);
    bool isDirectory = false;
    if (path && files->fileExistsAtPath(path, &isDirectory)) {
      out = path;
      return;
    }
  }
}

void ZFileKeyStore::dataForKey(ZSmartPtr<ZData>& out, const ZString* key) const {
  out = nullptr;
  ZSmartPtr<ZString> path;
  existingPathForKey(path, key);
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!path || !files) return;
  ZSmartPtr<ZMutableData> data;
  files->contentsAtPath(data, path);
  // Still null when the file could not be read, so callers see the same answer as for a missing
  // entry.
  out = data.get();
}

void ZFileKeyStore::modificationDateForKey(ZSmartPtr<ZDate>& out, const ZString* key) const {
  out = nullptr;
  ZSmartPtr<ZString> path;
  existingPathForKey(path, key);
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!path || !files) return;
  ZSmartPtr<ZDictionary> attributes;
  files->attributesOfItemAtPath(attributes, path, nullptr);
  ZSmartPtr<ZString> name;
  ZString::stringWithLiteral(name, "kZFileManagerFileModificationDate");
  // Without attributes, out keeps the null set at the start.
  if (attributes) attributes->objectForKeyAs(out, name);
}

ZResult ZFileKeyStore::setDataForKey(const ZData* data, const ZString* key) {
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  ZSmartPtr<ZString> path;
  pathForKey(path, key, false);
  if (!files || !path) return kZResultFail;
  ZSmartPtr<ZString> existing;
  // Must be looked up before the write: afterwards the lax name would be found first and hide an
  // old entry under the strict one.
  existingPathForKey(existing, key);
  if (existing)
    ignoreResult(files->removeItemAtPath(existing),
                 "the new file replaced it; a leftover old one is harmless");
  return files->writeFile(path, data);
}

ZResult ZFileKeyStore::removeDataForKey(const ZString* key) {
  ZSmartPtr<ZString> existing;
  existingPathForKey(existing, key);
  // Removing a key that has no file counts as success.
  if (!existing) return kZResultOK;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files) return kZResultFail;
  return files->removeItemAtPath(existing);
}

void ZFileKeyStore::listEntries(ZSmartPtr<ZArray>& out) const {
  out = nullptr;
  ZSmartPtr<ZFileManager> files;
  ZFileManager::defaultManager(files);
  if (!files || !m_directory) return;
  ZSmartPtr<ZMutableArray> names;
  files->contentsOfDirectoryAtPath(names, m_directory, nullptr);
  // These are directory entries, not keys: the key "a/b" shows up in its escaped form.
  out = names.get();
}
