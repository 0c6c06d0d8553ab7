// The state of one virtual connection: what ZSocketVirtual operates on and
// what the dispatcher's reader thread delivers into. Holds the connection
// state and error, the receive ring (131072 bytes, filled by the reader
// only as far as it has room), the local and remote numbers, the
// connection handle both ends name the connection by, and for a listener
// its backlog and the connect requests waiting to be accepted.
//
// Threading: every field is guarded by the handle's recursive mutex; the
// dispatcher's mutex, when both are taken, comes first. The state-and-data
// condition is signalled on every state change, on new data and on a new
// request; the space condition when the socket's reader took bytes (and on
// every state change, so a waiting deliverer sees it).
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZRingBuffer.h"

class ZCondition;
class ZData;

class ZSocketHandleVirtual : public ZObject {
  Z_DECLARE_CLASS(ZSocketHandleVirtual, ZObject)

 public:
  enum State : int32_t {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kClosed = 3,
    kListening = 4,
    kFailed = 5,
  };
  static constexpr uint64_t kReceiveCapacity = 131072;

  // A connect request waiting on a listener: the frame header and its body.
  struct PendingRequest {
    uint8_t header[5];
    ZSmartPtr<ZData> body;
  };

  static void create(ZSmartPtr<ZSocketHandleVirtual>& out, uint16_t localNumber);
  ~ZSocketHandleVirtual() override;

  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  pthread_mutex_t* mutex() { return &m_mutex; }
  ZCondition* stateCondition() { return m_stateCondition.get(); }
  ZCondition* spaceCondition() { return m_spaceCondition.get(); }

  // Changes the state when the rules allow it (connecting from idle;
  // connected from idle or connecting; listening from idle; closed and
  // failed from any state, failed keeping the error): 0, or -1 with "fail
  // state" logged. Signals both conditions either way.
  ZResult setState(State state, int32_t error = 0);
  State state() const { return m_state; }
  int32_t error() const { return m_error; }

  uint16_t localNumber() const { return m_localNumber; }
  void setLocalNumber(uint16_t number) { m_localNumber = number; }
  uint16_t remoteNumber() const { return m_remoteNumber; }
  void setRemoteNumber(uint16_t number) { m_remoteNumber = number; }
  uint16_t connectionHandle() const { return m_connectionHandle; }
  void setConnectionHandle(uint16_t handle) { m_connectionHandle = handle; }

  // Sets the flag and wakes every waiter.
  void cancel();
  bool isCancelled() const { return m_cancelled; }

  int32_t backlog() const { return m_backlog; }
  void setBacklog(int32_t backlog) { m_backlog = backlog; }
  // Queues a request unless the backlog is full (false then).
  bool queueRequest(const uint8_t header[5], ZData* body);
  bool hasPendingRequest() const { return !m_pending.empty(); }
  // Removes and answers the oldest request; false when there is none.
  bool takeRequest(PendingRequest& out);

  ZRingBuffer& receiveBuffer() { return m_receive; }
  // Copies as much as fits into the receive ring; answers the count.
  uint64_t deliver(const uint8_t* bytes, uint64_t length);

 private:
  explicit ZSocketHandleVirtual(uint16_t localNumber);
  void signalAll();

  pthread_mutex_t m_mutex;
  State m_state = kIdle;
  int32_t m_error = 0;
  ZRingBuffer m_receive;
  uint16_t m_localNumber;
  uint16_t m_remoteNumber = 0;
  uint16_t m_connectionHandle = 0;
  bool m_cancelled = false;
  int32_t m_backlog = -1;
  std::vector<PendingRequest> m_pending;
  ZSmartPtr<ZCondition> m_stateCondition;
  ZSmartPtr<ZCondition> m_spaceCondition;
};
