// The TLS client session of an RDP connection (the direct link or an RD
// Gateway channel) over a pair of raw byte streams. It runs the project's
// TLS stream with the stream's own certificate check off and checks the
// server certificate itself: a chain the system trust accepts for the host
// name passes; any other certificate passes only when it is byte for byte
// one the user accepted before for this host, or when the host's
// question is answered yes now (the answer is then remembered by the
// certificate's bytes). With no host to ask, it is refused. It keeps what
// NLA needs: the server's public key and the TLS channel bindings.
//
// The TLS security level follows the settings: OpenSSL's default unless the
// settings allow legacy TLS for an old server, and then for this session
// alone.
//
// Threading: connect on the connection thread (it may block for as long as
// the user takes to answer); afterwards one reader and one writer thread
// may use read() and write() at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZData.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MRDPOps;
class ZArray;
class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class ZSSLCertificate;
class ZSSLInputStream;
class ZSSLOutputStream;
struct rdpSessionSettings;

class rdpTls : public ZObject {
  Z_DECLARE_CLASS(rdpTls, ZObject)

 public:
  // settings are borrowed and must outlive the object.
  rdpTls(rdpSessionSettings* settings, uint8_t verificationFlag, uint8_t tlsSecurity);
  ~rdpTls() override;

  void setStreams(ZInputStream* rawInput, ZOutputStream* rawOutput, ZHostEndpoint* endpoint);
  // The host asked about certificates; retained. Null: nobody to ask.
  void setHostOps(MRDPOps* ops);

  // Handshake and certificate check: 0 or more on success, a TLS failure
  // (or -1) otherwise.
  ZResult connect();
  // Bytes read (0 when nothing is there yet), or -1 with the failure in
  // error.
  int64_t read(void* buffer, size_t size, ZResult* error);
  // Blocks until size bytes came (true), or the end, a failure or the raw
  // input's time-out (false, with the failure in error).
  bool readExactly(void* buffer, size_t size, ZResult* error);
  // size, or -1 when the TLS output fails.
  int64_t write(const void* buffer, size_t size);
  int64_t writeAll(const void* buffer, size_t size) { return write(buffer, size); }
  // 0 when the raw input became readable or its time-out passed; -1 on a
  // failure.
  ZResult waitReadable();
  ZResult disconnect() { return kZResultOK; }

  // The DER form of the server's RSA public key; null before connect().
  const ZData* publicKey() const { return m_publicKey.get(); }
  // The channel-bindings record: six zero words, the application data
  // length and offset 32, then "tls-server-end-point:" and the SHA-256 of
  // the certificate's DER form.
  const std::vector<uint8_t>& channelBindings() const { return m_channelBindings; }
  ZSSLCertificate* certificate() const { return m_certificate.get(); }
  // True when TLS is the negotiated RDP security protocol (not a carrier of
  // NLA or gateway traffic).
  bool isTlsSecurity() const { return m_tlsSecurity != 0; }

  // The system trust, then the remembered certificates, then the host.
  bool verifyCertificate(ZSSLCertificate* certificate, const ZHostEndpoint* endpoint);

  // Forgets the certificates the user accepted in this process (kept by
  // host name and bytes).
  static void forgetAcceptedCertificates();

 private:
  rdpSessionSettings* m_settings;
  uint8_t m_verificationFlag;
  uint8_t m_tlsSecurity;
  ZSmartPtr<ZInputStream> m_rawInput;
  ZSmartPtr<ZOutputStream> m_rawOutput;
  ZSmartPtr<ZSSLInputStream> m_tlsInput;
  ZSmartPtr<ZSSLOutputStream> m_tlsOutput;
  ZSmartPtr<ZHostEndpoint> m_endpoint;
  ZSmartPtr<MRDPOps> m_hostOps;
  ZSmartPtr<ZSSLCertificate> m_certificate;
  ZSmartPtr<ZArray> m_presentedChain;
  ZSmartPtr<ZMutableData> m_publicKey;
  std::vector<uint8_t> m_channelBindings;
};

// tls_connect in the engine's name.
inline ZResult tls_connect(rdpTls* tls) { return tls->connect(); }
