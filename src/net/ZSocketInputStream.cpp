/*
 * Reads a stream's bytes from a socket that another thread may take away. The mutex guards the
 * socket pointer: read() holds it during the receive, while the waits only copy the pointer under
 * it. After cancel() the pointer is null, and later reads and waits fail.
 */
#include "net/ZSocketInputStream.h"

#include "foundation/ZWakeEvent.h"
#include "net/ZSocket.h"
#include "net/ZSocketPosix.h"

Z_CLASS_NAME_DEF(ZSocketInputStream);

void ZSocketInputStream::create(ZSmartPtr<ZSocketInputStream>& out, ZSocket* socket) {
  out = new ZSocketInputStream(socket);
}

ZSocketInputStream::ZSocketInputStream(ZSocket* socket) : m_socket(socket) {
  initRecursiveMutex(&m_mutex);
}

ZSocketInputStream::~ZSocketInputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZSocketInputStream::waitForDataWithTimeout(double seconds) {
  ZSmartPtr<ZSocket> socket;
  // The local reference keeps the socket alive during the wait, even if cancel() drops the
  // stream's own.
  this->socket(socket);
  if (!socket) return kZResultFail;
  // Without the mutex, so that cancel() from another thread gets in.
  return socket->pollRead(seconds);
}

ZResult ZSocketInputStream::waitForDataOrWake(double seconds, const ZWakeEvent& wake) {
  ZSmartPtr<ZSocket> socket;
  this->socket(socket);
  if (!socket) return kZResultFail;
  auto* system = zCast<ZSocketPosix>(static_cast<ZObject*>(socket.get()));
  // Only a ZSocketPosix can watch the wake descriptor together with its own; any other socket, or
  // a wake event without a descriptor, uses the base class's way of waiting.
  if (!system || wake.descriptor() < 0) return ZInputStream::waitForDataOrWake(seconds, wake);
  return system->pollReadOr(wake.descriptor(), seconds);
}

ZResult ZSocketInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  pthread_mutex_lock(&m_mutex);
  if (!m_socket) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  // A receive into no room would answer as if the peer had closed.
  if (length == 0) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultOK;
  }
  uint64_t count = 0;
  ZResult result = m_socket->recvFrom(buffer, length, &count, nullptr);
  pthread_mutex_unlock(&m_mutex);
  // A failed receive leaves the caller's count at the 0 set on entry and adds nothing to the
  // stream's total.
  if (result == kZResultOK) {
    addBytesRead(count);
    if (bytesRead) *bytesRead = count;
  }
  return result;
}

ZResult ZSocketInputStream::cancel() {
  ignoreResult(ZInputStream::cancel(), "cancelling reports nothing the caller acts on");
  pthread_mutex_lock(&m_mutex);
  // Moving the pointer out empties the member, so a second cancel() finds no socket. The local
  // reference is dropped only on return, after the mutex is released.
  ZSmartPtr<ZSocket> socket = std::move(m_socket);
  if (socket) socket->cancel();
  pthread_mutex_unlock(&m_mutex);
  return kZResultOK;
}

void ZSocketInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  pthread_mutex_lock(&m_mutex);
  // Null once the stream has been cancelled.
  out = m_socket ? m_socket->runLoopSource() : nullptr;
  pthread_mutex_unlock(&m_mutex);
}

void ZSocketInputStream::socket(ZSmartPtr<ZSocket>& out) {
  pthread_mutex_lock(&m_mutex);
  out = m_socket;
  pthread_mutex_unlock(&m_mutex);
}
