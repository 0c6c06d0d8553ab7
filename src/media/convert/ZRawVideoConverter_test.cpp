#include "media/convert/ZRawVideoConverter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

ZSmartPtr<ZRawVideoConverter> converter() {
  ZSmartPtr<ZRawVideoConverter> out;
  ZRawVideoConverter::create(out);
  return out;
}

struct PackCase {
  const char* name;
  int32_t width, height;
  Bytes y, u, v;  // tight planes: pitch = width, chroma pitch = (width + 1) / 2
  Bytes packed;   // tight rows of 4 x ((width + 1) / 2) bytes
};

const PackCase kPackCases[] = {
    {"TwoByTwo", 2, 2, {10, 11, 12, 13}, {100}, {200}, {100, 10, 200, 11, 100, 12, 200, 13}},
    // The last column's pair repeats its luma and has its own chroma.
    {"OddWidth", 3, 1, {1, 2, 3}, {50, 60}, {70, 80}, {50, 1, 70, 2, 60, 3, 80, 3}},
    // Rows 0 and 1 share chroma row 0; the odd last row has row 1.
    {"OddHeight", 2, 3, {1, 2, 3, 4, 5, 6}, {50, 60}, {70, 80},
     {50, 1, 70, 2, 50, 3, 70, 4, 60, 5, 80, 6}},
    {"OneByOne", 1, 1, {9}, {8}, {7}, {8, 9, 7, 9}},
};

class ZRawVideoConverterPackTest : public testing::TestWithParam<PackCase> {};

// Every byte of the destination row is written and none past it: the rows
// sit in a buffer with guard bytes after each row and after the picture.
TEST_P(ZRawVideoConverterPackTest, PlanarToPackedWritesTheRowsAndNothingElse) {
  const PackCase& c = GetParam();
  const int64_t row = ZRawVideoConverter::packedRowBytes(c.width);
  const int64_t pitch = row + 3;
  Bytes out(static_cast<size_t>(pitch * c.height + 5), 0xEE);
  // Planes copied to exact-size heap blocks so a read past them is caught.
  Bytes y = c.y, u = c.u, v = c.v;
  ASSERT_EQ(converter()->planarToPacked(c.width, c.height, y.data(), c.width, u.data(), v.data(),
                                        ZRawVideoConverter::chromaWidth(c.width), out.data(),
                                        pitch),
            kZResultOK);
  Bytes rows;
  for (int32_t i = 0; i < c.height; ++i) {
    rows.insert(rows.end(), out.begin() + i * pitch, out.begin() + i * pitch + row);
    for (int64_t k = row; k < pitch; ++k) EXPECT_EQ(out[static_cast<size_t>(i * pitch + k)], 0xEE);
  }
  EXPECT_EQ(rows, c.packed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZRawVideoConverterPackTest, testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZRawVideoConverterTest, UnpackKeepsTheLowerRowsChroma) {
  const Bytes packed = {1, 2, 3, 4, 5, 6, 7, 8};
  // Y plane 2x2 at 0, U at 4, V at 5.
  Bytes out(6, 0);
  ASSERT_EQ(converter()->packedToPlanar(packed.data(), 4, 2, 2, 0, 2, 4, 5, 1, out.data(),
                                        out.size()),
            kZResultOK);
  EXPECT_EQ(out, (Bytes{2, 4, 6, 8, 5, 7}));
}

// Packing then unpacking gives back the planes at odd and even sizes; the
// packed rows of an odd width are 4 x ((w + 1) / 2) bytes and the unpack
// writes exactly the planes' bytes (the buffer is that size).
TEST(ZRawVideoConverterTest, PackedRoundTripAtOddAndEvenSizes) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 5}, {4, 4}, {17, 9}, {2, 7}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const int64_t cw = ZRawVideoConverter::chromaWidth(w);
    const int64_t ch = ZRawVideoConverter::chromaHeight(h);
    Bytes y(static_cast<size_t>(w * h)), u(static_cast<size_t>(cw * ch)), v(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3 + 100);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 5 + 200);
    const int64_t row = ZRawVideoConverter::packedRowBytes(w);
    Bytes packed(static_cast<size_t>(row * h));
    ASSERT_EQ(converter()->planarToPacked(w, h, y.data(), w, u.data(), v.data(), cw,
                                          packed.data(), row),
              kZResultOK);
    Bytes planar(y.size() + 2 * u.size());
    ASSERT_EQ(converter()->packedToPlanar(packed.data(), row, w, h, 0, w, w * h,
                                          w * h + cw * ch, cw, planar.data(), planar.size()),
              kZResultOK);
    Bytes expected = y;
    expected.insert(expected.end(), u.begin(), u.end());
    expected.insert(expected.end(), v.begin(), v.end());
    EXPECT_EQ(planar, expected);
  }
}

struct RefusedCase {
  const char* name;
  int32_t width, height;
  int64_t sourcePitch, yOffset, yPitch, uOffset, vOffset, chromaPitch;
  uint64_t length;
};

// 4x4 needs 16 + 4 + 4 bytes laid out as Y 0, U 16, V 20.
const RefusedCase kRefused[] = {
    {"SourcePitchShort", 4, 4, 7, 0, 4, 16, 20, 2, 24},
    {"LumaPitchShort", 4, 4, 8, 0, 3, 16, 20, 2, 24},
    {"ChromaPitchShort", 4, 4, 8, 0, 4, 16, 20, 1, 24},
    {"VPastTheEnd", 4, 4, 8, 0, 4, 16, 21, 2, 24},
    {"NegativeOffset", 4, 4, 8, -1, 4, 16, 20, 2, 24},
    {"NegativeWidth", -4, 4, 8, 0, 4, 16, 20, 2, 24},
    {"HugeOffset", 4, 4, 8, INT64_MAX - 2, 4, 16, 20, 2, 24},
};

TEST(ZRawVideoConverterTest, UnpackRefusesLayoutsOutsideTheBuffer) {
  const Bytes packed(32, 1);
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    Bytes out(24, 0);
    EXPECT_EQ(converter()->packedToPlanar(packed.data(), c.sourcePitch, c.width, c.height,
                                          c.yOffset, c.yPitch, c.uOffset, c.vOffset,
                                          c.chromaPitch, out.data(), c.length),
              kZResultInvalidArguments);
    EXPECT_EQ(out, Bytes(24, 0));
  }
}

TEST(ZRawVideoConverterTest, PackRefusesShortPitches) {
  const Bytes y(12, 1), c(4, 2);
  Bytes out(64, 0);
  // 3 wide: luma pitch 3, chroma 2, packed 8.
  EXPECT_EQ(converter()->planarToPacked(3, 2, y.data(), 2, c.data(), c.data(), 2, out.data(), 8),
            kZResultInvalidArguments);
  EXPECT_EQ(converter()->planarToPacked(3, 2, y.data(), 3, c.data(), c.data(), 1, out.data(), 8),
            kZResultInvalidArguments);
  EXPECT_EQ(converter()->planarToPacked(3, 2, y.data(), 3, c.data(), c.data(), 2, out.data(), 6),
            kZResultInvalidArguments);
  EXPECT_EQ(out, Bytes(64, 0));
}

}  // namespace
