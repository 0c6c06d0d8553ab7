// Puts a verified application bundle (what ZCSVerifier extracted into its
// private folder) in place of the installed one. It works only as an
// ordinary user, only over an install folder that user owns in a parent
// folder that user owns (neither writable by group or others), and never
// over a program the system's package manager installed: one under /usr
// owned by root, or one that dpkg lists. The bundle is copied through
// descriptors (O_NOFOLLOW, new files O_EXCL) into a staging folder beside
// the install folder, its links must resolve inside it, and the staging
// folder is exchanged with the install folder in one step
// (renameat2 RENAME_EXCHANGE); the old bundle is then removed, or kept
// under a name the caller gives. Whatever fails leaves the installed
// bundle as it was.
// Log lines use the tag "ZUpdateInstaller".
//
// Threading: no shared state; any thread, one at a time per object; every
// call blocks its caller (the updater asks isManagedByPackageManager on a
// thread of its own, since reading dpkg's lists takes a while; the apply
// step runs on the main thread).
#pragma once

#include <string>

#include "foundation/ZObject.h"

class ZString;

class ZUpdateInstaller : public ZObject {
  Z_DECLARE_CLASS(ZUpdateInstaller, ZObject)

 public:
  static constexpr const char kDpkgDatabase[] = "/var/lib/dpkg/info";

  enum class Refusal {
    kNone,
    kRunningAsRoot,
    kPackageManager,   // installed by the system's package manager
    kNotUserOwned,     // the folder or its parent is another's, or writable by others
    kNotAFolder,       // missing, a link, or no absolute plain path
  };

  // The install folder is the application bundle that an update replaces.
  // The package database is dpkg's folder of "*.list" files.
  explicit ZUpdateInstaller(const ZString* installFolder,
                            const char* packageDatabase = kDpkgDatabase);

  // Whether the system's package manager installed the folder (logs why).
  bool isManagedByPackageManager() const;
  // Why this process may not replace the install folder, or kNone.
  Refusal check() const;
  // Replaces the install folder by a copy of the bundle; false, after a log
  // line, when refused or when a step fails. With an old-copy name (a
  // leaf name in the install folder's parent) the replaced bundle is moved
  // there, never over something that exists, instead of being removed;
  // when that move fails it is removed all the same.
  bool install(const ZString* bundlePath, const std::string& oldCopyName = {});

 private:
  std::string m_installFolder;
  std::string m_packageDatabase;
};
