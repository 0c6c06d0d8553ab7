// X.224 class 0 TPDU headers, which follow the TPKT header of every
// slow-path PDU, the connection request and confirm that carry the security
// negotiation, and the client side of the MCS domain: erect domain, attach
// user, channel join and the disconnect-provider ultimatum.
//
// Readers test the remaining length before every field and return false on
// a short or foreign TPDU without moving past the PDU.
//
// Threading: the X.224 functions work on a caller's stream on any thread;
// rdpMcsDomain belongs to the connection thread (no lock, no callbacks).
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "rdp/compat/wStream.h"

class rdpTransport;

constexpr uint8_t kX224ConnectionRequest = 0xE0;
constexpr uint8_t kX224ConnectionConfirm = 0xD0;
constexpr uint8_t kX224Data = 0xF0;
constexpr uint8_t kX224DataHeaderLength = 3;
constexpr uint8_t kX224ConnectionHeaderLength = 7;

// Length indicator, code, then (data) end-of-TSDU or (others) five bytes.
bool tpdu_read_header(wStream* s, uint8_t* code, uint8_t* li);
// 02 F0 80.
void tpdu_write_data(wStream* s);
// li, E0, five zero bytes (destination and source references, class 0).
void tpdu_write_connection_request(wStream* s, uint8_t li);
// A connection confirm whose length indicator the stream holds entirely;
// li is its value.
bool tpdu_read_connection_confirm(wStream* s, uint8_t* li);
// A data TPDU header.
bool tpdu_read_data(wStream* s);

// DomainMCSPDU numbers.
enum rdpMcsPdu : uint8_t {
  kMcsErectDomainRequest = 1,
  kMcsDisconnectProviderUltimatum = 8,
  kMcsAttachUserRequest = 10,
  kMcsAttachUserConfirm = 11,
  kMcsChannelJoinRequest = 14,
  kMcsChannelJoinConfirm = 15,
  kMcsSendDataRequest = 25,
  kMcsSendDataIndication = 26,
};

constexpr uint16_t kMcsBaseChannelId = 1001;
constexpr uint16_t kMcsGlobalChannelId = 1003;

// TPKT header with the length, X.224 data header, the choice byte.
void mcs_write_domain_pdu_header(wStream* s, uint16_t length, uint8_t pdu, uint8_t options);
// The TPKT length (into length), the X.224 data header and the choice:
// true when the choice names the expected PDU; *pdu becomes the number read.
bool mcs_read_domain_pdu_header(wStream* s, uint8_t* pdu, uint16_t* length);

class rdpMcsDomain : public ZObject {
  Z_DECLARE_CLASS(rdpMcsDomain, ZObject)

 public:
  // transport is borrowed and outlives the domain.
  explicit rdpMcsDomain(rdpTransport* transport) : m_transport(transport) {}

  bool sendErectDomainRequest();
  bool sendAttachUserRequest();
  // Stores the user id; refuses a result of 16 or more and an initiator
  // that does not fit 16 bits once 1001 is added.
  bool readAttachUserConfirm(wStream* s);
  bool sendChannelJoinRequest(uint16_t channelId);
  // The channel the server joined, in channelId.
  bool readChannelJoinConfirm(wStream* s, uint16_t* channelId);
  // Always reports success: the link may already be gone.
  bool sendDisconnectProviderUltimatum();

  uint16_t userId() const { return m_userId; }
  // 0 unless the server's message channel data gave one.
  uint16_t messageChannelId() const { return m_messageChannelId; }
  void setMessageChannelId(uint16_t id) { m_messageChannelId = id; }

 private:
  bool sendShort(wStream* s);

  rdpTransport* m_transport;
  uint16_t m_userId = 0;
  uint16_t m_messageChannelId = 0;
};
