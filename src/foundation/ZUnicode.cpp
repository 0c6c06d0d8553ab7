#include "foundation/ZUnicode.h"

#include "foundation/ZDebug.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

enum class DecodeError { kNone, kTwoByte, kLonger, kLead, kSurrogate3, kSurrogate4 };

// Decodes the sequence at bytes[i]; shared by the three UTF-8 readers so
// they agree on what is valid. Overlong forms are refused: they would let
// a '/' or a zero byte hide from a check made on the decoded text.
DecodeError decodeOne(const uint8_t* bytes, size_t n, size_t& i, uint32_t& value,
                      bool surrogateRules) {
  uint32_t c = bytes[i];
  if (c < 0x80) {
    value = c;
    ++i;
    return DecodeError::kNone;
  }
  size_t extra;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, c &= 0x07;
  } else {
    return DecodeError::kLead;
  }
  DecodeError shortError = extra == 1 ? DecodeError::kTwoByte : DecodeError::kLonger;
  if (extra > n - i - 1) return shortError;
  for (size_t k = 1; k <= extra; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return shortError;
    c = (c << 6) | (bytes[i + k] & 0x3F);
  }
  if (c < min) return shortError;
  if (surrogateRules) {
    if (extra == 2 && c >= 0xD800 && c <= 0xDFFF) return DecodeError::kSurrogate3;
    if (extra == 3 && c > 0x10FFFF) return DecodeError::kSurrogate4;
  }
  value = c;
  i += extra + 1;
  return DecodeError::kNone;
}

void reportDecodeError(DecodeError error, const uint8_t* bytes, size_t n) {
  if (ZDebugLevel < 3) return;
  debugHexDump(bytes, n);
  switch (error) {
    case DecodeError::kTwoByte: debugPrintf("conv utf8 fail1"); break;
    case DecodeError::kLonger: debugPrintf("conv utf8 fail2"); break;
    case DecodeError::kLead: debugPrintf("conv utf8 fail3"); break;
    case DecodeError::kSurrogate3: debugPrintf("conv utf8 fail surrogate1"); break;
    case DecodeError::kSurrogate4: debugPrintf("utf8 fail surrogate1"); break;
    case DecodeError::kNone: break;
  }
}

#if defined(__x86_64__)
// Long ASCII runs (log lines, paths) twice as wide as SSE2 takes them,
// where the processor has AVX2.
__attribute__((target("avx2"))) size_t widenASCIIBlocksAVX2(const uint8_t* bytes, size_t count,
                                                             char16_t* units) {
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b))) break;
    auto* out = reinterpret_cast<__m256i*>(units + i);
    _mm256_storeu_si256(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)));
    _mm256_storeu_si256(out + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)));
    _mm256_storeu_si256(out + 2, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
    _mm256_storeu_si256(out + 3, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
  }
  return i;
}

// Where 512-bit vectors cost no clock speed (the processors that also have
// VBMI2: Ice Lake, Zen 4 and later), a store takes 32 units: half the
// stores of AVX2, which bound the widening. The answer is exact; the last
// bytes are loaded and stored under a mask, so nothing is read past count.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) size_t widenASCIIAVX512(
    const uint8_t* bytes, size_t count, char16_t* units) {
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    const uint64_t high =
        uint32_t(_mm256_movemask_epi8(a)) | uint64_t(uint32_t(_mm256_movemask_epi8(b))) << 32;
    // In mixed text most runs end in their first block: only the stores
    // that hold the run are made.
    const size_t ascii = high ? size_t(__builtin_ctzll(high)) : 64;
    if (ascii > 0) _mm512_storeu_si512(units + i, _mm512_cvtepu8_epi16(a));
    if (ascii > 32) _mm512_storeu_si512(units + i + 32, _mm512_cvtepu8_epi16(b));
    if (high) return i + ascii;
  }
  for (; i < count; i += 32) {
    const size_t left = count - i;
    const __mmask32 live = left >= 32 ? ~__mmask32(0) : (__mmask32(1) << left) - 1;
    const __m256i v = _mm256_maskz_loadu_epi8(live, bytes + i);
    _mm512_mask_storeu_epi16(units + i, live, _mm512_cvtepu8_epi16(v));
    if (const uint32_t high = uint32_t(_mm256_movemask_epi8(v)))
      return i + size_t(__builtin_ctz(high));
  }
  return count;
}

bool hasAVX512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx512vbmi2") != 0;
  }();
  return has;
}

bool hasAVX2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

// Widens the leading ASCII bytes into units and answers how many it took.
// It may write up to count units past those it answers: the decoder's
// room, so that the last block of a run is stored whole and cut by count.
size_t widenASCIIPrefix(const uint8_t* bytes, size_t count, char16_t* units) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Runs between the sequences of mixed text mostly end within 16 bytes:
  // those are told by one load, before any wide loop is entered.
  if (count >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + 8), _mm_unpackhi_epi8(v, zero));
    if (const int mask = _mm_movemask_epi8(v)) return static_cast<size_t>(__builtin_ctz(mask));
    i = 16;
  }
