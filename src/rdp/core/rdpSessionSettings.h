// The settings record of one RDP session: every connection, security,
// capability and codec setting the engine's Parts read. setDefaults() gives
// the engine's defaults; the RDP client then writes its own values, and the
// protocol steps read and adjust the record during the connection.
//
// Secrets (password, password hash) live only here and in the keychain;
// free() wipes them.
//
// Threading: no lock; the record belongs to the connection's thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rdp/core/rdpCertificate.h"

class rdpEngine;

struct rdpChannelDef {
  char name[8] = {};
  uint32_t options = 0;
  uint16_t channelId = 0;
  uint8_t reserved[18] = {};
};
static_assert(sizeof(rdpChannelDef) == 32, "channel definitions are 32 bytes");

struct rdpMonitorDef {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t isPrimary = 0;
  uint8_t reserved[24] = {};
};
static_assert(sizeof(rdpMonitorDef) == 44, "monitor definitions are 44 bytes");

struct rdpBitmapCacheCellInfo {
  uint32_t numEntries = 0;
  bool persistent = false;
};

struct rdpGlyphCacheDefinition {
  uint16_t numEntries = 0;
  uint16_t maxCellSize = 0;
};

struct rdpSessionSettings {
  rdpEngine* instance = nullptr;
  bool serverMode = false;

  std::string hostname;
  uint32_t serverPort = 0;
  std::string username;
  std::string password;
  std::string domain;
  // 32 hexadecimal digits of the NT hash for restricted admin mode.
  std::string passwordHash;
  std::string alternateShell;
  std::string shellWorkingDirectory;

  uint32_t rdpVersion = 0;
  uint32_t desktopWidth = 0;
  uint32_t desktopHeight = 0;
  uint32_t colorDepth = 0;
  uint32_t clientBuild = 0;
  std::array<char, 32> clientHostname{};
  std::array<uint8_t, 32> clientProductId{};
  std::string computerName;
  std::string clientDir;

  bool useRdpSecurityLayer = false;
  uint32_t encryptionMethods = 0;
  uint32_t encryptionLevel = 0;
  bool tlsSecurity = false;
  bool nlaSecurity = false;
  bool rdpSecurity = false;
  bool extSecurity = false;
  bool authentication = false;
  bool negotiateSecurityLayer = false;
  bool restrictedAdminModeRequired = false;
  bool ignoreCertificate = false;
  // Lets TLS fall to OpenSSL's security level 0 (TLS 1.0, small keys) for
  // an old server; off unless the user's settings ask for it.
  bool allowLegacyTls = false;
  bool shortCookieMode = false;
  uint32_t cookieMaxLength = 0;
  // Standard security after a refused TLS or NLA request is a downgrade
  // (RC4, no server authentication): taken only when the user agreed to it
  // for this computer, and never for a computer whose server accepted TLS
  // before (the host keeps both per computer).
  bool standardSecurityFallbackAgreed = false;
  bool serverAcceptedTlsBefore = false;
  // What the negotiation asked for, chose and learnt (protocol values: 0
  // standard security, 1 TLS, 2 NLA, 8 extended NLA).
  uint32_t requestedProtocols = 0;
  uint32_t selectedProtocol = 0;
  uint32_t negotiationFlags = 0;
  // The link's local address, for the client info.
  std::string clientAddress;
  bool ipv6 = false;

  bool gatewayBypassLocal = false;
  bool gatewayRpcTransport = false;
  bool gatewayHttpTransport = false;

  std::vector<rdpChannelDef> channelDefArray;
  uint32_t channelCount = 0;
  std::vector<rdpMonitorDef> monitorDefArray;
  uint32_t monitorCount = 0;
  std::vector<std::string> staticChannelNames;

  bool autoReconnectionEnabled = false;
  uint32_t autoReconnectMaxRetries = 0;
  std::vector<uint8_t> clientAutoReconnectCookie;
  std::vector<uint8_t> serverAutoReconnectCookie;
  std::vector<uint8_t> clientTimeZone;

  uint32_t performanceFlags = 0;
  bool disableWallpaper = false;
  bool disableFullWindowDrag = false;
  bool disableMenuAnims = false;
  bool disableThemes = false;

  uint32_t remoteAppNumIconCaches = 0;
  uint32_t remoteAppNumIconCacheEntries = 0;

  std::vector<uint8_t> receivedCapabilities;
  std::vector<uint8_t> orderSupport;
  bool refreshRect = false;
  bool suppressOutput = false;
  bool fastPathOutput = false;
  bool saltedChecksum = false;
  bool desktopResize = false;
  bool bitmapCacheV3Enabled = false;
  bool bitmapCachePersistEnabled = false;
  uint32_t bitmapCacheV2NumCells = 0;
  std::vector<rdpBitmapCacheCellInfo> bitmapCacheV2CellInfo;
  bool colorPointerFlag = false;
  uint32_t pointerCacheSize = 0;
  bool largePointerFlag = false;
  uint32_t keyboardLayout = 0;
  uint32_t keyboardType = 0;
  uint32_t keyboardSubType = 0;
  uint32_t keyboardFunctionKey = 0;
  bool fastPathInput = false;
  bool hasHorizontalWheel = false;
  uint32_t glyphSupportLevel = 0;
  std::vector<rdpGlyphCacheDefinition> glyphCache;
  rdpGlyphCacheDefinition fragCache;
  uint32_t offscreenSupportLevel = 0;
  uint32_t offscreenCacheSize = 0;
  uint32_t offscreenCacheEntries = 0;
  uint32_t virtualChannelChunkSize = 0;
  bool soundBeepsEnabled = false;
  uint32_t multifragMaxRequestSize = 0;
  bool frameMarkerCommandEnabled = false;
  uint32_t frameAcknowledge = 0;
  uint32_t drawNineGridCacheSize = 0;
  uint32_t drawNineGridCacheEntries = 0;
  bool drawGdiPlusEnabled = false;

  std::vector<uint8_t> serverRandom;
  std::vector<uint8_t> serverCertificate;
  // The server's key, read from serverCertificate.
  rdpCertificate serverCertificateRecord;

  // Zeroes the record, keeps the instance (server mode when it is null) and
  // writes the engine's defaults.
  static void setDefaults(rdpSessionSettings& settings, rdpEngine* instance);
  // Wipes the secrets and releases everything the record owns.
  static void free(rdpSessionSettings& settings);
};
