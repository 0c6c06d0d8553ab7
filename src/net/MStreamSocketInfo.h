// Answered by streams that run over a socket (socket streams, and the TLS,
// HTTP and WebSocket streams that forward to the stream they wrap), so that
// code holding only a stream can reach the socket beneath it.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class ZSocket;

class MStreamSocketInfo : public MObject {
  Z_DECLARE_INTERFACE(MStreamSocketInfo)

 public:
  // The socket beneath the stream; null once the stream has dropped it.
  virtual void socket(ZSmartPtr<ZSocket>& out) = 0;
};
