// The well-known folders on this system, after the XDG base-directory and
// user-directory conventions:
//   application support  $XDG_DATA_HOME/wendrow-client/<name>  (~/.local/share)
//   logs                 $XDG_STATE_HOME/wendrow-client        (~/.local/state)
//   caches               $XDG_CACHE_HOME/wendrow-client        (~/.cache)
//   temporary            a private folder (0700) made once per process by
//                        mkdtemp under $XDG_RUNTIME_DIR, else /tmp; made
//                        again should it vanish
//   Desktop, Documents, Downloads  from $XDG_CONFIG_HOME/user-dirs.dirs, else
//                        the folders of those names in the home folder
//   resources            share/wendrow-client/ beside the executable's bin folder
// Variables that are unset, empty or not absolute paths are ignored, as the
// conventions require. Music, pictures and videos are not offered.
//
// Threading: any thread. The process's temporary folder is made under a
// lock on first use.
#pragma once

#include <functional>
#include <string>

#include "foundation/ZSystemDirectories.h"

class ZSystemDirectoriesApple : public ZSystemDirectories {
  Z_DECLARE_CLASS(ZSystemDirectoriesApple, ZSystemDirectories)

 public:
  // The value of an environment variable, or null.
  using Environment = std::function<const char*(const char* name)>;

  static ZObject* createInstance();
  // The home folder: the value of HOME when it is an absolute path, else
  // the account's from the password database; empty when neither is.
  // Shared by whatever places files under the home folder, so that all of
  // them agree.
  static std::string homeFromVariable(const char* home);
  ZSystemDirectoriesApple() = default;
  // Reads the given environment instead of the process's; such an object
  // makes its own temporary folder.
  explicit ZSystemDirectoriesApple(Environment environment);

  void executablePath(ZSmartPtr<ZString>& out) override;
  void documentsFolderWithSlash(ZSmartPtr<ZString>& out) override;
  void resourcesFolderWithSlash(ZSmartPtr<ZString>& out) override;
  void applicationSupportFolder(ZSmartPtr<ZString>& out, const ZString* name,
                                bool create) override;
  void logsFolder(ZSmartPtr<ZString>& out) override;
  void cachesFolder(ZSmartPtr<ZString>& out) override;
  void temporaryFolder(ZSmartPtr<ZString>& out) override;
  void volumesFolder(ZSmartPtr<ZString>& out) override;
  void homeFolder(ZSmartPtr<ZString>& out) override;
  void realHomeFolder(ZSmartPtr<ZString>& out) override;
  void desktopFolder(ZSmartPtr<ZString>& out) override;
  void downloadsFolder(ZSmartPtr<ZString>& out) override;
  void documentsFolder(ZSmartPtr<ZString>& out) override;
  void musicFolder(ZSmartPtr<ZString>& out) override;
  void picturesFolder(ZSmartPtr<ZString>& out) override;
  void videosFolder(ZSmartPtr<ZString>& out) override;

 private:
  const char* variable(const char* name) const;
  bool home(std::string& out) const;
  // An absolute folder from the variable, else home + fallback.
  bool baseFolder(std::string& out, const char* name, const char* fallback) const;
  // The application's folder inside a base folder.
  void applicationFolder(ZSmartPtr<ZString>& out, const char* name, const char* fallback) const;
  // A user folder such as XDG_DESKTOP_DIR, with its default name.
  void userFolder(ZSmartPtr<ZString>& out, const char* key, const char* fallback) const;

  Environment m_environment;
  std::string m_ownTemporaryFolder;
};
