// The TLS client context, certificate objects and the server-trust check
// driven line by line from standard input, for tlstrust_crosscheck.py,
// whose certificates are made with the openssl command and whose TLS
// servers are Python's ssl module and openssl s_server. Host names travel
// as hex ("-" for none, "=" for an empty one). One command per line, one answer line each:
//
//   cert FILE            details of the first certificate of the PEM file:
//                        "subject HEX issuer HEX cn HEX|- icn HEX|-
//                         san HEX,HEX|- fp HEX fptext TEXT der HEX pub HEX|-"
//                        or "none"
//   match FILE HOST      the host-name check against the certificate: "CODE"
//   anchors FILE|-       the authorities the system-trust service trusts
//                        ("-": the system's own store): "ok"
//   evaluate HOST FILE.. the system-trust verdict on the certificates (the
//                        first certificate of each file, in order):
//                        "RC VERDICT"
//   connect PORT HOST FLAGS [READ]
//                        a TLS client stream over a loopback connection:
//                        "RC FPTEXT|- LINEHEX|-" - the handshake result, the
//                        peer certificate's fingerprint and, after a good
//                        handshake and unless READ is 0, the first line the
//                        server sent
//   check PORT HOST FLAGS FILE|-
//                        a session from a client context whose store also
//                        holds the file's authorities, handshake over a plain
//                        socket, then the built-in check and the whole
//                        verification: "HS CHECK VERIFY"
//   initclient FLAGS     "RC CIPHERS OPTIONS": the client context's cipher
//                        names joined by ":" and its option bits in hex
//   quit
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "net/ZNetTesting.h"
#include "net/ZOpenSSLCertificate.h"
#include "net/ZOpenSSLContext.h"
#include "net/ZSSLInputStream.h"
#include "net/ZSSLStream.h"
#include "net/ZSSLSystemTrustApple.h"
#include "net/ZSocketInputStream.h"
#include "net/ZSocketOutputStream.h"

