/*
 * Reads binary property lists into foundation objects and writes objects out through
 * ZPropertyListWriter. On reading, readBinary checks length and header, readTrailer takes the
 * layout from the last 32 bytes, and parseObject follows object numbers through the offset table.
 * It calls parseAt to decode each marker, which comes back to parseObject for the members of
 * containers. readTrailer must succeed first, since it sizes the tables parseObject uses. A
 * failure at any depth fails the whole read and the caller gets null, never a partial tree.
 */
#include "foundation/ZPropertyList.h"

#include <cstring>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZDate.h"
#include "foundation/ZDebug.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyListWriter.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of binary dates.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Borrows the input, which must outlive the reader. One instance reads one list, as the spent
// budget is never reset.
class BinaryReader {
 public:
  BinaryReader(const uint8_t* bytes, uint64_t length) : m_bytes(bytes), m_length(length) {}

  bool readTrailer(uint64_t* top) {
    // The caller has refused inputs of 38 bytes or fewer, so this subtraction cannot wrap.
    const uint8_t* t = m_bytes + m_length - 32;
    // Two one-byte widths come first, then three big-endian 64-bit fields: object count, top
    // object number and table offset.
    m_offsetSize = t[6];
    m_refSize = t[7];
    m_count = readBE(t + 8, 8);
    *top = readBE(t + 16, 8);
    m_tableOffset = readBE(t + 24, 8);
    if (m_count == 0 || m_count >= (uint64_t{1} << 63) || m_tableOffset >= (uint64_t{1} << 63))
      return false;
    // The table must start after the 8-byte header and before the trailer. For 100 bytes of input,
    // offsets 9 to 67 pass.
    if (*top >= m_count || m_tableOffset <= 8 || m_tableOffset >= m_length - 32) return false;
    // Both widths are used as divisors later, so zero has to be refused here.
    if (m_offsetSize == 0 || m_refSize == 0) return false;
    // The offset table must lie within the data before the trailer.
    if (m_count > (m_length - 32 - m_tableOffset) / m_offsetSize) return false;
    // Checked before the two tables below are allocated, so the count in the input cannot make
    // them arbitrarily large.
    if (m_count > kZPropertyListMaxObjects) return false;
    m_state.assign(m_count, kUnvisited);
    m_objects.resize(m_count);
    // In a file without shared containers or shared offsets each reference
    // and each byte a leaf copies stands on bytes of its own; the margin
    // leaves room for the odd shared container.
    m_budget = 8 * m_length + 1024;
    return true;
  }

  // Turns an object number into an object, from the cache or by decoding it at its table offset.
  // Success with a null result is possible: it means a marker that stands for no object. The depth
  // is the number of containers around this object.
  bool parseObject(uint64_t number, ZSmartPtr<ZObject>& out, int32_t depth) {
    if (number >= m_count) {
      debugPrintf("ZPropertyList: out of bounds");
      return false;
    }
    if (m_state[number] == kDone) {
      out = m_objects[number];
      return true;
    }
    // The number is still being parsed further up the call chain, so it contains itself. An array
    // numbered 3 that lists 3 as a member ends here.
    if (m_state[number] == kInProgress) {
      debugPrintf("ZPropertyList: reference cycle");
      return false;
    }
    // Each level costs stack through the recursion, so the depth needs a limit.
    if (depth > kZPropertyListMaxDepth) {
      debugPrintf("ZPropertyList: nested too deeply");
      return false;
    }
    // Table entries have a fixed width: with 2-byte entries, object 3 is found 6 bytes into the
    // table. The number was checked against the count, and the table's extent in readTrailer, so
    // the read stays in bounds.
    const uint64_t offset = readBE(m_bytes + m_tableOffset + number * m_offsetSize, m_offsetSize);
    if (offset < 8 || offset >= m_tableOffset) {
      debugPrintf("ZPropertyList: out of bounds");
      return false;
    }
    m_state[number] = kInProgress;
    const bool ok = parseAt(offset, out, depth);
    // Leaves are immutable and shared by every reference to them. A container
    // is built anew for every reference: the result is a tree whose size the
    // budget bounds, so no reader of it can be made to walk an exponential
    // number of paths through shared containers.
    const uint8_t kind = m_bytes[offset] >> 4;
    const bool container = kind == 0xA || kind == 0xC || kind == 0xD;
    // A finished container goes back to unvisited, so a second reference beside the first may
    // build it again, while only a reference from inside it counts as a cycle.
    m_state[number] = ok && !container ? kDone : kUnvisited;
    if (ok && !container) m_objects[number] = out;
    return ok;
  }

