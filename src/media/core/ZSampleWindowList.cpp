/*
 * Codes a list of windows as a record that repeats field 0, one nested record per window. The list
 * walks its array and lets each window read or write its own nested fields. An empty list is an
 * error in both directions, and a decoded list replaces the old one only after every window was
 * read.
 */
#include "media/core/ZSampleWindowList.h"

Z_CLASS_NAME_DEF(ZSampleWindowInfo);
Z_CLASS_NAME_DEF(ZSampleWindowList);

ZResult ZSampleWindowInfo::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeUInt32(windowId, 0);
  if (r.succeeded()) r = encoder->encodeBool(flags, 1);
  if (r.succeeded()) r = encoder->encodeUInt32(groupId, 2);
  // Fields 3 to 6 are x, y, width and height. They travel as 32-bit floats, so 16777217 arrives as
  // 16777216.
  const double edges[] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
  for (int32_t i = 0; i < 4 && r.succeeded(); ++i)
    r = encoder->encodeFloat(static_cast<float>(edges[i]), 3 + i);
  if (r.succeeded()) r = encoder->encodeUInt32(order, 7);
  if (r.succeeded() && label) r = encoder->encodeString(label, 8);
  return r;
}

ZResult ZSampleWindowInfo::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&windowId, 0, 0);
  if (r.succeeded()) r = decoder->decodeBool(&flags, 1, 0);
  if (r.succeeded()) r = decoder->decodeUInt32(&groupId, 2, 0);
  // The edges are read into a local, so frame is set only when all four were there. The fields
  // before it are written directly and may have changed when decode fails.
  float edges[4] = {};
  for (int32_t i = 0; i < 4 && r.succeeded(); ++i) r = decoder->decodeFloat(&edges[i], 3 + i, 0);
  if (r.failed()) return r;
  frame = ZRect{{edges[0], edges[1]}, {edges[2], edges[3]}};
  r = decoder->decodeUInt32(&order, 7, 0);
  // encode leaves out a null label, so a missing field 8 is not an error.
  if (r.succeeded() && decoder->countOfField(8) > 0) r = decoder->decodeString(label, 8, 0);
  return r;
}

ZResult ZSampleWindowList::encode(MDataEncoder* encoder) {
  const uint64_t count = m_windows ? m_windows->count() : 0;
  if (count == 0) return kZResultFail;
  for (uint64_t i = 0; i < count; ++i) {
    auto* window = zCast<ZSampleWindowInfo>(m_windows->objectAtIndexUnretained(i));
    if (!window) return kZResultFail;
    ZSmartPtr<MDataEncoder> nested;
    encoder->createNestedEncoder(nested);
    if (!nested) return kZResultFail;
    ZResult r = window->encode(nested);
    if (r.succeeded()) r = encoder->encodeNested(nested, 0);
    // Windows before the failing one are already in the encoder, so its content is incomplete.
    if (r.failed()) return r;
  }
  return kZResultOK;
}

ZResult ZSampleWindowList::decode(MDataDecoder* decoder) {
  const uint64_t count = decoder->countOfField(0);
  if (count == 0) return kZResultFail;
  // Checked before the loop, so an oversized count creates no windows.
  if (count > kMaxWindows) return kZResultOverflow;
  ZSmartPtr<ZMutableArray> windows;
  ZMutableArray::create(windows);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<MDataDecoder> nested;
    // i selects the occurrence of field 0, so the windows keep their order.
    ZResult r = decoder->decodeNested(nested, 0, i);
    if (r.failed()) return r;
    ZSmartPtr<ZSampleWindowInfo> window(new ZSampleWindowInfo);
    r = window->decode(nested);
    if (r.failed()) return r;
    windows->addObject(window);
  }
  m_windows = windows.get();
  return kZResultOK;
}
