#include "foundation/ZFileHandle.h"

#include <algorithm>

#include "foundation/ZData.h"

Z_CLASS_NAME_DEF(ZFileHandle);

namespace {
constexpr uint64_t kFirstChunk = 1 << 20;
}  // namespace

void ZFileHandle::readToEnd(ZSmartPtr<ZMutableData>& out) {
  out = nullptr;
  int64_t start = position();
  if (start < 0) return;
  int64_t end = seekToEnd();
  if (end < 0) return;
  if (seek(start).failed()) return;
  // A position past the end reads nothing, like a position at the end.
  uint64_t remaining = end > start ? static_cast<uint64_t>(end - start) : 0;
  uint64_t wanted = std::min<uint64_t>(remaining, 2147483647);
  // The end a descriptor reports is not always what it holds (a folder
  // answers the largest offset): the buffer grows only as bytes arrive.
  uint64_t chunk = std::min<uint64_t>(wanted, kFirstChunk);
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithLength(data, chunk);
  int64_t count = 0;
  if (read(data->mutableBytes(), chunk, &count).failed()) return;
  uint64_t total = static_cast<uint64_t>(count);
  while (total == chunk && total < wanted) {
    chunk = std::min<uint64_t>(wanted, total * 2);
    data->setLength(chunk);
    if (read(data->mutableBytes() + total, chunk - total, &count).failed()) break;
    total += static_cast<uint64_t>(count);
  }
  data->setLength(total);
  out = data;
}
