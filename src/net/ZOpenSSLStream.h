// The TLS stream over OpenSSL: holds the session (ZSSL) and the two
// plaintext streams, all null until a start succeeds.
//
// Threading: see ZSSLStream.
#pragma once

#include "net/ZSSLStream.h"

class ZOpenSSLContext;
class ZOpenSSLInputStream;
class ZOpenSSLOutputStream;
class ZSSL;

class ZOpenSSLStream : public ZObject, public ZSSLStream {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOpenSSLStream, ZObject, ZSSLStream)

 public:
  static ZObject* createInstance();

  // Success means that the session and its streams exist; the handshake is a separate step.
  ZResult startClient(ZInputStream* input, ZOutputStream* output, const ZString* hostName,
                      uint32_t sslFlags) override;
  void setAcceptedCertificate(const ZData* sha256) override;
  ZResult startServer(ZInputStream* input, ZOutputStream* output, const ZData* chain,
                      const ZData* privateKey) override;
  ZResult handshake() override;
  void handshakeAsync(ZRunLoop* runLoop, Completion* completion) override;
  void cancelHandshake() override;
  // Gives null before a successful start.
  void inputStream(ZSmartPtr<ZSSLInputStream>& out) override;
  void outputStream(ZSmartPtr<ZSSLOutputStream>& out) override;
  void peerCertificate(ZSmartPtr<ZSSLCertificate>& out) override;
  void peerCertificateChain(ZSmartPtr<ZArray>& out) override;

 private:
  // Common end of both starts. The context must already be initialised for the same role, and the
  // callers have checked input and output for null.
  ZResult start(int32_t role, ZInputStream* input, ZOutputStream* output, ZOpenSSLContext* context,
                const ZString* hostName, uint32_t sslFlags);

  // Both streams are built on the one session below.
  ZSmartPtr<ZOpenSSLInputStream> m_input;
  ZSmartPtr<ZOpenSSLOutputStream> m_output;
  // Null means "not started" to the other methods. Declared last, so on destruction this reference
  // is released before those to the streams.
  ZSmartPtr<ZSSL> m_session;
};
