// A connected socket as a byte source: reads are single non-blocking
// receives, waits are the socket's readability waits, and the socket
// itself is the source a run loop watches. Protocol code, TLS and the
// proxy clients read through it without knowing about sockets.
//
// Threading: one reader at a time; cancel() may come from any thread and
// ends a wait in progress with -3. The stream's recursive mutex guards the
// socket reference and is held only for one non-blocking receive, never
// across a wait.
#pragma once

#include <pthread.h>

#include "foundation/ZInputStream.h"
#include "net/MStreamSocketInfo.h"

class ZSocket;

class ZSocketInputStream : public ZInputStream, public MStreamSocketInfo {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSocketInputStream, ZInputStream, MStreamSocketInfo)

 public:
  static void create(ZSmartPtr<ZSocketInputStream>& out, ZSocket* socket);
  ~ZSocketInputStream() override;

  // The socket's read wait: 0 readable, -102 time-out, -103 hang-up, -3
  // cancelled; -1 once the stream has dropped its socket.
  ZResult waitForDataWithTimeout(double seconds) override;
  // The same wait, which a system socket makes on the wake's descriptor
  // as well.
  ZResult waitForDataOrWake(double seconds, const ZWakeEvent& wake) override;
  // One receive: 0 with a count of at least 1, -102 nothing now, -103 the
  // peer closed, -120 the socket is closed, or the socket's failure; -1
  // without a socket.
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  // Cancels (and so closes) the socket and lets go of it.
  ZResult cancel() override;
  // The socket, to be watched for readability; null once dropped.
  void runLoopSource(ZSmartPtr<MRunLoopSource>& out) override;
  void socket(ZSmartPtr<ZSocket>& out) override;

 private:
  explicit ZSocketInputStream(ZSocket* socket);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_socket;
};
