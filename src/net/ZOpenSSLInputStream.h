// The plaintext input stream of a TLS session: reads decrypt what the inner
// input stream delivers. The first read or wait runs the handshake on the
// caller's thread when it has not happened yet. Reads never block on the
// inner stream; waits and the run-loop source are the inner stream's, so
// watching this stream watches the socket.
//
// Threading: the stream's own mutex is held for a whole read (handshake
// included); the session serialises the calls into OpenSSL with a writer
// on another thread. cancel() may come from any thread.
#pragma once

#include <pthread.h>

#include "net/MStreamSocketInfo.h"
#include "net/ZSSLInputStream.h"

class ZOutputStream;
class ZSSL;

class ZOpenSSLInputStream : public ZSSLInputStream, public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZOpenSSLInputStream, ZSSLInputStream, MStreamSocketInfo)

 public:
  ZOpenSSLInputStream(ZSSL* session, ZInputStream* input, ZOutputStream* output);
  ~ZOpenSSLInputStream() override;

  // 0 when a read may find data or the end (also when the inner stream
  // ended: the read tells a closed session from a cut connection), -102
  // when nothing came within the seconds, or the handshake's failure.
  ZResult waitForDataWithTimeout(double seconds) override;
  // The same, the inner stream's wait also ending for the wake.
  ZResult waitForDataOrWake(double seconds, const ZWakeEvent& wake) override;
  // 0 with the count, -102 when no whole record has come, -103 when the
  // peer closed the session, -106 or the inner code when the connection
  // failed, -1 for another TLS failure (-3 once cancelled).
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Cancels both inner streams too.
  ZResult cancel() override;
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  // Both waits; wake may be null.
  ZResult wait(double seconds, const ZWakeEvent* wake);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSSL> m_session;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZOutputStream> m_output;
};
