// codec_tool modes over the varint reader and writer, the tagged binary
// coding, the AES and DES cryptors, PBKDF2, the crypt streams, the bit
// streams and the property-list message stream (see the *_crosscheck.py
// scripts that name these modes for the record layouts and the answers).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZWriteByteBuffer.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"
#include "foundation/services/ZBitStreamReader.h"
#include "foundation/services/ZBitStreamWriter.h"
#include "foundation/services/ZCryptInputStream.h"
#include "foundation/services/ZCryptOutputStream.h"
#include "foundation/services/ZDES.h"
#include "foundation/services/ZPBKDF2.h"
#include "net/ZIOLoop.h"
#include "net/ZIOPlistStream.h"
#include "ToolBytes.h"

namespace {

std::string hex(const void* bytes, size_t length) {
  // Two lowercase digits go out per byte, high half first, so 0x1F becomes "1f". With length 0 the
  // loop never runs, so bytes may then be null and the text is empty.
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string unhex(const std::string& h) { return crosscheck::bytesFromHex(h, "-"); }

// Reads a big-endian number at pos; the caller has to know that four bytes are there. The cast to
// uint8_t is needed because char may be signed: 0xFF would otherwise widen to -1 and its set upper
// bits would wipe out the bytes gathered before it.
uint32_t be32(const std::string& s, size_t pos) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(s[pos + i]);
  return n;
}

// A string as the hexadecimal of its UTF-16 units, big-endian; a zero
// character included.
std::string utf16Hex(const ZString* s) {
  std::string units;
  for (uint64_t i = 0; i < s->length(); ++i) {
    const char16_t c = s->characterAtIndex(i);
    // The high byte is pushed first by shifting, so the text doesn't depend on the host's byte
    // order: U+0041 gives "0041".
    units.push_back(static_cast<char>(c >> 8));
    units.push_back(static_cast<char>(c & 0xFF));
  }
  return hex(units.data(), units.size());
}

// Keeps an absent string apart from an empty one: null gives "nil", an empty string gives the bare
// prefix "str:".
std::string stringText(const ZString* s) { return s ? "str:" + utf16Hex(s) : "nil"; }

// ---------------------------------------------------------------- varint

ZResult varintMode(const std::string& in, std::string& out) {
  if (in.empty()) return kZResultInvalidArguments;
  // 'W': the rest is a run of 8-byte big-endian values, each written as a varint. A tail shorter
  // than 8 bytes is ignored.
  if (in[0] == 'W') {
    ZSmartPtr<ZWriteByteBuffer> buffer(new ZWriteByteBuffer);
    for (size_t pos = 1; pos + 8 <= in.size(); pos += 8) {
      // The value is put together unsigned and then passed as signed, so eight 0xFF bytes are
      // written as -1.
      uint64_t v = (uint64_t{be32(in, pos)} << 32) | be32(in, pos + 4);
      ZResult r = buffer->writeVarInt(static_cast<int64_t>(v));
      if (r.failed()) return r;
    }
    out.assign(reinterpret_cast<const char*>(buffer->bytes()), buffer->length());
    return kZResultOK;
  }
  // 'S': the rest is a run of records, each a kind byte, a big-endian u32 length and the body. The
  // kind picks the writer call.
  if (in[0] == 'S') {
    ZSmartPtr<ZWriteByteBuffer> buffer(new ZWriteByteBuffer);
    for (size_t pos = 1; pos + 5 <= in.size();) {
      const char kind = in[pos];
      const uint32_t n = be32(in, pos + 1);
      // substr stops at the end of the input, so body can be shorter than n. The calls below
      // therefore pass body.size() and not n.
      const std::string body = in.substr(pos + 5, n);
      pos += 5 + n;
      ZResult r = kZResultOK;
      // 'n' leaves s null on purpose of its kind letter, so writeString is handed a null string;
      // 's' builds one from the body. 'N' and 'd' do the same for writeData.
      if (kind == 's' || kind == 'n') {
        ZSmartPtr<ZString> s;
        if (kind == 's') ZString::stringWithBytes(s, body.data(), body.size(), kZStringEncodingUTF8);
        r = buffer->writeString(s);
      } else if (kind == 'd' || kind == 'N') {
        ZSmartPtr<ZData> d;
        if (kind == 'd') ZData::dataWithBytes(d, body.data(), body.size());
        r = buffer->writeData(d);
      } else if (kind == 'b') {
        r = buffer->writeBytes(body.data(), body.size());
      } else if (kind == 'z') {
        // A null source with a nonzero count can be asked for here: the count comes from the first
        // four bytes of the body, not from the record's length.
        r = buffer->writeBytes(nullptr, be32(body, 0));
      }
      if (r.failed()) return r;
    }
    out.assign(reinterpret_cast<const char*>(buffer->bytes()), buffer->length());
    // The buffer's own length follows its contents as eight big-endian bytes, so a 300-byte buffer
    // ends with 00 00 00 00 00 00 01 2C.
    const uint64_t n = buffer->length();
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(n >> (8 * i)));
    return kZResultOK;
  }
  // 'R': the second byte names the read call and the rest is the data. The data may be empty, in
  // which case the first read already runs at the end of the input.
  if (in[0] != 'R' || in.size() < 2) return kZResultInvalidArguments;
  const char kind = in[1];
  const std::string data = in.substr(2);
  ZByteReader reader(data.data(), data.size());
  char line[128];
  // Reads until one fails or the bytes are used up, then once more at the end.
  for (int guard = 0; guard < 100000; ++guard) {
    ZResult r = kZResultOK;
    // "keep" is printed when the read left its destination alone. Each branch fills the
    // destination with a marker first and replaces this text only if the marker is gone.
    std::string value = "keep";
    if (kind == 'i' || kind == 'l') {
      int64_t v = 0x7E57AB1EDEADBEEF;
      r = kind == 'i' ? reader.readVarInt(&v) : reader.readVarInt64(&v);
      if (v != 0x7E57AB1EDEADBEEF) value = std::to_string(v);
    } else if (kind == 'u') {
      uint32_t v = 0xDEADBEEF;
      r = reader.readVarUInt32(&v);
      // A 32-bit read could well decode the marker itself, so success alone is enough to print the
      // number: a decoded 0xDEADBEEF shows as 3735928559, and "keep" is left for failed reads.
      if (v != 0xDEADBEEF || r.succeeded()) value = std::to_string(v);
    } else if (kind == 's') {
      uint64_t v = 0xFEEDFACECAFEBEEF;
      r = reader.readVarSize(&v);
      if (v != 0xFEEDFACECAFEBEEF) value = std::to_string(v);
    } else if (kind == 'n') {
      r = reader.readVarInt(nullptr);
    } else if (kind == 'S') {
      ZSmartPtr<ZString> sentinel, s;
      ZString::stringWithUTF8String(sentinel, "sentinel");
      // s and sentinel share one object, so comparing pointers afterwards tells three outcomes
      // apart: same pointer (untouched), null (cleared) and another object (a string was read,
      // even one with equal text).
      s = sentinel;
      r = reader.readString(s);
      if (s.get() != sentinel.get()) value = s ? utf16Hex(s) : "null";
    } else if (kind == 'D') {
      ZSmartPtr<ZData> sentinel, d;
      ZData::dataWithBytes(sentinel, "x", 1);
      d = sentinel;
      r = reader.readData(d);
      if (d.get() != sentinel.get()) value = d ? hex(d->bytes(), d->length()) : "null";
    } else {
      return kZResultInvalidArguments;
    }
    // Each line holds the result, the reader's position after the call and the value. It is
    // written before the failure check, so the last line shows where a failed read left the
    // position.
    std::snprintf(line, sizeof line, "%d %" PRIu64 " ", static_cast<int>(r), reader.position);
    out += line + value + "\n";
    if (r.failed()) break;
  }
  return kZResultOK;
}

