/*
 * Encodes, decodes and checks the tagged records that the fake agent and its tests exchange on the
 * four channels. A record is a run of fields, each a varint tag holding field number and wire
 * type, followed by a value. TaggedWriter appends fields in call order, and TaggedReader indexes
 * them again without copying their contents. ChannelMessageSplitter and framedMessage handle the
 * length prefix that separates messages in a byte stream. The Checker walks a parsed message
 * against the tables in specs(), producing a log line and the first fault it meets. The builders
 * in namespace agent write messages in the field order the Checker expects.
 */
#include "support/hvp/FakeHVPMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace wztest::hvp {

// ---------------------------------------------------------------- writing

void TaggedWriter::varint(int64_t value) {
  // Zig-zag folds the sign into bit 0, so small negative numbers stay short: 0, -1, 1, -2 become
  // 0, 1, 2, 3. The right shift of a negative value yields all ones, which flips the shifted bits.
  uint64_t z = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
  // Seven bits go out at a time, lowest group first, with the top bit meaning that more follows.
  // The value 64 folds to 128 and is written as 0x80 0x01.
  while (z >= 0x80) {
    m_bytes.push_back(uint8_t(z) | 0x80);
    z >>= 7;
  }
  m_bytes.push_back(uint8_t(z));
}

// The low three bits carry the wire type and the rest the field number. The tag goes through the
// same zig-zag as values, so field 3 with wire type 4 is 28, folded to 56, the byte 0x38. Fields 0
// to 7 fit in one byte; field 8 needs two.
void TaggedWriter::tag(int field, int wire) { varint((int64_t(field) << 3) | wire); }

// Unsigned values share wire type 0 and the signed encoding with i(). A value of 2^63 or more
// wraps to a negative number here, and the reader gets it back by casting to unsigned again, as
// the Checker does for Kind::kU.
TaggedWriter& TaggedWriter::u(int field, uint64_t value) {
  tag(field, 0);
  varint(int64_t(value));
  return *this;
}

TaggedWriter& TaggedWriter::i(int field, int64_t value) {
  tag(field, 0);
  varint(value);
  return *this;
}

TaggedWriter& TaggedWriter::f32(int field, float value) {
  tag(field, 1);
  uint32_t bits;
  // Copying the bits avoids an aliasing violation, and writing them by shifts makes the output
  // little-endian whatever the host's byte order.
  memcpy(&bits, &value, 4);
  for (int k = 0; k < 4; ++k) m_bytes.push_back(uint8_t(bits >> (8 * k)));
  return *this;
}

TaggedWriter& TaggedWriter::f64(int field, double value) {
  tag(field, 2);
  uint64_t bits;
  memcpy(&bits, &value, 8);
  for (int k = 0; k < 8; ++k) m_bytes.push_back(uint8_t(bits >> (8 * k)));
  return *this;
}

// Same layout as text() but with wire type 3 instead of 4. The Checker tells the two apart, so a
// string written with bytes() is reported as a fault where text is expected.
TaggedWriter& TaggedWriter::bytes(int field, const RecordBytes& value) {
  tag(field, 3);
  varint(int64_t(value.size()));
  m_bytes.insert(m_bytes.end(), value.begin(), value.end());
  return *this;
}

TaggedWriter& TaggedWriter::text(int field, const std::string& value) {
  tag(field, 4);
  varint(int64_t(value.size()));
  m_bytes.insert(m_bytes.end(), value.begin(), value.end());
  return *this;
}

// A null is the tag alone, with no value bytes. It still counts as an occurrence of its field,
// which keeps parallel lists aligned.
TaggedWriter& TaggedWriter::null(int field) {
  tag(field, 5);
  return *this;
}

// The inner record is copied in as it stands, behind its byte length. It must therefore be
// complete before this call; fields added to it later do not reach the outer one.
TaggedWriter& TaggedWriter::nested(int field, const TaggedWriter& record) {
  tag(field, 6);
  varint(int64_t(record.data().size()));
  m_bytes.insert(m_bytes.end(), record.data().begin(), record.data().end());
  return *this;
}

// ---------------------------------------------------------------- reading

