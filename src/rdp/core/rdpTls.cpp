/*
 * Runs the TLS client over a transport's raw streams and decides whether the server's certificate
 * is acceptable. setStreams() has to come before connect(), which shakes hands, derives the
 * channel bindings and public key from the certificate, has it verified and only then takes the
 * TLS streams. read(), readExactly() and write() depend on those streams and fail without them.
 * Certificates the user accepted are remembered for the whole process, shared by all connections
 * under a mutex.
 */
#include "rdp/core/rdpTls.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSHA.h"
#include "net/ZHostEndpoint.h"
#include "net/ZSSLCertificate.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLOutputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSSLSystemTrust.h"
#include "net/ZSSLTypes.h"
#include "rdp/core/MRDPOps.h"
#include "rdp/core/rdpSessionSettings.h"

Z_CLASS_NAME_DEF(rdpTls);
Z_CLASS_NAME_DEF(MRDPOps);

namespace {

constexpr const char* kTag = "rdpTls";
constexpr char kEndPointPrefix[] = "tls-server-end-point:";

// The certificates the user accepted, by host name and the certificate's
// DER bytes: another certificate for the same host is asked about again,
// and so is the same certificate for another host.
struct AcceptedCertificates {
  std::mutex mutex;
  std::set<std::string> entries;

  static std::string key(const ZHostEndpoint* endpoint, const ZData* der) {
    std::string k = endpoint && endpoint->host() ? endpoint->host()->stdString() : std::string();
    // The separator keeps the host name and the certificate bytes apart. The bytes are appended
    // with their length because DER may contain zeros.
    k += '\n';
    if (der) k.append(reinterpret_cast<const char*>(der->bytes()), size_t(der->length()));
    return k;
  }
};

AcceptedCertificates& accepted() {
  // Created on first use, which C++ makes thread-safe, and never deleted, so connections still
  // running at process exit don't meet a destroyed set.
  static AcceptedCertificates* const instance = new AcceptedCertificates;
  return *instance;
}

// The chain the server presented (its own certificate first) for the host.
bool systemTrusts(ZSSLCertificate* certificate, const ZArray* presented,
                  const ZHostEndpoint* endpoint) {
  ZSmartPtr<ZSSLSystemTrust> trust;
  ZSSLSystemTrust::create(trust);
  if (!trust || !endpoint || !endpoint->host()) return false;
  ZSmartPtr<ZMutableArray> chain;
  // Without a presented chain the server's certificate is evaluated alone.
  if (presented && presented->count() > 0) {
    ZMutableArray::arrayWithArray(chain, presented);
  } else {
    ZMutableArray::arrayWithObject(chain, certificate->object());
  }
  // Starts as an error, so trust needs an explicit verdict of proceed or unspecified.
  int32_t verdict = kZSSLTrustOtherError;
  if (trust->evaluate(chain, endpoint->host(), &verdict).failed()) return false;
  return verdict == kZSSLTrustProceed || verdict == kZSSLTrustUnspecified;
}

}  // namespace

rdpTls::rdpTls(rdpSessionSettings* settings, uint8_t verificationFlag, uint8_t tlsSecurity)
    : m_settings(settings), m_verificationFlag(verificationFlag), m_tlsSecurity(tlsSecurity) {}

rdpTls::~rdpTls() = default;

void rdpTls::setStreams(ZInputStream* rawInput, ZOutputStream* rawOutput,
                        ZHostEndpoint* endpoint) {
  m_rawInput = rawInput;
  m_rawOutput = rawOutput;
  m_endpoint = endpoint;
}

void rdpTls::setHostOps(MRDPOps* ops) { m_hostOps = ops; }

