// Multiplexes many virtual connections over one byte-stream connection (the
// carrier). Every piece of traffic is a frame: a 5-byte header (type,
// connection handle, body length; little-endian) and the body. A reader
// thread ("ZSocketDispatcherVirtualReader") demultiplexes incoming frames
// into the handles' receive rings; outgoing frames go through a 131072-byte
// write-behind buffer in front of the carrier's output. The dispatcher
// creates the ZSocketVirtual objects through which users bind, listen,
// accept, connect, read and write.
//
// A slow virtual socket holds up delivery to every other one on the same
// carrier until it is read (the reader waits for room in its ring), but no
// byte is lost. A failure of the carrier (a read or write error, an error
// frame from the peer) fails every virtual socket; once it has ended the
// reader, no new socket is made and no connect is sent. What concerns one
// connection stays with it: a malformed connect request is rejected alone,
// and frames the peer sent before it learnt that a socket was closed are
// dropped (an acceptance of a closed request is answered with a
// disconnect), as is data for a cancelled socket.
//
// Threading: every operation may be called from any thread. The recursive
// mutex guards the handle table, the counter, the marks of closed
// connections and the flags. No frame is written with it held: connect,
// accept and close write a small frame after releasing it, and may wait
// for room in the buffer while the peer takes nothing; sendData never
// waits. The reader holds it only to look up and change handles, never
// while it reads the carrier, waits for room in a ring or answers a frame.
// Lock order: dispatcher mutex, then a handle's mutex; the frame mutex
// (which keeps the two writes of a frame together) is taken with neither
// held. The dispatcher calls no callbacks of its users: they learn of new
// data, requests and state changes through the handle's conditions,
// signalled under the handle's mutex. Its own listener for the buffer's
// failure runs on the buffer's thread, under the buffer's mutex and not the
// dispatcher's. Owns the reader thread, the buffer and the table of
// handles.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZDestStreamingBuffer;
class ZInputStream;
class ZMutableData;
class ZOutputStream;
class ZSocketHandleVirtual;
class ZSocketVirtual;
class ZThread;

using ZVirtualPacketType = uint8_t;
enum : ZVirtualPacketType {
  kZVirtualPacketConnect = 0,
  kZVirtualPacketConnectAccepted = 1,
  kZVirtualPacketConnectRejected = 2,
  kZVirtualPacketData = 3,
  kZVirtualPacketDisconnect = 4,
  kZVirtualPacketError = 5,
};

class ZSocketDispatcherVirtual : public ZObject {
  Z_DECLARE_CLASS(ZSocketDispatcherVirtual, ZObject)

 public:
  static constexpr uint64_t kHeaderLength = 5;
  static constexpr uint64_t kBufferCapacity = 131072;
  // Room a data frame needs in the buffer: the largest body and a header,
  // and one byte beyond so that a frame carries at least one byte.
  static constexpr uint64_t kFrameRoom = 65536 + kHeaderLength + 1;

  // Null when either stream is missing.
  static void create(ZSmartPtr<ZSocketDispatcherVirtual>& out, ZInputStream* input,
                     ZOutputStream* output);
  ~ZSocketDispatcherVirtual() override;

  // Starts the reader thread (once).
  void startReader();
  // Stops everything: the carrier input, the buffer and the reader end, and
  // every handle fails with kZResultCancelled. Only the first call acts.
  void cancel();
  bool isCancelled();

  // A socket on a new idle handle (local number 0, or the given one); null
  // when cancelled or when the carrier has failed.
  void newSocket(ZSmartPtr<ZSocketVirtual>& out);
  void newSocketWithNumber(ZSmartPtr<ZSocketVirtual>& out, uint16_t number);

  // Operations of ZSocketVirtual, on its handle.
  ZResult bindHandle(ZSocketHandleVirtual* handle, int64_t port);
  ZResult connectHandle(ZSocketHandleVirtual* handle, int64_t port);
  ZResult accept(ZSocketHandleVirtual* listener, ZSmartPtr<ZSocketVirtual>& out);
  // One data frame of at most what the buffer has room for now: kZResultOK
  // with the count, kZResultSocketInProgress when there is no room,
  // kZResultEOF when cancelled.
  ZResult sendData(ZSocketHandleVirtual* handle, const void* bytes, uint64_t length,
                   uint64_t* outSent);
  // kZResultOK when a data frame fits into the buffer now (waiting at most the
  // seconds for room), kZResultSocketInProgress when not, or the buffer's
  // error.
  ZResult waitForFrameRoom(double seconds);
  // Closes the handle (a disconnect frame when it was connected) and drops
  // it from the table; its connection handle is marked as closed.
  void closeHandle(ZSocketHandleVirtual* handle);

 private:
  // A frame the reader answers with once it has released the mutex.
  struct Answer {
    bool due = false;
    ZVirtualPacketType type = 0;
    uint16_t handle = 0;
  };

  ZSocketDispatcherVirtual(ZInputStream* input, ZOutputStream* output);

  void readerLoop();
  // Reads exactly the length from the carrier with the mutex released;
  // carrier time-outs are logged and the read goes on where it stopped.
  ZResult readCarrier(uint8_t* buffer, uint64_t length);
  bool readerShouldStop();
  // Each takes the mutex as far as it needs it; called without it.
  void dispatch(const uint8_t header[kHeaderLength], const uint8_t* body, uint64_t length,
                Answer& answer);
  void handleConnectRequest(const uint8_t header[kHeaderLength], const uint8_t* body,
                            uint64_t length, Answer& answer);
  void handleData(uint16_t connection, const uint8_t* body, uint64_t length, Answer& answer);
  // With the mutex held.
  ZSocketHandleVirtual* findHandle(int32_t state, uint16_t connectionHandle);
  void removeHandle(ZSocketHandleVirtual* handle);
  void failAll(int32_t error);
  void addSocket(ZSmartPtr<ZSocketVirtual>& out, ZSocketHandleVirtual* handle);
  // With the mutex released: waits for room in the buffer.
  ZResult sendFrame(ZVirtualPacketType type, uint16_t handle, const void* body, uint64_t length);
  void bufferFailed(ZDestStreamingBuffer* buffer, ZResult error);

  pthread_mutex_t m_mutex;
  pthread_mutex_t m_frameMutex;
  ZSmartPtr<ZInputStream> m_input;
  ZSmartPtr<ZDestStreamingBuffer> m_output;
  ZSmartPtr<ZThread> m_thread;
  std::vector<ZSmartPtr<ZSocketHandleVirtual>> m_handles;
  ZSmartPtr<ZMutableData> m_body;
  uint16_t m_counter = 0;
  // Connection handles closed here: frames for them that find no open
  // connection were sent before the peer learnt of the close. A mark stays:
  // both ends number connections from one space, so a new connection under
  // the number does not show that the old one's frames have all arrived.
  std::bitset<65536> m_closedConnections;
  bool m_cancelled = false;
  // Set when the reader ended on a carrier failure: no answer to a connect
  // can arrive any more.
  bool m_readerEnded = false;
  // Set on the buffer's thread, read by the reader.
  std::atomic<int32_t> m_carrierError{0};
};