namespace {

// Reads a zig-zag varint of at most ten bytes at *at.
bool readVarint(const uint8_t* bytes, size_t length, size_t* at, int64_t* value) {
  uint64_t z = 0;
  // Ten groups of seven bits cover 64 bits, and the limit keeps the shift at 63 at most. An
  // eleventh byte is never read: ten bytes that all have the top bit set end in failure.
  for (int k = 0; k < 10; ++k) {
    if (*at >= length) return false;
    // The position moves even when the read later fails, so a caller that wants to retry has to
    // pass a copy of its offset, as feed() does.
    uint8_t b = bytes[(*at)++];
    z |= uint64_t(b & 0x7F) << (7 * k);
    // The first byte without the top bit ends the number, and the next line undoes the zig-zag: 3
    // gives 1 ^ -1 = -2. On failure the output value is left untouched.
    if (!(b & 0x80)) {
      *value = int64_t(z >> 1) ^ -int64_t(z & 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// Builds a flat index of the fields in wire order, duplicates included. Only offsets are kept, so
// the caller's bytes must outlive this reader and every reader that nested() makes from it. An
// empty input is a valid record without fields. After a failure the fields read so far remain in
// the index, so the result has to be checked before they are used.
bool TaggedReader::parse(const uint8_t* bytes, size_t length) {
  m_bytes = bytes;
  m_fields.clear();
  size_t at = 0;
  while (at < length) {
    int64_t tagValue = 0;
    const size_t tagAt = at;
    // A tag is a non-negative number, so a negative one is refused before it is split. The byte
    // 0x01, for example, decodes to -1.
    if (!readVarint(bytes, length, &at, &tagValue) || tagValue < 0) {
      m_why = "bad tag at " + std::to_string(tagAt);
      return false;
    }
    Field f;
    f.number = int(tagValue >> 3);
    f.wire = int(tagValue & 7);
    switch (f.wire) {
      case 0:
        if (!readVarint(bytes, length, &at, &f.integer)) {
          m_why = "bad varint of field " + std::to_string(f.number);
          return false;
        }
        break;
      case 1:
      case 2: {
        const size_t n = f.wire == 1 ? 4 : 8;
        // Subtracting from the length cannot wrap, because the position never passes the end.
        // Adding the size to the position instead could overflow for the large lengths handled
        // below.
        if (length - at < n) {
          m_why = "cut-off number in field " + std::to_string(f.number);
          return false;
        }
        f.start = at;
        f.length = n;
        at += n;
        break;
      }
      case 3:
      case 4:
      case 6: {
        int64_t n = 0;
        // The sign is tested before the cast, since a negative length would turn into a huge
        // unsigned one. A length equal to the bytes left is accepted, as is zero.
        if (!readVarint(bytes, length, &at, &n) || n < 0 || uint64_t(n) > length - at) {
          m_why = "bad length of field " + std::to_string(f.number);
          return false;
        }
        f.start = at;
        f.length = size_t(n);
        at += size_t(n);
        break;
      }
      case 5:
        break;
      // Three bits can hold 0 to 7 and the cases above take 0 to 6, so 7 is what remains. Its size
      // is unknown, so parsing cannot skip it and has to stop.
      default:
        m_why = "wire type 7 in field " + std::to_string(f.number);
        return false;
    }
    m_fields.push_back(f);
  }
  return true;
}

size_t TaggedReader::count(int number) const {
  size_t n = 0;
  for (const Field& f : m_fields) n += f.number == number;
  return n;
}

// Counts the index down only on fields with the wanted number, because the comparison before it
// short-circuits. Index 0 is the first occurrence. The pointer leads into the reader's own list
// and is invalid after the next parse().
const TaggedReader::Field* TaggedReader::find(int number, size_t index) const {
  for (const Field& f : m_fields)
    if (f.number == number && index-- == 0) return &f;
  return nullptr;
}

std::optional<int64_t> TaggedReader::integer(int number, size_t index) const {
  const Field* f = find(number, index);
  // A field that is missing and one of another wire type both give an empty result. Callers that
  // need to tell them apart look at find() or count().
  if (!f || f->wire != 0) return std::nullopt;
  return f->integer;
}

// Takes the 4-byte and the 8-byte form alike and assembles the number from little-endian bytes.
// parse() has already made sure that the full width is there.
std::optional<double> TaggedReader::real(int number, size_t index) const {
  const Field* f = find(number, index);
  if (!f) return std::nullopt;
  if (f->wire == 1) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= uint32_t(m_bytes[f->start + k]) << (8 * k);
    float v;
    memcpy(&v, &bits, 4);
    return v;
  }
  if (f->wire == 2) {
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= uint64_t(m_bytes[f->start + k]) << (8 * k);
    double v;
    memcpy(&v, &bits, 8);
    return v;
  }
  return std::nullopt;
}

std::optional<std::string> TaggedReader::text(int number, size_t index) const {
  const Field* f = find(number, index);
  // Raw bytes pass as text here. Callers that insist on a string check for wire type 4 themselves,
  // as the clipboard and capability checks do.
  if (!f || (f->wire != 3 && f->wire != 4)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(m_bytes + f->start), f->length);
}

// Parses the inner record over the same underlying bytes, so it shares their lifetime. The inner
// reader's reason for a failure is dropped; the caller learns only that there is no usable record.
std::optional<TaggedReader> TaggedReader::nested(int number, size_t index) const {
  const Field* f = find(number, index);
  if (!f || f->wire != 6) return std::nullopt;
  TaggedReader inner;
  if (!inner.parse(m_bytes + f->start, f->length)) return std::nullopt;
  return inner;
}

const char* channelName(Channel channel) {
  switch (channel) {
    case Channel::kInput: return "INPUT";
    case Channel::kVideo: return "VIDEO";
    case Channel::kClipboard: return "CLIPBOARD";
    case Channel::kSound: return "SOUND";
  }
  return "?";
}

// Collects stream bytes and returns the messages completed by this call, which may be none or
// several. Chunks may be cut anywhere: after 04 AA the length 2 is known but one byte is missing,
// and a later BB completes the message AA BB. Once the stream is broken nothing more is returned,
// though messages completed earlier in the same call still are.
std::vector<RecordBytes> ChannelMessageSplitter::feed(const uint8_t* bytes, size_t length) {
  std::vector<RecordBytes> out;
  if (m_broken) return out;
  m_pending.insert(m_pending.end(), bytes, bytes + length);
  size_t at = 0;
  while (at < m_pending.size()) {
    // The length is read with a separate offset, so an incomplete prefix or body leaves the start
    // of the message in place to be read again on the next call.
    size_t next = at;
    int64_t count = 0;
    if (!readVarint(m_pending.data(), m_pending.size(), &next, &count)) {
      // Ten bytes or more that end no varint can never become one.
      if (m_pending.size() - at >= 10) m_broken = true;
      break;
    }
    // The announced size is judged before the body arrives, so an oversized message breaks the
    // stream at once instead of growing the buffer while waiting for it.
    if (count < 0 || uint64_t(count) > kMaxMessage) {
      m_broken = true;
      break;
    }
    if (m_pending.size() - next < uint64_t(count)) break;
    // The body is copied out because the consumed part of the buffer is erased below. A length of
    // zero yields an empty message.
    out.emplace_back(m_pending.begin() + long(next), m_pending.begin() + long(next) + count);
    at = next + size_t(count);
  }
  // Erasing once after the loop, rather than after each message, moves the unfinished tail only
  // one time.
  m_pending.erase(m_pending.begin(), m_pending.begin() + long(at));
  if (m_broken) m_pending.clear();
  return out;
}

RecordBytes framedMessage(const RecordBytes& message) {
  RecordBytes out;
  // Doubling is the zig-zag form of a number that is not negative, so the prefix matches what
  // readVarint() expects. A message of 300 bytes gives 600, written as 0xD8 0x04.
  uint64_t z = uint64_t(message.size()) << 1;
  while (z >= 0x80) {
    out.push_back(uint8_t(z) | 0x80);
    z >>= 7;
  }
  out.push_back(uint8_t(z));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// Searches through channelName(), so the two directions cannot drift apart. A new channel has to
// be added to this list as well as to that switch.
std::optional<Channel> channelNamed(const std::string& name) {
  for (Channel c : {Channel::kInput, Channel::kVideo, Channel::kClipboard, Channel::kSound})
    if (name == channelName(c)) return c;
  return std::nullopt;
}

// ---------------------------------------------------------------- checking

namespace {

// How a field is written.
enum class Kind {
  kU,          // unsigned varint
  kI,          // signed varint
  kFloat,      // 4 bytes (a reader also takes 8)
  kDouble,     // 8 bytes
  kBytes,
  kText,
  kObject,     // any value
  kRect,
  kSize,
  kItems,      // clipboard item list
  kMediaType,
  kSample,
  kWindows,
  kDisplay,
  kCursor,
};

// A required field occurs exactly once, an optional one at most once, and a list any number of
// times, including none.
enum Presence { kRequired, kOptional, kList };

// One row of a message table. The name appears in the log lines and faults, so tests that search
// the log depend on its spelling.
struct FieldSpec {
  int number;
  const char* name;
  Kind kind;
  Presence presence;
  // An optional field that must be there whenever this one is.
  int with = 0;
};

// With pairs set, the Checker takes a separate path that ignores the field table, which is why the
// capability messages leave it empty.
struct MessageSpec {
  const char* name;
  std::vector<FieldSpec> fields;
  // Capability pairs: repeated 1 keys, 2 values, equal in number.
  bool pairs = false;
};

// Returns the table of known messages of a channel, keyed by the type number in field 0. Field 0
// is not listed in the rows because check() handles it itself. The tables are static: they are
// built on the first call and the returned reference stays valid. A type without an entry is
// reported as unknown.
const std::map<int, MessageSpec>& specs(Channel channel) {
  using K = Kind;
  static const std::map<int, MessageSpec> input = {
      {0, {"ClientCaps", {}}},
      {1, {"ServerCaps",
           {{1, "capsFlag", K::kU, kRequired},
            {2, "shortcutNames", K::kText, kList},
            {3, "messageTypes", K::kI, kList},
            {4, "controlAllowed", K::kU, kOptional}}}},
      {2, {"Mouse",
           {{1, "time", K::kDouble, kRequired},
            {2, "x", K::kFloat, kRequired},
            {3, "y", K::kFloat, kRequired},
            {4, "buttons", K::kU, kRequired},
            {5, "pointerFlag", K::kU, kRequired},
            {6, "deltaX", K::kFloat, kRequired},
            {7, "deltaY", K::kFloat, kRequired}}}},
      {3, {"Keyboard",
           {{1, "time", K::kDouble, kRequired},
            {2, "keysym", K::kI, kRequired},
            {3, "keyString", K::kText, kOptional},
            {4, "down", K::kU, kRequired}}}},
      {4, {"Unicode", {{1, "time", K::kDouble, kRequired}, {2, "text", K::kText, kRequired}}}},
      {5, {"Wheel",
           {{1, "time", K::kDouble, kRequired},
            {2, "deltaX", K::kFloat, kRequired},
            {3, "deltaY", K::kFloat, kRequired},
            {4, "x", K::kFloat, kRequired},
            {5, "y", K::kFloat, kRequired},
            {6, "precise", K::kU, kOptional}}}},
      {7, {"SetDisplay", {{1, "displayId", K::kU, kRequired}}}},
      {8, {"Error", {{1, "code", K::kU, kRequired}, {2, "message", K::kText, kOptional}}}},
      {9, {"Shortcut", {{1, "name", K::kText, kRequired}}}},
      {12, {"TabletPoint",
            {{1, "x", K::kFloat, kRequired},
             {2, "y", K::kFloat, kRequired},
             {3, "time", K::kDouble, kRequired},
             {4, "deviceId", K::kU, kRequired},
             {5, "fieldMask", K::kU, kRequired},
             {6, "pointerType", K::kU, kRequired},
             {7, "tipDown", K::kU, kRequired},
             {8, "buttons", K::kU, kRequired},
             {9, "tiltX", K::kDouble, kOptional},
             {10, "tiltY", K::kDouble, kOptional},
             {11, "pressure", K::kDouble, kOptional},
             {12, "tangentialPressure", K::kI, kOptional},
             {13, "rotation", K::kDouble, kOptional},
             {14, "absoluteX", K::kI, kOptional},
             {15, "absoluteY", K::kI, kOptional},
             {16, "absoluteZ", K::kI, kOptional},
             {17, "vendor1", K::kI, kOptional},
             {18, "vendor2", K::kI, kOptional},
             {19, "vendor3", K::kI, kOptional}}}},
      {13, {"TabletProximity",
            {{1, "entering", K::kU, kRequired},
             {2, "time", K::kDouble, kRequired},
             {3, "deviceId", K::kU, kRequired},
             {4, "fieldMask", K::kU, kRequired},
             {5, "pointerType", K::kU, kRequired},
             {6, "x", K::kFloat, kOptional},
             {7, "y", K::kFloat, kOptional},
             {8, "absoluteX", K::kI, kOptional},
             {9, "absoluteY", K::kI, kOptional},
             {10, "tiltX", K::kDouble, kOptional},
             {11, "tiltY", K::kDouble, kOptional},
             {12, "vendorId", K::kU, kOptional},
             {13, "tabletId", K::kU, kOptional},
             {14, "pointerId", K::kU, kOptional},
             {15, "systemTabletId", K::kU, kOptional},
             {16, "vendorPointerType", K::kU, kOptional},
             {17, "pointerSerialNumber", K::kU, kOptional},
             {18, "uniqueId", K::kU, kOptional}}}},
  };
  // The last number in a row names the field it goes with. When field 6 is present, 7, 8 and 9
  // must be too; 10 likewise brings 11 to 13, and 14 brings 15. A row without that number starts
  // its group.
  static const std::vector<FieldSpec> limits = {
      {6, "h264Profile", K::kI, kOptional},      {7, "h264Level", K::kI, kOptional, 6},
      {8, "h264MaxWidth", K::kI, kOptional, 6},  {9, "h264MaxHeight", K::kI, kOptional, 6},
      {10, "hevcProfile", K::kI, kOptional},     {11, "hevcLevel", K::kI, kOptional, 10},
      {12, "hevcMaxWidth", K::kI, kOptional, 10}, {13, "hevcMaxHeight", K::kI, kOptional, 10},
      {14, "h264MaxMacroblocks", K::kI, kOptional},
      {15, "hevcMaxMacroblocks", K::kI, kOptional, 14}};
  // Joins the five leading fields with the shared limits. It runs only while the video table is
  // being initialized, and the limits must be declared before it.
  auto startVideo = [&] {
    std::vector<FieldSpec> f = {{1, "displayId", K::kU, kRequired},
                                {2, "logicalRect", K::kRect, kRequired},
                                {3, "physicalSize", K::kSize, kRequired},
                                {4, "qualityLevel", K::kI, kOptional},
                                {5, "codecs", K::kI, kList}};
    f.insert(f.end(), limits.begin(), limits.end());
    return f;
  };
  static const std::map<int, MessageSpec> video = {
      {0, {"ClientHello", {{1, "version", K::kI, kRequired}}}},
      {1, {"ServerInfo",
           {{1, "infoValue", K::kI, kRequired},
            {2, "infoList1", K::kI, kList},
            {3, "infoList2", K::kI, kList},
            {4, "infoList3", K::kI, kList}}}},
      {2, {"ClientInfo",
           {{1, "codecs", K::kI, kList},
            {2, "h264Profile", K::kI, kRequired},
            {3, "h264Level", K::kI, kRequired},
            {4, "h264MaxWidth", K::kI, kRequired},
            {5, "h264MaxHeight", K::kI, kRequired},
            {6, "encoderHints", K::kI, kList},
            {7, "clientValue", K::kI, kRequired},
            {8, "hevcProfile", K::kI, kOptional},
            {9, "hevcLevel", K::kI, kOptional, 8},
            {10, "hevcMaxWidth", K::kI, kOptional},
            {11, "hevcMaxHeight", K::kI, kOptional, 10},
            {12, "h264MaxMacroblocks", K::kI, kOptional},
            {13, "hevcMaxMacroblocks", K::kI, kOptional, 12}}}},
      {3, {"DisplayInfo",
           {{1, "mainDisplayId", K::kU, kRequired},
            {2, "physicalRect", K::kRect, kRequired},
            {3, "logicalRect", K::kRect, kRequired},
            {4, "displays", K::kDisplay, kList},
            {5, "hasCustom", K::kI, kRequired},
            {6, "reserved", K::kI, kOptional}}}},
      {4, {"StartVideo", startVideo()}},
      {6, {"MediaType",
           {{1, "typeValue", K::kI, kOptional}, {2, "mediaType", K::kMediaType, kRequired}}}},
      {7, {"FrameData",
           {{1, "frameTag", K::kU, kOptional},
            {2, "reserved", K::kU, kOptional},
            {3, "sample", K::kSample, kRequired},
            {4, "ackRequested", K::kU, kRequired},
            {5, "captureDelay", K::kI, kOptional},
            {6, "encodingDelay", K::kI, kOptional},
            {7, "quality", K::kDouble, kOptional},
            {8, "encoderName", K::kText, kOptional},
            {9, "encoderFrameDelay", K::kI, kOptional},
            {10, "inputName", K::kText, kOptional},
            {11, "rate", K::kI, kOptional},
            {12, "extraValue", K::kI, kOptional}}}},
      {8, {"FrameAck",
           {{1, "sampleTime", K::kDouble, kRequired},
            {2, "receivedTime", K::kDouble, kRequired},
            {3, "clientDelay", K::kDouble, kRequired}}}},
      {9, {"Error", {{1, "code", K::kU, kRequired}, {2, "message", K::kText, kOptional}}}},
      {11, {"WindowList", {{1, "windows", K::kWindows, kRequired}}}},
      {12, {"LockScreen", {{1, "lock", K::kU, kRequired}, {2, "text", K::kText, kOptional}}}},
      {13, {"LockScreenStatus",
            {{1, "state", K::kU, kRequired}, {2, "available", K::kU, kRequired}}}},
      {14, {"FrameMarker", {{1, "marker", K::kI, kRequired}}}},
      {15, {"CursorLocation", {{1, "x", K::kFloat, kRequired}, {2, "y", K::kFloat, kRequired}}}},
      {16, {"NewCursorImage",
            {{1, "image", K::kCursor, kRequired},
             {2, "hotSpotX", K::kI, kRequired},
             {3, "hotSpotY", K::kI, kRequired},
             {4, "cacheIndex", K::kI, kOptional},
             {5, "scale", K::kDouble, kOptional}}}},
      {17, {"UseCachedCursor", {{1, "cacheIndex", K::kI, kRequired}}}},
      {18, {"CursorVisibility", {{1, "visible", K::kU, kRequired}}}},
      {19, {"Beep", {}}},
      {20, {"StateChange", {{1, "flag", K::kU, kRequired}}}},
      {21, {"SetScreenSize", {{1, "width", K::kI, kRequired}, {2, "height", K::kI, kRequired}}}},
      {30, {"SetDisplayMode",
            {{1, "displayId", K::kU, kRequired},
             {2, "modeId", K::kU, kRequired},
             {3, "modeScale", K::kDouble, kRequired},
             {4, "modeSize", K::kSize, kRequired}}}},
  };
  // The two capability messages set the pairs flag, as their keys are free strings that no fixed
  // table could list.
  static const std::map<int, MessageSpec> clipboard = {
      {0, {"ClientCaps", {}, true}},
      {1, {"ServerCaps", {}, true}},
      {2, {"Promises",
           {{1, "serial", K::kU, kRequired},
            {2, "content", K::kItems, kRequired},
            {3, "contractId", K::kI, kOptional}}}},
      {3, {"DataRequest", {{1, "serial", K::kU, kRequired}, {2, "content", K::kItems, kRequired}}}},
      {4, {"Data", {{1, "serial", K::kU, kRequired}, {2, "content", K::kItems, kRequired}}}},
      {5, {"Status", {{1, "serial", K::kU, kRequired}, {2, "status", K::kU, kRequired}}}},
      {6, {"FileContractBlock",
           {{1, "requestTag", K::kI, kRequired},
            {2, "contractId", K::kI, kRequired},
            {3, "fileId", K::kI, kRequired},
            {4, "status", K::kI, kRequired},
            {5, "offset", K::kI, kRequired},
            {6, "data", K::kBytes, kOptional}}}},
      {7, {"FileContractBlockRequest",
           {{1, "requestTag", K::kI, kRequired},
            {2, "contractId", K::kI, kRequired},
            {3, "fileId", K::kI, kRequired},
            {4, "length", K::kI, kRequired},
            {5, "offset", K::kI, kRequired}}}},
      {8, {"FileContractClose", {{1, "contractId", K::kI, kRequired}}}},
      {9, {"FileContractProposalNew", {}}},
      {10, {"FileContractProposalAccept", {}}},
      {11, {"FileContractProposalCancel", {}}},
  };
  static const std::map<int, MessageSpec> sound = {
      {0, {"ClientHello", {{1, "version", K::kI, kRequired}}}},
      {1, {"ServerFormats",
           {{1, "formatsValue", K::kI, kRequired},
            {2, "formats", K::kMediaType, kList},
            {3, "formatsList", K::kI, kList}}}},
      {2, {"ClientFormats",
           {{1, "formatsValue", K::kU, kRequired}, {2, "formats", K::kMediaType, kList}}}},
      {3, {"Sample",
           {{1, "formatIndex", K::kI, kRequired},
            {2, "sample", K::kSample, kRequired},
            {3, "sampleValue", K::kI, kOptional},
            {4, "sampleText", K::kText, kOptional}}}},
      {4, {"SampleAck",
           {{1, "sampleTime", K::kDouble, kRequired}, {2, "outputTime", K::kI, kRequired}}}},
      {5, {"Training", {{1, "trainingId", K::kI, kRequired}, {2, "payload", K::kBytes, kOptional}}}},
      {6, {"TrainingAck",
           {{1, "trainingId", K::kI, kRequired}, {2, "receivedBytes", K::kI, kRequired}}}},
      {7, {"Error", {{1, "code", K::kI, kRequired}, {2, "message", K::kText, kRequired}}}},
      {8, {"Reinit", {}}},
  };
  switch (channel) {
    case Channel::kInput: return input;
    case Channel::kVideo: return video;
    case Channel::kClipboard: return clipboard;
    case Channel::kSound: return sound;
  }
  // Reached only for a value outside the enumeration; it gives the function a result on every
  // path.
  return input;
}

// Holds the state for checking a single message: the text decoded so far and the first fault. Most
// checks go on after a fault so that the log line shows as much of the message as possible. Use a
// fresh one for each message, since neither member is ever reset.
struct Checker {
  std::ostringstream out;
  std::string fault;

  void fail(const std::string& why) {
    // Keeps the first reason only, because later faults are often consequences of it.
    if (fault.empty()) fault = why;
  }

  // Cuts the text at 40 bytes and replaces each byte outside printable ASCII with a dot, so that a
  // log entry stays on one line. A character of several UTF-8 bytes shows as several dots.
  static std::string quoted(const std::string& text) {
    std::string shown = "\"";
    for (char c : text.substr(0, 40)) shown += (c >= 32 && c < 127) ? c : '.';
    if (text.size() > 40) shown += "...";
    return shown + "\"";
  }

  // Checks a nested record of fixed int32 fields 0..n-1.
  std::string fixedInts(const TaggedReader& r, std::initializer_list<const char*> names,
                        const char* what) {
    std::string s = "{";
    int k = 0;
    // The position of a name in the list is its field number, so the order of the names matters. A
    // missing value is shown as 0 after the fault is recorded, which lets the rest still be
    // printed.
    for (const char* name : names) {
      auto v = r.integer(k);
      if (!v || r.count(k) != 1) fail(std::string(what) + " lacks " + name);
      if (k) s += " ";
      s += std::string(name) + "=" + std::to_string(v.value_or(0));
      ++k;
    }
    for (const auto& f : r.fields())
      if (f.number >= k) fail(std::string(what) + " has field " + std::to_string(f.number));
    return s + "}";
  }

  // Fields 0 and 1 are integers and field 2 a nested record of attributes. Attribute numbers are
  // not checked against any list; each is shown by number, as an integer, a real or a byte count.
  std::string mediaType(const TaggedReader& r) {
    auto major = r.integer(0), format = r.integer(1);
    auto attrs = r.nested(2);
    if (!major || !format || !attrs) {
      fail("media type lacks field 0, 1 or 2");
      return "{}";
    }
    std::string s = "{major=" + std::to_string(*major) + " format=" + std::to_string(*format);
    for (const auto& f : attrs->fields()) {
      s += " " + std::to_string(f.number) + "=";
      if (f.wire == 0) s += std::to_string(f.integer);
      else if (auto v = attrs->real(f.number)) s += std::to_string(*v);
      else s += "<" + std::to_string(f.length) + " bytes>";
    }
    return s + "}";
  }

  std::string sample(const TaggedReader& r) {
    auto flags = r.integer(0);
    if (!flags) {
      fail("sample lacks its flags");
      return "{}";
    }
    std::string s = "{flags=" + std::to_string(*flags);
    // Either of the bits 8 and 16 promises a time in field 1. Flags of 8, 16 or 24 therefore
    // require it, while flags of 7 do not. sampleRecord() writes the field under the same test.
    if (*flags & 24) {
      auto time = r.real(1);
      if (!time) fail("sample lacks its time");
      s += " time=" + std::to_string(time.value_or(0));
    }
    const auto* data = r.find(3);
    if (!data || data->wire != 3) fail("sample lacks its bytes");
    else s += " bytes=" + std::to_string(data->length);
    if (r.count(4)) s += " attachments";
    return s + "}";
  }

  // Types in field 0 and data in field 1 are two parallel lists, joined by occurrence: the second
  // type belongs to the second data. With unequal counts the loop still follows the types, so the
  // data may be absent and is guarded below.
  std::string items(const TaggedReader& r) {
    if (r.count(0) != r.count(1)) fail("clipboard items of unequal counts");
    std::string s = "{";
    for (size_t k = 0; k < r.count(0); ++k) {
      auto type = r.text(0, k);
      const auto* data = r.find(1, k);
      // text() would also accept raw bytes, so the wire type is checked separately. The lookup
      // cannot be null here because the index is below the count of field 0.
      if (!type || r.find(0, k)->wire != 4) fail("clipboard type is no string");
      if (!data || data->wire != 3) fail("clipboard data is no bytes");
      s += (k ? " " : "") + quoted(type.value_or("")) + ":" +
           std::to_string(data ? data->length : 0);
    }
    return s + "}";
  }

  std::string cursor(const TaggedReader& r) {
    auto w = r.integer(0), h = r.integer(1), format = r.integer(2);
    const auto* pixels = r.find(3);
    if (!w || !h || !format || !pixels || pixels->wire != 3) {
      fail("cursor record lacks a field");
      return "{}";
    }
    // Formats 1 and 3 take two bytes a pixel, 0 and 2 take four. A 32 by 32 image must then hold
    // 2048 or 4096 bytes. The signs are tested first, before the casts to unsigned could turn a
    // negative size into a large one.
    const int64_t bpp = (*format == 1 || *format == 3) ? 2 : 4;
    if (*w < 0 || *h < 0 || *format < 0 || *format > 3 ||
        uint64_t(*w) * uint64_t(*h) * uint64_t(bpp) != pixels->length)
      fail("cursor record's size, format and bytes disagree");
    return "{width=" + std::to_string(*w) + " height=" + std::to_string(*h) +
           " format=" + std::to_string(*format) + " bytes=" + std::to_string(pixels->length) + "}";
  }

  std::string windows(const TaggedReader& r) {
    std::string s = "{";
    // An empty list is a fault, unlike an empty list of clipboard items. Each window needs
    // integers in fields 0 and 7, but only field 0 is printed.
    if (!r.count(0)) fail("window list without windows");
    for (size_t k = 0; k < r.count(0); ++k) {
      auto w = r.nested(0, k);
      if (!w || !w->integer(0) || !w->integer(7)) {
        fail("window record lacks a field");
        continue;
      }
      s += (k ? " " : "") + std::string("window ") + std::to_string(*w->integer(0));
    }
    return s + "}";
  }

  // Checks one entry of the display list: an id, two rectangles, the current mode and any number
  // of mode records in field 4. A broken mode is recorded and skipped so the others are still
  // shown.
  std::string display(const TaggedReader& r) {
    auto id = r.integer(0), mode = r.integer(3);
    auto phys = r.nested(1), logical = r.nested(2);
    if (!id || !mode || !phys || !logical) {
      fail("display record lacks a field");
      return "{}";
    }
    std::string s = "{id=" + std::to_string(*id) +
                    " physical=" + fixedInts(*phys, {"x", "y", "width", "height"}, "rectangle") +
                    " logical=" + fixedInts(*logical, {"x", "y", "width", "height"}, "rectangle") +
                    " mode=" + std::to_string(*mode);
    for (size_t k = 0; k < r.count(4); ++k) {
      auto m = r.nested(4, k);
      // Fields 0 to 3 of a mode are needed. Of the two sizes only the first is checked in detail
      // and printed; the second just has to be a readable record.
      if (!m || !m->integer(0) || !m->nested(1) || !m->nested(2) || !m->real(3)) {
        fail("mode record lacks a field");
        continue;
      }
      s += " mode " + std::to_string(*m->integer(0)) + " " +
           fixedInts(*m->nested(1), {"width", "height"}, "size") + " scale=" +
           std::to_string(*m->real(3));
    }
    return s + "}";
  }

  // Turns one field into text and records a fault if its wire type or content does not suit the
  // kind. A question mark stands for a value that could not be read. The wire type is checked
  // before each value is dereferenced, which is what makes the optional results certain to be
  // filled.
  std::string value(const TaggedReader& r, const TaggedReader::Field& f, const FieldSpec& spec) {
    auto wants = [&](std::initializer_list<int> wires) {
      for (int w : wires)
        if (f.wire == w) return true;
      fail(std::string(spec.name) + " has wire type " + std::to_string(f.wire));
      return false;
    };
    auto inner = [&]() -> std::optional<TaggedReader> {
      if (!wants({6})) return std::nullopt;
      // Looks the record up by its own occurrence. Without the index, every element of a list
      // would be shown as the first one.
      auto found = r.nested(f.number, index(r, f));
      if (!found) fail(std::string(spec.name) + " is a broken record");
      return found;
    };
    switch (spec.kind) {
      case Kind::kU:
        if (!wants({0})) return "?";
        // The cast undoes the one in TaggedWriter::u(), so a value that wrapped to -1 prints as
        // 18446744073709551615 again.
        return std::to_string(uint64_t(f.integer));
      case Kind::kI:
        if (!wants({0})) return "?";
        return std::to_string(f.integer);
      case Kind::kFloat:
        if (!wants({1, 2})) return "?";
        return std::to_string(*r.real(f.number, index(r, f)));
      case Kind::kDouble:
        if (!wants({2})) return "?";
        return std::to_string(*r.real(f.number, index(r, f)));
      case Kind::kBytes:
        if (!wants({3})) return "?";
        return "<" + std::to_string(f.length) + " bytes>";
      case Kind::kText:
        if (!wants({4})) return "?";
        return quoted(*r.text(f.number, index(r, f)));
      case Kind::kObject:
        return "<wire " + std::to_string(f.wire) + ">";
      case Kind::kRect:
        if (auto n = inner()) return fixedInts(*n, {"x", "y", "width", "height"}, "rectangle");
        return "?";
      case Kind::kSize:
        if (auto n = inner()) return fixedInts(*n, {"width", "height"}, "size");
        return "?";
      case Kind::kItems:
        if (auto n = inner()) return items(*n);
        return "?";
      case Kind::kMediaType:
        if (auto n = inner()) return mediaType(*n);
        return "?";
      case Kind::kSample:
        if (auto n = inner()) return sample(*n);
        return "?";
      case Kind::kWindows:
        if (auto n = inner()) return windows(*n);
        return "?";
      case Kind::kDisplay:
        if (auto n = inner()) return display(*n);
        return "?";
      case Kind::kCursor:
        if (auto n = inner()) return cursor(*n);
        return "?";
    }
    return "?";
  }

  // The occurrence number of f among the fields of its number.
  static size_t index(const TaggedReader& r, const TaggedReader::Field& f) {
    size_t k = 0;
    for (const auto& g : r.fields()) {
      // Compares addresses, not contents, so the field must be an element of this reader's own
      // list. A copy would never match, and the count of all its namesakes would come back.
      if (&g == &f) return k;
      k += g.number == f.number;
    }
    return k;
  }

  // Joins the k-th key in field 1 with the k-th value in field 2. Values may have any wire type,
  // so a null is printed as its wire number. Only the counts are compared; how keys and values are
  // interleaved is not checked.
  void pairs(const TaggedReader& r) {
    if (r.count(1) != r.count(2)) fail("capability keys and values of unequal counts");
    for (size_t k = 0; k < r.count(1) && k < r.count(2); ++k) {
      auto key = r.text(1, k);
      if (!key || r.find(1, k)->wire != 4) fail("capability key is no string");
      const auto* v = r.find(2, k);
      out << " " << key.value_or("?") << "=";
      if (v->wire == 0) out << v->integer;
      else if (v->wire == 4) out << quoted(*r.text(2, k));
      else if (auto d = r.real(2, k)) out << *d;
      else out << "<wire " << v->wire << ">";
    }
    for (const auto& f : r.fields())
      if (f.number != 0 && f.number != 1 && f.number != 2)
        fail("unexpected field " + std::to_string(f.number));
  }

  // Works in stages: parse, require the type in field 0 up front, find its table, check each field
  // in wire order, then look for absent ones. It returns early where the next stage would have
  // nothing to work with.
  void check(Channel channel, const RecordBytes& payload) {
    TaggedReader r;
    if (!r.parse(payload.data(), payload.size())) {
      fail(r.why());
      return;
    }
    out << channelName(channel);
    if (r.fields().empty() || r.fields()[0].number != 0 || r.fields()[0].wire != 0) {
      fail("field 0 is not first");
      return;
    }
    const int64_t type = r.fields()[0].integer;
    out << " " << type;
    const auto& table = specs(channel);
    auto it = table.find(int(type));
    if (it == table.end()) {
      fail("unknown type " + std::to_string(type));
      return;
    }
    const MessageSpec& spec = it->second;
    out << " " << spec.name;
    // A repeated type is recorded here, before the loop below would report the same field as
    // unexpected.
    if (r.count(0) != 1) fail("field 0 twice");
    if (spec.pairs) {
      pairs(r);
      return;
    }
    // Ascending order; a field twice only when it is a list.
    int last = 0;
    // Starts at 1 because the type was already handled.
    for (size_t k = 1; k < r.fields().size(); ++k) {
      const auto& f = r.fields()[k];
      const FieldSpec* fs = nullptr;
      for (const auto& s : spec.fields)
        if (s.number == f.number) fs = &s;
      if (!fs) {
        fail("unexpected field " + std::to_string(f.number));
        continue;
      }
      // Equal numbers in a row are fine for a list only. In the order 1, 3, 2 the last is a fault,
      // as is 1, 1 for a required field; gaps left by optional fields are not.
      if (f.number < last || (f.number == last && fs->presence != kList))
        fail("field " + std::to_string(f.number) + " out of order");
      last = f.number;
      out << " " << fs->name << "=" << value(r, f, *fs);
    }
    for (const auto& s : spec.fields) {
      // Absence can only be judged once all fields are known, hence the second pass.
      if (s.presence == kRequired && r.count(s.number) == 0)
        fail(std::string("missing ") + s.name);
      // The tie works one way: h264Profile without h264Level is a fault, but h264Level alone is
      // not.
      if (s.with && r.count(s.with) && r.count(s.number) == 0)
        fail(std::string("missing ") + s.name + " of its group");
    }
  }
};

}  // namespace

// Gives the log text of a message. A faulty one starts with an exclamation mark and a space, then
// the first fault, then whatever was decoded; for a payload that does not parse that last part is
// empty.
std::string describeMessage(Channel channel, const RecordBytes& payload) {
  Checker c;
  c.check(channel, payload);
  if (!c.fault.empty()) return "! " + std::string(channelName(channel)) + " " + c.fault +
                               " in: " + c.out.str();
  return c.out.str();
}

bool messageIsValid(Channel channel, const RecordBytes& payload) {
  // Relies on the prefix set by describeMessage(). A valid description begins with the channel
  // name, so the two cannot be confused. Changing that prefix means changing this test too.
  return describeMessage(channel, payload).rfind("! ", 0) != 0;
}

// ---------------------------------------------------------------- building

TaggedWriter mediaTypeRecord(int major, uint32_t format,
                             const std::vector<std::pair<int, int64_t>>& attributes) {
  TaggedWriter attrs;
  for (const auto& [id, v] : attributes) attrs.i(id, v);
  TaggedWriter w;
  w.u(0, uint64_t(major)).u(1, format).nested(2, attrs);
  return w;
}

TaggedWriter sampleRecord(uint32_t flags, double time, const RecordBytes& payload) {
  TaggedWriter w;
  w.u(0, flags);
  // The time is written only when bit 8 or 16 is set; otherwise the argument is ignored. The test
  // must stay the same as in Checker::sample().
  if (flags & 24) w.f64(1, time);
  w.bytes(3, payload);
  return w;
}

// The field numbers 0 to 3 follow the order of names that fixedInts() is given for a rectangle.
TaggedWriter rectRecord(int32_t x, int32_t y, int32_t width, int32_t height) {
  TaggedWriter w;
  w.i(0, x).i(1, y).i(2, width).i(3, height);
  return w;
}

TaggedWriter sizeRecord(int32_t width, int32_t height) {
  TaggedWriter w;
  w.i(0, width).i(1, height);
  return w;
}

TaggedWriter clipboardItems(const std::vector<std::pair<std::string, RecordBytes>>& items) {
  TaggedWriter w;
  // Type and data alternate, one pair per item, so both fields end up with equal counts. No items
  // give an empty record, which passes the check.
  for (const auto& [type, data] : items) w.text(0, type).bytes(1, data);
  return w;
}

namespace agent {

namespace {
// Starts a message with its type in field 0, which check() demands as the first field. The
// builders below must then add their fields in ascending order. In the chained one-line builders
// the result is made before this temporary writer is destroyed.
TaggedWriter message(int type) {
  TaggedWriter w;
  w.u(0, uint64_t(type));
  return w;
}
}  // namespace

RecordBytes inputServerCaps(bool capsFlag, const std::vector<std::string>& shortcuts,
                            const std::vector<int64_t>& types, std::optional<bool> controlAllowed) {
  TaggedWriter w = message(1);
  w.u(1, capsFlag);
  // All the names go before all the types: alternating them would break the ascending order.
  for (const auto& s : shortcuts) w.text(2, s);
  for (int64_t t : types) w.i(3, t);
  // The outer test asks whether a value was given, not whether it is true. Passing false still
  // writes the field, with 0.
  if (controlAllowed) w.u(4, *controlAllowed);
  return w.data();
}

RecordBytes inputError(uint32_t code, std::optional<std::string> text) {
  TaggedWriter w = message(8);
  w.u(1, code);
  if (text) w.text(2, *text);
  return w.data();
}

RecordBytes videoServerInfo(int64_t value, const std::vector<int64_t>& list1) {
  TaggedWriter w = message(1);
  w.i(1, value);
  for (int64_t v : list1) w.i(2, v);
  return w.data();
}

RecordBytes videoDisplayInfo(uint32_t mainDisplay, const std::vector<Display>& displays,
                             bool custom) {
  TaggedWriter w = message(3);
  // The overall rectangle starts at 0,0 and reaches the furthest right and bottom edge. Displays
  // of 1920x1080 at 0,0 and 1280x720 at 1920,0 give 3200 by 1080. No displays give a rectangle of
  // size zero, and negative positions do not move its origin.
  int32_t right = 0, bottom = 0;
  for (const auto& d : displays) {
    right = std::max(right, d.x + d.width);
    bottom = std::max(bottom, d.y + d.height);
  }
  w.u(1, mainDisplay).nested(2, rectRecord(0, 0, right, bottom)).nested(3, rectRecord(0, 0, right, bottom));
  for (const auto& d : displays) {
    TaggedWriter rec;
    // The same rectangle serves as physical and logical one, so a difference between the two shows
    // only in the sizes of the modes.
    rec.u(0, d.id).nested(1, rectRecord(d.x, d.y, d.width, d.height))
        .nested(2, rectRecord(d.x, d.y, d.width, d.height)).u(3, d.currentMode);
    for (const auto& m : d.modes) {
      TaggedWriter mode;
      mode.u(0, m.id).nested(1, sizeRecord(m.width, m.height))
          .nested(2, sizeRecord(m.logicalWidth, m.logicalHeight)).f64(3, m.scale);
      // These three are left out unless given. The Checker does not look at them, so a wrong value
      // here is not reported.
      if (m.refresh) mode.f64(4, *m.refresh);
      if (m.depth) mode.u(5, *m.depth);
      if (m.interlaced) mode.u(6, *m.interlaced);
      rec.nested(4, mode);
    }
    w.nested(4, rec);
  }
  w.i(5, custom ? 1 : 0).i(6, 0);
  return w.data();
}

// The rectangle lies at the origin and has the same size as the physical size. None of the codec
// limits in fields 6 to 15 is written, which is valid because each group is optional as a whole.
RecordBytes videoStartVideo(uint32_t display, int32_t width, int32_t height, int64_t quality,
                            const std::vector<int64_t>& codecs) {
  TaggedWriter w = message(4);
  w.u(1, display).nested(2, rectRecord(0, 0, width, height)).nested(3, sizeRecord(width, height));
  w.i(4, quality);
  for (int64_t c : codecs) w.i(5, c);
  return w.data();
}

RecordBytes videoMediaType(const TaggedWriter& mediaType) {
  TaggedWriter w = message(6);
  w.i(1, 0).nested(2, mediaType);
  return w.data();
}

RecordBytes videoFrameData(uint32_t frameTag, const TaggedWriter& sample, bool ackRequested,
                           std::optional<FrameInfo> info) {
  TaggedWriter w = message(7);
  w.u(1, frameTag).u(2, 0).nested(3, sample).u(4, ackRequested);
  // Without the extra information the message ends at field 4. With it, the two delays, the frame
  // delay and the extra value are written in any case, and the others only if set.
  if (info) {
    w.i(5, info->captureDelay).i(6, info->encodingDelay);
    if (info->quality) w.f64(7, *info->quality);
    if (info->encoderName) w.text(8, *info->encoderName);
    w.i(9, info->encoderFrameDelay);
    if (info->inputName) w.text(10, *info->inputName);
    if (info->rate) w.i(11, *info->rate);
    w.i(12, info->extraValue);
  }
  return w.data();
}

RecordBytes videoError(uint32_t code, std::optional<std::string> text) {
  TaggedWriter w = message(9);
  w.u(1, code);
  if (text) w.text(2, *text);
  return w.data();
}

RecordBytes videoFrameMarker(int64_t marker) { return message(14).i(1, marker).data(); }

RecordBytes videoCursorLocation(float x, float y) { return message(15).f32(1, x).f32(2, y).data(); }

// The pixel bytes are not compared with the size and format here, so a script can build an image
// that contradicts itself. Checker::cursor() is what reports the mismatch.
RecordBytes videoNewCursorImage(int32_t width, int32_t height, int32_t format,
                                const RecordBytes& pixels, int32_t hotX, int32_t hotY,
                                std::optional<int32_t> cacheIndex, std::optional<double> scale) {
  TaggedWriter bitmap;
  bitmap.i(0, width).i(1, height).i(2, format).bytes(3, pixels);
  TaggedWriter w = message(16);
  w.nested(1, bitmap).i(2, hotX).i(3, hotY);
  if (cacheIndex) w.i(4, *cacheIndex);
  if (scale) w.f64(5, *scale);
  return w.data();
}

RecordBytes videoUseCachedCursor(int32_t index) { return message(17).i(1, index).data(); }
RecordBytes videoCursorVisibility(bool visible) { return message(18).u(1, visible).data(); }
RecordBytes videoLockScreenStatus(uint8_t state, bool available) {
  return message(13).u(1, state).u(2, available).data();
}
RecordBytes videoBeep() { return message(19).data(); }
RecordBytes videoStateChange(bool flag) { return message(20).u(1, flag).data(); }

RecordBytes clipboardServerCaps(const std::vector<std::pair<std::string, CapValue>>& caps) {
  TaggedWriter w = message(1);
  for (const auto& [key, value] : caps) {
    w.text(1, key);
    // A number takes precedence over a text, and a null is written when neither is set. Each key
    // thus gets exactly one value, which keeps the counts that Checker::pairs() compares equal.
    if (value.number) w.i(2, *value.number);
    else if (value.text) w.text(2, *value.text);
    else w.null(2);
  }
  return w.data();
}

RecordBytes clipboardPromises(uint32_t serial,
                              const std::vector<std::pair<std::string, RecordBytes>>& items,
                              std::optional<int32_t> contractId) {
  TaggedWriter w = message(2);
  w.u(1, serial).nested(2, clipboardItems(items));
  if (contractId) w.i(3, *contractId);
  return w.data();
}

RecordBytes clipboardDataRequest(uint32_t serial, const std::vector<std::string>& types) {
  std::vector<std::pair<std::string, RecordBytes>> items;
  // A request names types only, but the item list needs data for each type, so empty bytes fill
  // the place.
  for (const auto& t : types) items.emplace_back(t, RecordBytes{});
  return message(3).u(1, serial).nested(2, clipboardItems(items)).data();
}

RecordBytes clipboardData(uint32_t serial,
                          const std::vector<std::pair<std::string, RecordBytes>>& items) {
  return message(4).u(1, serial).nested(2, clipboardItems(items)).data();
}

RecordBytes clipboardStatus(uint32_t serial, uint8_t status) {
  return message(5).u(1, serial).u(2, status).data();
}

RecordBytes clipboardBlock(int32_t tag, int32_t contract, int32_t file, int8_t status,
                           int64_t offset, std::optional<RecordBytes> data) {
  TaggedWriter w = message(6);
  w.i(1, tag).i(2, contract).i(3, file).i(4, status).i(5, offset);
  // Leaving the data out and passing empty data differ on the wire: the first writes no field 6,
  // the second writes one of length zero.
  if (data) w.bytes(6, *data);
  return w.data();
}

RecordBytes clipboardBlockRequest(int32_t tag, int32_t contract, int32_t file, int64_t length,
                                  int64_t offset) {
  return message(7).i(1, tag).i(2, contract).i(3, file).i(4, length).i(5, offset).data();
}

RecordBytes clipboardClose(int32_t contract) { return message(8).i(1, contract).data(); }
RecordBytes clipboardProposalNew() { return message(9).data(); }

// Each format is a complete record as made by mediaTypeRecord(). Both lists may be empty, in which
// case only the type and the value are sent.
RecordBytes soundServerFormats(int64_t value, const std::vector<TaggedWriter>& formats,
                               const std::vector<int64_t>& list) {
  TaggedWriter w = message(1);
  w.i(1, value);
  for (const auto& f : formats) w.nested(2, f);
  for (int64_t v : list) w.i(3, v);
  return w.data();
}

RecordBytes soundSample(int64_t formatIndex, const TaggedWriter& sample,
                        std::optional<int64_t> value, std::optional<std::string> text) {
  TaggedWriter w = message(3);
  w.i(1, formatIndex).nested(2, sample);
  if (value) w.i(3, *value);
  if (text) w.text(4, *text);
  return w.data();
}

RecordBytes soundTraining(int64_t id, std::optional<RecordBytes> payload) {
  TaggedWriter w = message(5);
  w.i(1, id);
  // As with file blocks, an absent payload writes nothing while an empty one writes a field of
  // length zero.
  if (payload) w.bytes(2, *payload);
  return w.data();
}

RecordBytes soundError(int64_t code, std::optional<std::string> text) {
  TaggedWriter w = message(7);
  w.i(1, code);
  // The sound table marks the message text as required, unlike the input and video errors. Without
  // a text the result is therefore described as faulty, with message as the missing field.
  if (text) w.text(2, *text);
  return w.data();
}

}  // namespace agent

}  // namespace wztest::hvp
