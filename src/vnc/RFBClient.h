// The protocol half of a VNC session, here its handshake: reads every
// server message of the handshake through an RFBNetworkSource and writes
// the replies that carry secrets or computed values through an
// RFBNetworkDest. The connection calls ProtocolVersion, the security types,
// one authentication, SecurityResult, ClientInit and ServerInit in turn.
//
// Peer input is checked before use: sizes are capped (server name and
// reasons 64 KiB), Diffie-Hellman values are range-checked, and anything
// out of bounds fails with kZResultRFBInvalidData and a log line.
//
// Threading: handshake operations run on the connection thread, one at a
// time, under the client's recursive mutex; nothing is called out under it
// but the streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "vnc/RFBNetworkDest.h"

class MRFBClientSettings;
class ZAESCryptorCBC;
class ZAESCryptorECB;
class ZInputStream;
class ZOutputStream;
class ZString;
class RFBNetworkSource;

class RFBClient : public ZObject {
  Z_DECLARE_CLASS(RFBClient, ZObject)

 public:
  static constexpr size_t kMaxNameLength = 64 * 1024;
  static constexpr size_t kMaxReasonLength = 64 * 1024;
  static constexpr size_t kMaxDHKeyLength = 128;

  // settings may be null.
  explicit RFBClient(MRFBClientSettings* settings);
  ~RFBClient() override;

  // Wraps the streams in a new source and writer; again after TLS starts.
  void attachStreams(ZInputStream* input, ZOutputStream* output);
  RFBNetworkSource* source() const { return m_source.get(); }
  RFBNetworkDest* dest() const { return m_dest.get(); }

  // The server's 12 version bytes: kZResultRFBVersionStringInvalid when they
  // do not parse, kZResultRFBVersionUnsupported below 3.3.
  ZResult protocolVersionMessage(std::string& versionText);
  bool isOldServerVersion();
  int32_t versionMajor();
  int32_t versionMinor();

  // The offered types the client implements, in the server's order.
  // kZResultRFBManagementAppOpen or kZResultRFBExtendedSecurityError when
  // the server refuses (the reason is kept), kZResultFail for an unknown
  // 3.3 security word.
  ZResult securityMessage(std::vector<int32_t>& types, bool& ultra, bool& tls, bool& vencrypt);

  ZResult performVncAuthentication(const ZString* password);
  ZResult performAppleDHAuthentication(const ZString* user, const ZString* password);
  ZResult performAppleAskAuthentication();
  ZResult performMSLogonIIAuthentication(const ZString* user, const ZString* password);
  ZResult sendPlainCredentials(const ZString* user, const ZString* password);

  // Succeeds when the word was read; code is the word's result code.
  ZResult securityResultMessage(ZResult& code);
  // The reason of the last refusal, or empty.
  std::string reason();

  ZResult serverInitMessage(bool& sessionSelectNeeded, std::string& consoleUser,
                            bool& consoleOnlyByRequest);
  ZResult processSessionSelectAckMessage(uint8_t& status);

  uint64_t width();
  uint64_t height();
  RFBPixelFormat pixelFormat();
  bool mayControl();
  bool isObserveOnly();
  bool serverSupportsCommand(uint32_t type);
  ZAESCryptorECB* ecbCryptor() const { return m_ecbCryptor.get(); }
  ZAESCryptorCBC* cbcCryptor() const { return m_cbcCryptor.get(); }

  // The result code of a SecurityResult word.
  static ZResult codeFromVNCCode(uint32_t word);

 private:
  ZResult readExactly(void* buffer, size_t length);
  ZResult readReason(const char* what);
  ZResult readSessionInfo(const uint8_t* info, const char* prefix, uint32_t& allowedCommands,
                          std::string& user);

  pthread_mutex_t m_mutex;
  ZSmartPtr<MRFBClientSettings> m_settings;
  ZSmartPtr<RFBNetworkSource> m_source;
  ZSmartPtr<RFBNetworkDest> m_dest;
  RFBPixelFormat m_pixelFormat;
  int32_t m_versionMajor = 0;
  int32_t m_versionMinor = 0;
  uint64_t m_width = 0;
  uint64_t m_height = 0;
  ZSmartPtr<ZAESCryptorECB> m_ecbCryptor;
  ZSmartPtr<ZAESCryptorCBC> m_cbcCryptor;
  std::string m_reason;
  bool m_reasonInResult = false;
  bool m_observeOnly = false;
  bool m_mayControl = true;
  uint8_t m_commands[16] = {};
};
