// What the platform HTTP engine asks of the platform's URL loading system
// (NSURLConnection and its request and response), here on libcurl's multi
// interface driven from the main thread's GLib context: one transfer is
// one HTTP request and its response, run without a thread of its own.
//
// A transfer never follows redirects and keeps no cookies: the engine
// above does both. The proxy is the one the system proxy settings name for
// the URL's scheme (ZProxySettings::current(), when it is the system's);
// connections are kept alive and reused among transfers to the same
// scheme, host, port and proxy with the same certificate-check setting.
// With checks on (the default) a server's chain is judged by
// ZSSLSystemTrust, the trust the own engine falls back to, and curl checks
// the host name besides. Only http and https are spoken, and nothing is
// taken from the environment: no proxy variables, no .netrc, and no
// SSLKEYLOGFILE (session secrets are never written out).
//
// Errors are reported as the platform's URL error codes below.
//
// Threading: main thread only: create, start, cancel and release there;
// the client's calls run there too, from the main context's iteration.
// No lock. transferHeadLine() runs inside libcurl and must not call back
// into any transfer; every other client call runs outside libcurl, so the
// client may cancel or release transfers and start new ones from it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZMutableData;
class ZZLibHelper;
class URLTransferCurl;

// The platform's URL error codes (NSURLErrorDomain).
enum : int32_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorBadServerResponse = -1011,
  kURLErrorCannotDecodeContentData = -1016,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
};

// The request as the platform takes it.
struct URLTransferRequest {
  std::string url;
  std::string method = "GET";
  // Sent as given, in order; curl adds Host, and Accept-Encoding for the
  // encodings the transfer decodes (gzip and deflate).
  std::vector<std::pair<std::string, std::string>> headers;
  ZSmartPtr<ZData> body;
  // Connect time-out, and the longest stall without a byte in or out
  // (kURLErrorTimedOut); <= 0: 60; at most 4e6 (some 46 days).
  double timeout = 0;
  // Whether the connection may serve other requests afterwards.
  bool keepAlive = true;
  bool validatesCertificate = true;
};

class URLTransferClient {
 public:
  // Each head line as it comes (CR LF included; interim 1xx heads too),
  // inside libcurl: a negative answer ends the transfer, which then fails
  // with kURLErrorCancelled (the client knows why).
  virtual ZResult transferHeadLine(URLTransferCurl* transfer, const char* line,
                                   size_t length) = 0;
  // The final head is complete.
  virtual void transferDidReceiveHead(URLTransferCurl* transfer) = 0;
  // The next piece of the body, decoded (at most 64 KiB). A compressed
  // body is inflated piece by piece as the client takes it: one that
  // cancels stops the inflating, so a small body that inflates to
  // gigabytes costs no more than the pieces taken.
  virtual void transferDidReceiveData(URLTransferCurl* transfer, ZMutableData* data) = 0;
  virtual void transferDidFinish(URLTransferCurl* transfer) = 0;
  // One of the codes above.
  virtual void transferDidFail(URLTransferCurl* transfer, int32_t urlError) = 0;

 protected:
  ~URLTransferClient() = default;
};

class URLTransferCurl : public ZObject {
 public:
  // The client is borrowed: cancel() or release forgets it.
  URLTransferCurl(URLTransferRequest request, URLTransferClient* client);
  ~URLTransferCurl() override;
  URLTransferCurl(const URLTransferCurl&) = delete;
  URLTransferCurl& operator=(const URLTransferCurl&) = delete;

  // Hands the request to the loop; false when libcurl refused it (nothing
  // is reported then). Called once.
  bool start();
  // Stops the transfer: nothing more is reported. Idempotent.
  void cancel();

  // The URL error code for a libcurl result.
  static int32_t urlErrorForCurlCode(int curlCode);

 private:
  class Multi;
  friend class Multi;

  static size_t headerCallback(char* bytes, size_t size, size_t count, void* self);
  static size_t writeCallback(char* bytes, size_t size, size_t count, void* self);
  static int sslContextCallback(void* curl, void* sslContext, void* self);
  static int progressCallback(void* self, int64_t receiveTotal, int64_t received,
                              int64_t sendTotal, int64_t sent);
  // Ends the transfer when no byte moved for the time-out (a loop timer).
  static int stallCheck(void* self);
  // Delivers what libcurl gathered since the last call.
  void deliver();
  // Notes the Content-Encoding of the head being read.
  void noteHeadLine(const char* line, size_t length);
  // Hands on the piece's bytes, inflated when the body is compressed;
  // false when they cannot be inflated.
  bool deliverPiece(const ZMutableData* piece);
  void stopStallTimer();
  void detach();

  URLTransferRequest m_request;
  URLTransferClient* m_client;
  void* m_easy = nullptr;
  void* m_headers = nullptr;
  bool m_added = false;
  bool m_cancelled = false;
  bool m_headComplete = false;
  bool m_headPending = false;
  bool m_done = false;
  int m_result = 0;
  double m_timeout = 0;
  // Monotonic microseconds of the last byte in or out.
  int64_t m_lastActivity = 0;
  int64_t m_received = 0;
  int64_t m_sent = 0;
  unsigned m_stallTimer = 0;
  // Body pieces gathered inside libcurl, delivered after it returns.
  std::vector<ZSmartPtr<ZMutableData>> m_pending;
  uint64_t m_pendingBytes = 0;
  bool m_paused = false;
  // The body's compression (a ZZLibHelper framing, -1 for none), the
  // inflater and whether it came to the end of the compressed stream.
  int32_t m_framing = -1;
  ZSmartPtr<ZZLibHelper> m_inflater;
  bool m_compressedBody = false;
  bool m_inflateEnded = false;
  // A byte kept for the next piece, or -1: 0x1f ending a piece after a
  // gzip member (it may start the next), or a "deflate" body's first byte
  // (two bytes tell its framing).
  int32_t m_held = -1;
};
