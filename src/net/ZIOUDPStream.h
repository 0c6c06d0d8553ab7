// Datagrams of a UDP socket on a run loop: received datagrams go to a
// delegate, which re-arms the reader by calling startReading() again from
// inside its call (otherwise the stream stops watching after one pass);
// sends go out at once, or wait for writability when the socket would
// block. A datagram longer than the 2,048-byte buffer is dropped with a
// log line, never passed on cut.
//
// Threading: no lock; every operation on the loop's thread (or before the
// loop runs). The delegate and the write completion run there.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"

class ZData;
class ZMutableData;
class ZRunLoop;
class ZSocket;
class ZSocketEndpoint;

class ZIOUDPStream : public ZObject {
  Z_DECLARE_CLASS(ZIOUDPStream, ZObject)

 public:
  static constexpr uint64_t kDatagramBufferSize = 2048;
  // (stream, sender, datagram, 0) for a datagram, valid only during the
  // call; (stream, null, null, code) when reading failed.
  using Delegate = ZSelectorBase<ZIOUDPStream*, ZSocketEndpoint*, ZData*, ZResult>;
  // (result of the deferred send).
  using WriteCompletion = ZSelectorBase<ZResult>;

  explicit ZIOUDPStream(ZSocket* socket);
  ~ZIOUDPStream() override;

  // Replaces the delegate and watches the socket for datagrams.
  void startReading(ZRunLoop* runLoop, Delegate* delegate);
  void stopReading();
  // Sends at once and answers the send's result, the completion not being
  // called, unless the socket would block: then the datagram is kept, the
  // answer is -101 and the completion gets the deferred send's result.
  // -1 before startReading() (no loop to wait on); -110 while an earlier
  // deferred datagram still waits (nothing is taken).
  ZResult writeTo(const void* bytes, uint64_t length, ZSocketEndpoint* destination,
                  WriteCompletion* completion);
  // Drops a deferred datagram's wait; its completion is not called.
  void cancelWrite();

 private:
  void readEvent(MRunLoopSource* source, ZRunLoopEvent events);
  void writeEvent(MRunLoopSource* source, ZRunLoopEvent events);

  ZSmartPtr<ZRunLoop> m_runLoop;
  ZSmartPtr<ZSocket> m_socket;
  ZSmartPtr<ZMutableData> m_buffer;
  ZSmartPtr<Delegate> m_delegate;
  bool m_readRegistered = false;
  bool m_reading = false;
  bool m_writeRegistered = false;
  std::vector<uint8_t> m_pendingDatagram;
  ZSmartPtr<ZSocketEndpoint> m_pendingDestination;
  ZSmartPtr<WriteCompletion> m_pendingCompletion;
};