namespace {

std::string hex(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string hexOf(const ZString* s) {
  if (!s) return "-";
  const char* t = s->UTF8String();
  if (!t) return "-";
  std::string h = hex(t, strlen(t));
  return h.empty() ? "=" : h;  // "=" marks an empty text
}

std::string hexOf(const ZData* d) { return d ? hex(d->bytes(), d->length()) : "-"; }

ZSmartPtr<ZString> hostFrom(const std::string& digits) {
  ZSmartPtr<ZString> out;
  if (digits == "-") return out;
  std::string bytes;
  if (digits == "=") {
    ZString::stringWithBytes(out, "", 0, kZStringEncodingUTF8);
    return out;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  ZString::stringWithBytes(out, bytes.data(), bytes.size(), kZStringEncodingUTF8);
  return out;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ZSmartPtr<ZOpenSSLCertificate> certificateFrom(const std::string& path) {
  std::string pem = fileText(path);
  ZSmartPtr<ZOpenSSLCertificate> out;
  ZOpenSSLCertificate::certificateWithPEM(out, pem.data(), pem.size());
  return out;
}

std::string details(const ZOpenSSLCertificate* c) {
  if (!c) return "none";
  ZSmartPtr<ZString> subject, issuer, cn, icn, fptext;
  ZSmartPtr<ZArray> san;
  ZSmartPtr<ZData> fp;
  ZSmartPtr<ZMutableData> der, pub;
  c->subject(subject);
  c->issuer(issuer);
  c->subjectCommonName(cn);
  c->issuerCommonName(icn);
  c->subjectAltNames(san);
  c->fingerprint(fp);
  c->fingerprintText(fptext);
  c->derData(der);
  c->publicKey(pub);
  std::string sans;
  if (!san) {
    sans = "-";
  } else {
    for (uint64_t i = 0; i < san->count(); ++i) {
      if (i) sans += ",";
      sans += hexOf(zCast<ZString>(san->objectAtIndexUnretained(i)));
    }
  }
  std::string fpt = fptext && fptext->UTF8String() ? fptext->UTF8String() : "-";
  return "subject " + hexOf(subject) + " issuer " + hexOf(issuer) + " cn " + hexOf(cn) +
         " icn " + hexOf(icn) + " san " + sans + " fp " + hexOf(fp) + " fptext " + fpt +
         " der " + hexOf(der) + " pub " + hexOf(pub);
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string connectStream(int port, const ZString* host, uint32_t flags, bool readLine) {
  ZSmartPtr<ZSocket> socket;
  ZSocket::createStream(socket, kZSocketFamilyIPv4);
  ZResult c = socket->connectWithTimeout(wztest::loopback(kZSocketFamilyIPv4, port), 5);
  if (c.failed()) return "connect " + std::to_string(c.m_code);
  ZSmartPtr<ZSocketInputStream> in;
  ZSmartPtr<ZSocketOutputStream> out;
  ZSocketInputStream::create(in, socket);
  ZSocketOutputStream::create(out, socket);
  in->setTimeout(5);
  ZSmartPtr<ZSSLStream> tls;
  ZSSLStream::create(tls);
  if (!tls) return "notls";
  ZResult r = tls->startClient(in, out, host, flags);
  if (r.failed()) return std::to_string(r.m_code) + " - -";
  r = tls->handshake();
  ZSmartPtr<ZSSLCertificate> peer;
  tls->peerCertificate(peer);
  ZSmartPtr<ZString> fptext;
  if (peer) peer->fingerprintText(fptext);
  std::string fpt = fptext && fptext->UTF8String() ? fptext->UTF8String() : "-";
  std::string line = "-";
  if (!r.failed() && readLine) {
    ZSmartPtr<ZSSLInputStream> tin;
    tls->inputStream(tin);
    std::string got;
    char ch = 0;
    while (got.size() < 512) {
      if (tin->waitReadableFor(5).failed()) break;
      uint64_t n = 0;
      ZResult rr = tin->read(&ch, 1, &n);
      if (rr.m_code == -102) continue;
      if (rr.failed() || n == 0) break;
      if (ch == '\n') break;
      got += ch;
    }
    line = got.empty() ? "=" : hex(got.data(), got.size());
    ignoreResult(tin->cancel(), "only the cancellation matters here");
  }
  return std::to_string(r.m_code) + " " + fpt + " " + line;
}

std::string checkSession(int port, const ZString* host, uint32_t flags, const std::string& ca) {
  ZSmartPtr<ZOpenSSLContext> context(new ZOpenSSLContext);
  ZResult r = context->initClient(flags);
  if (r.failed()) return std::to_string(r.m_code) + " - -";
  if (ca != "-")
    X509_STORE_load_locations(SSL_CTX_get_cert_store(context->context()), ca.c_str(), nullptr);
  int fd = connectLoopback(port);
  if (fd < 0) return "connect - -";
  SSL* ssl = SSL_new(context->context());
  const char* h = host ? host->UTF8String() : nullptr;
  if (h && *h) SSL_set_tlsext_host_name(ssl, h);
  SSL_set_fd(ssl, fd);
  int hs = SSL_connect(ssl);
  std::string out;
  if (hs != 1) {
    ERR_clear_error();
    out = "fail - -";
  } else {
    out = "ok " + std::to_string(ZOpenSSLContext::checkServerCertificate(ssl, host, flags).m_code) +
          " " + std::to_string(ZOpenSSLContext::verifyServerCertificate(ssl, host, flags).m_code);
  }
  SSL_free(ssl);
  close(fd);
  return out;
}

std::string initClient(uint32_t flags) {
  ZSmartPtr<ZOpenSSLContext> context(new ZOpenSSLContext);
  ZResult r = context->initClient(flags);
  if (r.failed()) return std::to_string(r.m_code) + " - -";
  SSL* ssl = SSL_new(context->context());
  std::string names;
  STACK_OF(SSL_CIPHER)* list = ssl ? SSL_get1_supported_ciphers(ssl) : nullptr;
  for (int i = 0; list && i < sk_SSL_CIPHER_num(list); ++i) {
    if (i) names += ":";
    names += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i));
  }
  sk_SSL_CIPHER_free(list);
  SSL_free(ssl);
  char options[32];
  snprintf(options, sizeof options, "%llx",
           static_cast<unsigned long long>(SSL_CTX_get_options(context->context())));
  return std::to_string(r.m_code) + " " + (names.empty() ? "-" : names) + " " + options;
}

std::string command(const std::string& line) {
  std::istringstream args(line);
  std::string op;
  args >> op;
  if (op == "cert") {
    std::string file;
    args >> file;
    return details(certificateFrom(file).get());
  }
  if (op == "match") {
    std::string file, host;
    args >> file >> host;
    ZSmartPtr<ZOpenSSLCertificate> c = certificateFrom(file);
    if (!c) return "none";
    return std::to_string(ZOpenSSLContext::matchHostName(c->x509(), hostFrom(host)).m_code);
  }
  if (op == "anchors") {
    std::string file;
    args >> file;
    ZSSLSystemTrustApple::setAnchorLocations(file == "-" ? nullptr : file.c_str(), nullptr);
    return "ok";
  }
  if (op == "evaluate") {
    std::string host, file;
    args >> host;
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    while (args >> file) {
      ZSmartPtr<ZOpenSSLCertificate> c = certificateFrom(file);
      if (c) list->addObject(c);
    }
    ZSmartPtr<ZSSLSystemTrust> trust;
    ZSSLSystemTrust::create(trust);
    if (!trust) return "notrust";
    int32_t verdict = -1;
    ZResult r = trust->evaluate(list, hostFrom(host), &verdict);
    return std::to_string(r.m_code) + " " + std::to_string(verdict);
  }
  if (op == "connect") {
    int port = 0;
    std::string host;
    uint32_t flags = 0;
    int readLine = 1;
    args >> port >> host >> std::hex >> flags >> std::dec >> readLine;
    return connectStream(port, hostFrom(host), flags, readLine != 0);
  }
  if (op == "check") {
    int port = 0;
    std::string host, ca;
    uint32_t flags = 0;
    args >> port >> host >> std::hex >> flags >> ca;
    return checkSession(port, hostFrom(host), flags, ca);
  }
  if (op == "initclient") {
    uint32_t flags = 0;
    args >> std::hex >> flags;
    return initClient(flags);
  }
  return "unknown";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << command(line) << std::endl;
  }
  return 0;
}
