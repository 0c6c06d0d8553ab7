/*
 * Builds identifiers from numbers, words, text or random bytes and turns them back into text or
 * data. Everything meets in the sixteen bytes of m_bytes, which no method changes after
 * construction. The text does not follow memory order: parsing goes through kTextOrder, while
 * stringValue() spells out the same order in its arguments, so the two must change together.
 * Equality and hashing work on the bytes, never on the text.
 */
#include "foundation/ZGUID.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "foundation/ZData.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZGUID);

namespace {

// The order in which the text writes the bytes.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

const char kTextFormat[] =
    "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X";

// Repeats the read until n bytes have arrived, as one call may return fewer. End of file counts as
// failure, so true means the buffer is full.
bool readAll(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, out, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Fills out from the kernel's secure generator. An identifier made from a
// predictable source could be guessed or collide, so there is no weaker
// fallback: without a working generator the process stops.
void secureRandomBytes(uint8_t* out, size_t n) {
  // The count carries over to the second source, which fills only the bytes still missing.
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::getrandom(out + done, n - done, 0);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // An error other than an interruption, such as a kernel without getrandom, leads to the device
    // file below.
    break;
  }
  if (done == n) return;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && readAll(fd, out + done, n - done);
  if (fd >= 0) ::close(fd);
  if (!ok) std::abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t readLE32(const uint8_t* p) {
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as an int
  // would reach the sign bit. The result does not depend on the host's byte order.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

ZGUID::ZGUID() { std::memset(m_bytes, 0, sizeof m_bytes); }

ZGUID::ZGUID(uint32_t n) : ZGUID() {
  // For n = 0x1234ABCD, bytes 12 to 15 become 12 34 AB CD.
  m_bytes[12] = static_cast<uint8_t>(n >> 24);
  m_bytes[13] = static_cast<uint8_t>(n >> 16);
  m_bytes[14] = static_cast<uint8_t>(n >> 8);
  m_bytes[15] = static_cast<uint8_t>(n);
}

ZGUID::ZGUID(uint64_t w1, uint64_t w2) {
  for (int i = 0; i < 8; ++i) {
    // The lowest byte goes first: w1 = 0x0807060504030201 fills bytes 0 to 7 with 01 to 08.
    m_bytes[i] = static_cast<uint8_t>(w1 >> (8 * i));
    m_bytes[8 + i] = static_cast<uint8_t>(w2 >> (8 * i));
  }
}

ZGUID::ZGUID(const uint8_t bytes[16]) { std::memcpy(m_bytes, bytes, sizeof m_bytes); }

void ZGUID::createRandom(ZSmartPtr<ZGUID>& out) {
  uint8_t bytes[16];
  secureRandomBytes(bytes, sizeof bytes);
  out = new ZGUID(bytes);
}

void ZGUID::guidWithNumber(ZSmartPtr<ZGUID>& out, uint32_t n) { out = new ZGUID(n); }

void ZGUID::guidWithWords(ZSmartPtr<ZGUID>& out, uint64_t w1, uint64_t w2) {
  out = new ZGUID(w1, w2);
}

void ZGUID::guidWithString(ZSmartPtr<ZGUID>& out, const ZString* text) {
  // Cleared first, so every early return below leaves null.
  out = nullptr;
  if (!text) return;
  ZSmartPtr<ZString> trimmed;
  text->stringByTrimmingWhitespace(trimmed);
  const char* p = trimmed ? trimmed->UTF8String() : nullptr;
  if (!p) return;
  // Exactly two hex digits per byte, "-" between the groups.
  static const int kGroupBytes[5] = {4, 2, 2, 2, 6};
  uint8_t bytes[16];
  int next = 0;
  for (int group = 0; group < 5; ++group) {
    if (group > 0 && *p++ != '-') return;
    for (int i = 0; i < kGroupBytes[group]; ++i) {
      int hi = hexValue(p[0]);
      // The second digit is read only when the first was valid, so the scan stops at the
      // terminating zero and never reads beyond it.
      int lo = hi < 0 ? -1 : hexValue(p[1]);
      if (lo < 0) return;
      // The first pair in the text goes to byte 3, the second to byte 2: "04030201" is stored as
      // 01 02 03 04.
      bytes[kTextOrder[next++]] = static_cast<uint8_t>(hi << 4 | lo);
      p += 2;
    }
  }
  out = new ZGUID(bytes);
}

void ZGUID::stringValue(ZSmartPtr<ZString>& out) const {
  const uint8_t* b = m_bytes;
  ZString::stringWithCFormat(out, kTextFormat, b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                             b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

void ZGUID::data(ZSmartPtr<ZData>& out) const { ZData::dataWithBytes(out, m_bytes, 16); }

bool ZGUID::isEqual(const ZObject* other) const {
  const auto* guid = zCast<ZGUID>(other);
  return guid && std::memcmp(guid->m_bytes, m_bytes, sizeof m_bytes) == 0;
}

// XORs the four 32-bit words, so equal GUIDs hash alike and the upper half of the result is zero.
// The order of the words has no influence: swapping two of them gives the same hash.
uint64_t ZGUID::hash() const {
  return readLE32(m_bytes) ^ readLE32(m_bytes + 4) ^ readLE32(m_bytes + 8) ^
         readLE32(m_bytes + 12);
}

void ZGUID::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> text;
  stringValue(text);
  ZString::stringWithCFormat(out, "{%N}", text.get());
}

// Makes a separate object even though the value is immutable.
void ZGUID::copy(ZSmartPtr<ZObject>& out) const { out = new ZGUID(m_bytes); }