#endif
#if defined(__x86_64__)
  if (count - i >= 128) {
    if (hasAVX512()) return i + widenASCIIAVX512(bytes + i, count - i, units + i);
    if (hasAVX2()) i += widenASCIIBlocksAVX2(bytes + i, count - i, units + i);
  }
#endif
#if defined(__SSE2__)
  // One mask test for two loads.
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b))) break;
    auto* out = reinterpret_cast<__m128i*>(units + i);
    _mm_storeu_si128(out, _mm_unpacklo_epi8(a, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(a, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi8(b, zero));
  }
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8), _mm_unpackhi_epi8(v, zero));
    if (const int mask = _mm_movemask_epi8(v)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < count && bytes[i] < 0x80; ++i) units[i] = bytes[i];
  return i;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t copyASCIIAVX2(const uint8_t* bytes, size_t count,
                                                      uint8_t* out) {
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), b);
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b))) break;
  }
  // The last block ends at count, over bytes already copied if need be:
  // those are ASCII, so the first high bit is still the run's end.
  for (;;) {
    const size_t at = i + 32 <= count ? i : count - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
    if (const uint32_t mask = uint32_t(_mm256_movemask_epi8(v)))
      return at + static_cast<size_t>(__builtin_ctz(mask));
    if (at + 32 == count) return count;
    i = at + 32;
  }
}

__attribute__((target("avx2"))) bool isASCIIAVX2(const uint8_t* bytes, size_t count) {
  __m256i seen = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const auto* p = reinterpret_cast<const __m256i*>(bytes + i);
    const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1)),
                                      _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
    if (_mm256_movemask_epi8(v)) return false;
  }
  for (; i + 32 <= count; i += 32)
    seen = _mm256_or_si256(seen, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)));
  // The last block ends at count; count is at least 32 here.
  seen = _mm256_or_si256(seen, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + count - 32)));
  return !_mm256_movemask_epi8(seen);
}
#endif

}  // namespace

bool zIsASCII(const uint8_t* bytes, size_t count) {
#if defined(__x86_64__)
  if (count >= 64 && hasAVX2()) return isASCIIAVX2(bytes, count);
#endif
  return zASCIIPrefixLength(bytes, count) == count;
}

size_t zCopyASCIIPrefix(const uint8_t* bytes, size_t count, uint8_t* out) {
#if defined(__x86_64__)
  if (count >= 128 && hasAVX2()) return copyASCIIAVX2(bytes, count, out);
#endif
#if defined(__SSE2__)
  if (count >= 16) {
    // As above, the last block ends at count.
    for (size_t i = 0;;) {
      const size_t at = i + 16 <= count ? i : count - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
      if (const int mask = _mm_movemask_epi8(v)) return at + static_cast<size_t>(__builtin_ctz(mask));
      if (at + 16 == count) return count;
      i = at + 16;
    }
  }
#endif
  size_t i = 0;
  for (; i < count && bytes[i] < 0x80; ++i) out[i] = bytes[i];
  return i;
}

bool zUTF8ToUTF16(const uint8_t* bytes, size_t byteCount, char16_t* units, size_t* unitCount) {
  size_t read = 0;
  const size_t out = zUTF8ToUTF16Prefix(bytes, byteCount, units, &read);
  if (read != byteCount) {
    if (unitCount) *unitCount = 0;
    // The slow reader names what is wrong with the sequence.
    uint32_t v;
    reportDecodeError(decodeOne(bytes, byteCount, read, v, true), bytes, byteCount);
    return false;
  }
  if (unitCount) *unitCount = out;
  return true;
}

size_t zUTF8ToUTF16Prefix(const uint8_t* p, size_t n, char16_t* out, size_t* bytesRead) {
  size_t i = 0, o = 0;
  while (i < n) {
    // Never more units than bytes: out + o has room for n - i units.
    const size_t run = widenASCIIPrefix(p + i, n - i, out + o);
    i += run;
    o += run;
    // The sequences below accept exactly what decodeOne does with the
    // surrogate rules; the first continuation byte's range is where
    // overlong forms, surrogates and values past 0x10FFFF show.
    while (i < n && p[i] >= 0x80) {
      const uint32_t c = p[i];
      const size_t left = n - i;
      if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || (p[i + 1] & 0xC0) != 0x80) break;
        out[o++] = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
        i += 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) break;
        const uint32_t b1 = p[i + 1], b2 = p[i + 2];
        const uint32_t low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        if (b1 < low || b1 > high || (b2 & 0xC0) != 0x80) break;
        out[o++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        i += 3;
      } else if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) break;
        const uint32_t b1 = p[i + 1], b2 = p[i + 2], b3 = p[i + 3];
        const uint32_t low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        if (b1 < low || b1 > high || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) break;
        const uint32_t v =
            (((c & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F)) -
            0x10000;
        out[o++] = static_cast<char16_t>(0xD800 + (v >> 10));
        out[o++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        i += 4;
      } else {
        break;
      }
    }
    if (i < n && p[i] >= 0x80) break;
  }
  if (bytesRead) *bytesRead = i;
  return o;
}