 private:
  // The unvisited state also covers containers that were already built, since only leaves reach
  // the done state.
  enum : uint8_t { kUnvisited, kInProgress, kDone };

  // Big-endian: the bytes 01 02 give 258. With sizes above 8 the leading bytes are shifted out and
  // the last eight remain.
  static uint64_t readBE(const uint8_t* p, uint64_t size) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
  }

  // Work is counted in references followed and bytes copied into leaves, so
  // neither references to shared items nor object numbers sharing one offset
  // can make the reader do more than a fixed multiple of the input's size.
  bool charge(uint64_t units) {
    // Spent never exceeds the budget, so the difference cannot wrap, whereas adding units to the
    // spent amount could.
    if (units > m_budget - m_spent) {
      debugPrintf("ZPropertyList: too many objects");
      return false;
    }
    m_spent += units;
    return true;
  }

  // Objects lie between the header and the offset table.
  bool have(uint64_t pos, uint64_t n) const {
    // Compares with the space left, because pos + n could overflow. With the table at 100 and pos
    // at 90, up to 10 bytes pass.
    return pos <= m_tableOffset && n <= m_tableOffset - pos;
  }

  // The count of a collection, data or string marker; pos moves past it.
  bool readCount(uint8_t low, uint64_t* pos, uint64_t* count) {
    // A low half of 0 to 14 is the count itself; 15 says that an integer object holding the count
    // follows.
    if (low != 0xF) {
      *count = low;
      return true;
    }
    if (!have(*pos, 1)) return false;
    const uint8_t marker = m_bytes[*pos];
    // Only an integer marker of 1, 2, 4 or 8 bytes may hold a count.
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) {
      debugPrintf("ZPropertyList: bad int");
      return false;
    }
    // For the bytes 11 01 00 the size is 2, the count is 256, and pos moves on by 3.
    const uint64_t size = uint64_t{1} << (marker & 0x0F);
    if (!have(*pos + 1, size)) return false;
    *count = readBE(m_bytes + *pos + 1, size);
    *pos += 1 + size;
    return true;
  }

  bool parseReferences(uint64_t pos, uint64_t count, std::vector<ZSmartPtr<ZObject>>& out,
                       int32_t depth) {
    // Charged before the vector is resized, so the budget also limits that allocation. The caller
    // has already checked that the references lie before the offset table.
    if (!charge(count)) return false;
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t ref = readBE(m_bytes + pos + i * m_refSize, m_refSize);
      if (!parseObject(ref, out[i], depth + 1)) return false;
      // A member that is no object (0x00, a UID) fails the list.
      if (!out[i]) return false;
    }
    return true;
  }

  // Decodes the object whose marker is at pos, which parseObject has checked to lie between header
  // and table. After the first read pos points at the payload. Cases that leave the switch by
  // break are reported as an unknown encoding.
  bool parseAt(uint64_t pos, ZSmartPtr<ZObject>& out, int32_t depth) {
    const uint8_t marker = m_bytes[pos++];
    const uint8_t kind = marker >> 4;
    const uint8_t low = marker & 0x0F;
    switch (kind) {
      case 0x0: {
        if (marker == 0x00) {
          out = nullptr;
          return true;
        }
        if (marker == 0x08 || marker == 0x09) {
          ZSmartPtr<ZNumber> b;
          ZNumber::numberWithBool(b, marker == 0x09);
          out = b.get();
          return true;
        }
        break;
      }
      case 0x1: {
        if (low > 4) {
          debugPrintf("int bigger than 16 bytes in bin plist");
          return false;
        }
        const uint64_t size = uint64_t{1} << low;
        if (!have(pos, size)) return false;
        ZSmartPtr<ZNumber> n;
        // Integers of 1, 2 or 4 bytes are unsigned, so a single byte FF is 255 and not -1. Those
        // of 8 bytes are signed.
        if (low <= 2) {
          ZNumber::numberWithUnsignedInt(n, static_cast<uint32_t>(readBE(m_bytes + pos, size)));
        } else if (low == 3) {
          ZNumber::numberWithLongLong(n, static_cast<int64_t>(readBE(m_bytes + pos, 8)));
        } else {
          // The value of a 16-byte integer is taken from its last eight bytes.
          n = new ZNumber(readBE(m_bytes + pos + 8, 8));
        }
        out = n.get();
        return true;
      }
      case 0x2: {
        if (low != 2 && low != 3) {
          debugPrintf("float less than 4 or bigger than 8 bytes in bin plist");
          return false;
        }
        const uint64_t size = uint64_t{1} << low;
        if (!have(pos, size)) return false;
        const uint64_t bits = readBE(m_bytes + pos, size);
        ZSmartPtr<ZNumber> n;
        if (size == 4) {
          const uint32_t b32 = static_cast<uint32_t>(bits);
          float f;
          // readBE has already put the bits in host order; memcpy reinterprets them as a float
          // without breaking the aliasing rules.
          std::memcpy(&f, &b32, 4);
          ZNumber::numberWithFloat(n, f);
        } else {
          double d;
          std::memcpy(&d, &bits, 8);
          ZNumber::numberWithDouble(n, d);
        }
        out = n.get();
        return true;
      }
      case 0x3: {
        if (marker != 0x33) break;
        if (!have(pos, 8)) return false;
        const uint64_t bits = readBE(m_bytes + pos, 8);
        double seconds;
        std::memcpy(&seconds, &bits, 8);
        ZSmartPtr<ZDate> date;
        // Stored dates count from 2001, so a stored 0 becomes 978307200 seconds after 1970.
        ZDate::dateWithTimeIntervalSince1970(date, seconds + kSecondsFrom1970To2001);
        out = date.get();
        return true;
      }
      case 0x4: {
        uint64_t count = 0;
        // The order matters: the count is read, then checked against the input, then charged, all
        // before any bytes are copied.
        if (!readCount(low, &pos, &count) || !have(pos, count) || !charge(count)) return false;
        ZSmartPtr<ZData> data;
        ZData::dataWithBytes(data, m_bytes + pos, count);
        out = data.get();
        return true;
      }
      case 0x5: {
        uint64_t count = 0;
        if (!readCount(low, &pos, &count) || !have(pos, count) || !charge(count)) return false;
        ZSmartPtr<ZString> s;
        ZString::stringWithBytes(s, m_bytes + pos, count, kZStringEncodingASCII);
        out = s.get();
        return true;
      }
      case 0x6: {
        uint64_t count = 0;
        // The count is in UTF-16 units of two bytes. Comparing it with half the table offset first
        // keeps count * 2 from wrapping.
        if (!readCount(low, &pos, &count) || count > m_tableOffset / 2 || !have(pos, count * 2) ||
            !charge(count))
          return false;
        std::u16string units(count, u'\0');
        // The high byte comes first: 20 AC becomes the unit 0x20AC, the euro sign.
        for (uint64_t i = 0; i < count; ++i)
          units[i] = static_cast<char16_t>(m_bytes[pos + 2 * i] << 8 | m_bytes[pos + 2 * i + 1]);
        out = new ZMutableStringCFString(false, std::move(units));
        return true;
      }
      case 0x8:
        out = nullptr;
        return true;
      case 0xA:
      case 0xC: {
        uint64_t count = 0;
        if (!readCount(low, &pos, &count)) return false;
        // The division bounds the count first, so the product in the second test cannot wrap.
        if (count > m_tableOffset / m_refSize || !have(pos, count * m_refSize)) return false;
        std::vector<ZSmartPtr<ZObject>> members;
        if (!parseReferences(pos, count, members, depth)) return false;
        // Borrowed pointers: members owns the objects and has to live until the collection has
        // been built from them.
        std::vector<ZObject*> raw(members.size());
        for (size_t i = 0; i < members.size(); ++i) raw[i] = members[i].get();
        if (kind == 0xA) {
          ZSmartPtr<ZArray> array;
          ZArray::initWithObjects(array, raw.data(), raw.size());
          out = array.get();
        } else {
          ZSmartPtr<ZSet> set;
          ZSet::initWithObjects(set, raw.data(), raw.size());
          out = set.get();
        }
        return true;
      }
      case 0xD: {
        uint64_t count = 0;
        if (!readCount(low, &pos, &count)) return false;
        // Each entry takes two references, one for the key and one for the value.
        if (count > m_tableOffset / m_refSize / 2 || !have(pos, count * m_refSize * 2))
          return false;
        std::vector<ZSmartPtr<ZObject>> keys, values;
        if (!parseReferences(pos, count, keys, depth)) return false;
        // All keys come first, then all values. With 2 entries and 1-byte references, the values
        // start at pos + 2.
        if (!parseReferences(pos + count * m_refSize, count, values, depth)) {
          debugPrintf("ZPropertyList: fail");
          return false;
        }
        std::vector<ZObject*> rawKeys(count), rawValues(count);
        // Pairs keys and values by index. None is null, because parseReferences refuses such
        // members.
        for (uint64_t i = 0; i < count; ++i) {
          rawKeys[i] = keys[i].get();
          rawValues[i] = values[i].get();
        }
        ZSmartPtr<ZDictionary> dict;
        ZDictionary::initWithObjectsForKeys(dict, rawKeys.data(), rawValues.data(), count);
        out = dict.get();
        return true;
      }
      default:
        break;
    }
    debugPrintf("unknown encoding in bin plist");
    return false;
  }

  const uint8_t* m_bytes;
  uint64_t m_length;
  uint64_t m_offsetSize = 0;
  uint64_t m_refSize = 0;
  uint64_t m_count = 0;
  uint64_t m_tableOffset = 0;
  // Never above m_budget; charge() relies on this.
  uint64_t m_spent = 0;
  uint64_t m_budget = 0;
  std::vector<uint8_t> m_state;
  // Indexed by object number. It is filled only for leaves, and an entry means something only when
  // its state is done.
  std::vector<ZSmartPtr<ZObject>> m_objects;
};

}  // namespace