// ---------------------------------------------------------------- encoder

// An output stream that takes whole writes up to a byte limit; the first
// write that would pass it fails (-110), and so does every later one.
class LimitedStream : public ZOutputStream {
  Z_DECLARE_CLASS(LimitedStream, ZOutputStream)

 public:
  explicit LimitedStream(uint64_t limit) : m_limit(limit) {}
  ZResult write(const void* bytes, uint64_t length) override {
    // Comparing with the room left avoids the overflow that size plus length could have. The
    // subtraction can't wrap, since only writes that fit are appended. With a limit of 10 and 8
    // bytes held, a write of 3 fails, and a later write of 1 fails too because m_failed stays set.
    if (m_failed || length > m_limit - m_bytes.size()) {
      m_failed = true;
      return kZResultBufferFull;
    }
    m_bytes.append(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  // Public so that taggedEncode can print what was accepted up to the first refused write.
  std::string m_bytes;

 private:
  uint64_t m_limit;
  bool m_failed = false;
};
Z_CLASS_NAME_DEF(LimitedStream);

// One program line split at white space. taggedEncode drops blank lines, so words has at least one
// entry; the code that takes words[0] and words.back() relies on that.
struct Op {
  std::vector<std::string> words;
};

class ScriptedObject;

// Runs program lines from *pos on the encoder until the line that closes the
// level ("nested" / "obj-end"), which is left for the caller. Every
// operation's result is appended to results.
void runProgram(const std::vector<Op>& ops, size_t* pos, MDataEncoder* encoder,
                std::vector<int>& results);

// A coded object whose encode runs a stretch of the program.
class ScriptedObject : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ScriptedObject, ZObject, MDataCoding)

 public:
  // ops and results are held by reference, so both must outlive the object. They are locals of
  // taggedEncode, which outlast the whole run of the program.
  ScriptedObject(const std::vector<Op>& ops, size_t start, std::vector<int>& results)
      : m_ops(ops), m_start(start), m_results(results) {}
  ZResult encode(MDataEncoder* encoder) override {
    // Works on a copy of m_start, so a second encode of the same object would run the same lines
    // again. The run ends at the line that closes the level, which the outer runProgram handles.
    size_t pos = m_start;
    runProgram(m_ops, &pos, encoder, m_results);
    // Succeeds even when operations inside failed; those failures are seen in the shared results
    // list instead.
    return kZResultOK;
  }
  ZResult decode(MDataDecoder*) override { return kZResultNotImplemented; }

 private:
  const std::vector<Op>& m_ops;
  size_t m_start;
  std::vector<int>& m_results;
};
Z_CLASS_NAME_DEF(ScriptedObject);

void makeNumber(ZSmartPtr<ZNumber>& n, const std::string& kind, const std::string& value) {
  // The text is parsed both ways because neither parse covers the full range of both signs:
  // strtoll would clamp 18446744073709551615 to 9223372036854775807, while the signed kinds need
  // negative values.
  const uint64_t u = std::strtoull(value.c_str(), nullptr, 10);
  const int64_t s = std::strtoll(value.c_str(), nullptr, 10);
  if (kind == "bool") {
    n = new ZNumber(s != 0);
  } else if (kind == "int") {
    // The casts here and below choose the ZNumber constructor, and with it the kind of number that
    // gets encoded.
    n = new ZNumber(static_cast<int32_t>(s));
  } else if (kind == "longlong") {
    n = new ZNumber(s);
  } else if (kind == "uint") {
    n = new ZNumber(static_cast<uint32_t>(u));
  } else if (kind == "ulonglong") {
    n = new ZNumber(u);
  } else if (kind == "float") {
    // For float and double the text is the bit pattern written in decimal, not the value: float
    // 1065353216 (0x3F800000) is 1.0. memcpy carries the bits over without a numeric conversion.
    // Any kind not named above is taken as a double.
    uint32_t bits = static_cast<uint32_t>(u);
    float f;
    std::memcpy(&f, &bits, 4);
    n = new ZNumber(f);
  } else {
    double d;
    std::memcpy(&d, &u, 8);
    n = new ZNumber(d);
  }
}

// Finds the line that closes the level pos is in, without running anything. For "begin", "nested",
// "int", "obj-end" starting at 0, depth goes 1, then back to 0, and the result is 3. A closing
// line of either sort ends either sort of level. If the level is never closed, the result is
// ops.size().
size_t skipLevel(const std::vector<Op>& ops, size_t pos) {
  int depth = 0;
  for (; pos < ops.size(); ++pos) {
    const std::string& w = ops[pos].words[0];
    if (w == "begin" || w == "obj-begin") ++depth;
    if (w == "nested" || w == "obj-end") {
      if (depth == 0) return pos;
      --depth;
    }
  }
  return pos;
}

