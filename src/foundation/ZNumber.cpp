/*
 * Boxes a value in the narrowest kind its constructor allows and converts it back on request by
 * switching on that kind. The factories sit on top of the constructors: booleans and the ints 0 to
 * 9 come from a cache built on demand under one mutex, other values get a new object. Equality and
 * hashing go through the same widening accessors, so a value held in two integer kinds, or in both
 * floating kinds, behaves as one key. Text comes in two forms, a plain description and a lossless
 * one for documents.
 */
#include "foundation/ZNumber.h"

#include <atomic>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZNumber);

namespace {

// Both the size of gInts and the exclusive upper bound the integer factories test before they
// index it.
constexpr int kSharedInts = 10;

// The cache: false, true and the ints 0 to 9, each held with one reference.
// gFalse is written last on creation and cleared first on release, so that
// its unlocked test in initSharedNumbers sees either nothing or everything.
std::atomic<ZNumber*> gFalse{nullptr};
ZNumber* gTrue = nullptr;
ZNumber* gInts[kSharedInts] = {};

// Constant-initialised, so that numbers made by other units' static
// initialisers find it ready.
pthread_mutex_t gMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Releases what is still cached at process exit.
struct SharedNumbersAtExit {
  ~SharedNumbersAtExit() { ZNumber::releaseSharedNumbers(); }
};
SharedNumbersAtExit gAtExit;

// Holds a mutex for the length of a scope. It cannot be copied, as a second destructor would
// unlock the mutex twice.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* m) : m_mutex(m) { pthread_mutex_lock(m_mutex); }
  ~MutexLock() { pthread_mutex_unlock(m_mutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t* m_mutex;
};

void sharedBool(ZSmartPtr<ZNumber>& out, bool value) {
  ZNumber::initSharedNumbers();
  MutexLock lock(&gMutex);
  // The cache may have been released between the first call and the lock, so it is checked again.
  // Creating it here locks gMutex a second time on this thread, which is why the mutex is
  // recursive.
  if (!gFalse.load(std::memory_order_acquire)) ZNumber::initSharedNumbers();
  // Assigned while the lock is held, so that out has its own reference before a release on another
  // thread can drop the cache's.
  out = value ? gTrue : gFalse.load(std::memory_order_relaxed);
}

// The value indexes gInts unchecked, so callers must have made sure that it lies in 0 to 9.
void sharedInt(ZSmartPtr<ZNumber>& out, int32_t value) {
  ZNumber::initSharedNumbers();
  MutexLock lock(&gMutex);
  if (!gFalse.load(std::memory_order_acquire)) ZNumber::initSharedNumbers();
  out = gInts[value];
}

// Float to integer conversions that stay defined outside the target's range.
template <class T>
T saturate(double value) {
  // NaN compares false with both bounds and would otherwise reach the cast, which is undefined for
  // it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  // The test is >= because the largest 64-bit values round up as doubles: INT64_MAX becomes 2^63,
  // which is itself out of range and must not reach the cast.
  if (value >= static_cast<double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Truncation "as unsigned": negative values keep the signed pattern.
uint64_t truncateUnsigned(double value) {
  // For example -2.5 truncates to -2 and gives 0xFFFFFFFFFFFFFFFE. A direct cast of a negative
  // double to an unsigned type would be undefined.
  if (value < 0) return static_cast<uint64_t>(saturate<int64_t>(value));
  return saturate<uint64_t>(value);
}

}  // namespace

ZNumber::ZNumber(bool value) : m_kind(kBool) { m_bool = value; }

ZNumber::ZNumber(int32_t value) : m_kind(kInt) { m_int = value; }

ZNumber::ZNumber(uint32_t value) {
  if (value <= static_cast<uint32_t>(INT32_MAX)) {
    m_kind = kInt;
    m_int = static_cast<int32_t>(value);
  } else {
    m_kind = kUnsignedInt;
    m_unsignedInt = value;
  }
}

// Kind long long is thus left for values outside 32 signed bits: 7 becomes an int, 4294967296
// stays a long long.
ZNumber::ZNumber(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    m_kind = kInt;
    m_int = static_cast<int32_t>(value);
  } else {
    m_kind = kLongLong;
    m_longLong = value;
  }
}

ZNumber::ZNumber(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT32_MAX)) {
    m_kind = kInt;
    m_int = static_cast<int32_t>(value);
  } else if (value < UINT32_MAX) {
    m_kind = kUnsignedInt;
    m_unsignedInt = static_cast<uint32_t>(value);
  } else {
    m_kind = kUnsignedLongLong;
    m_unsignedLongLong = value;
  }
}

