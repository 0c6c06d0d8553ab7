// TLS over the system's own streams: given an inner input/output stream
// pair (normally a connected socket's), a started TLS stream offers a
// plaintext pair whose bytes travel encrypted through the inner streams.
// ZOpenSSLStream is the implementation the class registry knows under
// "ZSSLStream"; the options of a start are the sslFlags of ZSSLTypes.h.
//
// No close notification is sent: the session ends when its objects go,
// and closing the connection is the inner streams' business. A caller may
// keep only the two plaintext streams; they keep the session alive.
//
// Threading: start on one thread; then the plaintext streams may be used
// from a reader and a writer thread at once. Asynchronous completions run
// on the given run loop's thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "net/ZSSLTypes.h"

class ZArray;
class ZData;
class ZInputStream;
class ZOutputStream;
class ZRunLoop;
class ZSSLCertificate;
class ZSSLInputStream;
class ZSSLOutputStream;
class ZString;

class ZSSLStream : public MObject {
  Z_DECLARE_INTERFACE(ZSSLStream)

 public:
  // Called with (sender, result); the handshake's sender is null.
  using Completion = ZSelectorBase<ZObject*, ZResult>;

  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZSSLStream>& out);

  // Builds a client session over the streams; no traffic yet. The server
  // certificate must match the host name unless the flags turn the check
  // off; an IPv6 literal may come in brackets, as URLs write it. 0, or the
  // context's failure (-12000).
  virtual ZResult startClient(ZInputStream* input, ZOutputStream* output, const ZString* hostName,
                              uint32_t sslFlags) = 0;
  // A client session's exception to the certificate check: a server that
  // presents exactly the certificate with this SHA-256 fingerprint (one
  // the user accepted) passes even when its chain or name do not. Set
  // between startClient and the handshake; null takes it back.
  virtual void setAcceptedCertificate(const ZData* sha256) = 0;
  // The same for the server role, with the certificate chain and the RSA
  // private key as PEM: 0, or -1 when the key does not do.
  virtual ZResult startServer(ZInputStream* input, ZOutputStream* output, const ZData* chain,
                              const ZData* privateKey) = 0;
  // Runs the handshake to its end on the calling thread: 0 or a failure
  // (-12000 negotiation, -12001 ... -12004 or -1 the certificate check).
  virtual ZResult handshake() = 0;
  // The same on the run loop's thread; the completion gets (null, result).
  virtual void handshakeAsync(ZRunLoop* runLoop, Completion* completion) = 0;
  // Stops an asynchronous handshake; its completion is not called.
  virtual void cancelHandshake() = 0;
  // Null until started.
  virtual void inputStream(ZSmartPtr<ZSSLInputStream>& out) = 0;
  virtual void outputStream(ZSmartPtr<ZSSLOutputStream>& out) = 0;
  // The certificate the peer presented, or null.
  virtual void peerCertificate(ZSmartPtr<ZSSLCertificate>& out) = 0;
  // Every certificate the peer presented (ZSSLCertificate), its own first;
  // null when it presented none.
  virtual void peerCertificateChain(ZSmartPtr<ZArray>& out) = 0;
};
