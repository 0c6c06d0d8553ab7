/*
 * Turns control messages into framed bytes and back. Outgoing messages pass through encode; write
 * uses it to build the whole frame before the stream sees a byte. Incoming messages take one of
 * two paths: read pulls them from a stream into a new body, while parse only reports offsets into
 * bytes the caller keeps. In the 1.3 framing both compare the announced length with the cap before
 * they turn to the inner part, and both leave the type to readType. The hello functions handle the
 * hello's body alone, without its header.
 */
#include "hvp/core/HVPControlFraming.h"

#include <cstdio>
#include <cstring>

#include "foundation/ZByteReader.h"
#include "foundation/ZData.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

constexpr const char* kTag = "HVPClient";
constexpr uint64_t kLegacyHeader = 4;
// At seven bits per byte, nine bytes carry 63 bits, so a 64-bit value needs at most ten.
constexpr uint64_t kMaxVarint = 10;
// A body grows by at most this much per read, so a peer that announces a
// long message and sends little costs little.
constexpr uint64_t kReadPiece = 64 * 1024;

void put16(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

uint32_t get16(const uint8_t* in) { return uint32_t(in[0]) | uint32_t(in[1]) << 8; }

// Reads exactly length bytes in pieces: 150000 bytes arrive as 65536, 65536 and 18928. A length of
// 0 gives an empty body, not null, and out is set only once everything has arrived.
ZResult readBody(ZInputStream* stream, uint64_t length, ZSmartPtr<ZMutableData>& out) {
  ZSmartPtr<ZMutableData> body;
  ZMutableData::data(body);
  while (body->length() < length) {
    uint64_t piece = length - body->length();
    if (piece > kReadPiece) piece = kReadPiece;
    uint64_t at = body->length();
    body->setLength(at + piece);
    uint64_t got = 0;
    // The pointer is taken after setLength, because growing may move the bytes.
    ZResult result = stream->readFully(body->mutableBytes() + at, piece, &got);
    if (result.failed()) return result;
  }
  out = body;
  return kZResultOK;
}

}  // namespace

ZResult HVPControlFraming::encodeHello(ZWriteByteBuffer& out, const HVPVersion& version) {
  const int32_t parts[] = {version.major, version.minor, version.patch};
  // 1000 would print as four digits and shift the characters after it; the range keeps the text at
  // 14 characters and a NUL.
  for (int32_t part : parts)
    if (part < 0 || part > 999) return kZResultInvalidArguments;
  char text[kHelloLength + 1];
  std::snprintf(text, sizeof text, "HVP%03d.%03d.%03d", version.major, version.minor,
                version.patch);
  return out.writeBytes(text, kHelloLength);
}

ZResult HVPControlFraming::decodeHello(ZByteReader& reader, HVPVersion* out) {
  if (reader.remaining() < kHelloLength) return kZResultInsufficientData;
  const uint8_t* hello = reader.bytes + reader.position;
  // The position moves before the content is checked, so a hello refused below has still been
  // consumed.
  reader.position += kHelloLength;
  if (reader.remaining() != 0) return kZResultFail;
  if (hello[0] != 'H' || hello[1] != 'V' || hello[2] != 'P') return kZResultFail;
  // Eleven characters after the prefix, parsed from a terminated copy: the
  // fifteenth byte is not inspected.
  char text[12];
  std::memcpy(text, hello + 3, 11);
  text[11] = 0;
  int major = 0, minor = 0, patch = 0;
  // All three numbers must be found, each of at most three characters; "abc.004.000" stops the
  // scan at none.
  if (std::sscanf(text, "%03d.%03d.%03d", &major, &minor, &patch) != 3) return kZResultFail;
  if (out) *out = {major, minor, patch};
  return kZResultOK;
}

ZResult HVPControlFraming::encode(ZWriteByteBuffer& out, HVPFraming framing, uint32_t type,
                                  const void* body, uint64_t length) {
  if (type > kMaxType) return kZResultInvalidArguments;
  if (framing == HVPFraming::kLegacy) {
    // The length field has 16 bits. That is below kMaxMessageLength, so this framing needs no
    // second check.
    if (length > 0xFFFF) return kZResultOverflow;
    uint8_t header[kLegacyHeader];
    put16(header, type);
    put16(header + 2, uint32_t(length));
    ZResult result = out.writeBytes(header, sizeof header);
    if (result.succeeded() && length) result = out.writeBytes(body, length);
    return result;
  }
  uint8_t typeBytes[kMaxVarint];
  // The type is encoded first because the length in front of it counts its bytes: type 101 takes
  // two, so with one body byte the inner length is 3.
  const uint32_t typeLength = ZWriteByteBuffer::encodeVarInt(type, typeBytes);
  // Subtracting from the cap avoids a sum that could wrap for a huge length. A type up to kMaxType
  // takes at most three bytes, so the difference stays positive.
  if (length > kMaxMessageLength - typeLength) return kZResultOverflow;
  ZResult result = out.writeVarInt(int64_t(typeLength + length));
  if (result.succeeded()) result = out.writeBytes(typeBytes, typeLength);
  if (result.succeeded() && length) result = out.writeBytes(body, length);
  return result;
}

