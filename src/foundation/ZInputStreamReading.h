// The blocking loop behind ZInputStream::readFully(), for readers that put
// each non-blocking read somewhere of their own (a framebuffer's rows) but
// wait on the stream as the full read does.
//
// Threading: the stream's reading thread, like readFully().
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZResult.h"

class ZInputStream;

// Reads `length` bytes through `readSome` (non-blocking, as
// ZInputStream::read() is, storing into `count` what it took from byte
// `done` of the whole on) and waits on `stream` in between, the stream's
// time-out bounding the whole call. `*done` counts every byte that came,
// those delivered with the end or a failure too. Returns kZResultOK, the
// read's own failure or end, kZResultTimeout, or kZResultCancelled when the
// stream is cancelled during a wait.
ZResult zReadFullyThrough(ZInputStream& stream, uint64_t length, uint64_t* done,
                          const std::function<ZResult(uint64_t done, uint64_t* count)>& readSome);
