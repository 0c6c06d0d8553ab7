// The catalogue of HVP control message types and the bodies the client
// writes or reads: small value records, each with an encode (append the
// body to a byte writer) and a decode (read the body from a reader,
// advancing its position). Fixed-width fields are little-endian; integers
// are varints and texts varint-counted UTF-8 (ZByteReader, ZWriteByteBuffer).
//
// Decoding answers 0, kZResultInsufficientData (-10) when the body ends
// early, kZResultFail (-1) on a format mismatch and kZResultOverflow (-4)
// for an over-long count where noted. Counts come from the peer: each is
// checked against the bytes that remain before anything is stored.
//
// Threading: plain values; one user at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZArray;
class ZWriteByteBuffer;
struct ZByteReader;

enum HVPControlType : uint32_t {
  HVPC_ClientHello = 0,
  HVPC_ServerHello = 1,
  HVPC_RelayRequest = 2,
  HVPC_RelayReply = 3,
  HVPC_StreamEncryptionRequest = 6,
  HVPC_StreamEncryptionReply = 7,
  HVPC_StartVirtualDispatcher = 8,
  HVPC_VirtualDispatcherReply = 9,
  HVPC_StartTransport = 10,
  HVPC_AuthTypesRequest = 11,
  HVPC_AuthTypes = 12,
  HVPC_AuthRequest = 13,
  HVPC_AuthChallenge = 14,
  HVPC_AuthResult = 16,
  HVPC_AuthResponse = 17,
  HVPC_EncryptionRequest = 18,
  HVPC_EncryptionReply = 19,
  HVPC_ClientInfo = 40,
  HVPC_ServerInfo = 41,
  HVPC_SessionListRequest = 42,
  HVPC_SessionList = 43,
  HVPC_SessionSelect = 44,
  HVPC_SessionSelectResult = 45,
  HVPC_ChannelOpen = 50,
  HVPC_OpenConfirm = 51,
  HVPC_ChannelClose = 52,
  HVPC_Close = 53,
  HVPC_RoundTrip = 60,
  HVPC_KeepAliveReply = 61,
  HVPC_KeepAlive = 62,
  HVPC_RecordingNotice = 63,
  HVPC_Observe = 64,
  HVPC_ServerError = 101,
};

// Types 11 and 12: a varint count, then one byte per entry (the client's
// role when requesting, the offered authentication types in the answer).
struct HVPCAuthTypes {
  std::vector<uint8_t> types;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Types 6, 13 and 18: one byte (6 and 18 send 1; 13 the chosen type).
struct HVPCByte {
  uint8_t value = 0;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 14: 16-bit generator, 16-bit length L, the prime modulus and the
// agent's public value in L bytes each, big-endian numbers.
struct HVPCAuthChallenge {
  uint16_t generator = 0;
  std::vector<uint8_t> prime;
  std::vector<uint8_t> publicValue;
  uint64_t length() const { return prime.size(); }
  // kZResultInvalidArguments when the two numbers differ in length or pass 65535 bytes.
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 16: 32-bit result (0 = authenticated), a token flag and, when set,
// a 64-byte session token; then an optional text flag and text. The token
// flag is required.
struct HVPCAuthResult {
  static constexpr uint64_t kTokenLength = 64;
  int32_t result = 0;
  bool hasToken = false;
  uint8_t token[kTokenLength] = {};
  ZSmartPtr<ZString> text;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 17: a varint count, then the encrypted credential block and the
// client's public value. A count over 65535 fails with kZResultOverflow.
struct HVPCAuthResponse {
  static constexpr uint64_t kMaxLength = 0xFFFF;
  std::vector<uint8_t> answer;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Types 3, 7, 9 and 19: a 32-bit result, and for 3, 7 and 19 one more
// byte (3: the relayed connection must be encrypted). decode() wants the
// byte when withByte is set.
struct HVPCResultReply {
  int32_t result = 0;
  uint8_t extra = 0;
  bool withByte = true;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 2: a zero byte, the in-place flag and the 16-bit TCP port to relay to.
struct HVPCRelayRequest {
  bool inPlace = false;
  uint16_t port = 0;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 40: system name and version, the client's capability numbers, the
// configuration text (empty when none) and the control types it accepts.
struct HVPCClientInfo {
  ZSmartPtr<ZString> systemName;
  ZSmartPtr<ZString> systemVersion;
  std::vector<int64_t> capabilities;
  ZSmartPtr<ZString> configuration;
  std::vector<int64_t> acceptedTypes;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 41: system name, a second text, then, when bytes remain, the
// agent's capability numbers, and then the control types it accepts.
struct HVPCServerInfo {
  ZSmartPtr<ZString> systemName;
  ZSmartPtr<ZString> text;
  std::vector<int64_t> capabilities;
  std::vector<int64_t> acceptedTypes;
  bool accepts(int64_t type) const;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 43: a varint count, then that many bytes of a binary property list
// whose top dictionary holds "sessions".
struct HVPCSessionList {
  ZSmartPtr<ZData> propertyList;
  // The "sessions" array of the property list; null when the list does
  // not parse or holds none.
  void sessions(ZSmartPtr<ZArray>& out) const;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Types 44 (session id), 101's text and the channel name of 50 are texts;
// the one-varint bodies are 45 (result), 52 (channel), 53 (reason), 63 and
// 64 (flags).
struct HVPCValue {
  int64_t value = 0;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

struct HVPCSessionSelect {
  ZSmartPtr<ZString> sessionId;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 50: varint channel number, varint name length, the name's bytes.
struct HVPCChannelOpen {
  int64_t channel = 0;
  ZSmartPtr<ZString> name;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 51: varint channel number, varint result (0 opened, negative failure).
struct HVPCOpenConfirm {
  int64_t channel = 0;
  int64_t result = 0;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 60: a 32-bit value carried as it is, then the round-trip time in
// microseconds.
struct HVPCRoundTrip {
  uint32_t value = 0;
  int64_t roundTrip = 0;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};

// Type 101: varint error code, error text.
struct HVPCServerError {
  int64_t code = 0;
  ZSmartPtr<ZString> text;
  ZResult encode(ZWriteByteBuffer& out) const;
  ZResult decode(ZByteReader& in);
};
