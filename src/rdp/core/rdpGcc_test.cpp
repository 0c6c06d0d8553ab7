/*
 * Feeds hand-built server data blocks to gcc_read_server_data_blocks and checks the settings and
 * the MCS domain afterwards. The helpers write blocks as hex text, which ByteStream turns into a
 * stream; each table row is one such input with the values it should leave. Settings and domain
 * are made anew for each row, so the rows do not depend on each other.
 */
#include "rdp/core/rdpGcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rdp/core/rdpMcs.h"
#include "rdp/core/rdpSessionSettings.h"
#include "rdp/core/rdpTestLink_test.h"
#include "rdp/core/rdpTestStreams_test.h"

namespace {

using rdptest::ByteStream;

// Low byte first, as the blocks are read: 0x0C01 becomes "010c".
std::string le16(uint16_t v) {
  char text[5];
  std::snprintf(text, sizeof text, "%02x%02x", v & 0xFF, v >> 8);
  return text;
}
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
// A server data block: type, length with the header, body.
std::string block(uint16_t type, const std::string& body) {
  // Two hex digits make one byte, so a core body of 16 digits gives a length of 4 + 8 = 12.
  return le16(type) + le16(uint16_t(4 + body.size() / 2)) + body;
}

TEST(rdpGcc, ServerBlocksSetVersionChannelsAndSecurity) {
  // The two malformed header rows bypass block(), which would compute a correct length: one claims
  // 2 bytes, less than the header, the other 64 where 8 are present.
  struct Case {
    const char* name;
    std::string blocks;
    bool ok;
    uint32_t rdpVersion;
    uint16_t firstChannel, secondChannel, messageChannel;
    bool rdpSecurity;
  } cases[] = {
      {"core 5.0 server, two channels, message channel",
       block(0x0C01, le32(0x00080004) + le32(1)) +
           block(0x0C03, le16(1003) + le16(2) + le16(1004) + le16(1005)) +
           block(0x0C04, le16(1006)),
       true, 5, 1004, 1005, 1006, true},
      {"old server lowers the version",
       block(0x0C01, le32(0x00080001) + le32(0)), true, 4, 0, 0, 0, true},
      {"more ids than channels: the configured ones are stored",
       block(0x0C03, le16(1003) + le16(3) + le16(1004) + le16(1005) + le16(1007) + le16(0)), true,
       5, 1004, 1005, 0, true},
      {"odd channel count without its padding",
       block(0x0C03, le16(1003) + le16(1) + le16(1004)), false, 5, 0, 0, 0, true},
      {"more ids announced than the block holds",
       block(0x0C03, le16(1003) + le16(200) + le16(1004)), false, 5, 0, 0, 0, true},
      {"no encryption switches standard security off",
       block(0x0C02, le32(0) + le32(0)), true, 5, 0, 0, 0, false},
      {"level 2 without a method", block(0x0C02, le32(0) + le32(2)), false, 5, 0, 0, 0, true},
      {"unknown method", block(0x0C02, le32(3) + le32(2)), false, 5, 0, 0, 0, true},
      {"FIPS level with a 128-bit method", block(0x0C02, le32(2) + le32(4)), false, 5, 0, 0, 0, true},
      {"server random longer than the block",
       block(0x0C02, le32(2) + le32(2) + le32(32) + le32(4) + "00000000"), false, 5, 0, 0, 0, true},
      {"certificate that is no certificate",
       block(0x0C02, le32(2) + le32(2) + le32(4) + le32(4) + "0102030400000000"), false, 5, 0, 0,
       0, true},
      {"block shorter than its header", "010c0200" + le32(0), false, 5, 0, 0, 0, true},
      {"block longer than the data", "010c4000" + le32(0x00080004), false, 5, 0, 0, 0, true},
      {"unknown block skipped", block(0x0C55, "aabb") + block(0x0C04, le16(1010)), true, 5, 0, 0,
       1010, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdpSessionSettings settings;
    rdpSessionSettings::setDefaults(settings, nullptr);
    // 5 shows both version rules: an old server takes it down to 4, while 0x00080004 must leave it
    // alone.
    settings.rdpVersion = 5;
    settings.useRdpSecurityLayer = true;
    // Two entries, so that the row with three ids has one too many.
    settings.channelDefArray.resize(2);
    rdptest::Link link;
    ZSmartPtr<rdpMcsDomain> mcs = new rdpMcsDomain(link.transport);
    ByteStream s(c.blocks);
    EXPECT_EQ(gcc_read_server_data_blocks(s.stream, mcs, &settings, s.data.size()), c.ok);
    // For a refused input only the return value counts; the other columns of that row are not
    // compared.
    if (!c.ok) continue;
    // The walk must end exactly behind the last block, padding and unknown blocks included.
    EXPECT_EQ(s->getPosition(), s.data.size());
    EXPECT_EQ(settings.rdpVersion, c.rdpVersion);
    EXPECT_EQ(settings.channelDefArray[0].channelId, c.firstChannel);
    EXPECT_EQ(settings.channelDefArray[1].channelId, c.secondChannel);
    EXPECT_EQ(mcs->messageChannelId(), c.messageChannel);
    EXPECT_EQ(settings.useRdpSecurityLayer, c.rdpSecurity);
  }
}

}  // namespace