void runProgram(const std::vector<Op>& ops, size_t* pos, MDataEncoder* encoder,
                std::vector<int>& results) {
  while (*pos < ops.size()) {
    const std::vector<std::string>& w = ops[*pos].words;
    const std::string& op = w[0];
    // Returns without stepping over the closing line because the caller takes the field number
    // from it. At the top level nobody resumes, so a closing line with no opening one ends the
    // program there.
    if (op == "nested" || op == "obj-end") return;
    // The step comes before the operation runs, so "begin" and "obj-begin" find *pos already at
    // the first line of their inner level.
    ++*pos;
    // The field number is the last word of the line whatever the operation; strtol makes it 0 when
    // that word is no number. For the two opening operations it is unused, since their field
    // stands on the closing line.
    const int32_t field = static_cast<int32_t>(std::strtol(w.back().c_str(), nullptr, 10));
    ZResult r = kZResultOK;
    if (op == "int") {
      const std::string& k = w[1];
      // Both parses are kept and each branch narrows the one that fits its sign, so a value too
      // wide is cut before the encoder sees it: u16 with 65537 encodes 1. A kind not listed goes
      // to encodeInteger as a long, whose width depends on the platform.
      const uint64_t u = std::strtoull(w[2].c_str(), nullptr, 10);
      const int64_t s = std::strtoll(w[2].c_str(), nullptr, 10);
      if (k == "bool") r = encoder->encodeBool(static_cast<uint8_t>(u), field);
      else if (k == "u16") r = encoder->encodeUInt16(static_cast<uint16_t>(u), field);
      else if (k == "u32") r = encoder->encodeUInt32(static_cast<uint32_t>(u), field);
      else if (k == "u64") r = encoder->encodeUInt64(u, field);
      else if (k == "i8") r = encoder->encodeInt8(static_cast<int8_t>(s), field);
      else if (k == "i16") r = encoder->encodeInt16(static_cast<int16_t>(s), field);
      else if (k == "i32") r = encoder->encodeInt32(static_cast<int32_t>(s), field);
      else if (k == "i64") r = encoder->encodeInt64(s, field);
      else r = encoder->encodeInteger(static_cast<long>(s), field);
    } else if (op == "float") {
      // Bit pattern in hexadecimal here, unlike the decimal one in makeNumber: "3f800000" is 1.0.
      // The double below is read the same way with up to 16 digits.
      uint32_t bits = static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 16));
      float f;
      std::memcpy(&f, &bits, 4);
      r = encoder->encodeFloat(f, field);
    } else if (op == "double") {
      uint64_t bits = std::strtoull(w[1].c_str(), nullptr, 16);
      double d;
      std::memcpy(&d, &bits, 8);
      r = encoder->encodeDouble(d, field);
    } else if (op == "bytes") {
      const std::string b = unhex(w[1]);
      r = encoder->encodeBytes(b.data(), b.size(), field);
    } else if (op == "number" || op == "obj-number") {
      ZSmartPtr<ZNumber> n;
      makeNumber(n, w[1], w[2]);
      // The same number can go through the typed call or through encodeObject, so the two routes
      // can be compared on equal input. The string operations below are paired likewise.
      r = op == "number" ? encoder->encodeNumber(n, field) : encoder->encodeObject(n, field);
    } else if (op == "string" || op == "obj-string") {
      const std::string b = unhex(w[1]);
      ZSmartPtr<ZString> s;
      ZString::stringWithBytes(s, b.data(), b.size(), kZStringEncodingUTF8);
      r = op == "string" ? encoder->encodeString(s, field) : encoder->encodeObject(s, field);
    } else if (op == "obj-null") {
      // A null pointer, as against the ZNull object of "obj-znull" below: the encoder sees two
      // different arguments.
      r = encoder->encodeObject(nullptr, field);
    } else if (op == "obj-znull") {
      ZSmartPtr<ZNull> n;
      ZNull::null(n);
      r = encoder->encodeObject(n, field);
    } else if (op == "obj-other") {
      // Hands encodeObject an array, a type that no other operation here passes to it; whatever
      // the encoder answers is recorded.
      ZSmartPtr<ZString> member;
      ZString::stringWithUTF8String(member, "member");
      ZSmartPtr<ZArray> a;
      ZArray::arrayWithObject(a, member);
      r = encoder->encodeObject(a, field);
    } else if (op == "obj-data") {
      const std::string b = unhex(w[1]);
      ZSmartPtr<ZData> d;
      ZData::dataWithBytes(d, b.data(), b.size());
      r = encoder->encodeObject(d, field);
    } else if (op == "begin") {
      ZSmartPtr<MDataEncoder> nested;
      encoder->createNestedEncoder(nested);
      // Creating the nested encoder gets an entry of its own. A "begin" level thus adds this one,
      // then those of its inner lines, then the one of encodeNested.
      results.push_back(nested ? 0 : -1);
      // The recursion moves the shared *pos forward to the closing line. If the program ends
      // first, the nested encoder is dropped without being written into its parent.
      runProgram(ops, pos, nested, results);
      if (*pos >= ops.size()) return;
      const int32_t f = static_cast<int32_t>(std::strtol(ops[*pos].words.back().c_str(), nullptr, 10));
      ++*pos;
      results.push_back(static_cast<int>(encoder->encodeNested(nested, f)));
      continue;
    } else if (op == "obj-begin") {
      // The inner lines aren't run here: the object only remembers where they start, and skipLevel
      // moves *pos past them. They run when the encoder calls encode, so their results land in the
      // list ahead of the object's own result, which is pushed after encodeObject returns.
      ZSmartPtr<ScriptedObject> object(new ScriptedObject(ops, *pos, results));
      *pos = skipLevel(ops, *pos);
      if (*pos >= ops.size()) return;
      const int32_t f = static_cast<int32_t>(std::strtol(ops[*pos].words.back().c_str(), nullptr, 10));
      ++*pos;
      results.push_back(static_cast<int>(encoder->encodeObject(object, f)));
      continue;
    } else {
      // An unknown operation only records an error; the program goes on with the next line.
      r = kZResultInvalidArguments;
    }
    results.push_back(static_cast<int>(r));
  }
}