ZNumber::ZNumber(float value) : m_kind(kFloat) { m_float = value; }

ZNumber::ZNumber(double value) : m_kind(kDouble) { m_double = value; }

// Double-checked creation: the first test avoids the lock once the cache exists, the second stops
// a thread that waited for the lock from building it again.
void ZNumber::initSharedNumbers() {
  if (gFalse.load(std::memory_order_acquire)) return;
  MutexLock lock(&gMutex);
  if (gFalse.load(std::memory_order_acquire)) return;
  gTrue = new ZNumber(true);
  gTrue->retain();
  for (int i = 0; i < kSharedInts; ++i) {
    gInts[i] = new ZNumber(static_cast<int32_t>(i));
    gInts[i]->retain();
  }
  auto* no = new ZNumber(false);
  no->retain();
  // Published last with release order, so a thread that sees gFalse through an acquire load also
  // sees gTrue and all of gInts filled.
  gFalse.store(no, std::memory_order_release);
}

// Numbers already handed out survive, since each holder has its own reference. A second call finds
// gFalse empty and does nothing.
void ZNumber::releaseSharedNumbers() {
  MutexLock lock(&gMutex);
  ZNumber* no = gFalse.exchange(nullptr, std::memory_order_acq_rel);
  if (!no) return;
  no->release();
  gTrue->release();
  gTrue = nullptr;
  for (auto& n : gInts) {
    n->release();
    n = nullptr;
  }
}

void ZNumber::numberWithBool(ZSmartPtr<ZNumber>& out, bool value) { sharedBool(out, value); }

void ZNumber::trueNumber(ZSmartPtr<ZNumber>& out) { sharedBool(out, true); }

void ZNumber::falseNumber(ZSmartPtr<ZNumber>& out) { sharedBool(out, false); }

void ZNumber::numberWithInt(ZSmartPtr<ZNumber>& out, int32_t value) {
  if (value >= 0 && value < kSharedInts)
    sharedInt(out, value);
  else
    out = new ZNumber(value);
}

void ZNumber::numberWithUnsignedChar(ZSmartPtr<ZNumber>& out, uint8_t value) {
  numberWithInt(out, value);
}

void ZNumber::numberWithUnsignedInt(ZSmartPtr<ZNumber>& out, uint32_t value) {
  if (value < kSharedInts)
    sharedInt(out, static_cast<int32_t>(value));
  else
    out = new ZNumber(value);
}

void ZNumber::numberWithLongLong(ZSmartPtr<ZNumber>& out, int64_t value) {
  if (value >= 0 && value < kSharedInts)
    sharedInt(out, static_cast<int32_t>(value));
  else
    out = new ZNumber(value);
}

void ZNumber::numberWithUnsignedLongLong(ZSmartPtr<ZNumber>& out, uint64_t value) {
  if (value < kSharedInts)
    sharedInt(out, static_cast<int32_t>(value));
  else
    out = new ZNumber(value);
}

void ZNumber::numberWithFloat(ZSmartPtr<ZNumber>& out, float value) {
  out = new ZNumber(value);
}

void ZNumber::numberWithDouble(ZSmartPtr<ZNumber>& out, double value) {
  out = new ZNumber(value);
}

// Booleans are left out, which is what keeps true from being equal to the int 1 in isEqual.
bool ZNumber::isInteger() const {
  return m_kind == kInt || m_kind == kLongLong || m_kind == kUnsignedInt ||
         m_kind == kUnsignedLongLong;
}

bool ZNumber::fitsUnsignedInt() const {
  return (m_kind == kInt && m_int >= 0) || m_kind == kUnsignedInt;
}

bool ZNumber::boolValue() const {
  switch (m_kind) {
    case kBool: return m_bool;
    case kInt: return m_int != 0;
    case kLongLong: return m_longLong != 0;
    case kUnsignedInt: return m_unsignedInt != 0;
    case kUnsignedLongLong: return m_unsignedLongLong != 0;
    default: return false;
  }
}

