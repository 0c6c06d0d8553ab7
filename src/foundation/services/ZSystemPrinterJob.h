// The service that sends already formatted print data to one queue as a
// single raw document. A job goes from closed to open (open succeeded) and
// back to closed (close or destruction); the data is complete only after
// close.
//
// Threading: no locks; one job is driven by one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZString;

class ZSystemPrinterJob : public ZObject {
  Z_DECLARE_CLASS(ZSystemPrinterJob, ZObject)

 public:
  // A new job from the first registered implementation, or null.
  static void create(ZSmartPtr<ZSystemPrinterJob>& out);

  // Starts a job with the title on the named queue: 0, or -1 when the print
  // system cannot be reached or refuses the job.
  virtual ZResult open(const ZString* title, const ZString* printerName) = 0;
  // Hands the bytes on unchanged; the print system's HTTP status, 100
  // (continue) while the data is accepted.
  virtual int32_t write(const void* buffer, int32_t length) = 0;
  // Ends the document and the job; nothing when no job is open.
  virtual void close() = 0;
};
