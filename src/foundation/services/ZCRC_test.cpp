/*
 * Checks both table-driven CRCs against known check values and against slow versions that handle
 * one bit at a time, then checks that the class can be reached through the registry. The slow
 * versions share no table with the tested code, so a wrong table entry shows as a mismatch.
 */
#include "foundation/services/ZCRC.h"

#include <gtest/gtest.h>

#include "foundation/ZClassFactory.h"

#include <random>
#include <vector>

namespace {

// Bit-at-a-time forms of the two CRCs, independent of the tables.
uint32_t bitwiseCRC32MPEG2(const uint8_t* bytes, size_t length) {
  uint32_t reg = 0xffffffff;
  for (size_t i = 0; i < length; ++i) {
    // The byte joins the top of the register, and each of its eight steps shifts one bit out,
    // applying the polynomial when that bit was 1.
    reg ^= uint32_t(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) reg = reg & 0x80000000 ? (reg << 1) ^ 0x04c11db7 : reg << 1;
  }
  return reg;
}

uint16_t bitwiseCRC16CMS(const uint8_t* bytes, size_t length) {
  uint16_t reg = 0xffff;
  for (size_t i = 0; i < length; ++i) {
    reg ^= uint16_t(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = reg & 0x8000 ? uint16_t((reg << 1) ^ 0x8005) : uint16_t(reg << 1);
  }
  // Returned without the final complement, which the comparison in the random test adds.
  return reg;
}

const uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(ZCRCTest, CRC32GivesTheMPEG2CheckValue) {
  EXPECT_EQ(ZCRC::crc32(kCheckInput, 9), 0x0376e6e7u);
}

TEST(ZCRCTest, CRC32OfNothingIsTheInitialRegister) {
  EXPECT_EQ(ZCRC::crc32(kCheckInput, 0), 0xffffffffu);
  // A negative length runs no rounds of the loop, so the starting register comes back.
  EXPECT_EQ(ZCRC::crc32(kCheckInput, -5), 0xffffffffu);
}

// The 16-bit complement of 0xAEE7 is 0x5118.
TEST(ZCRCTest, CRC16GivesTheComplementOfTheCMSCheckValue) {
  // CRC-16/CMS checks to 0xAEE7.
  EXPECT_EQ(ZCRC::crc16(kCheckInput, 9), 0x5118);
  EXPECT_EQ(ZCRC::crc16(kCheckInput, 0), 0x0000);
}

TEST(ZCRCTest, RandomInputsAgreeWithBitwiseComputation) {
  std::mt19937 random(8005);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 599.
    std::vector<uint8_t> bytes(random() % 600);
    for (auto& b : bytes) b = uint8_t(random());
    const int32_t length = int32_t(bytes.size());
    ASSERT_EQ(ZCRC::crc32(bytes.data(), length), bitwiseCRC32MPEG2(bytes.data(), bytes.size()));
    ASSERT_EQ(ZCRC::crc16(bytes.data(), length),
              uint16_t(~bitwiseCRC16CMS(bytes.data(), bytes.size())));
  }
}

TEST(ZCRCTest, SharedInstanceComesFromTheRegistry) {
  ZSmartPtr<ZCRC> first, second;
  ZCRC::shared(first);
  ZCRC::shared(second);
  ASSERT_TRUE(first);
  // Both references are held at once, so equal addresses mean one shared object and not memory
  // used twice.
  EXPECT_EQ(first.get(), second.get());

  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> created;
  registry->createImplementation(created, ZClassFactory::kCompareCharacters, "ZCRC", 0);
  EXPECT_TRUE(created.cast<ZCRC>());
}

}  // namespace
