// The receive thread of a ZUDP carrier socket: reads every datagram from
// the carrier, parses it and hands it to the ZSocketZUDP whose peer sent it
// (or to the listening socket for unknown peers). One receiver serves a
// connecting socket, or a listening socket and every socket it accepted.
//
// Threading: the "ZUDPReceiver" thread holds the receiver's recursive mutex
// while it reads and dispatches (released around its poll); registration
// takes the same mutex. Sockets are not held: each removes itself before it
// goes away.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZSocket;
class ZSocketEndpoint;
class ZSocketZUDP;
class ZThread;
struct ZUDPPacket;

class ZUDPReceiver : public ZObject {
  Z_DECLARE_CLASS(ZUDPReceiver, ZObject)

 public:
  static void create(ZSmartPtr<ZUDPReceiver>& out, ZSocket* carrier, uint32_t datagramLimit);
  // Cancels the carrier and the thread, and waits for the thread.
  ~ZUDPReceiver() override;

  void start();
  void setDefaultTarget(ZSocketZUDP* socket);
  void add(ZSocketZUDP* socket, ZSocketEndpoint* peer);
  void remove(ZSocketZUDP* socket);

 private:
  ZUDPReceiver(ZSocket* carrier, uint32_t datagramLimit);
  void run();
  void dispatch(ZUDPPacket& packet, ZSocketEndpoint* source);

  struct Entry {
    ZSocketZUDP* socket;
    ZSmartPtr<ZSocketEndpoint> peer;
  };

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZSocket> m_carrier;
  uint32_t m_datagramLimit;
  ZSmartPtr<ZSocketEndpoint> m_source;
  ZSmartPtr<ZThread> m_thread;
  ZSocketZUDP* m_defaultTarget = nullptr;
  std::vector<Entry> m_table;
  bool m_stopping = false;
};