// Wider integers keep their low 32 bits, so 0x123456789 gives 0x23456789, while floating values
// saturate, so 1e20 gives 2147483647.
int32_t ZNumber::intValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1 : 0;
    case kInt: return m_int;
    case kLongLong: return static_cast<int32_t>(m_longLong);
    case kFloat: return saturate<int32_t>(m_float);
    case kDouble: return saturate<int32_t>(m_double);
    case kUnsignedInt: return static_cast<int32_t>(m_unsignedInt);
    case kUnsignedLongLong: return static_cast<int32_t>(m_unsignedLongLong);
    default: return 0;
  }
}

uint32_t ZNumber::unsignedIntValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1 : 0;
    case kInt: return static_cast<uint32_t>(m_int);
    case kLongLong: return static_cast<uint32_t>(m_longLong);
    // Goes through 64 signed bits so that 3e9 arrives as 3000000000 instead of stopping at the
    // 32-bit signed maximum, and -2.5 gives the pattern of -2, 0xFFFFFFFE.
    case kFloat: return static_cast<uint32_t>(saturate<int64_t>(m_float));
    case kDouble: return static_cast<uint32_t>(saturate<int64_t>(m_double));
    case kUnsignedInt: return m_unsignedInt;
    case kUnsignedLongLong: return static_cast<uint32_t>(m_unsignedLongLong);
    default: return 0;
  }
}

int64_t ZNumber::longLongValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1 : 0;
    case kInt: return m_int;
    case kLongLong: return m_longLong;
    case kFloat: return saturate<int64_t>(m_float);
    case kDouble: return saturate<int64_t>(m_double);
    case kUnsignedInt: return m_unsignedInt;
    case kUnsignedLongLong: return static_cast<int64_t>(m_unsignedLongLong);
    default: return 0;
  }
}

uint64_t ZNumber::unsignedLongLongValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1 : 0;
    // Widened as signed first, which extends the sign: -1 becomes 0xFFFFFFFFFFFFFFFF.
    case kInt: return static_cast<uint64_t>(static_cast<int64_t>(m_int));
    case kLongLong: return static_cast<uint64_t>(m_longLong);
    case kFloat: return truncateUnsigned(m_float);
    case kDouble: return truncateUnsigned(m_double);
    case kUnsignedInt: return m_unsignedInt;
    case kUnsignedLongLong: return m_unsignedLongLong;
    default: return 0;
  }
}

float ZNumber::floatValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1.0f : 0.0f;
    case kInt: return static_cast<float>(m_int);
    case kLongLong: return static_cast<float>(m_longLong);
    case kFloat: return m_float;
    case kDouble: return static_cast<float>(m_double);
    case kUnsignedInt: return static_cast<float>(m_unsignedInt);
    case kUnsignedLongLong: return static_cast<float>(m_unsignedLongLong);
    default: return 0;
  }
}

double ZNumber::doubleValue() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1.0 : 0.0;
    case kInt: return m_int;
    case kLongLong: return static_cast<double>(m_longLong);
    case kFloat: return m_float;
    case kDouble: return m_double;
    case kUnsignedInt: return m_unsignedInt;
    case kUnsignedLongLong: return static_cast<double>(m_unsignedLongLong);
    default: return 0;
  }
}

