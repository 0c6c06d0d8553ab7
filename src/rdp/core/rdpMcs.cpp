/*
 * Reads and writes the X.224 headers and the few MCS domain PDUs a client needs before channel
 * data can flow. Senders take a stream from the transport, write the common header through
 * mcs_write_domain_pdu_header and pass it to sendShort; readers check the same header and then
 * their own fields. readAttachUserConfirm has to succeed before sendChannelJoinRequest, which puts
 * the stored user id into its PDU.
 */
#include "rdp/core/rdpMcs.h"

#include <cstdio>

#include "foundation/ZLog.h"
#include "rdp/core/rdpPer.h"
#include "rdp/core/rdpTransport.h"

namespace {
constexpr const char* kTag = "mcs";
// TPKT, X.224 data header and the choice byte.
constexpr uint16_t kDomainHeaderLength = 8;
}  // namespace

// li and code are set once three bytes are there, even if the call then fails for want of the
// other five.
bool tpdu_read_header(wStream* s, uint8_t* code, uint8_t* li) {
  if (s->remainingLength() < 3) return false;
  *li = s->readU8();
  *code = s->readU8();
  if (*code == kX224Data) {
    s->seek(1);
    return true;
  }
  if (s->remainingLength() < 5) return false;
  s->seek(5);
  return true;
}

void tpdu_write_data(wStream* s) {
  s->writeU8(2);
  s->writeU8(kX224Data);
  s->writeU8(0x80);
}

void tpdu_write_connection_request(wStream* s, uint8_t li) {
  s->writeU8(li);
  s->writeU8(kX224ConnectionRequest);
  s->zero(5);
}

// An indicator below 6 fails, because the seven header bytes already reach past it. An indicator
// of 14 needs 15 bytes from the start.
bool tpdu_read_connection_confirm(wStream* s, uint8_t* li) {
  const size_t start = s->getPosition();
  uint8_t code = 0;
  if (!tpdu_read_header(s, &code, li)) return false;
  if ((code & 0xF0) != kX224ConnectionConfirm) {
    std::fputs("Error: expected X224_TPDU_CONNECTION_CONFIRM\n", stderr);
    return false;
  }
  // The length indicator counts the bytes after itself.
  return s->getPosition() <= start + 1 + *li && s->length() - start >= 1u + *li;
}

bool tpdu_read_data(wStream* s) {
  uint8_t code = 0;
  uint8_t li = 0;
  return tpdu_read_header(s, &code, &li) && code == kX224Data;
}

// The PDU number fills the upper six bits of the choice byte: a join request is 14 << 2 = 0x38.
void mcs_write_domain_pdu_header(wStream* s, uint16_t length, uint8_t pdu, uint8_t options) {
  tpkt_write_header(s, length);
  tpdu_write_data(s);
  s->writeU8(static_cast<uint8_t>((pdu << 2) | (options & 3)));
}

// pdu goes in as the expected number. If the call fails before the choice byte is read it keeps
// that number, so only the return value tells success.
bool mcs_read_domain_pdu_header(wStream* s, uint8_t* pdu, uint16_t* length) {
  const uint16_t tpktLength = tpkt_read_header(s);
  if (length) *length = tpktLength;
  if (tpktLength == 0 || !tpdu_read_data(s)) return false;
  uint8_t choice = 0;
  if (s->remainingLength() < 1) return false;
  choice = s->readU8();
  const uint8_t expected = *pdu;
  *pdu = static_cast<uint8_t>(choice >> 2);
  return *pdu == expected;
}

Z_CLASS_NAME_DEF(rdpMcsDomain);

bool rdpMcsDomain::sendShort(wStream* s) { return m_transport->write(s) >= 0; }

bool rdpMcsDomain::sendErectDomainRequest() {
  wStream* s = m_transport->sendStreamInit(12);
  if (!s) return false;
  mcs_write_domain_pdu_header(s, 12, kMcsErectDomainRequest, 0);
  // subHeight and subInterval.
  if (!per_write_integer(*s, 0) || !per_write_integer(*s, 0)) return false;
  return sendShort(s);
}

bool rdpMcsDomain::sendAttachUserRequest() {
  wStream* s = m_transport->sendStreamInit(kDomainHeaderLength);
  if (!s) return false;
  mcs_write_domain_pdu_header(s, kDomainHeaderLength, kMcsAttachUserRequest, 0);
  return sendShort(s);
}

bool rdpMcsDomain::readAttachUserConfirm(wStream* s) {
  uint8_t pdu = kMcsAttachUserConfirm;
  uint8_t result = 0;
  if (!mcs_read_domain_pdu_header(s, &pdu, nullptr) || !per_read_enumerated(*s, result, 16))
    return false;
  if (s->remainingLength() < 2) return false;
  // The wire carries the offset from 1001: 6 means user 1007. The sum is made in 32 bits so that
  // 0xFFFF gives 66536 and is refused instead of wrapping.
  const uint32_t user = uint32_t(s->readU16BE()) + kMcsBaseChannelId;
  if (user > 0xFFFF) {
    zLog(kTag, this, 2, "attach user confirm: initiator out of range");
    return false;
  }
  m_userId = static_cast<uint16_t>(user);
  return true;
}

bool rdpMcsDomain::sendChannelJoinRequest(uint16_t channelId) {
  wStream* s = m_transport->sendStreamInit(12);
  // The user id is 0 until the attach confirm was read; the test also keeps the subtraction below
  // from going negative.
  if (!s || m_userId < kMcsBaseChannelId) return false;
  mcs_write_domain_pdu_header(s, 12, kMcsChannelJoinRequest, 0);
  s->writeU16BE(static_cast<uint16_t>(m_userId - kMcsBaseChannelId));
  s->writeU16BE(channelId);
  return sendShort(s);
}

// channelId is written before the initiator's range is known, so use it only when the call returns
// true.
bool rdpMcsDomain::readChannelJoinConfirm(wStream* s, uint16_t* channelId) {
  uint8_t pdu = kMcsChannelJoinConfirm;
  uint8_t result = 0;
  if (!mcs_read_domain_pdu_header(s, &pdu, nullptr) || !per_read_enumerated(*s, result, 16))
    return false;
  if (s->remainingLength() < 6) return false;
  const uint32_t initiator = uint32_t(s->readU16BE()) + kMcsBaseChannelId;
  const uint16_t requested = s->readU16BE();
  *channelId = s->readU16BE();
  (void)requested;
  return initiator <= 0xFFFF;
}

bool rdpMcsDomain::sendDisconnectProviderUltimatum() {
  wStream* s = m_transport->sendStreamInit(9);
  if (!s) return true;
  // Choice 8 with the reason rn-user-requested (3) in the next three bits.
  mcs_write_domain_pdu_header(s, 9, kMcsDisconnectProviderUltimatum, 1);
  // The reason's bits 011 straddle two bytes: 01 ends the choice byte, 0x21, and the last 1 is the
  // top bit here.
  s->writeU8(0x80);
  (void)sendShort(s);
  return true;
}
