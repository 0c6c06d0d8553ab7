/*
 * Walks the server data blocks and stores what they say in the session settings and, for the
 * message channel id, in the MCS domain. gcc_read_server_data_blocks frames one block at a time
 * and picks a reader by type; a reader that returns false ends the walk. Settings are written as
 * the blocks are read, so a failed walk can leave earlier values behind. channelDefArray must
 * already hold the configured channels, because ids are matched to its entries by position.
 */
#include "rdp/core/rdpGcc.h"

#include "foundation/ZLog.h"
#include "rdp/compat/wStream.h"
#include "rdp/core/rdpCertificate.h"
#include "rdp/core/rdpMcs.h"
#include "rdp/core/rdpSessionSettings.h"

namespace {
constexpr const char* kTag = "gcc";

constexpr uint16_t kServerCore = 0x0C01;
constexpr uint16_t kServerSecurity = 0x0C02;
constexpr uint16_t kServerNetwork = 0x0C03;
constexpr uint16_t kServerMessageChannel = 0x0C04;
constexpr uint16_t kServerMultitransport = 0x0C08;

// Each method is a single bit, so encryptionMethods can hold a set of them and be tested with &.
constexpr uint32_t kMethodNone = 0, kMethod40 = 1, kMethod128 = 2, kMethod56 = 8, kMethodFips = 16;

// Only two versions change the setting: 0x00080001 lowers 5 and above to 4, 0x00080004 raises 4
// and below to 7. A setting of 5 met by 0x00080004 stays 5.
bool readServerCore(wStream* s, rdpSessionSettings* settings) {
  if (s->remainingLength() < 8) return false;
  const uint32_t version = s->readU32();
  s->seek(4);  // the protocols the client asked for
  if (version == 0x00080001 && settings->rdpVersion >= 5) settings->rdpVersion = 4;
  else if (version == 0x00080004 && settings->rdpVersion <= 4) settings->rdpVersion = 7;
  else if (version >= 0x00080005 && version <= 0x00080007)
    zLog(kTag, nullptr, 4, "server RDP version 10.%u", version - 0x00080005);
  return true;
}

// A count that differs from the configured channels is logged but accepted. With two entries and
// three ids the third id is read and dropped; with fewer ids the remaining entries keep the value
// they had.
bool readServerNetwork(wStream* s, rdpSessionSettings* settings) {
  if (s->remainingLength() < 4) return false;
  s->seek(2);  // the MCS I/O channel
  const uint16_t count = s->readU16();
  if (count != settings->channelDefArray.size())
    zLog(kTag, nullptr, 4, "requested %zu channels, got %u instead", settings->channelDefArray.size(),
         count);
  // Tested before the loop, whose reads have no check of their own: a count of 200 with 2 bytes
  // left gives 1 < 200 and fails.
  if (s->remainingLength() / 2 < count) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t id = s->readU16();
    if (i < settings->channelDefArray.size()) settings->channelDefArray[i].channelId = id;
  }
  // An odd number of ids is followed by two bytes of padding, which must be present: three ids
  // take 2 + 2 + 6 + 2 = 12 bytes.
  if (count % 2) {
    if (s->remainingLength() < 2) return false;
    s->seek(2);
  }
  return true;
}

// Doubles as the validity test: a null result means the value is not exactly one known method. 3,
// the 40-bit and 128-bit bits together, is refused.
const char* methodName(uint32_t method) {
  switch (method) {
    case kMethodNone: return "NONE";
    case kMethod40: return "40BIT";
    case kMethod128: return "128BIT";
    case kMethod56: return "56BIT";
    case kMethodFips: return "FIPS";
    default: return nullptr;
  }
}
}  // namespace

