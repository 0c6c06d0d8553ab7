// A raw print job over CUPS: one connection to the configured CUPS server,
// one job on the named queue and one document of type
// "application/octet-stream" that CUPS' filters print as they see fit.
//
// Threading: no locks; one thread at a time drives a job.
#pragma once

#include "foundation/ZString.h"
#include "foundation/services/ZSystemPrinterJob.h"

typedef struct _http_s http_t;

class ZSystemPrinterJobMac : public ZSystemPrinterJob {
  Z_DECLARE_CLASS(ZSystemPrinterJobMac, ZSystemPrinterJob)

 public:
  static ZObject* createInstance();

  ZSystemPrinterJobMac() = default;
  // Closes an open job.
  ~ZSystemPrinterJobMac() override;

  // A job still open is closed (its document finished) first. The title goes
  // to CUPS cut to 255 bytes with control characters as spaces, the most of
  // it the scheduler shows.
  ZResult open(const ZString* title, const ZString* printerName) override;
  // HTTP status -1 (error), with no CUPS call, when no job is open or the
  // length is negative; 100 (continue) for an empty write, which sends
  // nothing.
  int32_t write(const void* buffer, int32_t length) override;
  // A document the server refuses once it has all the data is logged as a
  // warning (close has no result to report it by) and its job cancelled.
  void close() override;

  int32_t jobId() const { return m_jobId; }

 private:
  http_t* m_connection = nullptr;
  int32_t m_jobId = 0;
  ZSmartPtr<ZString> m_title;
  ZSmartPtr<ZString> m_printerName;
};
