#include "foundation/services/ZSystemPrinterJobMac.h"

#include <cstring>
#include <string>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/services/ZCupsFunctions.h"
#include "foundation/services/ZSystemPrinterEnumeratorMac.h"

Z_CLASS_NAME_DEF(ZSystemPrinterJobMac);

namespace {

const char kTag[] = "ZSystemPrinterMac";

const ZClassRegistration gEnumeratorRegistration(ZSystemPrinterEnumeratorMac::kClassName,
                                                 ZSystemPrinterEnumerator::kClassName,
                                                 &ZSystemPrinterEnumeratorMac::createInstance);
const ZClassRegistration gJobRegistration(ZSystemPrinterJobMac::kClassName,
                                          ZSystemPrinterJob::kClassName,
                                          &ZSystemPrinterJobMac::createInstance);

// Encryption only when the server asks for it, as httpConnectEncrypt did.
http_t* connectToServer(const ZCupsFunctions& cups) {
  return cups.httpConnect2(cups.cupsServer(), cups.ippPort(), nullptr, AF_UNSPEC,
                           HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
}

const char* utf8(const ZString* s) {
  const char* text = s ? s->UTF8String() : nullptr;
  return text ? text : "";
}

// The title as the scheduler takes it for a name: it shows "Untitled" for
// one longer than 255 bytes or with control characters.
std::string jobName(const ZString* title) {
  std::string name = utf8(title);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (name.size() >= IPP_MAX_NAME) {
    size_t end = IPP_MAX_NAME - 1;
    // Never inside a character: back up over continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

// Cancels a job whose document will never come, over a fresh connection:
// the job's own may be the broken part.
void cancelJob(const ZCupsFunctions& cups, const ZString* printerName, int32_t jobId) {
  if (http_t* cancel = connectToServer(cups)) {
    cups.cupsCancelJob2(cancel, utf8(printerName), jobId, 0);
    cups.httpClose(cancel);
  }
}

}  // namespace

ZObject* ZSystemPrinterJobMac::createInstance() { return new ZSystemPrinterJobMac; }

ZSystemPrinterJobMac::~ZSystemPrinterJobMac() { close(); }

ZResult ZSystemPrinterJobMac::open(const ZString* title, const ZString* printerName) {
  // A second open would otherwise leak the connection and leave the earlier
  // job unfinished on the server.
  close();
  m_title = const_cast<ZString*>(title);
  m_printerName = const_cast<ZString*>(printerName);

  const ZCupsFunctions* cups = zCups();
  if (!cups) {
    zLog(kTag, nullptr, 1, "no printing: the CUPS library is not installed");
    return kZResultFail;
  }
  m_connection = connectToServer(*cups);
  if (!m_connection) {
    zLog(kTag, nullptr, 1, "httpConnectEncrypt: %s", cups->cupsLastErrorString());
    return kZResultFail;
  }

  std::string name = jobName(m_title);
  m_jobId = cups->cupsCreateJob(m_connection, utf8(m_printerName), name.c_str(), 0, nullptr);
  if (m_jobId == 0) {
    zLog(kTag, nullptr, 1, "cupsCreateJob: %s", cups->cupsLastErrorString());
    cups->httpClose(m_connection);
    m_connection = nullptr;
    return kZResultFail;
  }

  http_status_t started = cups->cupsStartDocument(m_connection, utf8(m_printerName), m_jobId,
                                                  name.c_str(), "application/octet-stream", 1);
  // A connection the server dropped after Create-Job still answers
  // "continue"; only the connection's error tells.
  int connectionError = cups->httpError(m_connection);
  if (started != HTTP_STATUS_CONTINUE || connectionError != 0) {
    zLog(kTag, nullptr, 1, "cupsStartDocument: %s",
         connectionError != 0 ? strerror(connectionError) : cups->cupsLastErrorString());
    cups->httpClose(m_connection);
    m_connection = nullptr;
    // The job exists on the server now and would wait there for a document
    // that never comes.
    cancelJob(*cups, m_printerName, m_jobId);
    m_jobId = 0;
    return kZResultFail;
  }
  return kZResultOK;
}

int32_t ZSystemPrinterJobMac::write(const void* buffer, int32_t length) {
  zLog(kTag, nullptr, 3, "writing data of %d size", length);
  if (!m_connection || length < 0 || (!buffer && length > 0)) return HTTP_STATUS_ERROR;
  // An empty write would send the closing chunk and end the document early.
  if (length == 0) return HTTP_STATUS_CONTINUE;
  // A connection means the library was loaded.
  const ZCupsFunctions* cups = zCups();
  return cups->cupsWriteRequestData(m_connection, static_cast<const char*>(buffer),
                                    static_cast<size_t>(length));
}

void ZSystemPrinterJobMac::close() {
  if (!m_connection) return;
  zLog(kTag, nullptr, 3, "closing");
  const ZCupsFunctions* cups = zCups();
  // The server may refuse the document after taking all of its data; this
  // line is then the only trace of the lost job.
  ipp_status_t finished = cups->cupsFinishDocument(m_connection, utf8(m_printerName));
  bool answered = cups->httpError(m_connection) == 0;
  if (finished >= IPP_STATUS_REDIRECTION_OTHER_SITE)
    zLog(kTag, nullptr, 1, "cupsFinishDocument: %s", cups->cupsLastErrorString());
  cups->httpClose(m_connection);
  m_connection = nullptr;
  // A job whose only document the server refused stays queued, waiting for
  // one. Without an answer the document may have arrived whole: keep it.
  if (finished >= IPP_STATUS_ERROR_BAD_REQUEST && answered)
    cancelJob(*cups, m_printerName, m_jobId);
  m_jobId = 0;
}