ZResult HVPControlFraming::write(ZOutputStream* stream, HVPFraming framing, uint32_t type,
                                 const void* body, uint64_t length) {
  if (!stream) return kZResultInvalidArguments;
  ZSmartPtr<ZWriteByteBuffer> frame(new ZWriteByteBuffer);
  ZResult result = encode(*frame, framing, type, body, length);
  if (result.failed()) return result;
  return stream->write(frame->bytes(), frame->length());
}

ZResult HVPControlFraming::readType(const uint8_t* inner, uint64_t length, uint32_t* type,
                                    uint64_t* typeLength) {
  // The reader ends with the inner part, so an unfinished type fails here and does not run on into
  // the next message.
  ZByteReader reader(inner, length);
  int64_t value = 0;
  if (reader.readVarInt(&value).failed() || value < 0 || value > int64_t(kMaxType)) {
    zLog(kTag, nullptr, 3, "bad message type");
    return kZResultFail;
  }
  *type = uint32_t(value);
  *typeLength = reader.position;
  return kZResultOK;
}

ZResult HVPControlFraming::read(ZInputStream* stream, HVPFraming framing, uint32_t* type,
                                ZSmartPtr<ZMutableData>& body) {
  if (!stream || !type) return kZResultInvalidArguments;
  if (framing == HVPFraming::kLegacy) {
    uint8_t header[kLegacyHeader];
    uint64_t got = 0;
    ZResult result = stream->readFully(header, sizeof header, &got);
    if (result.failed()) return result;
    *type = get16(header);
    // The type is already set if the body then fails, so callers must go by the result.
    return readBody(stream, get16(header + 2), body);
  }

  uint8_t lengthBytes[kMaxVarint];
  uint64_t length = 0;
  // The varint's size is unknown until its last byte, so it is fetched byte by byte; a larger read
  // could take bytes of the inner part. After each byte the ones collected so far are decoded
  // afresh.
  for (uint64_t count = 1;; ++count) {
    uint64_t got = 0;
    ZResult result = stream->readFully(lengthBytes + count - 1, 1, &got);
    if (result.failed()) return result;
    ZByteReader reader(lengthBytes, count);
    result = reader.readVarSize(&length);
    if (result.succeeded()) break;
    // Only a request for more bytes continues the loop, and the tenth byte ends it, which also
    // keeps the index inside lengthBytes.
    if (result != kZResultInsufficientData || count == kMaxVarint) {
      zLog(kTag, nullptr, 3, "bad varint");
      return kZResultFail;
    }
  }
  if (length > kMaxMessageLength) {
    zLog(kTag, nullptr, 3, "control message of %llu bytes is over the limit",
         static_cast<unsigned long long>(length));
    return kZResultOverflow;
  }
  ZSmartPtr<ZMutableData> inner;
  ZResult result = readBody(stream, length, inner);
  if (result.failed()) return result;
  uint64_t typeLength = 0;
  result = readType(inner->bytes(), inner->length(), type, &typeLength);
  if (result.failed()) return result;
  // Drops the type so that the caller's body starts at the first field. The caller's pointer is
  // replaced only after this, so a failed read leaves it as it was.
  inner->removeBytes(0, typeLength);
  body = inner;
  return kZResultOK;
}

ZResult HVPControlFraming::parse(const uint8_t* bytes, uint64_t length, HVPFraming framing,
                                 Parsed* out) {
  if (!out || (!bytes && length)) return kZResultInvalidArguments;
  if (framing == HVPFraming::kLegacy) {
    if (length < kLegacyHeader) return kZResultInsufficientData;
    const uint64_t bodyLength = get16(bytes + 2);
    // The subtraction cannot wrap, as at least four bytes are present here.
    if (length - kLegacyHeader < bodyLength) return kZResultInsufficientData;
    *out = {get16(bytes), kLegacyHeader, bodyLength, kLegacyHeader + bodyLength};
    return kZResultOK;
  }
  ZByteReader reader(bytes, length);
  uint64_t inner = 0;
  ZResult result = reader.readVarSize(&inner);
  if (result.failed()) {
    // An incomplete varint is the normal state of a partly filled buffer, so it is not logged.
    if (result != kZResultInsufficientData) zLog(kTag, nullptr, 3, "bad varint");
    return result;
  }
  if (inner > kMaxMessageLength) {
    zLog(kTag, nullptr, 3, "control message of %llu bytes is over the limit",
         static_cast<unsigned long long>(inner));
    return kZResultOverflow;
  }
  // The type is read only when the whole inner part is present; a type that is cut off is then
  // malformed, not incomplete.
  if (reader.remaining() < inner) return kZResultInsufficientData;
  Parsed parsed;
  uint64_t typeLength = 0;
  result = readType(bytes + reader.position, inner, &parsed.type, &typeLength);
  if (result.failed()) return result;
  // For the bytes 06 CA 01 07 the length takes one byte and the type two: the body starts at 3, is
  // 3 - 2 = 1 byte long, and 4 bytes are consumed.
  parsed.bodyOffset = reader.position + typeLength;
  parsed.bodyLength = inner - typeLength;
  parsed.consumed = reader.position + inner;
  *out = parsed;
  return kZResultOK;
}
