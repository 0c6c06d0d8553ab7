// The user defaults of one application: its settings as a dictionary kept in
// memory and persisted as one XML property list, "<application id>.plist",
// in a settings folder. Changes stay in memory until synchronize(), which
// writes the whole file atomically (a temporary file in the same folder,
// fsync, rename) with mode 0600. Other processes may write the same file:
// synchronize() reads it again under a lock on the folder and applies only
// the keys set or removed here since the last write, so that what the
// others saved meanwhile is kept (and seen here from then on). A file that
// cannot be parsed is renamed aside with a ".damaged-<time>" suffix and
// logged, and the application starts from empty settings; a file that
// cannot be read or set aside is never overwritten.
//
// Threading: every operation may be called from any thread; the object's
// recursive mutex guards the values.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <string>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZDictionary;
class ZMutableDictionary;
class ZString;

class ZUserDefaults : public ZObject {
  Z_DECLARE_CLASS(ZUserDefaults, ZObject)

 public:
  static constexpr const char kApplicationID[] = "com.halvane.WendrowClient";
  // Larger settings files are treated as damaged, and are not written:
  // synchronize() then fails with kZResultFileTooLarge.
  static constexpr uint64_t kMaxFileSize = 16 * 1024 * 1024;

  // $XDG_CONFIG_HOME/wendrow-client (when absolute), else
  // <home>/.config/wendrow-client, the home being $HOME when absolute, else
  // the account's; empty when there is none.
  static std::string defaultFolder();

  // The defaults of the application kept in the folder, read from its file
  // now; the folder is made (mode 0700) on the first write.
  static void defaultsWithFolder(ZSmartPtr<ZUserDefaults>& out, const char* folder,
                                 const char* applicationID = kApplicationID);
  // The process-wide defaults of this application in the standard folder,
  // made on first use.
  static void standardUserDefaults(ZSmartPtr<ZUserDefaults>& out);
  // Moves the standard defaults to another folder (tests); null goes back to
  // defaultFolder(). Holders of the previous standard defaults keep them.
  static void setStandardFolder(const char* folder);

  ~ZUserDefaults() override;

  // A copy of every setting.
  void dictionaryRepresentation(ZSmartPtr<ZDictionary>& out) const;
  // Null when absent.
  void objectForKey(ZSmartPtr<ZObject>& out, const ZString* key) const;
  // Keeps a copy of the value; a null value removes the key.
  void setObjectForKey(ZObject* value, const ZString* key);
  void removeObjectForKey(const ZString* key);
  // Writes the settings when they changed since the last write.
  ZResult synchronize();

  const std::string& path() const { return m_path; }

 private:
  ZUserDefaults(const char* folder, const char* applicationID);
  void load();
  // One reading of the file; false when it must be read again.
  bool loadOnce();
  // Renames the damaged file aside and logs it, when it is still the file
  // read (device and inode as in read); false when it is not.
  bool keepAside(const char* why, const struct stat& read);
  void keepAsideLocked(const char* why);
  ZResult write(const ZDictionary* values);
  // Under the folder's lock: this object's changes applied to the file as
  // it is now, then written.
  ZResult writeChanges();

  mutable pthread_mutex_t m_mutex;
  std::string m_folder;
  std::string m_path;
  ZSmartPtr<ZMutableDictionary> m_values;
  bool m_dirty = false;
  // The keys set since the last write, with their values, and the keys
  // removed since then (each mapped to itself).
  ZSmartPtr<ZMutableDictionary> m_changed;
  ZSmartPtr<ZMutableDictionary> m_removed;
  // The file exists but was not loaded: writing would destroy it.
  bool m_fileUnusable = false;
};
