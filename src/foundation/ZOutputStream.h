// The base of every byte sink. A write takes the whole buffer or fails;
// there is no partial count.
//
// Threading: the stream mutex guards the cancelled flag, the time-out and
// the byte counter, which any thread may use while another writes.
// Writing itself is one thread's at a time unless a subclass says more.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZResult.h"
#include "foundation/ZStream.h"

class ZOutputStream : public ZStream {
  Z_DECLARE_CLASS(ZOutputStream, ZStream)

 public:
  ~ZOutputStream() override;

  // Writes all length bytes: 0, or a failure.
  virtual ZResult write(const void* bytes, uint64_t length) = 0;
  // Sets the cancelled flag.
  ZResult cancel() override;
  // Seconds a blocking write may take; 60 at creation.
  virtual void setTimeout(double seconds);

  bool isCancelled();
  uint64_t bytesWritten();

 protected:
  ZOutputStream();
  double timeout();
  void addBytesWritten(uint64_t count);

  pthread_mutex_t m_streamMutex;

 private:
  bool m_cancelled = false;
  uint64_t m_bytesWritten = 0;
  double m_timeout = 60.0;
};