ZResult taggedEncode(const std::string& in, std::string& out) {
  std::vector<Op> ops;
  std::istringstream lines(in);
  std::string line;
  ZSmartPtr<LimitedStream> limited;
  while (std::getline(lines, line)) {
    Op op;
    std::istringstream words(line);
    std::string w;
    while (words >> w) op.words.push_back(w);
    if (op.words.empty()) continue;
    // A limit counts only ahead of the first operation and only once. Anywhere else the line is
    // kept as an operation, and runProgram records it as invalid.
    if (op.words[0] == "limit" && op.words.size() == 2 && ops.empty() && !limited) {
      limited = new LimitedStream(std::strtoull(op.words[1].c_str(), nullptr, 10));
      continue;
    }
    ops.push_back(op);
  }
  // With a limit the encoder is given the stream, so the output is taken from the stream's bytes
  // below; otherwise it is taken from the encoder itself.
  ZSmartPtr<ZBinaryEncoder> encoder(limited ? new ZBinaryEncoder(limited) : new ZBinaryEncoder);
  std::vector<int> results;
  size_t pos = 0;
  runProgram(ops, &pos, encoder, results);
  // The first line is "r" followed by all results in the order they were recorded, the second the
  // encoded bytes in hex. Failed operations don't fail the mode, so the bytes written around them
  // are still reported.
  out = "r";
  for (int r : results) out += " " + std::to_string(r);
  out += "\n";
  out += limited ? hex(limited->m_bytes.data(), limited->m_bytes.size())
                 : hex(encoder->bytes(), encoder->length());
  out += "\n";
  return kZResultOK;
}

// ---------------------------------------------------------------- decoder

std::string objectText(const ZObject* object, const ZObject* sentinel) {
  // Tested before null and before any cast: the same pointer as before the call means that the
  // decoder didn't touch the variable, whatever type the sentinel has.
  if (object == sentinel) return "keep";
  if (!object) return "nil";
  if (zCast<ZNull>(object)) return "znull";
  if (const ZString* s = zCast<ZString>(object)) return stringText(s);
  if (const ZData* d = zCast<ZData>(object)) return "data:" + hex(d->bytes(), d->length());
  if (const ZNumber* n = zCast<ZNumber>(object)) {
    char text[64];
    switch (n->kind()) {
      case ZNumber::kInt:
        return "int:" + std::to_string(n->intValue());
      case ZNumber::kLongLong:
        return "longlong:" + std::to_string(n->longLongValue());
      case ZNumber::kFloat: {
        // Floating values are shown as their bits, so that rounding in decimal text can't hide a
        // difference and NaN patterns stay distinct. No zeros are padded: 1.0 gives
        // "float:3f800000" and 0.0 gives "float:0".
        float f = n->floatValue();
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        std::snprintf(text, sizeof text, "float:%x", bits);
        return text;
      }
      case ZNumber::kDouble: {
        double d = n->doubleValue();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        std::snprintf(text, sizeof text, "double:%" PRIx64, bits);
        return text;
      }
      default:
        // Other kinds show their numeric kind next to the value, so a number that comes back as an
        // unexpected kind still stands out.
        return "kind" + std::to_string(n->kind()) + ":" + std::to_string(n->longLongValue());
    }
  }
  return std::string("other:") + object->className();
}

// Fills every byte with 0xA5, so an output left alone prints as a fixed number: 165 for uint8_t,
// 42405 for uint16_t, -91 for int8_t. T must be a plain type, as memset writes straight over it.
template <class T>
T sentinelOf() {
  T v;
  std::memset(&v, 0xA5, sizeof v);
  return v;
}

// Declared ahead because the two recurse into each other: dumpReads opens a nested decoder and
// dumpDecoder leads back to dumpReads.
void dumpDecoder(ZBinaryDecoder* decoder, const std::string& ind, std::string& out, int depth);

// Tries every decode call on one occurrence of a field, whatever its wire type, and prints for
// each the result and the value left behind. Mismatched calls are thus part of the output, not
// skipped.
void dumpReads(ZBinaryDecoder* d, int32_t f, uint64_t occ, const std::string& ind,
               std::string& out, int depth) {
  char line[256];
  auto put = [&](const char* name, ZResult r, const std::string& v) {
    out += ind + name + " " + std::to_string(static_cast<int>(r)) + " " + v + "\n";
  };
// The macro relies on d, f, occ and put from the function around it. Each use has its own block,
// so v starts from the marker again and nothing carries over from the read before.
#define INT_READ(name, type, call)                   \
  {                                                  \
    type v = sentinelOf<type>();                     \
    ZResult r = d->call(&v, f, occ);                 \
    put(name, r, std::to_string(v));                 \
  }
  INT_READ("bool", uint8_t, decodeBool)
  INT_READ("u16", uint16_t, decodeUInt16)
  INT_READ("u32", uint32_t, decodeUInt32)
  INT_READ("u64", uint64_t, decodeUInt64)
  INT_READ("i8", int8_t, decodeInt8)
  INT_READ("i16", int16_t, decodeInt16)
  INT_READ("i32", int32_t, decodeInt32)
  INT_READ("i64", int64_t, decodeInt64)
  INT_READ("integer", long, decodeInteger)
#undef INT_READ
  {
    float v = sentinelOf<float>();
    ZResult r = d->decodeFloat(&v, f, occ);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    std::snprintf(line, sizeof line, "%x", bits);
    put("float", r, line);
  }
  {
    double v = sentinelOf<double>();
    ZResult r = d->decodeDouble(&v, f, occ);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::snprintf(line, sizeof line, "%" PRIx64, bits);
    put("double", r, line);
  }
  // decodeBytes with the field's own length (4 for other wire types) and one more.
  uint64_t length = 4;
  {
    ZSmartPtr<ZData> probe;
    // If the field doesn't read as data, length stays 4. A field of empty data sets it to 0, and
    // the loop below then asks for 0 and 1 bytes.
    if (d->decodeData(probe, f, occ).succeeded() && probe) length = probe->length();
  }
  for (uint64_t ask : {length, length + 1}) {
    // Filled with 0xA5 so that the hex shows how much a failed or partial read has written: four
    // untouched bytes print as a5a5a5a5.
    std::string buffer(ask, static_cast<char>(0xA5));
    ZResult r = d->decodeBytes(buffer.data(), ask, f, occ);
    put(("bytes" + std::to_string(ask)).c_str(), r, hex(buffer.data(), buffer.size()));
  }
  ZSmartPtr<ZString> sentinelString;
  ZString::stringWithUTF8String(sentinelString, "sentinel");
  {
    ZSmartPtr<ZData> v;
    ZData::dataWithBytes(v, "s", 1);
    // Both pointers share one object; if decodeData leaves v alone, objectText finds them equal
    // and prints "keep".
    ZSmartPtr<ZData> sentinel = v;
    ZResult r = d->decodeData(v, f, occ);
    put("data", r, objectText(v, sentinel));
  }
  {
    ZSmartPtr<ZString> v = sentinelString;
    ZResult r = d->decodeString(v, f, occ);
    put("string", r, v.get() == sentinelString.get() ? "keep" : stringText(v));
  }
  {
    ZSmartPtr<ZObject> v = sentinelString.get();
    ZResult r = d->decodeObject(v, f, occ);
    put("object", r, objectText(v, sentinelString));
  }
  {
    // v starts out null here, unlike the reads above, so "keep" only means that no decoder was
    // there after the call.
    ZSmartPtr<MDataDecoder> v;
    ZResult r = d->decodeNested(v, f, occ);
    put("nested", r, v ? "decoder" : "keep");
    ZBinaryDecoder* nested = v ? zCast<ZBinaryDecoder>(v.get()) : nullptr;
    // Any bytes that happen to parse as a record are dumped again one level down, so the depth
    // limit bounds the recursion whatever the input. Each level is indented by two more spaces.
    if (nested && depth < 64) dumpDecoder(nested, ind + "  ", out, depth + 1);
  }
}

