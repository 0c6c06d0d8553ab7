/*
 * Runs raw print jobs against a scripted IPP server on a thread of this process, and against a
 * port on which nothing listens. A ScriptedJob starts the server with one DocumentReply, points
 * the calling thread's CUPS client at its port and captures the log; the test then opens, writes
 * and closes the job. The server thread records each request it can parse under a mutex before it
 * answers, so a test can compare the job's results and log with the operations that reached the
 * server.
 */
#include "foundation/services/ZSystemPrinterJobMac.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZSystemPrinterEnumerator.h"
#include "foundation/services/ZSystemPrinterEnumeratorMac.h"
#include "support/LoopbackPeer.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A port on 127.0.0.1 on which nothing listens: bound, then released.
int closedPort() {
  // The port in the address stays 0, so bind picks a free one and getsockname reads back which it
  // was.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    // The caller's check for a port above 0 turns this into a test failure.
    return -1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool anyLineStartsWith(const ZLogCapture& log, const std::string& prefix) {
  // Searching backwards from position 0 can match only at the start of the line, so the prefix
  // further along does not count.
  for (const std::string& line : log.lines())
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// How the scripted print server treats the job's document.
enum class DocumentReply {
  kAccept,
  kIppError,            // all data read, then server-error-job-canceled
  kHttpError,           // all data read, then HTTP 500
  kDropAfterCreateJob,  // the connection ends once Create-Job is answered
  kRefuseBeforeData     // the document's 100-continue expectation gets HTTP 413
};

// A print server on a free port of 127.0.0.1 that answers one client's IPP
// requests, one connection at a time on its own thread, with canned
// responses: queue "wz-scripted", whose every new job is job 42.
class ScriptedIppServer {
 public:
  static constexpr int32_t kJobId = 42;

  explicit ScriptedIppServer(DocumentReply reply) : m_reply(reply) {
    // Port 0 asks for any free port. It is known before the thread starts, so run() and port()
    // read it without a lock. Without a listener no thread starts, and the destructor skips the
    // join.
    m_listener = wztest::listenOnLoopback(0, &m_port, 4);
    if (m_listener < 0) return;
    m_thread = std::thread([this] { run(); });
  }

  ~ScriptedIppServer() {
    // The flag has to be set before the join, because run() ends only when it sees it. The
    // listener is closed after the join, as the thread polls it until then.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
  }

  uint16_t port() const { return m_port; }

  // Whether a request for the operation on the job has come.
  bool saw(int operation, int32_t jobId) const {
    // The server thread may be appending to the list while the test thread searches it.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto [op, id] : m_requests)
      if (op == operation && id == jobId) return true;
    return false;
  }

 private:
  // One connection's bytes; every wait for more ends after two seconds so
  // that a client that stops talking cannot stall the test.
  struct Connection {
    int fd;
    std::string in;

    // Timeout, error and end of connection all give false. New bytes are appended, so what arrives
    // beyond the current line or body stays buffered for the next read.
    bool fill() {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return false;
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in.append(buffer, static_cast<size_t>(n));
      return true;
    }
    // Takes one line off the front without its line end: from "5\r\nhello" it gives "5" and leaves
    // "hello" in the buffer.
    bool line(std::string& out) {
      size_t end;
      while ((end = in.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
      out = in.substr(0, end);
      in.erase(0, end + 2);
      return true;
    }
    // Appends to out instead of replacing it; readChunked relies on this to join the chunks into
    // one body.
    bool bytes(size_t count, std::string& out) {
      while (in.size() < count)
        if (!fill()) return false;
      out.append(in, 0, count);
      in.erase(0, count);
      return true;
    }
    bool send(const std::string& data) const {
      // MSG_NOSIGNAL makes a connection the client has closed an error here; otherwise SIGPIPE
      // would end the whole test process. A partial send counts as a failure too.
      return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(data.size());
    }
  };

  // The read position within a request body. It borrows the string, which has to outlive the
  // ippReadIO call.
  struct Cursor {
    const std::string* data;
    size_t offset;
  };

  static ssize_t readIpp(void* context, ipp_uchar_t* buffer, size_t bytes) {
    auto* c = static_cast<Cursor*>(context);
    // Hands out at most what is left: with 10 bytes remaining, two reads of 8 give 8 and then 2,
    // and a further read gives 0.
    size_t n = std::min(bytes, c->data->size() - c->offset);
    memcpy(buffer, c->data->data() + c->offset, n);
    c->offset += n;
    return static_cast<ssize_t>(n);
  }

  static ssize_t writeIpp(void* context, ipp_uchar_t* buffer, size_t bytes) {
    // The context is the string that ok() builds, and claiming all bytes as written lets
    // ippWriteIO go on to the end.
    static_cast<std::string*>(context)->append(reinterpret_cast<char*>(buffer), bytes);
    return static_cast<ssize_t>(bytes);
  }

  // A chunk is a line with its length in hexadecimal, the data and a closing line end: "4000"
  // announces 16384 bytes. The second line() call after the data consumes that closing line end,
  // without which the next length would be read as an empty line, that is as 0.
  static bool readChunked(Connection& c, std::string& body) {
    std::string size;
    for (;;) {
      if (!c.line(size)) return false;
      size_t n = strtoul(size.c_str(), nullptr, 16);
      // The chunk of length 0 ends the body and is followed by an empty line, which must be
      // consumed before the next request on the connection.
      if (n == 0) return c.line(size);
      if (!c.bytes(n, body) || !c.line(size)) return false;
    }
  }

  static std::string ok(ipp_t* response) {
    std::string body;
    // The message is serialised first because the Content-Length header needs its size.
    ippWriteIO(&body, writeIpp, 1, nullptr, response);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  void run() {
    while (!m_stop) {
      pollfd p{m_listener, POLLIN, 0};
      // The short wait bounds how long a stop request goes unnoticed while no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Connection c{fd, {}};
      // Requests on one connection share c, so bytes already buffered for the next request are
      // kept.
      while (serveRequest(c)) {
      }
      ::close(fd);
    }
  }

  // Answers one HTTP request; false when the connection is to end.
  bool serveRequest(Connection& c) {
    std::string line, body;
    if (!c.line(line)) return false;
    size_t length = 0;
    bool chunked = false, expect = false;
    while (c.line(line) && !line.empty()) {
      // Header names are case-insensitive, so the whole line is lowered before it is compared.
      for (char& ch : line) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      // The name with its colon is 15 characters long; strtoul skips the space after it.
      if (line.rfind("content-length:", 0) == 0) length = strtoul(line.c_str() + 15, nullptr, 10);
      chunked |= line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != line.npos;
      expect |= line.rfind("expect:", 0) == 0 && line.find("100-continue") != line.npos;
    }
    // Only the document's request streams its body in chunks.
    if (chunked && m_reply == DocumentReply::kRefuseBeforeData) {
      // This goes out in place of "100 Continue" and before any body is read, so the Send-Document
      // request is never recorded in m_requests.
      c.send("HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n");
      return false;
    }
    // A client that sent the expectation holds its body back for this answer, so it must precede
    // the reading of the body.
    if (expect && !c.send("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    if (!(chunked ? readChunked(c, body) : c.bytes(length, body))) return false;

    ipp_t* request = ippNew();
    Cursor cursor{&body, 0};
    // IPP_STATE_DATA means the attributes were read to their end. Document bytes may follow them
    // in the body; they are left unread, as only the operation and job id matter.
    if (ippReadIO(&cursor, readIpp, 1, nullptr, request) != IPP_STATE_DATA) {
      ippDelete(request);
      return false;
    }
    int op = ippGetOperation(request);
    ipp_attribute_t* jobId = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Recording comes before the answer is sent, so once the client has its response, saw()
      // finds the request.
      m_requests.emplace_back(op, jobId ? ippGetInteger(jobId, 0) : 0);
    }

    // The response takes its version and request id from the request, so it has to be made before
    // the request is deleted.
    ipp_t* response = ippNewResponse(request);
    ippDelete(request);
    bool keepOpen = true;
    std::string answer;
    if (op == IPP_OP_GET_PRINTER_ATTRIBUTES) {
      // The URI carries the port really in use, so a client that follows it comes back to this
      // server.
      std::string uri = "ipp://127.0.0.1:" + std::to_string(m_port) + "/printers/wz-scripted";
      ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                   "wz-scripted");
      ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
                   uri.c_str());
      ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                   nullptr, "application/octet-stream");
      ippAddBoolean(response, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
      ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
      answer = ok(response);
    } else if (op == IPP_OP_CREATE_JOB) {
      ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", kJobId);
      ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
      answer = ok(response);
      // The answer is still sent, so the client learns of job 42 and then finds the connection
      // ended. run() goes on accepting, which lets a later Cancel-Job arrive on a new connection.
      keepOpen = m_reply != DocumentReply::kDropAfterCreateJob;
    } else if (op == IPP_OP_SEND_DOCUMENT && m_reply == DocumentReply::kHttpError) {
      answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
      keepOpen = false;
    } else if (op == IPP_OP_SEND_DOCUMENT) {
      // The refusal sits in the IPP status while the HTTP status stays 200, unlike kHttpError,
      // where no IPP message comes at all.
      if (m_reply == DocumentReply::kIppError)
        ippSetStatusCode(response, IPP_STATUS_ERROR_JOB_CANCELED);
      answer = ok(response);
    } else if (op == IPP_OP_CANCEL_JOB) {
      answer = ok(response);
    } else {
      ippSetStatusCode(response, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED);
      answer = ok(response);
    }
    ippDelete(response);
    // Sending is evaluated first, so the answer goes out even when the connection is to end.
    return c.send(answer) && keepOpen;
  }

  DocumentReply m_reply;
  int m_listener = -1;
  uint16_t m_port = 0;
  // Set by the test thread and read by the server thread.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, int32_t>> m_requests;  // operation, job-id or 0
};

// Points this thread's CUPS client at the port until the scope ends.
class ScopedCupsServer {
 public:
  explicit ScopedCupsServer(uint16_t port) {
    cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str());
  }
  // Null returns the thread to its default server, so later tests are not left pointing at a port
  // that is gone.
  ~ScopedCupsServer() { cupsSetServer(nullptr); }
};

// A job of a scripted server that answers the document as told, with the
// client pointed at the server and the log captured.
struct ScriptedJob {
  explicit ScriptedJob(DocumentReply reply) : server(reply), pointed(server.port()) {}
  // The order of the members matters: pointed needs the server's port, and destruction runs
  // backwards, so a job still open is closed while the server is there to answer.
  ScriptedIppServer server;
  ScopedCupsServer pointed;
  ZLogCapture log;
  ZSmartPtr<ZSystemPrinterJobMac> job = new ZSystemPrinterJobMac;
};

TEST(ZSystemPrinterJobMacTest, RegistryCreatesTheCupsImplementations) {
  ZSmartPtr<ZSystemPrinterJob> job;
  ZSystemPrinterJob::create(job);
  ASSERT_TRUE(job);
  // zCast gives null for an object of another class, so this checks the concrete type behind the
  // abstract one.
  EXPECT_NE(zCast<ZSystemPrinterJobMac>(job.get()), nullptr);

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> object;
  registry->createImplementation(object, ZClassFactory::kCompareAddress,
                                 ZSystemPrinterEnumerator::kClassName, 0);
  EXPECT_NE(zCast<ZSystemPrinterEnumeratorMac>(object.get()), nullptr);
}

TEST(ZSystemPrinterJobMacTest, OpenWithoutAServerFailsAndCloseDoesNothing) {
  int port = closedPort();
  ASSERT_GT(port, 0);
  cupsSetServer(("127.0.0.1:" + std::to_string(port)).c_str());
  {
    // The inner scope destroys the job and the log before the server setting is put back.
    ZLogCapture log;
    ZSmartPtr<ZSystemPrinterJobMac> job(new ZSystemPrinterJobMac);
    EXPECT_EQ(job->open(str("title"), str("nowhere")), -1);
    EXPECT_TRUE(anyLineStartsWith(log, "httpConnectEncrypt: ")) << "warning logged";
    EXPECT_EQ(job->jobId(), 0);

    char byte = 'x';
    EXPECT_EQ(job->write(&byte, 1), HTTP_STATUS_ERROR) << "no job to write to";
    job->close();
    job->close();
    EXPECT_FALSE(log.contains("closing")) << "close after a failed open makes no call";
  }
  cupsSetServer(nullptr);
}

TEST(ZSystemPrinterJobMacTest, WriteWithoutAJobIsRefused) {
  ZSmartPtr<ZSystemPrinterJobMac> job(new ZSystemPrinterJobMac);
  const char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(job->write(data, 4), HTTP_STATUS_ERROR);
  EXPECT_EQ(job->write(data, -1), HTTP_STATUS_ERROR);
  // Even an empty write is refused: the missing job decides before the length does. With a job
  // open the same call would give 100.
  EXPECT_EQ(job->write(nullptr, 0), HTTP_STATUS_ERROR);
}

TEST(ZSystemPrinterJobMacTest, RefusedDocumentIsLoggedWhenTheJobCloses) {
  struct Case {
    const char* name;
    DocumentReply reply;
    bool refused;
  };
  const Case cases[] = {
      {"accepted", DocumentReply::kAccept, false},
      {"IPP error after the data", DocumentReply::kIppError, true},
      {"HTTP 500 after the data", DocumentReply::kHttpError, true},
  };
  const std::string data(16384, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedJob scripted(c.reply);
    ASSERT_GT(scripted.server.port(), 0);
    // The names bind to ScriptedJob's members in their order of declaration, so a member added
    // there needs a name here.
    auto& [server, pointed, log, job] = scripted;
    ASSERT_EQ(job->open(str("title"), str("wz-scripted")), 0);
    EXPECT_EQ(job->jobId(), ScriptedIppServer::kJobId);
    // All three writes, 49152 bytes together, succeed even when the document will be refused,
    // since the server answers only after the last chunk.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(job->write(data.data(), static_cast<int32_t>(data.size())), HTTP_STATUS_CONTINUE);
    job->close();
    EXPECT_EQ(job->jobId(), 0);
    EXPECT_TRUE(server.saw(IPP_OP_SEND_DOCUMENT, ScriptedIppServer::kJobId));
    // The data was all taken: the log is the only trace of the lost job.
    EXPECT_EQ(anyLineStartsWith(log, "cupsFinishDocument: "), c.refused);
    // A refused job would stay queued for a document that never comes.
    EXPECT_EQ(server.saw(IPP_OP_CANCEL_JOB, ScriptedIppServer::kJobId), c.refused);
  }
}

TEST(ZSystemPrinterJobMacTest, DocumentThatCannotStartFailsOpenAndCancelsTheJob) {
  struct Case {
    const char* name;
    DocumentReply reply;
  };
  const Case cases[] = {
      {"connection dropped after Create-Job", DocumentReply::kDropAfterCreateJob},
      {"document refused before its data", DocumentReply::kRefuseBeforeData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedJob scripted(c.reply);
    ASSERT_GT(scripted.server.port(), 0);
    auto& [server, pointed, log, job] = scripted;
    // By now the server has created job 42, so open has to undo more than its own connection when
    // the document cannot start.
    EXPECT_EQ(job->open(str("title"), str("wz-scripted")), -1);
    EXPECT_TRUE(anyLineStartsWith(log, "cupsStartDocument: "));
    EXPECT_EQ(job->jobId(), 0);
    // Otherwise the job would wait on the server for a document that never comes.
    EXPECT_TRUE(server.saw(IPP_OP_CANCEL_JOB, ScriptedIppServer::kJobId));

    char byte = 'x';
    EXPECT_EQ(job->write(&byte, 1), HTTP_STATUS_ERROR);
    job->close();
    EXPECT_FALSE(log.contains("closing")) << "open closed the connection already";
  }
}

}  // namespace