ZResult rdpTls::connect() {
  if (!m_rawInput || !m_rawOutput || !m_endpoint || !m_endpoint->host()) return kZResultFail;
  ZSmartPtr<ZSSLStream> session;
  ZSSLStream::create(session);
  if (!session) return kZResultFail;
  // The handshake doesn't judge the certificate; verifyCertificate() does so below, before any
  // stream is handed out.
  uint32_t flags = kZSSLFlagNoCompression | kZSSLFlagNoEmptyFragments | kZSSLFlagNoVerify;
  if (m_settings && m_settings->allowLegacyTls) flags |= kZSSLFlagLegacySecurityLevel;
  ZResult result = session->startClient(m_rawInput, m_rawOutput, m_endpoint->host(), flags);
  if (result.failed()) return result;

  zLog(kTag, this, 3, "TLS handshake started");
  result = session->handshake();
  if (result.failed()) {
    zLog(kTag, this, 3, "TLS handshake failed");
    return result;
  }
  zLog(kTag, this, 3, "TLS handshake finished");

  session->peerCertificate(m_certificate);
  session->peerCertificateChain(m_presentedChain);
  if (!m_certificate) {
    zLog(kTag, this, 2, "tls_connect: tls_get_certificate failed to return the server certificate.");
    return kZResultFail;
  }
  ZSmartPtr<ZMutableData> der;
  m_certificate->derData(der);
  ZSmartPtr<ZMutableData> hash;
  if (der) ZSHA::sha256OfData(hash, der);
  if (!hash || hash->length() != 32) return kZResultFail;
  // The bindings are a 32-byte header followed by the prefix and the SHA-256 hash of the
  // certificate. The prefix counts without its terminator: 21 + 32 = 53 bytes.
  const uint32_t applicationLength = uint32_t(sizeof kEndPointPrefix - 1 + hash->length());
  // assign() also drops the bindings of an earlier connect(). The header fields not written below
  // stay zero.
  m_channelBindings.assign(32, 0);
  // Writes both numbers in little-endian order whatever the machine: the length 53 gives 35 00 00
  // 00 at offset 24, and the data's offset 32 gives 20 00 00 00 at offset 28. The complete block
  // has 32 + 53 = 85 bytes.
  for (int i = 0; i < 4; ++i) {
    m_channelBindings[24 + i] = uint8_t(applicationLength >> (8 * i));
    m_channelBindings[28 + i] = uint8_t(32u >> (8 * i));
  }
  m_channelBindings.insert(m_channelBindings.end(), kEndPointPrefix,
                           kEndPointPrefix + sizeof kEndPointPrefix - 1);
  m_channelBindings.insert(m_channelBindings.end(), hash->bytes(), hash->bytes() + hash->length());

  m_certificate->publicKey(m_publicKey);
  if (!m_publicKey || m_publicKey->length() == 0) {
    zLog(kTag, this, 2, "tls_connect: failed to return the server public key.");
    return kZResultFail;
  }
  // Has to stay ahead of taking the streams: after a refusal this attempt hands out nothing to
  // read from or write to.
  if (!verifyCertificate(m_certificate, m_endpoint)) {
    zLog(kTag, this, 2, "tls_connect: certificate not trusted, aborting.");
    return kZResultFail;
  }
  session->inputStream(m_tlsInput);
  session->outputStream(m_tlsOutput);
  if (!m_tlsInput || !m_tlsOutput) return kZResultFail;
  return result;
}

// Goes from the cheapest answer to the most intrusive: the ignore setting, the system's trust, an
// earlier acceptance and finally the question to the user. A refusal isn't stored, so the next
// connection asks again.
bool rdpTls::verifyCertificate(ZSSLCertificate* certificate, const ZHostEndpoint* endpoint) {
  if (m_settings && m_settings->ignoreCertificate) return true;
  if (!certificate) return false;
  if (systemTrusts(certificate, m_presentedChain, endpoint)) return true;

  ZSmartPtr<ZMutableData> der;
  certificate->derData(der);
  if (!der) return false;
  const std::string key = AcceptedCertificates::key(endpoint, der);
  {
    // The inner block releases the lock before the question is asked; otherwise one open dialog
    // would hold up the other connections.
    AcceptedCertificates& a = accepted();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.entries.count(key)) return true;
  }
  if (!m_hostOps) {
    zLog(kTag, this, 2, "certificate not trusted and nobody to ask: refused");
    return false;
  }
  // The question blocks this thread; no lock is held across it.
  if (!m_hostOps->verifyCertificate(endpoint, certificate, m_verificationFlag)) return false;
  AcceptedCertificates& a = accepted();
  std::lock_guard<std::mutex> lock(a.mutex);
  // Two connections may have asked about the same certificate at once; the set simply keeps one
  // entry.
  a.entries.insert(key);
  return true;
}

void rdpTls::forgetAcceptedCertificates() {
  AcceptedCertificates& a = accepted();
  std::lock_guard<std::mutex> lock(a.mutex);
  // Affects later checks only; sessions already connected carry on.
  a.entries.clear();
}

int64_t rdpTls::read(void* buffer, size_t size, ZResult* error) {
  if (!m_tlsInput) {
    if (error) *error = kZResultNotReady;
    return -1;
  }
  uint64_t count = 0;
  const ZResult result = m_tlsInput->read(buffer, size, &count);
  // An empty socket isn't an error: 0 tells the caller to try again later, and error is left
  // untouched. Failures return -1 and set it.
  if (result == kZResultSocketEmpty) return 0;
  if (result.failed()) {
    if (error) *error = result;
    return -1;
  }
  return int64_t(count);
}

bool rdpTls::readExactly(void* buffer, size_t size, ZResult* error) {
  if (!m_tlsInput) {
    if (error) *error = kZResultNotReady;
    return false;
  }
  uint64_t count = 0;
  const ZResult result = m_tlsInput->readFully(buffer, size, &count);
  if (result.failed() || count != size) {
    // A short count without a failure code is reported as end of stream, so the caller always gets
    // a reason with false.
    if (error) *error = result.failed() ? result : ZResult(kZResultEOF);
    return false;
  }
  return true;
}

int64_t rdpTls::write(const void* buffer, size_t size) {
  if (!m_tlsOutput || m_tlsOutput->write(buffer, size).failed()) return -1;
  return int64_t(size);
}

ZResult rdpTls::waitReadable() {
  if (!m_rawInput) return kZResultFail;
  // Decrypted bytes may already wait inside the TLS layer. The raw stream would show nothing for
  // them, and waiting on it could block although data is there.
  if (m_tlsInput && m_tlsInput->waitForDataWithTimeout(0) == kZResultOK) return kZResultOK;
  const ZResult result = m_rawInput->waitForData();
  // A timeout or an empty socket also counts as OK, so success doesn't promise data; a read() that
  // follows may still return 0.
  return result == kZResultOK || result == kZResultSocketEmpty || result == kZResultTimeout
             ? kZResultOK
             : kZResultFail;
}
