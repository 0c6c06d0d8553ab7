/*
 * Sets up a TLS session over a caller's pair of byte streams and gives out the plaintext streams
 * that run through it. The client and server starts each prepare a context in their own way, then
 * share one step that builds the session and both streams around it. Handshake and certificate
 * calls are passed on to that session, so a start has to succeed first; without one they fail, do
 * nothing or give null.
 */
#include "net/ZOpenSSLStream.h"

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "net/ZOpenSSLBIO.h"
#include "net/ZOpenSSLContext.h"
#include "net/ZOpenSSLInputStream.h"
#include "net/ZOpenSSLOutputStream.h"
#include "net/ZSSL.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSocketAddress.h"

Z_CLASS_NAME_DEF(ZOpenSSLStream);

namespace {

const ZClassRegistration gRegistration(ZOpenSSLStream::kClassName, ZSSLStream::kClassName,
                                       &ZOpenSSLStream::createInstance);

}  // namespace

ZObject* ZOpenSSLStream::createInstance() { return new ZOpenSSLStream; }

ZResult ZOpenSSLStream::start(int32_t role, ZInputStream* input, ZOutputStream* output,
                              ZOpenSSLContext* context, const ZString* hostName,
                              uint32_t sslFlags) {
  // Joins the caller's two streams into the single transport that the session reads and writes.
  ZSmartPtr<ZOpenSSLBIO> bio = new ZOpenSSLBIO(input, output);
  ZSmartPtr<ZSSL> session = new ZSSL(role, bio, context, hostName, sslFlags);
  // The members are set only past this check, so a failed start leaves all three as they were.
  if (!session->isValid()) return kZResultSSLFailed;
  m_session = session;
  m_input = new ZOpenSSLInputStream(session, input, output);
  m_output = new ZOpenSSLOutputStream(session, input, output);
  return kZResultOK;
}

ZResult ZOpenSSLStream::startClient(ZInputStream* input, ZOutputStream* output,
                                    const ZString* hostName, uint32_t sslFlags) {
  if (!input || !output) return kZResultFail;
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  ZResult result = context->initClient(sslFlags);
  if (result.failed()) return result;
  // URLs write an IPv6 literal in brackets ("[::1]"); the name indication
  // and the certificate check need the address itself. Only a whole ASCII
  // text is looked at: the text of a name holding a NUL ends there.
  ZSmartPtr<ZString> host(const_cast<ZString*>(hostName));
  // For "[::1]" the text and the length are both 5 and bare is "::1", so host is replaced. A null
  // or unbracketed name goes on as given.
  if (hostName) {
    const std::string text = hostName->stdString();
    const std::string bare = ZSocketAddress::withoutBrackets(text);
    if (bare != text && text.size() == hostName->length())
      ZString::stringWithUTF8String(host, bare.c_str());
  }
  return start(ZSSL::kRoleClient, input, output, context, host, sslFlags);
}

ZResult ZOpenSSLStream::startServer(ZInputStream* input, ZOutputStream* output, const ZData* chain,
                                    const ZData* privateKey) {
  if (!input || !output) return kZResultFail;
  ZSmartPtr<ZOpenSSLContext> context = new ZOpenSSLContext;
  ZResult result = context->initServer(0, chain, privateKey);
  if (result.failed()) return result;
  return start(ZSSL::kRoleServer, input, output, context, nullptr, 0);
}

ZResult ZOpenSSLStream::handshake() {
  return m_session ? m_session->handshake() : ZResult(kZResultFail);
}

void ZOpenSSLStream::handshakeAsync(ZRunLoop* runLoop, Completion* completion) {
  ZSmartPtr<Completion> held(completion);
  if (m_session) {
    m_session->handshakeAsync(runLoop, held);
  } else if (held) {
    // Without a session the completion runs inside this call, on the caller's thread and not
    // through runLoop.
    held->invoke(nullptr, kZResultFail);
  }
}

void ZOpenSSLStream::cancelHandshake() {
  if (m_session) m_session->cancelHandshake();
}

void ZOpenSSLStream::inputStream(ZSmartPtr<ZSSLInputStream>& out) { out = m_input.get(); }

void ZOpenSSLStream::outputStream(ZSmartPtr<ZSSLOutputStream>& out) { out = m_output.get(); }

// Reaches an existing session only: a value given before a start is dropped, not kept for later.
void ZOpenSSLStream::setAcceptedCertificate(const ZData* sha256) {
  if (m_session) m_session->setAcceptedCertificate(sha256);
}

void ZOpenSSLStream::peerCertificate(ZSmartPtr<ZSSLCertificate>& out) {
  // Cleared first, so that without a session the caller gets null and not whatever out held
  // before.
  out = nullptr;
  if (m_session) m_session->peerCertificate(out);
}

void ZOpenSSLStream::peerCertificateChain(ZSmartPtr<ZArray>& out) {
  out = nullptr;
  if (m_session) m_session->peerCertificateChain(out);
}