// Looser than isEqual: the int 1 and the double 1.0 compare as 0 here but are not equal there. The
// other number must not be null.
int32_t ZNumber::compare(const ZNumber* other) const {
  if (isFloatingPoint() || other->isFloatingPoint()) {
    // A NaN difference is neither below nor above zero and so ends as 0. That covers a NaN operand
    // as well as two infinities of the same sign.
    double difference = doubleValue() - other->doubleValue();
    if (difference < 0) return -1;
    if (difference > 0) return 1;
    return 0;
  }
  int64_t a = longLongValue();
  int64_t b = other->longLongValue();
  // Compared rather than subtracted, because INT64_MIN minus INT64_MAX would overflow.
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool ZNumber::isEqual(const ZObject* other) const {
  if (!other) return false;
  if (other == this) return true;
  // Gives null for an object of another class, so a string "1" is not equal to the number 1.
  const auto* number = zCast<ZNumber>(other);
  if (!number) return false;
  if (m_kind == kBool && number->m_kind == kBool) return m_bool == number->m_bool;
  // Compares 64-bit patterns, so the unsigned 18446744073709551615 equals -1, whereas the unsigned
  // int 4294967295 widens to a positive value and does not.
  if (isInteger() && number->isInteger()) return longLongValue() == number->longLongValue();
  if (isFloatingPoint() && number->isFloatingPoint())
    return doubleValue() == number->doubleValue();
  return false;
}

// Equal numbers must hash equally, so the hash follows the values compared
// by isEqual: integers by their longLongValue (an unsigned int equals the
// long long or unsigned long long of the same value) and floating kinds by
// their value as a double (a float equals the double of the same value).
uint64_t ZNumber::hash() const {
  switch (m_kind) {
    case kBool: return m_bool ? 1 : 0;
    case kInt:
    case kLongLong:
    case kUnsignedInt:
    case kUnsignedLongLong: return static_cast<uint64_t>(longLongValue());
    case kFloat:
    case kDouble: {
      double value = doubleValue();
      if (value == 0) value = 0;  // -0.0 equals 0.0
      return std::bit_cast<uint64_t>(value);
    }
    default: return 0;
  }
}

// Floating kinds get six decimals whatever is lost, so 1e-7 reads "0.000000"; realText is the form
// that keeps the value.
void ZNumber::description(ZSmartPtr<ZString>& out) const {
  switch (m_kind) {
    case kBool: ZString::stringWithUTF8String(out, m_bool ? "true" : "false"); break;
    case kInt: ZString::stringWithCFormat(out, "%d", m_int); break;
    case kLongLong: ZString::stringWithCFormat(out, "%lld", static_cast<long long>(m_longLong)); break;
    case kFloat: ZString::stringWithCFormat(out, "%f", static_cast<double>(m_float)); break;
    case kDouble: ZString::stringWithCFormat(out, "%f", m_double); break;
    case kUnsignedInt: ZString::stringWithCFormat(out, "%u", m_unsignedInt); break;
    case kUnsignedLongLong:
      ZString::stringWithCFormat(out, "%llu", static_cast<unsigned long long>(m_unsignedLongLong));
      break;
    default: out = nullptr; break;
  }
}

size_t ZNumber::realText(char* buffer, size_t size) const {
  if ((m_kind != kFloat && m_kind != kDouble) || size < 2) return 0;
  const double value = m_kind == kFloat ? static_cast<double>(m_float) : m_double;
  // The return value is the length the full text needs, so one of size or more means the text was
  // cut off and cannot be used.
  const int fixed = std::snprintf(buffer, size, "%f", value);
  if (fixed > 0 && static_cast<size_t>(fixed) < size) {
    // Read back at the number's own precision. The float 0.1f prints as "0.100000" and strtof
    // restores it, while strtod would give a double that differs from the widened float.
    const bool same = m_kind == kFloat ? std::strtof(buffer, nullptr) == m_float
                                       : std::strtod(buffer, nullptr) == m_double;
    if (same) return static_cast<size_t>(fixed);
  }
  // Writes the shortest text that reads back exactly, such as "1e-07" where "%f" gave "0.000000".
  // One byte is held back because to_chars adds no terminating zero.
  auto r = m_kind == kFloat ? std::to_chars(buffer, buffer + size - 1, m_float)
                            : std::to_chars(buffer, buffer + size - 1, m_double);
  // The text did not fit. The buffer may hold part of it, so it is emptied and 0 reported.
  if (r.ec != std::errc()) {
    buffer[0] = 0;
    return 0;
  }
  *r.ptr = 0;
  return static_cast<size_t>(r.ptr - buffer);
}

// Makes a new object even for values the cache shares. The constructor picks the kind again and
// arrives at the same one, because the held value already went through that choice.
void ZNumber::copy(ZSmartPtr<ZObject>& out) const {
  switch (m_kind) {
    case kBool: out = new ZNumber(m_bool); break;
    case kInt: out = new ZNumber(m_int); break;
    case kLongLong: out = new ZNumber(m_longLong); break;
    case kFloat: out = new ZNumber(m_float); break;
    case kDouble: out = new ZNumber(m_double); break;
    case kUnsignedInt: out = new ZNumber(m_unsignedInt); break;
    case kUnsignedLongLong: out = new ZNumber(m_unsignedLongLong); break;
    default: out = nullptr; break;
  }
}
