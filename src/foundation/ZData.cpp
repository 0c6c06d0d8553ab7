/*
 * Keeps bytes in an immutable block, owned or borrowed, or in a growable buffer, and gives both
 * one set of routines for comparing, hashing, searching, printing and copying. Those routines
 * reach the bytes through the virtual bytes() and length(), so the two kinds compare equal and
 * hash alike when their bytes match. Immutable copies and subranges are made by
 * ZData::dataWithBytes, which allocates a block that the new object frees. Mutable objects pass
 * their changes on to m_storage, which may move when it grows, so a pointer from bytes() must be
 * fetched again after a change.
 */
#include "foundation/ZData.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZData);
Z_CLASS_NAME_DEF(ZConstData);
Z_CLASS_NAME_DEF(ZMutableData);

namespace {

// Bytes asked of each read(). A larger file just takes more rounds, so the value affects speed and
// memory, not the result.
constexpr uint64_t kFileChunk = 2048;

// ASCII text is valid UTF-8 as it stands, so it needs no conversion first.
void stringFromASCII(ZSmartPtr<ZString>& out, const char* text, size_t length) {
  ZString::stringWithBytes(out, text, length, kZStringEncodingUTF8);
}

}  // namespace

// ZData

void ZData::dataWithBytes(ZSmartPtr<ZData>& out, const void* bytes, uint64_t length) {
  if (!bytes || length == 0) {
    out = new ZConstData(nullptr, 0, false);
    return;
  }
  // The block must come from zAlloc, because the owning ZConstData gives it back with zFree.
  auto* copy = static_cast<uint8_t*>(zAlloc(length));
  std::memcpy(copy, bytes, length);
  out = new ZConstData(copy, length, false);
}

void ZData::dataWithContentsOfFile(ZSmartPtr<ZMutableData>& out, const char* path) {
  // Cleared first, so each early return and a failed read leave null, even if the caller passed in
  // an older object.
  out = nullptr;
  if (!path) return;
  int fd;
  // A signal can interrupt open() before it has done anything; only that error is worth another
  // try.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  struct stat info;
  // A regular file's size spares the repeated growth; the loop still reads
  // to the end, so a file that grows meanwhile is read whole.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    data->storage().reserve(static_cast<uint64_t>(info.st_size) + 1);
  bool ok = true;
  while (true) {
    // Each round adds a chunk to the buffer, reads into the new tail and trims it to what arrived.
    // With full reads, a file of 5000 bytes takes the length to 2048, 4096 and 5000, and a fourth
    // read returning 0 ends the loop.
    uint64_t old = data->length();
    data->setLength(old + kFileChunk);
    // mutableBytes() is asked after setLength, since growing may have moved the storage.
    ssize_t n = ::read(fd, data->mutableBytes() + old, kFileChunk);
    if (n < 0) {
      // Takes the unfilled tail off again, or a retry after EINTR would leave a gap of meaningless
      // bytes in the content.
      data->setLength(old);
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data->setLength(old + static_cast<uint64_t>(n));
    // Only 0 means the end of the file; a read shorter than the chunk does not.
    if (n == 0) break;
  }
  ::close(fd);
  // A partly read file is not handed out. An empty file is a success and gives an object of length
  // 0.
  if (ok) out = data;
}

bool ZData::isEqual(const ZObject* other) const {
  const auto* data = zCast<ZData>(other);
  if (!data) return false;
  if (data == this) return true;
  uint64_t n = length();
  if (data->length() != n) return false;
  // The length is tested first because bytes() may be null for empty data, and memcmp must not be
  // given null.
  return n == 0 || std::memcmp(bytes(), data->bytes(), n) == 0;
}

// Starts from the length and XORs in up to 16 whole 8-byte words, so at most the first 128 bytes
// count. Left-over bytes are ignored: 17 bytes hash to 17 ^ word0 ^ word1, and 7 bytes hash to 7.
// Equal data hash alike, but equal hashes do not prove equal data. The words are read in the
// machine's byte order, so the value is not portable.
uint64_t ZData::hash() const {
  uint64_t n = length();
  if (n == 0 || !bytes()) return 0;
  uint64_t words = n / 8 < 16 ? n / 8 : 16;
  uint64_t h = n;
  for (uint64_t i = 0; i < words; ++i) {
    uint64_t word;
    // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
    // uint64_t.
    std::memcpy(&word, bytes() + 8 * i, 8);
    h ^= word;
  }
  return h;
}

void ZData::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("<data: ");
  uint64_t n = length();
  if (n > 0 && bytes()) {
    // Up to 63 bytes are listed in full; from 64 on only the count is shown.
    if (n > 63) {
      text->appendCFormat("huge amount (%d) of uninteresting bytes", static_cast<int>(n));
    } else {
      for (uint64_t i = 0; i < n; ++i) text->appendCFormat("%02X", bytes()[i]);
    }
  }
  text->appendCharacter(u'>');
  out = text.get();
}

// Copies the bytes even when this object is immutable, so the copy of a borrowed block no longer
// depends on the lender.
void ZData::copy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZData> result;
  dataWithBytes(result, bytes(), length());
  out = result.get();
}

void ZData::mutableCopy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZMutableData> result;
  ZMutableData::dataWithBytes(result, bytes(), length());
  out = result.get();
}

void ZData::getBytes(void* destination, uint64_t length) const {
  uint64_t n = length < this->length() ? length : this->length();
  if (destination && n) std::memcpy(destination, bytes(), n);
}