void dumpFields(ZBinaryDecoder* d, const std::string& ind, std::string& out, int depth) {
  const uint64_t count = d->fieldCount();
  out += ind + "count " + std::to_string(count) + "\n";
  out += ind + "fields";
  std::vector<int32_t> numbers;
  // Only compared and used once a field number has been accepted, so the starting value never
  // reaches the output.
  int64_t largest = INT64_MIN;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t f = d->fieldNumberAtIndex(i);
    out += " " + std::to_string(f);
    // The read calls take a 32-bit field number. One outside that range is listed on the "fields"
    // line but is left out of the reads.
    if (f < INT32_MIN || f > INT32_MAX) continue;
    bool seen = false;
    // Keeps the distinct numbers in the order they first appear: fields 3 1 3 leave 3 and 1.
    for (int32_t n : numbers) seen = seen || n == f;
    if (!seen) numbers.push_back(static_cast<int32_t>(f));
    largest = std::max<int64_t>(largest, f);
  }
  out += "\n";
  // One past the largest number can't be in the list, so it serves as a field that is missing: 4
  // after fields 3 1 3, and 0 for a record without usable fields. When the largest is INT32_MAX
  // there is no such number, and the extra field is left out.
  const int64_t absent = numbers.empty() ? 0 : largest + 1;
  if (absent <= INT32_MAX) numbers.push_back(static_cast<int32_t>(absent));
  for (int32_t f : numbers) {
    const uint64_t n = d->countOfField(f);
    out += ind + "field " + std::to_string(f) + " count " + std::to_string(n) + "\n";
    // Goes one past the last occurrence on purpose: a field found twice is read at 0, 1 and 2, and
    // one with count 0 still gets a read at 0.
    for (uint64_t occ = 0; occ <= n; ++occ) {
      out += ind + "get " + std::to_string(f) + " " + std::to_string(occ) + "\n";
      dumpReads(d, f, occ, ind + " ", out, depth);
    }
  }
}

// Gives a nested record the same layout as the top one, whose "set" line comes from taggedDecode.
void dumpDecoder(ZBinaryDecoder* decoder, const std::string& ind, std::string& out, int depth) {
  // A nested decoder comes indexed; its "set" line reports that.
  out += ind + "set 0\n";
  dumpFields(decoder, ind, out, depth);
}

ZResult taggedDecode(const std::string& in, std::string& out) {
  // A copy of exactly the record's size, so that any read past it is caught.
  std::vector<uint8_t> record(in.begin(), in.end());
  // record is declared before the decoder and so is destroyed after it; the bytes stay valid for
  // as long as the decoder and its reads need them.
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ZResult r = decoder->setData(record.data(), record.size());
  out += "set " + std::to_string(static_cast<int>(r)) + "\n";
  // A refused record is an answer, not a failure of the mode: the "set" line with its code is the
  // whole output.
  if (r.failed()) return kZResultOK;
  dumpFields(decoder, "", out, 0);
  return kZResultOK;
}


// ---------------------------------------------------------------- crypto

// Reads big-endian numbers and byte runs off a record; ok stays false
// once the record runs short.
struct Cursor {
  // Only refers to the input, which must outlive the cursor.
  const std::string& s;
  size_t pos = 0;
  bool ok = true;
  uint32_t u32() {
    // The comma expression clears ok and yields 0. pos doesn't move on a failed read, so it never
    // passes the end and the subtraction can't wrap. A later, smaller read may still succeed, so
    // callers have to look at ok and not at the values.
    if (s.size() - pos < 4) return ok = false, 0;
    pos += 4;
    return be32(s, pos - 4);
  }
  uint8_t u8() {
    if (pos >= s.size()) return ok = false, 0;
    return static_cast<uint8_t>(s[pos++]);
  }
  std::string take(size_t n) {
    // All or nothing: a length larger than the rest gives an empty string, not a shortened one. As
    // nothing sets ok back to true, several reads can be chained and checked once.
    if (s.size() - pos < n) return ok = false, std::string();
    pos += n;
    return s.substr(pos - n, n);
  }
  bool done() const { return pos >= s.size(); }
};