bool gcc_read_server_security_data(wStream* s, rdpSessionSettings* settings) {
  if (s->remainingLength() < 8) return false;
  const uint32_t method = s->readU32();
  const uint32_t level = s->readU32();
  settings->encryptionLevel = level;
  const char* name = methodName(method);
  if (!name) {
    zLog(kTag, nullptr, 2, "Received unknown encryption method %08X", method);
    return false;
  }
  zLog(kTag, nullptr, 4, "Server rdp encryption method: %s", name);
  // Only logged; the server's choice is still taken.
  if (settings->useRdpSecurityLayer && method != 0 && !(settings->encryptionMethods & method))
    zLog(kTag, nullptr, 2, "Server uses non-advertised encryption method 0x%08X", method);
  // From here on the field holds the one method chosen, no longer the set that was offered.
  settings->encryptionMethods = method;
  // Without encryption the block is done here: no random or certificate is read, and the RDP
  // security layer is switched off.
  if (level == 0 && method == kMethodNone) {
    settings->useRdpSecurityLayer = false;
    return true;
  }
  // Levels 1 to 3 go with any known method but NONE, level 4 with FIPS alone. Level 0 with a real
  // method fails as well.
  const bool valid = (level >= 1 && level <= 3 && method != kMethodNone) ||
                     (level == 4 && method == kMethodFips);
  if (!valid) {
    if (level > 4) zLog(kTag, nullptr, 2, "Received unknown encryption level %08X", level);
    zLog(kTag, nullptr, 2, "Received invalid cryptographic configuration (level=0x%08X method=0x%08X)",
         level, method);
    return false;
  }
  if (s->remainingLength() < 8) return false;
  const uint32_t randomLength = s->readU32();
  const uint32_t certificateLength = s->readU32();
  // The random is tested first so that the subtraction cannot wrap. With 4 bytes left and a random
  // of 32, the test stops before it.
  if (randomLength == 0 || certificateLength == 0 || s->remainingLength() < randomLength ||
      s->remainingLength() - randomLength < certificateLength)
    return false;
  settings->serverRandom.assign(s->pointer(), s->pointer() + randomLength);
  s->seek(randomLength);
  settings->serverCertificate.assign(s->pointer(), s->pointer() + certificateLength);
  s->seek(certificateLength);
  // Starts from an empty record, so nothing of an earlier certificate survives into this parse.
  settings->serverCertificateRecord = rdpCertificate();
  return certificate_read_server_certificate(&settings->serverCertificateRecord,
                                             settings->serverCertificate.data(),
                                             settings->serverCertificate.size());
}

bool gcc_read_server_data_blocks(wStream* s, rdpMcsDomain* mcs, rdpSessionSettings* settings,
                                 size_t length) {
  if (length < 1) return true;
  if (s->remainingLength() < length) return false;
  const size_t end = s->getPosition() + length;
  size_t sum = 0;
  while (sum < length) {
    const size_t start = s->getPosition();
    if (end - start < 4) {
      zLog(kTag, nullptr, 2, "gcc_read_server_data_blocks: gcc_read_user_data_header failed");
      return false;
    }
    const uint16_t type = s->readU16();
    const uint16_t blockLength = s->readU16();
    // The length counts the 4-byte header. A smaller value would wrap the body size below, and 0
    // would never advance the loop.
    if (blockLength < 4 || blockLength > end - start) {
      zLog(kTag, nullptr, 2, "gcc_read_server_data_blocks: gcc_read_user_data_header failed");
      return false;
    }
    // Each reader sees only its own block.
    ZSmartPtr<wStream> block;
    wStream::fromBuffer(block, s->pointer(), blockLength - 4u, false);
    bool ok = true;
    const char* what = nullptr;
    switch (type) {
      case kServerCore: ok = readServerCore(block, settings); what = "gcc_read_server_core_data"; break;
      case kServerSecurity:
        ok = gcc_read_server_security_data(block, settings);
        what = "gcc_read_server_security_data";
        break;
      case kServerNetwork:
        ok = readServerNetwork(block, settings);
        what = "gcc_read_server_network_data";
        break;
      case kServerMessageChannel:
        ok = block->remainingLength() >= 2;
        // Without a domain the id is dropped and the block still counts as read.
        if (ok && mcs) mcs->setMessageChannelId(block->readU16());
        what = "gcc_read_server_message_channel_data";
        break;
      case kServerMultitransport:
        ok = block->remainingLength() >= 4;
        what = "gcc_read_server_multitransport_channel_data";
        break;
      default:
        zLog(kTag, nullptr, 4, "gcc_read_server_data_blocks: ignoring type=%hu", type);
        break;
    }
    if (!ok) {
      zLog(kTag, nullptr, 2, "gcc_read_server_data_blocks: %s failed", what);
      return false;
    }
    // The next block is found from the header's length, not from how far a reader got, so trailing
    // fields a reader ignores do no harm.
    s->setPosition(start + blockLength);
    sum += blockLength;
  }
  return true;
}
