/*
 * Writes the default settings into a store and tidies a few old ones. A single table gives each
 * key its kind and value, and registerAppDefaults passes the entries in order to registerDefault.
 * That function first handles the kinds that may change a value already present, and writes the
 * others only where the key is missing. The order of the table matters where one entry changes
 * another's key, as the old cloud key does with "syncMethod". The store is synchronized once,
 * after the last entry.
 */
#include "ui/preferences/HVAppDefaults.h"

#include <cstdint>
#include <cstring>

#include "foundation/ZObject.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAppSettings.h"

namespace {

// Chooses the rule and the setter in registerDefault. The first five kinds are plain defaults that
// never replace a present value; the others have rules of their own.
enum class Kind {
  kBool,
  kInt,      // 32-bit
  kInteger,  // 64-bit
  kDouble,
  kString,
  // "syncMethod": kept only when it is "sync.folder" or "sync.hvcloud".
  kSyncMethod,
  // "mac.cloudSyncServers": its presence moves "syncMethod" to
  // "sync.icloud", and it goes.
  kOldCloudSync,
  // Removed whenever present.
  kRemoved,
  // "appcastChannel": kept only when it is "standard" or "testing".
  kChannel,
};

struct Default {
  const char* key;
  Kind kind;
  // Default of the bool, int and double kinds, cast to the setter's type when written; for a bool,
  // anything but 0 is true.
  double number;
  // Default of the string, sync method and channel kinds; null for the rest, which do not read it.
  const char* text;
};

// In the order of registration; the old keys sit where they are tidied.
constexpr Default kDefaults[] = {
    {"isShowingIconInDock", Kind::kBool, 1, nullptr},
    {"isShowingServerListAtStart", Kind::kBool, 1, nullptr},
    {"isAutoMergingViewerWindows", Kind::kBool, 1, nullptr},
    {"isShowingOSColumn", Kind::kBool, 1, nullptr},
    {"isShowingUsernameColumn", Kind::kBool, 1, nullptr},
    {"isShowingProtocolsColumn", Kind::kBool, 1, nullptr},
    {"kHVSettingsKeyDefaultConnectionMode", Kind::kInt, 1, nullptr},
    {"assistMode", Kind::kBool, 1, nullptr},
    {"isDefaultSyncClipboard", Kind::kBool, 1, nullptr},
    {"isInputLockIndicatorEnabled", Kind::kBool, 1, nullptr},
    {"isClipboardNotifierEnabled", Kind::kBool, 1, nullptr},
    {"isViewerAutofocusEnabled", Kind::kBool, 1, nullptr},
    {"shouldConfirmViewerClose", Kind::kBool, 0, nullptr},
    {"mac.showMainWindowTitle", Kind::kBool, 1, nullptr},
    {"mac.serverListMode", Kind::kInt, 1, nullptr},
    {"mac.showScannerList", Kind::kBool, 1, nullptr},
    {"mac.serversSortType", Kind::kInt, 2, nullptr},
    {"mac.mainWindowWidth", Kind::kInt, 800, nullptr},
    {"mac.mainWindowHeight", Kind::kInt, 400, nullptr},
    {"mac.mainWindowWasMaximized", Kind::kBool, 0, nullptr},
    {"mac.scannerPanelWidth", Kind::kInt, 200, nullptr},
    {"mac.actionsPanelWidth", Kind::kInt, 200, nullptr},
    {"pauseViewerOnHide", Kind::kBool, 0, nullptr},
    {"magnifyGestureGoesToServer", Kind::kBool, 1, nullptr},
    {"enableAutoreconnect", Kind::kBool, 1, nullptr},
    {"enableHEVC", Kind::kBool, 0, nullptr},
    {"viewer.blackBackground", Kind::kBool, 0, nullptr},
    {"multiViewerGridItemWidth", Kind::kDouble, 0.3, nullptr},
    {"multiViewerSlideshowPeriod", Kind::kDouble, 2.0, nullptr},
    {"multiViewerShowServerInfo", Kind::kBool, 1, nullptr},
    {"multiViewerServerTitleType", Kind::kInt, 0, nullptr},
    {"multiViewerShowUserIcon", Kind::kBool, 1, nullptr},
    {"multiViewerImageQuality", Kind::kInt, 1, nullptr},
    {"multiViewerMoveMouseOnConnect", Kind::kBool, 0, nullptr},
    {"win.skippedUpdateVersion", Kind::kInt, 0, nullptr},
    {"isShowingIconInMenubar", Kind::kBool, 1, nullptr},
    {"disableHWDecoders", Kind::kBool, 0, nullptr},
    {"syncMethod", Kind::kSyncMethod, 0, "sync.folder"},
    {"uploadConnInfo", Kind::kBool, 1, nullptr},
    {"kHVSettingsKeySaveCredentialsByDefault", Kind::kBool, 1, nullptr},
    {"mac.cloudSyncServers", Kind::kOldCloudSync, 0, nullptr},
    {"isCloudKeychainEnabled", Kind::kBool, 0, nullptr},
    {"proxyType", Kind::kInt, 1, nullptr},
    {"adv.useDevelGS", Kind::kRemoved, 0, nullptr},
    {"appcastChannel", Kind::kChannel, 0, "standard"},
    {"webapi.isEnabled", Kind::kBool, 0, nullptr},
    {"webapi.address", Kind::kString, 0, "127.0.0.1"},
    {"webapi.port", Kind::kInt, 8181, nullptr},
    {"isP2PUDPEnabled", Kind::kBool, 1, nullptr},
    {"isP2PLocalTCPEnabled", Kind::kBool, 1, nullptr},
    {"viewerAutocloseTimeout", Kind::kInteger, 0, nullptr},
    {"doNotShowStorageImportDialog", Kind::kBool, 0, nullptr},
    {"isAutoShowingChatWindow", Kind::kBool, 1, nullptr},
};

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The string under the key is one of the two accepted values.
bool holdsOneOf(ZAppSettings* settings, const ZString* key, const char* a, const char* b) {
  ZSmartPtr<ZString> value;
  settings->stringForKey(value, key);
  // With no string to compare the answer is no, and both callers then write their default. A
  // missing key takes this way too.
  if (!value) return false;
  const std::string text = value->stdString();
  return text == a || text == b;
}

// The first switch returns for the kinds with their own rules. The plain kinds leave it through
// its default branch, pass the presence check and reach the second switch, which picks the typed
// setter.
void registerDefault(ZAppSettings* settings, const Default& entry) {
  ZSmartPtr<ZString> key = str(entry.key);
  switch (entry.kind) {
    case Kind::kSyncMethod:
      // Replaces any other value, so "sync.icloud" becomes "sync.folder". A missing key fails the
      // check as well and gets its default here, without the presence check below.
      if (!holdsOneOf(settings, key, "sync.folder", "sync.hvcloud"))
        settings->setObjectForKey(str(entry.text), key);
      return;
    case Kind::kOldCloudSync:
      if (settings->hasObjectForKey(key)) {
        // The "syncMethod" entry comes earlier in the table, so this value outlasts the current
        // run. The next run does not accept "sync.icloud" and resets it to "sync.folder".
        settings->setObjectForKey(str("sync.icloud"), str("syncMethod"));
        // If the old key stayed, each run would set "sync.icloud" again.
        settings->removeObjectForKey(key);
      }
      return;
    case Kind::kRemoved:
      if (settings->hasObjectForKey(key)) settings->removeObjectForKey(key);
      return;
    case Kind::kChannel:
      // An unknown channel such as "beta" goes back to "standard", while "testing" stays.
      if (!holdsOneOf(settings, key, "standard", "testing"))
        settings->setObjectForKey(str(entry.text), key);
      return;
    default:
      break;
  }
  // Presence alone decides, not the value: a stored false or 0 counts as the user's choice and
  // stays.
  if (settings->hasObjectForKey(key)) return;
  switch (entry.kind) {
    case Kind::kBool:
      settings->setBoolForKey(entry.number != 0, key);
      break;
    case Kind::kInt:
      settings->setIntForKey(static_cast<int32_t>(entry.number), key);
      break;
    case Kind::kInteger:
      // Whole numbers pass through the double field exactly up to 2 to the 53rd; a larger 64-bit
      // default could lose digits.
      settings->setIntegerForKey(static_cast<int64_t>(entry.number), key);
      break;
    case Kind::kDouble:
      settings->setDoubleForKey(entry.number, key);
      break;
    case Kind::kString:
      settings->setObjectForKey(str(entry.text), key);
      break;
    default:
      break;
  }
}

}  // namespace

void registerAppDefaults() {
  ZSmartPtr<ZAppSettings> settings;
  ZAppSettings::shared(settings);
  // The pointer may be null here; the overload checks for it.
  registerAppDefaults(settings);
}

void registerAppDefaults(ZAppSettings* settings) {
  if (!settings) return;
  for (const Default& entry : kDefaults) registerDefault(settings, entry);
  // Runs even when no entry had to be written.
  ignoreResult(settings->synchronize(),
               "a settings write that fails is logged by the store and retried on the next save");
}