// [C|E][key bits, u32][key][iv, CBC only] then calls: e/d (into a separate
// buffer) or E/D (in place) with u32 length and bytes, x/y (encryptData /
// decryptData) likewise, r with a 16-byte IV (CBC reset).
ZResult aesMode(const std::string& in, std::string& out) {
  Cursor c{in};
  const char mode = static_cast<char>(c.u8());
  const uint32_t bits = c.u32();
  // The key's size follows from the bit count, so 128 takes 16 bytes and 256 takes 32.
  const std::string key = c.take(bits / 8);
  ZSmartPtr<ZAESCryptorCBC> cbc;
  ZSmartPtr<ZAESCryptorECB> ecb;
  // From here on the pointer that is set decides between the two modes. Any letter other than 'C'
  // selects ECB.
  if (mode == 'C') {
    const std::string iv = c.take(16);
    // Checked before create, which is given a bare pointer to the IV and so can't tell that fewer
    // than 16 bytes were there.
    if (!c.ok) return kZResultInvalidArguments;
    ZAESCryptorCBC_Apple::create(cbc, key.data(), static_cast<int32_t>(bits),
                                 reinterpret_cast<const uint8_t*>(iv.data()));
  } else {
    ZAESCryptorECB_Apple::create(ecb, key.data(), static_cast<int32_t>(bits));
  }
  if (!c.ok || (!cbc && !ecb)) return kZResultInvalidArguments;
  while (!c.done()) {
    const char call = static_cast<char>(c.u8());
    if (call == 'r') {
      const std::string iv = c.take(16);
      // Only CBC has an IV to reset; on an ECB record this call is refused.
      if (!c.ok || !cbc) return kZResultInvalidArguments;
      ZResult r = cbc->reset(reinterpret_cast<const uint8_t*>(iv.data()));
      if (r.failed()) return r;
      continue;
    }
    std::string data = c.take(c.u32());
    if (!c.ok) return kZResultInvalidArguments;
    // Any other letter decrypts. The same cryptor object serves all calls of the record, so a
    // message can be split over several of them.
    const bool enc = call == 'e' || call == 'E' || call == 'x';
    if (call == 'x' || call == 'y') {
      ZSmartPtr<ZData> input;
      ZData::dataWithBytes(input, data.data(), data.size());
      ZSmartPtr<ZMutableData> result;
      if (cbc) enc ? cbc->encryptData(result, input) : cbc->decryptData(result, input);
      else enc ? ecb->encryptData(result, input) : ecb->decryptData(result, input);
      // The results of encryptData and decryptData aren't looked at; a result left null is what
      // counts as failure.
      if (!result) return kZResultFail;
      out.append(reinterpret_cast<const char*>(result->bytes()), result->length());
      continue;
    }
    std::string output(data.size(), '\0');
    const bool inPlace = call == 'E' || call == 'D';
    // A null target makes the cryptor write over its input. That is why data isn't const and why,
    // for 'E' and 'D', data and not output is appended below.
    void* target = inPlace ? nullptr : output.data();
    ZResult r = cbc ? (enc ? cbc->encrypt(data.data(), data.size(), target)
                           : cbc->decrypt(data.data(), data.size(), target))
                    : (enc ? ecb->encrypt(data.data(), data.size(), target)
                           : ecb->decrypt(data.data(), data.size(), target));
    if (r.failed()) return r;
    out += inPlace ? data : output;
  }
  return kZResultOK;
}

// [direction, u32][key, 8 bytes][blocks]
ZResult desMode(const std::string& in, std::string& out) {
  Cursor c{in};
  const int32_t direction = static_cast<int32_t>(c.u32());
  const std::string key = c.take(8);
  if (!c.ok) return kZResultInvalidArguments;
  ZDESKeySchedule schedule;
  desKeySchedule(schedule, reinterpret_cast<const uint8_t*>(key.data()), direction);
  // Takes whole blocks only: 20 bytes after the key give two blocks, and the last four bytes are
  // ignored. Each block is handled on its own, with the one schedule set up above.
  for (size_t pos = c.pos; pos + 8 <= in.size(); pos += 8) {
    uint8_t block[8];
    std::memcpy(block, in.data() + pos, 8);
    // In place, as the VNC authentication runs it.
    ZResult r = desCryptBlock(schedule, block, block);
    if (r.failed()) return r;
    out.append(reinterpret_cast<const char*>(block), 8);
  }
  return kZResultOK;
}

// [iterations, u32][key length, u32][password length, u32][password][salt]
ZResult pbkdf2Mode(const std::string& in, std::string& out) {
  Cursor c{in};
  const int32_t iterations = static_cast<int32_t>(c.u32());
  const uint32_t keyLength = c.u32();
  const std::string password = c.take(c.u32());
  if (!c.ok) return kZResultInvalidArguments;
  // The salt has no length of its own; it is whatever follows the password, possibly nothing.
  const std::string salt = in.substr(c.pos);
  ZSmartPtr<ZData> p, s;
  ZData::dataWithBytes(p, password.data(), password.size());
  ZData::dataWithBytes(s, salt.data(), salt.size());
  ZSmartPtr<ZMutableData> key;
  pbkdf2HmacSha256(key, p, s, iterations, keyLength);
  // The derivation reports failure here by leaving key null.
  if (!key) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(key->bytes()), key->length());
  return kZResultOK;
}

// Calls: K with a u8 length and the key, W with a u32 length and the bytes.
ZResult cryptWrite(const std::string& in, std::string& out) {
  // Three layers: the crypt stream writes into destination, which appends to sink. Only sink is
  // read at the end.
  ZSmartPtr<ZMutableData> sink;
  ZMutableData::data(sink);
  ZSmartPtr<ZDataOutputStream> destination;
  ZDataOutputStream::streamWithData(destination, sink);
  ZSmartPtr<ZCryptOutputStream> stream;
  ZCryptOutputStream::create(stream, destination);
  Cursor c{in};
  while (!c.done()) {
    const char call = static_cast<char>(c.u8());
    if (call == 'K') {
      // A one-byte length limits the key to 255 bytes. ok is checked before setKey, so a key cut
      // short by the end of the record isn't used.
      const std::string key = c.take(c.u8());
      ZSmartPtr<ZData> k;
      ZData::dataWithBytes(k, key.data(), key.size());
      if (!c.ok) return kZResultInvalidArguments;
      ZResult r = stream->setKey(k);
      if (r.failed()) return r;
    } else {
      // Any call byte other than 'K' is taken as a write. Each one is a separate call on the
      // stream, so the record controls how the data is split, and a new key can come between two
      // writes.
      const std::string bytes = c.take(c.u32());
      if (!c.ok) return kZResultInvalidArguments;
      ZResult r = stream->write(bytes.data(), bytes.size());
      if (r.failed()) return r;
    }
  }
  // Taken without any closing call on the stream, so this is exactly what the writes have passed
  // on by now.
  out.assign(reinterpret_cast<const char*>(sink->bytes()), sink->length());
  return kZResultOK;
}

// A source that answers from a script: a positive event hands out up to
// that many bytes (the rest of it stays for the next read), 0 answers -102;
// after the last event the end (-103), or -102 for an open source.
class ScriptedSource : public ZInputStream {
  Z_DECLARE_CLASS(ScriptedSource, ZInputStream)

 public:
  // The events are held by value because read counts them down in place.
  ScriptedSource(std::string data, std::vector<int64_t> events, bool ends)
      : m_data(std::move(data)), m_events(std::move(events)), m_ends(ends) {}
  bool exhausted() const { return m_next >= m_events.size(); }
  ZResult waitForDataWithTimeout(double) override { return kZResultOK; }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    // Cleared first, so every return without data reports 0 bytes.
    if (bytesRead) *bytesRead = 0;
    while (!exhausted()) {
      // A reference, so the countdown stays with the event. With an event of 10 and reads of 4,
      // the source hands out 4, 4 and 2 bytes, and then moves on to the next event.
      int64_t& e = m_events[m_next];
      if (e == 0) {
        ++m_next;
        return kZResultSocketEmpty;
      }
      const uint64_t k = std::min<uint64_t>({length, static_cast<uint64_t>(e), m_data.size() - m_pos});
      // Nothing can be handed out, because the data is used up or the caller asked for none. The
      // event is dropped and the next one tried, so the loop still ends.
      if (k == 0) {
        ++m_next;
        continue;
      }
      std::memcpy(buffer, m_data.data() + m_pos, k);
      m_pos += k;
      e -= static_cast<int64_t>(k);
      if (e == 0) ++m_next;
      if (bytesRead) *bytesRead = k;
      return kZResultOK;
    }
    return m_ends ? kZResultEOF : kZResultSocketEmpty;
  }

 private:
  std::string m_data;
  std::vector<int64_t> m_events;
  bool m_ends;
  size_t m_next = 0;
  uint64_t m_pos = 0;
};
Z_CLASS_NAME_DEF(ScriptedSource);

