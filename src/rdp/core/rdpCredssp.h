// Network Level Authentication on the client: the CredSSP exchange run over
// the TLS layer before any RDP PDU. It drives the NTLM package of the
// security package interface through TSRequest messages, proves that the
// server holds the key of the TLS certificate (the public key echo for
// peers up to version 4, the binding hashes with the client nonce from
// version 5 on), and then delivers the user's credentials encrypted.
//
// Every received TSRequest is read whole into a buffer of at most 64 KiB and
// each field is bounded by it; the peer's version may not change and a
// nonce it sends must be ours. After a failure nothing more is sent.
//
// Threading: the connection thread only; authenticate() blocks on the
// network and, when credentials are missing, on the host's question.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "rdp/compat/CompatSspi.h"

class MRDPOps;
class rdpTls;
class wStream;
struct rdpSessionSettings;

// One TSRequest's fields, as read or to be written.
struct rdpTsRequest {
  uint32_t version = 0;
  std::vector<uint8_t> negoToken;
  std::vector<uint8_t> authInfo;
  std::vector<uint8_t> pubKeyAuth;
  uint32_t errorCode = 0;
  bool hasNonce = false;
  std::vector<uint8_t> clientNonce;
};

// The DER TSRequest of the fields: [0] version, then [1] negoTokens, [2]
// authInfo, [3] pubKeyAuth when not empty, [4] errorCode when set and the
// peer version is 3, 4 or above 5, [5] clientNonce when present. False
// when the written bytes do not match the computed size (or a field is
// too large for the encoding).
bool credssp_write_ts_request(const rdpTsRequest& request, uint32_t peerVersion,
                              std::vector<uint8_t>& out);
// Reads a whole TSRequest; every field is bounded by the bytes. Fields the
// peer's version does not carry are not read ([4] from 3 on, [5] from 5 on;
// peerVersion 0 reads both).
bool credssp_read_ts_request(const uint8_t* data, size_t length, uint32_t peerVersion,
                             rdpTsRequest& request);
// TSCredentials holding TSPasswordCreds of UTF-16 domain, user, password.
bool credssp_write_ts_credentials(const std::u16string& domain, const std::u16string& user,
                                  const std::u16string& password, std::vector<uint8_t>& out);

class rdpCredssp : public ZObject {
  Z_DECLARE_CLASS(rdpCredssp, ZObject)

 public:
  static constexpr uint32_t kVersion = 6;
  // The NT status a server sends for a wrong user name or password.
  static constexpr uint32_t kStatusLogonFailure = 0xC000006D;

  // Borrowed: the TLS layer that carries the exchange, the session's
  // settings (the user's credentials and the host name) and the host asked
  // for missing credentials (may be null); all outlive the object.
  rdpCredssp(rdpTls* tls, rdpSessionSettings* settings, MRDPOps* hostOps);
  ~rdpCredssp() override;

  // 1 when the server was authenticated and the credentials delivered;
  // kZResultCancelled when the user cancelled the credential question;
  // kZResultRFBAuthFailed when the exchange could not start or the
  // credentials could not be encrypted; -1 when the exchange failed (the
  // server's NT status, when it sent one, is in errorCode()).
  ZResult authenticate();

  uint32_t peerVersion() const { return m_peerVersion; }
  uint32_t errorCode() const { return m_errorCode; }

 private:
  ZResult initialize();
  bool send(const rdpTsRequest& request);
  bool receive(rdpTsRequest& request);
  SECURITY_STATUS encryptPublicKeyProof(std::vector<uint8_t>& pubKeyAuth);
  SECURITY_STATUS verifyPublicKeyProof(const std::vector<uint8_t>& pubKeyAuth);
  SECURITY_STATUS encryptCredentials(std::vector<uint8_t>& authInfo);
  void releaseSecurity();

  rdpTls* m_tls;
  rdpSessionSettings* m_settings;
  MRDPOps* m_hostOps;
  uint32_t m_peerVersion = 0;
  uint32_t m_errorCode = 0;
  uint32_t m_sendSequence = 0;
  uint32_t m_receiveSequence = 0;
  bool m_failed = false;
  const SecurityFunctionTableA* m_table = nullptr;
  CtxtHandle m_context;
  CredHandle m_credentials;
  SecPkgContext_Sizes m_sizes{};
  uint32_t m_maxToken = 0;
  std::vector<uint8_t> m_clientNonce;
  std::vector<uint8_t> m_publicKey;
  std::string m_servicePrincipalName;
  SEC_WINNT_AUTH_IDENTITY m_identity{};
};
