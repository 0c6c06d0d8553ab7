/*
 * Pins the defaults of the session record, the cutting of the host name and the state after
 * free(). The expected values are written out here rather than shared with the code, so changing a
 * default means changing this test as well.
 */
#include "rdp/core/rdpSessionSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

TEST(rdpSessionSettingsTest, FreshRecordHasTheEngineDefaults) {
  rdpSessionSettings s;
  // Stale values in the record show that setDefaults() replaces what was there instead of filling
  // gaps.
  s.password = "left over";
  s.desktopWidth = 77;
  // The made-up address is never followed: setDefaults() only stores the pointer and compares it
  // with null to choose server mode.
  rdpSessionSettings::setDefaults(s, reinterpret_cast<rdpEngine*>(0x1000));
  EXPECT_FALSE(s.serverMode);
  EXPECT_EQ(s.serverPort, 3389u);
  EXPECT_EQ(s.desktopWidth, 1024u);
  EXPECT_EQ(s.desktopHeight, 768u);
  EXPECT_EQ(s.colorDepth, 16u);
  EXPECT_EQ(s.rdpVersion, 7u);
  EXPECT_EQ(s.virtualChannelChunkSize, 1600u);
  EXPECT_EQ(s.frameAcknowledge, 2u);
  EXPECT_EQ(s.multifragMaxRequestSize, 0x200000u);
  EXPECT_TRUE(s.password.empty());
  EXPECT_TRUE(s.tlsSecurity && s.nlaSecurity && s.rdpSecurity && s.authentication);
  EXPECT_FALSE(s.extSecurity);
  EXPECT_FALSE(s.ignoreCertificate);
  EXPECT_FALSE(s.allowLegacyTls);
  EXPECT_EQ(s.channelDefArray.size(), 32u);
  EXPECT_EQ(s.monitorDefArray.size(), 32u);
  EXPECT_EQ(s.clientTimeZone.size(), 108u);
  EXPECT_EQ(s.clientAutoReconnectCookie.size(), 28u);
  EXPECT_EQ(s.clientDir, "C:\\Windows\\System32\\mstscax.dll");

  // Turns the 32 flags into a string of digits, so that a mismatch shows at a glance which
  // positions differ.
  std::string support;
  for (uint8_t v : s.orderSupport) support += char('0' + v);
  EXPECT_EQ(support, "11111001111100011111111011110000");
  ASSERT_EQ(s.bitmapCacheV2CellInfo.size(), 5u);
  EXPECT_EQ(s.bitmapCacheV2CellInfo[3].numEntries, 4096u);
  ASSERT_EQ(s.glyphCache.size(), 10u);
  EXPECT_EQ(s.glyphCache[9].numEntries, 64);
  EXPECT_EQ(s.glyphCache[9].maxCellSize, 256);
  EXPECT_EQ(s.fragCache.numEntries, 256);
}

TEST(rdpSessionSettingsTest, HostNameIsCutToThirtyOneCharacters) {
  rdpSessionSettings s;
  rdpSessionSettings::setDefaults(s, nullptr);
  EXPECT_TRUE(s.serverMode);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(s.clientHostname[31], 0);
  // substr also accepts names shorter than 31 characters, so the test holds on hosts with short
  // and long names alike.
  EXPECT_EQ(std::string(s.clientHostname.data()), std::string(host).substr(0, 31));
  // The computer name is expected without a domain part, whatever the host name looks like.
  EXPECT_EQ(s.computerName.find('.'), std::string::npos);
}

TEST(rdpSessionSettingsTest, FreeWipesSecretsAndReleasesTables) {
  rdpSessionSettings s;
  rdpSessionSettings::setDefaults(s, nullptr);
  s.password = "hunter2";
  s.passwordHash = std::string(32, 'a');
  rdpSessionSettings::free(s);
  EXPECT_TRUE(s.password.empty());
  EXPECT_TRUE(s.passwordHash.empty());
  EXPECT_TRUE(s.orderSupport.empty());
  EXPECT_TRUE(s.channelDefArray.empty());
}