void ZPropertyList::readBinary(ZSmartPtr<ZObject>& out, const void* bytes, uint64_t length) {
  out = nullptr;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Seven characters are compared, so the version digit after them may be anything. The length
  // limit is what lets readTrailer subtract 32 without a check.
  if (!p || length <= 38 || std::memcmp(p, "bplist0", 7) != 0) return;
  BinaryReader reader(p, length);
  uint64_t top = 0;
  if (!reader.readTrailer(&top)) return;
  // Parsing fills a local, so out stays null when the read fails halfway.
  ZSmartPtr<ZObject> object;
  if (!reader.parseObject(top, object, 0)) return;
  out = object;
}

void ZPropertyList::objectFromBinaryData(ZSmartPtr<ZObject>& out, const ZData* data) {
  if (!data) {
    out = nullptr;
    return;
  }
  readBinary(out, data->bytes(), data->length());
}

// The list is built in fresh data and handed over only when the write succeeded; otherwise out is
// null.
void ZPropertyList::binaryData(ZSmartPtr<ZMutableData>& out, const ZObject* object) {
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, data);
  ZSmartPtr<ZPropertyListWriter> writer(new ZPropertyListWriter(stream.get()));
  if (writer->write(object, true).succeeded())
    out = data;
  else
    out = nullptr;
}

ZResult ZPropertyList::writeBinaryToData(const ZObject* object, ZMutableData* data) {
  if (!data) return kZResultInvalidArguments;
  // Remembered so that a failed write can cut the data back to what it held before: with 10 bytes
  // at the start, it ends with 10 again.
  const uint64_t before = data->length();
  ZSmartPtr<ZDataOutputStream> stream;
  ZDataOutputStream::streamWithData(stream, data);
  ZSmartPtr<ZPropertyListWriter> writer(new ZPropertyListWriter(stream.get()));
  ZResult result = writer->write(object, true);
  // A half-written list would make what the data already held unreadable.
  if (result.failed()) data->setLength(before);
  return result;
}
