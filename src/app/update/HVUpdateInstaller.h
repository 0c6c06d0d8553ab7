// The file work of installing a delivered update: the verified bundle
// replaces the running application's bundle, the old one goes to the
// desktop's Trash under a name that tells its version, and the relauncher
// tool is started from a private copy. Replacing goes through
// ZUpdateInstaller (a staging copy exchanged with the installed bundle in
// one step), so it works only as an ordinary user over a bundle that user
// owns, and a failure at any step leaves the installed bundle where and as
// it was. There is no administrator path: a bundle that is not the user's
// own is not replaced. Log lines use the tag "UpdateInstaller", level 1,
// no object.
//
// Only class methods; no state except the trash step tests may replace.
// Threading: main thread (the install step runs there); every call blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZObject.h"

class ZString;

class HVUpdateInstaller {
 public:
  // Moves a path to the Trash; true when it went.
  using TrashFunction = std::function<bool(const std::string& path)>;

  // Replaces the bundle at the destination by a copy of the source; the old
  // bundle is kept beside it under temporaryCopyNameForPath() and then moved
  // to the Trash (a failed Trash move is only logged). The version is the
  // old bundle's build; null names the old copy "old". True on success.
  static bool copyUpdate(const ZString* source, const ZString* destination,
                         const ZString* bundleVersion);
  // A free path beside the path for the old copy: "<name> (<version>).<ext>",
  // then "<name> (<version>) 2.<ext>" and so on. The version loses leading
  // and trailing characters other than letters, digits and ".-()".
  static void temporaryCopyNameForPath(ZSmartPtr<ZString>& out, const ZString* path,
                                       const ZString* bundleVersion);
  // Copies the tool into a new private folder (mkdtemp, mode 0700) as a new
  // file (O_EXCL | O_NOFOLLOW) and starts that copy with the arguments.
  // The copy's path, or empty when the copy could not be made or started.
  static std::string launchPrivateCopy(const std::string& tool,
                                       const std::vector<std::string>& arguments);
  // Replaces the Trash step (null: the desktop's Trash through GIO); for
  // tests.
  static void setTrashFunction(TrashFunction trash);
};
