/*
 * Round-trips window lists through the binary encoder and decoder, then checks the result code for
 * each kind of bad input. Bytes come from encoding a filled list or, for the broken cases, from
 * records put together by hand with nested encoders. A failed decode must also leave the list's
 * earlier array in place.
 */
#include "media/core/ZSampleWindowList.h"

#include <gtest/gtest.h>

#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"

namespace {

// Only the id, x and label vary; a null label leaves the field unset, so the record carries no
// field 8.
ZSmartPtr<ZSampleWindowInfo> window(uint32_t id, double x, const char* label) {
  ZSmartPtr<ZSampleWindowInfo> w(new ZSampleWindowInfo);
  w->windowId = id;
  w->flags = 3;
  w->groupId = 7;
  w->frame = ZRect{{x, 20}, {640, 480}};
  w->order = 2;
  if (label) ZString::stringWithUTF8String(w->label, label);
  return w;
}

// The check is non-fatal, so the encoder comes back even when a failure was expected.
ZSmartPtr<ZBinaryEncoder> encoded(MDataCoding* coding, ZResult expected = kZResultOK) {
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  EXPECT_EQ(coding->encode(encoder), expected);
  return encoder;
}

TEST(ZSampleWindowListTest, RoundTripsWindowsWithAndWithoutLabel) {
  ZSmartPtr<ZSampleWindowList> list(new ZSampleWindowList);
  ZSmartPtr<ZArray> windows;
  // The window pointers are temporaries that die with this statement, so the array must hold its
  // own references.
  ZArray::arrayWithObjects(windows, window(5, 0.1, nullptr).get(), window(6, 3, "Mail").get());
  list->setWindows(windows);
  auto encoder = encoded(list);

  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(encoder->bytes(), encoder->length()), kZResultOK);
  ZSmartPtr<ZSampleWindowList> back(new ZSampleWindowList);
  ASSERT_EQ(back->decode(decoder), kZResultOK);
  ASSERT_EQ(back->windows()->count(), 2u);
  auto* first = zCast<ZSampleWindowInfo>(back->windows()->objectAtIndexUnretained(0));
  EXPECT_EQ(first->windowId, 5u);
  // The frame travels as floats: 0.1 returns as 0.1f widened to double, which differs from the
  // double 0.1.
  EXPECT_EQ(first->frame.origin.x, static_cast<double>(0.1f));
  EXPECT_EQ(first->label, nullptr);
  auto* second = zCast<ZSampleWindowInfo>(back->windows()->objectAtIndexUnretained(1));
  EXPECT_EQ(second->groupId, 7u);
  EXPECT_EQ(second->order, 2u);
  EXPECT_EQ(second->frame.size.height, 480.0);
  EXPECT_STREQ(second->label->UTF8String(), "Mail");
}

TEST(ZSampleWindowListTest, EmptyListsAndBrokenWindowsFail) {
  ZSmartPtr<ZSampleWindowList> empty(new ZSampleWindowList);
  encoded(empty, kZResultFail);

  ZSmartPtr<ZBinaryDecoder> none(new ZBinaryDecoder);
  // Zero bytes are accepted here; the failure comes from decode, which finds no window.
  ASSERT_EQ(none->setData(nullptr, 0), kZResultOK);
  EXPECT_EQ(empty->decode(none), kZResultFail);

  // The second window lacks field 7: the list keeps the windows it had.
  ZSmartPtr<ZBinaryEncoder> encoder(new ZBinaryEncoder);
  ZSmartPtr<MDataEncoder> good, bad;
  encoder->createNestedEncoder(good);
  ASSERT_EQ(window(1, 0, nullptr)->encode(good), kZResultOK);
  // Each nested record under the same field 0 adds another window.
  EXPECT_EQ(encoder->encodeNested(good, 0), kZResultOK);
  encoder->createNestedEncoder(bad);
  EXPECT_EQ(bad->encodeUInt32(2, 0), kZResultOK);
  EXPECT_EQ(bad->encodeBool(0, 1), kZResultOK);
  EXPECT_EQ(bad->encodeUInt32(0, 2), kZResultOK);
  for (int32_t f = 3; f <= 6; ++f) EXPECT_EQ(bad->encodeFloat(1, f), kZResultOK);
  EXPECT_EQ(encoder->encodeNested(bad, 0), kZResultOK);
  ZSmartPtr<ZArray> kept;
  ZArray::arrayWithObjects(kept, window(9, 0, nullptr).get());
  ZSmartPtr<ZSampleWindowList> list(new ZSampleWindowList);
  list->setWindows(kept);
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(encoder->bytes(), encoder->length()), kZResultOK);
  EXPECT_EQ(list->decode(decoder), kZResultNotFound);
  // Compares pointers: the very same array must remain, although the first window was good.
  EXPECT_EQ(list->windows(), kept.get());

  ZSmartPtr<ZBinaryEncoder> many(new ZBinaryEncoder);
  // The <= writes 4097 valid windows, one over the limit, so only their number can fail the
  // decode.
  for (uint64_t k = 0; k <= ZSampleWindowList::kMaxWindows; ++k) {
    ZSmartPtr<MDataEncoder> one;
    many->createNestedEncoder(one);
    ASSERT_EQ(window(1, 0, nullptr)->encode(one), kZResultOK);
    EXPECT_EQ(many->encodeNested(one, 0), kZResultOK);
  }
  ZSmartPtr<ZBinaryDecoder> tooMany(new ZBinaryDecoder);
  ASSERT_EQ(tooMany->setData(many->bytes(), many->length()), kZResultOK);
  EXPECT_EQ(list->decode(tooMany), kZResultOverflow);
  EXPECT_EQ(list->windows(), kept.get());
}

}  // namespace
