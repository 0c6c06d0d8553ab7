/*
 * Computes a 32-bit and a 16-bit CRC one byte at a time from tables built at compile time. One
 * template makes both tables, and the class is registered so that shared can get its instance from
 * the class factory.
 */
#include "foundation/services/ZCRC.h"

#include <array>

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZCRC);

namespace {

ZObject* createCRC() { return new ZCRC; }
const ZClassRegistration gRegistration(ZCRC::kClassName, &createCRC);

// The standard table of an unreflected CRC: entry v is the register after v
// is shifted into its top byte and eight bits are processed.
template <class Word>
constexpr std::array<Word, 256> makeTable(Word polynomial) {
  constexpr int kTop = sizeof(Word) * 8 - 1;
  std::array<Word, 256> table{};
  for (uint32_t v = 0; v < 256; ++v) {
    // Puts v in the top byte, a shift of 24 or 8 by word size. Entry 1 comes out as the polynomial
    // itself, since its one set bit leaves the register on the eighth shift.
    Word reg = Word(v << (kTop - 7));
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg >> kTop) & 1 ? Word((reg << 1) ^ polynomial) : Word(reg << 1);
    table[v] = reg;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCRC32Table = makeTable<uint32_t>(0x04c11db7);
constexpr std::array<uint16_t, 256> kCRC16Table = makeTable<uint16_t>(0x8005);

}  // namespace

void ZCRC::shared(ZSmartPtr<ZCRC>& out) {
  ZClassFactory::sharedSingleton(out);
}

uint32_t ZCRC::crc32(const void* bytes, int32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint32_t reg = 0xffffffff;
  // The register's top byte, combined with the input byte, picks the entry, and the shift drops
  // that byte from the register.
  for (int32_t i = 0; i < length; ++i) reg = (reg << 8) ^ kCRC32Table[in[i] ^ (reg >> 24)];
  return reg;
}

uint16_t ZCRC::crc16(const void* bytes, int32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint16_t reg = 0xffff;
  for (int32_t i = 0; i < length; ++i) reg = uint16_t(kCRC16Table[(reg >> 8) ^ in[i]] ^ (reg << 8));
  // The complement is computed as an int; the cast keeps its low 16 bits.
  return uint16_t(~reg);
}