void ZData::subdataWithRange(ZSmartPtr<ZConstData>& out, uint64_t location,
                             uint64_t length) const {
  ZSmartPtr<ZData> result;
  // An empty range passes null, so no address is computed from bytes(), which may itself be null.
  dataWithBytes(result, length ? bytes() + location : nullptr, length);
  // The cast holds because dataWithBytes creates nothing but ZConstData objects.
  out = result.cast<ZConstData>();
}

ZRange ZData::rangeOfBytes(const void* needle, uint64_t count, uint32_t options,
                           uint64_t location, uint64_t length) const {
  const ZRange notFound{ZNotFound, 0};
  uint64_t own = this->length();
  uint64_t end;
  // The sum is checked for overflow first: location 1 with length UINT64_MAX would wrap to 0 and
  // look valid. Once end <= own holds, location <= own follows, so own - location cannot wrap.
  if (__builtin_add_overflow(location, length, &end) || end > own || own - location < count ||
      length < count)
    return notFound;
  const uint8_t* base = bytes();
  auto matches = [&](uint64_t at) {
    // An empty needle matches anywhere without memcmp, as either pointer may then be null.
    return count == 0 || std::memcmp(base + at, needle, count) == 0;
  };
  if (options & kZDataSearchAnchored) {
    // Anchored hits are counted from the start of the range, while the scan below returns
    // positions in the whole data. For "bc" in "abcabcx" with location 3 and length 3, end is 6,
    // the match is at 4, and the result is {1, 2}.
    if (matches(location)) return ZRange{0, count};
    if (matches(end - count)) return ZRange{length - count, count};
    return notFound;
  }
  for (uint64_t start = location; start + count <= end; ++start)
    if (matches(start)) return ZRange{start, count};
  return notFound;
}

ZRange ZData::rangeOfData(const ZData* needle, uint32_t options, uint64_t location,
                          uint64_t length) const {
  // The needle is used without a null test, so callers must pass an object.
  return rangeOfBytes(needle->bytes(), needle->length(), options, location, length);
}

void ZData::hexString(ZSmartPtr<ZString>& out) const {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length() * 2);
  for (uint64_t i = 0; i < length(); ++i) {
    // High half first: 0x0A becomes "0a".
    text.push_back(kDigits[bytes()[i] >> 4]);
    text.push_back(kDigits[bytes()[i] & 15]);
  }
  stringFromASCII(out, text.data(), text.size());
}

// ZConstData

ZConstData::ZConstData(const uint8_t* bytes, uint64_t length, bool borrowed)
    : m_borrowed(borrowed), m_bytes(length ? bytes : nullptr), m_length(bytes ? length : 0) {}

ZConstData::~ZConstData() {
  if (m_bytes && !m_borrowed) zFree(const_cast<uint8_t*>(m_bytes));
}

void ZConstData::dataWithBytesNoCopy(ZSmartPtr<ZConstData>& out, void* bytes, uint64_t length,
                                     bool freeWhenDone) {
  if (!bytes || length == 0) {
    out = new ZConstData(nullptr, 0, false);
    return;
  }
  // The two flags have opposite senses: freeWhenDone means owned, so it is inverted into borrowed.
  out = new ZConstData(static_cast<const uint8_t*>(bytes), length, !freeWhenDone);
}

// ZMutableData

void ZMutableData::data(ZSmartPtr<ZMutableData>& out) { out = new ZMutableData; }

void ZMutableData::dataWithCapacity(ZSmartPtr<ZMutableData>& out, uint64_t n) {
  auto* result = new ZMutableData;
  result->m_storage.reserve(n);
  out = result;
}

void ZMutableData::dataWithLength(ZSmartPtr<ZMutableData>& out, uint64_t n) {
  auto* result = new ZMutableData;
  result->m_storage.setLength(n);
  // setLength leaves new bytes as they are, so the promised zeros have to be written here.
  zeroMemory(result->m_storage.bytes, n);
  out = result;
}

void ZMutableData::dataWithBytes(ZSmartPtr<ZMutableData>& out, const void* bytes,
                                 uint64_t length) {
  auto* result = new ZMutableData;
  result->appendBytes(bytes, length);
  out = result;
}

void ZMutableData::appendBytes(const void* bytes, uint64_t length) {
  if (length == 0 || !bytes) return;
  m_storage.appendBytes(bytes, length);
}

void ZMutableData::appendData(const ZData* data) {
  if (!data || data->length() == 0) return;
  if (data == this) {
    // Appending to itself: the source moves when the storage grows.
    uint64_t n = length();
    // Both addresses below are taken after the growth, and the halves do not overlap, so memcpy
    // may be used. With 3 bytes the length becomes 6 and bytes 0 to 2 are copied to 3 to 5.
    m_storage.setLength(n * 2);
    std::memcpy(m_storage.bytes + n, m_storage.bytes, n);
    return;
  }
  appendBytes(data->bytes(), data->length());
}

void ZMutableData::replaceBytesInRange(uint64_t location, uint64_t length, const void* bytes,
                                       uint64_t count) {
  m_storage.replaceBytes(location, length, bytes, count);
}

void ZMutableData::removeBytes(uint64_t location, uint64_t length) {
  // Removing is replacing with nothing: taking 2 bytes at 1 from "abcde" leaves "ade".
  m_storage.replaceBytes(location, length, nullptr, 0);
}
