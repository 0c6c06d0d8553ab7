#include "foundation/ZFileHandle.h"

#include <algorithm>

#include "foundation/ZData.h"

Z_CLASS_NAME_DEF(ZFileHandle);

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
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithLength(data, wanted);
  int64_t count = 0;
  if (read(data->mutableBytes(), wanted, &count).failed()) return;
  data->setLength(static_cast<uint64_t>(count));
  out = data;
}