bool zUTF8ToUTF16Length(const uint8_t* bytes, size_t byteCount, size_t* unitCount) {
  size_t i = 0, out = 0;
  while (i < byteCount) {
    // Runs of ASCII are counted in one go, a unit per byte.
    const size_t run = zASCIIPrefixLength(bytes + i, byteCount - i);
    i += run;
    out += run;
    if (i >= byteCount) break;
    uint32_t v;
    if (decodeOne(bytes, byteCount, i, v, true) != DecodeError::kNone) return false;
    out += v >= 0x10000 ? 2 : 1;
  }
  if (unitCount) *unitCount = out;
  return true;
}

bool zUTF8ToUTF32(const uint8_t* bytes, size_t byteCount, uint32_t* values, size_t* valueCount) {
  size_t i = 0, out = 0;
  while (i < byteCount) {
    uint32_t v;
    DecodeError e = decodeOne(bytes, byteCount, i, v, false);
    if (e != DecodeError::kNone) {
      if (valueCount) *valueCount = 0;
      reportDecodeError(e, bytes, byteCount);
      return false;
    }
    values[out++] = v;
  }
  if (valueCount) *valueCount = out;
  return true;
}

bool zUTF16ToUTF8(uint8_t* bytes, const char16_t* units, size_t unitCount, size_t* unitsConsumed,
                  size_t* bytesWritten, bool allowNonASCII) {
  size_t i = 0, out = 0;
  while (i < unitCount) {
    uint32_t c = units[i];
    if (c < 0x80) {
      bytes[out++] = static_cast<uint8_t>(c);
      ++i;
      continue;
    }
    if (!allowNonASCII) break;
    size_t used = 1;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c > 0xDBFF || i + 1 >= unitCount || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        break;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      used = 2;
    }
    zUTF8EncodeCodePoint(c, bytes, &out);
    i += used;
  }
  if (unitsConsumed) *unitsConsumed = i;
  if (bytesWritten) *bytesWritten = out;
  return i == unitCount;
}

bool zUTF8EncodeCodePoint(uint32_t c, uint8_t* bytes, size_t* position) {
  size_t p = *position;
  if (c < 0x80) {
    bytes[p++] = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    bytes[p++] = static_cast<uint8_t>(0xC0 | (c >> 6));
    bytes[p++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // A surrogate written as three bytes would be UTF-8 that no reader takes.
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    bytes[p++] = static_cast<uint8_t>(0xE0 | (c >> 12));
    bytes[p++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[p++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    bytes[p++] = static_cast<uint8_t>(0xF0 | (c >> 18));
    bytes[p++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    bytes[p++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[p++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  *position = p;
  return true;
}

int zUTF8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xFC) == 0xF8) return 5;
  if ((lead & 0xFE) == 0xFC) return 6;
  return -1;
}

int64_t zUTF8CharacterCount(const uint8_t* bytes, size_t byteCount) {
  size_t i = 0;
  int64_t count = 0;
  while (i < byteCount) {
    uint32_t v;
    DecodeError e = decodeOne(bytes, byteCount, i, v, false);
    if (e != DecodeError::kNone) {
      debugHexDump(bytes, byteCount);
      debugPrintf(e == DecodeError::kTwoByte ? "len utf8 fail1"
                  : e == DecodeError::kLead  ? "len utf8 fail3"
                                             : "len utf8 fail2");
      return -1;
    }
    ++count;
  }
  return count;
}

bool ZUTF8Validator::add(const uint8_t* bytes, size_t count) {
  if (m_failed) return false;
  size_t i = 0;
  while (i < count) {
    if (m_needed == 0) {
      i += zASCIIPrefixLength(bytes + i, count - i);
      if (i == count) break;
      // The lead byte narrows the first continuation byte's range, which
      // is where overlong forms, surrogates and values past 0x10FFFF show.
      const uint8_t lead = bytes[i++];
      m_low = 0x80;
      m_high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        m_needed = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        m_needed = 2;
        if (lead == 0xE0) m_low = 0xA0;
        if (lead == 0xED) m_high = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        m_needed = 3;
        if (lead == 0xF0) m_low = 0x90;
        if (lead == 0xF4) m_high = 0x8F;
      } else {
        m_failed = true;
        return false;
      }
      continue;
    }
    const uint8_t next = bytes[i++];
    if (next < m_low || next > m_high) {
      m_failed = true;
      return false;
    }
    m_low = 0x80;
    m_high = 0xBF;
    --m_needed;
  }
  return true;
}

void zByteToHex(uint8_t byte, char16_t out[2], bool uppercase) {
  const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
  out[0] = static_cast<char16_t>(digits[byte >> 4]);
  out[1] = static_cast<char16_t>(digits[byte & 15]);
}

size_t zCharactersLength(const char16_t* units, size_t limit) {
  size_t n = 0;
  while (n < limit && units[n]) ++n;
  return n;
}
