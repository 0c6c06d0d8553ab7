/*
 * Fills a session record with the engine's defaults and empties it again. setDefaults() begins
 * with free(), so a reused record loses its old secrets before new values go in. Whatever
 * setDefaults() doesn't write keeps the member initialisers of a fresh record, which are zero,
 * false or empty.
 */
#include "rdp/core/rdpSessionSettings.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>

#include "rdp/compat/CompatString.h"

namespace {

void wipe(std::string& secret) {
  // The cleansing has to come before clear(), which only sets the size to 0 and would leave the
  // characters in memory. OPENSSL_cleanse is used because a plain memset before a release may be
  // optimised away.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

std::string systemHostName() {
  char host[256] = {};
  // gethostname need not terminate a name it cuts; the last byte, kept out of its reach, stays
  // zero and ends the string. A failure gives an empty name.
  if (gethostname(host, sizeof host - 1) != 0) return std::string();
  return host;
}

}  // namespace

void rdpSessionSettings::setDefaults(rdpSessionSettings& s, rdpEngine* instance) {
  // Must run before the assignment below, which would replace the secrets without zeroing them.
  free(s);
  s = rdpSessionSettings();
  s.instance = instance;
  s.serverMode = instance == nullptr;
  s.serverPort = 3389;
  s.rdpVersion = 7;
  s.desktopWidth = 1024;
  s.desktopHeight = 768;
  s.colorDepth = 16;
  s.clientBuild = 2600;
  const std::string host = systemHostName();
  // Copies at most 31 characters, because the 32nd byte of the field is the terminator.
  std::strncpy(s.clientHostname.data(), host.c_str(), 31);
  s.clientHostname[31] = 0;
  char computer[256] = {};
  uint32_t computerSize = sizeof computer;
  if (getComputerName(computer, &computerSize)) s.computerName = computer;
  s.clientDir = "C:\\Windows\\System32\\mstscax.dll";
  // Both tables get 32 blank slots, while channelCount and monitorCount stay 0 until entries are
  // really filled in.
  s.channelDefArray.assign(32, rdpChannelDef());
  s.monitorDefArray.assign(32, rdpMonitorDef());
  s.staticChannelNames.reserve(16);

  s.autoReconnectionEnabled = true;
  s.autoReconnectMaxRetries = 20;
  s.clientAutoReconnectCookie.assign(28, 0);
  s.serverAutoReconnectCookie.assign(28, 0);
  s.clientTimeZone.assign(108, 0);
  s.performanceFlags = 7;

  s.tlsSecurity = s.nlaSecurity = s.rdpSecurity = true;
  s.authentication = true;
  s.negotiateSecurityLayer = true;
  s.cookieMaxLength = 255;
  s.gatewayRpcTransport = s.gatewayHttpTransport = true;
  s.remoteAppNumIconCaches = 3;
  s.remoteAppNumIconCacheEntries = 12;

  s.receivedCapabilities.assign(32, 0);
  s.orderSupport.assign(32, 0);
  // Sets 22 of the 32 flags; 5, 6, 12 to 14, 23 and 28 to 31 stay 0.
  for (int i : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27})
    s.orderSupport[size_t(i)] = 1;
  s.refreshRect = s.suppressOutput = s.fastPathOutput = s.saltedChecksum = s.desktopResize = true;
  // Must match the number of entries in the list below.
  s.bitmapCacheV2NumCells = 5;
  s.bitmapCacheV2CellInfo = {{600, false}, {600, false}, {2048, false}, {4096, false},
                             {2048, false}};
  s.colorPointerFlag = true;
  s.pointerCacheSize = 20;
  s.largePointerFlag = true;
  s.keyboardType = 4;
  s.keyboardFunctionKey = 12;
  s.fastPathInput = true;
  s.glyphSupportLevel = 2;
  s.glyphCache = {{254, 4},  {254, 4},  {254, 8},   {254, 8},   {254, 16},
                  {254, 32}, {254, 64}, {254, 128}, {254, 256}, {64, 256}};
  s.fragCache = {256, 256};
  s.offscreenSupportLevel = 1;
  s.offscreenCacheSize = 7680;
  s.offscreenCacheEntries = 2000;
  s.virtualChannelChunkSize = 1600;
  s.soundBeepsEnabled = true;
  s.multifragMaxRequestSize = 0x200000;
  s.frameAcknowledge = 2;
  s.drawNineGridCacheSize = 2560;
  s.drawNineGridCacheEntries = 256;
}

// Numbers and flags keep their values; only setDefaults() resets those. A repeated call finds the
// strings and vectors empty and skips the cleansing.
void rdpSessionSettings::free(rdpSessionSettings& s) {
  wipe(s.password);
  wipe(s.passwordHash);
  s.username.clear();
  s.domain.clear();
  s.alternateShell.clear();
  s.shellWorkingDirectory.clear();
  s.hostname.clear();
  s.channelDefArray.clear();
  s.monitorDefArray.clear();
  s.clientDir.clear();
  s.receivedCapabilities.clear();
  s.orderSupport.clear();
  s.bitmapCacheV2CellInfo.clear();
  s.glyphCache.clear();
  if (!s.clientAutoReconnectCookie.empty())
    OPENSSL_cleanse(s.clientAutoReconnectCookie.data(), s.clientAutoReconnectCookie.size());
  if (!s.serverAutoReconnectCookie.empty())
    OPENSSL_cleanse(s.serverAutoReconnectCookie.data(), s.serverAutoReconnectCookie.size());
  s.clientAutoReconnectCookie.clear();
  s.serverAutoReconnectCookie.clear();
  s.clientTimeZone.clear();
  s.serverRandom.clear();
  s.serverCertificate.clear();
}