// [key, 16][source: E ends, O open, M in memory][event count, u32][events,
// u32 each][size count, u32][read sizes, u32 each][ciphertext]
ZResult cryptRead(const std::string& in, std::string& out) {
  Cursor c{in};
  const std::string key = c.take(16);
  const char kind = static_cast<char>(c.u8());
  // Each count is read only while the record is intact. If the entries run short, the missing ones
  // become 0 and ok turns false, which the check below refuses.
  std::vector<int64_t> events(c.ok ? c.u32() : 0);
  for (int64_t& e : events) e = c.u32();
  std::vector<uint64_t> sizes(c.ok ? c.u32() : 0);
  for (uint64_t& n : sizes) n = c.u32();
  // At least one read size is needed, since the loop below takes the call number modulo their
  // count.
  if (!c.ok || sizes.empty()) return kZResultInvalidArguments;
  const std::string cipher = in.substr(c.pos);
  ZSmartPtr<ScriptedSource> scripted;
  ZSmartPtr<ZInputStream> source;
  // 'M' reads from memory and makes no use of the events. Otherwise 'E' gives a source that ends,
  // and any other letter one that stays open.
  if (kind == 'M') {
    ZSmartPtr<ZDataInputStream> memory;
    ZDataInputStream::streamWithBytes(memory, cipher.data(), cipher.size());
    source = memory.get();
  } else {
    scripted = new ScriptedSource(cipher, events, kind == 'E');
    source = scripted.get();
  }
  ZSmartPtr<ZCryptInputStream> stream;
  ZCryptInputStream::create(stream, source);
  ZSmartPtr<ZData> k;
  ZData::dataWithBytes(k, key.data(), key.size());
  ZResult r = stream->setKey(k);
  if (r.failed()) return r;
  for (size_t call = 0; call < 5000; ++call) {
    // The sizes repeat in turn: 3 and 5 ask for 3, 5, 3, 5 and so on. The limit of 5000 calls ends
    // a run in which the stream never reports its end.
    const uint64_t n = sizes[call % sizes.size()];
    std::string buffer(n, '\0');
    uint64_t count = 0;
    r = stream->read(buffer.data(), n, &count);
    // Must come before the hex below, which reads count bytes from a buffer of n.
    if (count > n) return kZResultOverflow;
    out += std::to_string(static_cast<int>(r)) + " " + std::to_string(count) + " " +
           hex(buffer.data(), count) + "\n";
    if (r != kZResultOK && r != kZResultSocketEmpty) break;
    // An empty answer from a script with events left is only a pause, so reading goes on. With the
    // script used up, or with the memory source, the same answer could repeat without end.
    if (r == kZResultSocketEmpty && (!scripted || scripted->exhausted())) break;
  }
  return kZResultOK;
}

// ---------------------------------------------------------------- bit streams

std::vector<std::vector<std::string>> wordLines(const std::string& in) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(in);
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    // Blank lines are kept as empty lists, because bitsRead gives the first line a meaning even
    // when it is blank.
    lines.push_back(w);
  }
  return lines;
}

// The buffer in hex on the first line, then one operation a line.
ZResult bitsRead(const std::string& in, std::string& out) {
  const auto lines = wordLines(in);
  if (lines.empty()) return kZResultInvalidArguments;
  // A blank first line stands for an empty buffer.
  const std::string data = lines[0].empty() ? std::string() : unhex(lines[0][0]);
  // A copy of exactly the buffer's size, so that any read past it is caught.
  std::vector<uint8_t> buffer(data.begin(), data.end());
  ZBitStreamReader r(buffer.data(), static_cast<int32_t>(buffer.size()));
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto& w = lines[i];
    if (w.empty()) continue;
    const std::string& op = w[0];
    // The operand is a count of bits or bytes, depending on the operation; without one it is 0.
    const int32_t n = w.size() > 1 ? static_cast<int32_t>(std::strtol(w[1].c_str(), nullptr, 10)) : 0;
    ZResult res = kZResultOK;
    std::string value;
    if (op == "r8" || op == "p8") {
      // Starts from a marker, here and in the reads below, so an output the reader didn't write
      // shows as 165 for this width.
      uint8_t v = 0xA5;
      res = op == "r8" ? r.readBits8(n, &v) : r.peekBits8(n, &v);
      value = std::to_string(v);
    } else if (op == "r16") {
      uint16_t v = 0xA5A5;
      res = r.readBits16(n, &v);
      value = std::to_string(v);
    } else if (op == "r32") {
      uint32_t v = 0xA5A5A5A5;
      res = r.readBits32(n, &v);
      value = std::to_string(v);
    } else if (op == "r64") {
      uint64_t v = 0xA5A5A5A5A5A5A5A5;
      res = r.readBits64(n, &v);
      value = std::to_string(v);
    } else if (op == "sk") {
      res = r.skipBits(n);
      value = "-";
    } else if (op == "rb" || op == "cb" || op == "pb") {
      // The three operations share the marker-filled buffer and differ only in the call, so bytes
      // left unwritten show as a5.
      std::string bytes(static_cast<size_t>(n), static_cast<char>(0xA5));
      res = op == "rb"   ? r.readBytes(reinterpret_cast<uint8_t*>(bytes.data()), n)
            : op == "cb" ? r.copyBytes(bytes.data(), n)
                         : r.peekBytes(bytes.data(), n);
      value = hex(bytes.data(), bytes.size());
    } else if (op == "sb") {
      res = r.skipBytes(n);
      value = "-";
    } else if (op == "ra") {
      uint8_t v = 0xA5;
      res = r.readAlignedByte(&v);
      value = std::to_string(v);
    } else if (op == "bl") {
      value = std::to_string(r.bytesLeft());
    } else {
      return kZResultInvalidArguments;
    }
    // A failed operation doesn't end the run. The byte index and the bits left are printed after
    // every operation, which shows whether a failure moved the reader.
    out += std::to_string(static_cast<int>(res)) + " " + value + " " + std::to_string(r.byteIndex) +
           " " + std::to_string(r.bitsLeft) + "\n";
  }
  return kZResultOK;
}

