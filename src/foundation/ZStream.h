// The common root of every byte source and byte sink (ZInputStream and
// ZOutputStream): it adds nothing but the MCancellable interface, through
// which a thread or an owner tells a stream to stop waiting.
//
// Stream results: 0 or a positive count for success; -2 time-out, -3
// cancelled, -102 nothing to read now, -103 end of stream, -120 nothing to
// work on, any other negative code a failure.
#pragma once

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"

class ZStream : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZStream, ZObject, MCancellable)

 protected:
  ZStream() = default;
};