ZResult bitsWrite(const std::string& in, std::string& out) {
  ZSmartPtr<ZBitStreamWriter> writer(new ZBitStreamWriter);
  for (const auto& w : wordLines(in)) {
    if (w.empty()) continue;
    const std::string& op = w[0];
    auto num = [&](size_t i) { return i < w.size() ? std::strtoll(w[i].c_str(), nullptr, 10) : 0; };
    // Parsed unsigned apart from num, because a 64-bit value above INT64_MAX would be clamped by
    // strtoll.
    auto unsignedNum = [&](size_t i) {
      return i < w.size() ? std::strtoull(w[i].c_str(), nullptr, 10) : 0;
    };
    // For the operations that take hex bytes this word isn't a count; n is then computed but not
    // used.
    const int32_t n = static_cast<int32_t>(num(1));
    ZResult r = kZResultOK;
    if (op == "w8") r = writer->writeBits8(n, static_cast<uint8_t>(unsignedNum(2)));
    else if (op == "w16") r = writer->writeBits16(n, static_cast<uint16_t>(unsignedNum(2)));
    else if (op == "w32") r = writer->writeBits32(n, static_cast<uint32_t>(unsignedNum(2)));
    else if (op == "w64") r = writer->writeBits64(n, unsignedNum(2));
    else if (op == "wz") r = writer->writeZeroBits(n);
    else if (op == "z") r = writer->writeZeros(n);
    else if (op == "o") r = writer->writeOnes(n);
    else if (op == "wb" || op == "as") {
      const std::string b = unhex(w.size() > 1 ? w[1] : "-");
      r = op == "wb" ? writer->writeBytes(b.data(), static_cast<int32_t>(b.size()))
                     : writer->appendBytes(b.data(), static_cast<int32_t>(b.size()));
    } else if (op == "ab") r = writer->appendByte(static_cast<uint8_t>(num(1)));
    else if (op == "ar") r = writer->appendRepeatedByte(static_cast<uint8_t>(num(1)),
                                                       static_cast<int32_t>(num(2)));
    else return kZResultInvalidArguments;
    // Unlike bitsRead, the first failure ends the mode with that result, and out stays as it was.
    if (r.failed()) return r;
  }
  out = std::to_string(writer->byteCount()) + " " + hex(writer->bytes(), writer->byteCount()) + "\n";
  return kZResultOK;
}

// ---------------------------------------------------------------- plist stream

// Reads every message of a stream that then ends: one line per delegate
// call with the result and the object as a binary property list in hex.
class PlistStreamReader : public ZObject {
  Z_DECLARE_CLASS(PlistStreamReader, ZObject)

 public:
  PlistStreamReader() = default;
  void received(ZIOPlistStream* stream, ZObject* object, ZResult result) {
    std::string text = "nil";
    if (object) {
      // The object is written out again as a binary property list, so its whole content can be
      // compared as text. An object that can't be written gives "unwritable" and is still counted
      // as a message.
      ZSmartPtr<ZMutableData> written;
      ZPropertyList::binaryData(written, object);
      text = written ? hex(written->bytes(), written->length()) : "unwritable";
    }
    m_out += std::to_string(static_cast<int>(result)) + " " + text + "\n";
    // After a refused length the stream has stopped and this read never
    // ends: the caller's pass limit ends the run.
    if ((result == kZResultOK || result == kZResultFail) && ++m_calls < 1000) {
      stream->readPlist(newSelector(this, &PlistStreamReader::received));
      return;
    }
    m_done = true;
  }
  std::string m_out;
  bool m_done = false;

 private:
  int m_calls = 0;
};
Z_CLASS_NAME_DEF(PlistStreamReader);

ZResult plistStreamRead(const std::string& in, std::string& out) {
  ZSmartPtr<ZIOLoop> loop;
  ZIOLoop::create(loop);
  ZSmartPtr<ZDataInputStream> input;
  ZDataInputStream::streamWithBytes(input, in.data(), in.size());
  ZSmartPtr<ZMutableData> sink;
  ZMutableData::data(sink);
  ZSmartPtr<ZDataOutputStream> output;
  ZDataOutputStream::streamWithData(output, sink);
  ZSmartPtr<ZIOPlistStream> stream;
  ZIOPlistStream::create(stream, loop, input, output, "crosscheck");
  if (!stream) return kZResultFail;
  // Held here for the whole run, as the selectors are made from a plain pointer to it.
  ZSmartPtr<PlistStreamReader> reader(new PlistStreamReader);
  stream->readPlist(newSelector(reader.get(), &PlistStreamReader::received));
  // Only the first read is started here; received starts the others while the loop runs. The loop
  // is run in short passes until the reader is done, with 200 passes at most.
  for (int pass = 0; pass < 200 && !reader->m_done; ++pass)
    ignoreResult(loop->run(0.001), "the test checks the outcome, not this call");
  stream->stop();
  // The lines gathered so far are the answer, also when the pass limit ended the run.
  out = reader->m_out;
  return kZResultOK;
}

}  // namespace

// The dispatch entry: answers true when the mode is one of these.
bool taggedCodecModes(const std::string& mode, const std::string& in, std::string& out,
                      ZResult* result) {
  // True only says that the mode was known; whether it worked is in *result. For an unknown mode
  // *result isn't written, so the caller must look at the return value first.
  if (mode == "varint") *result = varintMode(in, out);
  else if (mode == "tagged-encode") *result = taggedEncode(in, out);
  else if (mode == "tagged-decode") *result = taggedDecode(in, out);
  else if (mode == "aes") *result = aesMode(in, out);
  else if (mode == "des") *result = desMode(in, out);
  else if (mode == "pbkdf2") *result = pbkdf2Mode(in, out);
  else if (mode == "crypt-write") *result = cryptWrite(in, out);
  else if (mode == "crypt-read") *result = cryptRead(in, out);
  else if (mode == "bits-read") *result = bitsRead(in, out);
  else if (mode == "bits-write") *result = bitsWrite(in, out);
  else if (mode == "plist-stream-read") *result = plistStreamRead(in, out);
  else return false;
  return true;
}
