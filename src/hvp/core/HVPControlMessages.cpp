/*
 * Writes and reads the bodies of control messages. Each class encodes its fields in a fixed order
 * and decodes them in the same order from a reader whose position moves along. The helpers in the
 * unnamed namespace cover the recurring forms: little-endian numbers of fixed width, runs of bytes
 * behind a varint count, and lists of varints behind a count. Counts from the input are compared
 * with the remaining bytes before memory is taken for them. Bytes left over after the last field
 * are not treated as an error by these decoders.
 */
#include "hvp/core/HVPControlMessages.h"

#include <algorithm>

#include "foundation/ZArray.h"
#include "foundation/ZByteReader.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/ZWriteByteBuffer.h"

namespace {

// Reads size bytes, at most 8, with the lowest first: 65 00 gives 101. If too few remain, neither
// the position nor out changes.
ZResult readFixed(ZByteReader& in, uint64_t size, uint64_t* out) {
  if (in.remaining() < size) return kZResultInsufficientData;
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i) value |= uint64_t(in.bytes[in.position + i]) << (8 * i);
  in.position += size;
  *out = value;
  return kZResultOK;
}

// Writes the low size bytes of value and drops higher bits, so callers must check the range first
// where it matters. The local array limits size to 8.
ZResult writeFixed(ZWriteByteBuffer& out, uint64_t size, uint64_t value) {
  uint8_t bytes[8];
  for (uint64_t i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return out.writeBytes(bytes, size);
}

// A varint count, then that many bytes; the count is checked against what
// remains before anything is stored.
ZResult readCounted(ZByteReader& in, std::vector<uint8_t>& out, uint64_t limit = UINT64_MAX) {
  uint64_t count = 0;
  ZResult result = in.readVarSize(&count);
  if (result.failed()) return result;
  // The limit is tested before the remaining bytes, so a count that is too large is reported as
  // overflow even when its bytes are absent.
  if (count > limit) return kZResultOverflow;
  if (in.remaining() < count) return kZResultInsufficientData;
  // Reached only when the whole run is present, so a failure leaves the old contents in place.
  out.assign(in.bytes + in.position, in.bytes + in.position + count);
  in.position += count;
  return kZResultOK;
}

// Counterpart of readCounted. An empty run is just the count 0, and bytes may then be null, as the
// data pointer of an empty vector can be.
ZResult writeCounted(ZWriteByteBuffer& out, const uint8_t* bytes, uint64_t count) {
  ZResult result = out.writeVarInt(int64_t(count));
  if (result.succeeded() && count) result = out.writeBytes(bytes, count);
  return result;
}

// A varint count of varints; every varint takes at least one byte, so a
// count beyond the remaining bytes fails before anything is stored.
ZResult readNumbers(ZByteReader& in, std::vector<int64_t>& out) {
  uint64_t count = 0;
  ZResult result = in.readVarSize(&count);
  if (result.failed()) return result;
  // This also bounds the reserve below: with 10 bytes left, a count of 11 fails before any
  // allocation.
  if (in.remaining() < count) return kZResultInsufficientData;
  // Collected apart and swapped in at the end, so a list that breaks off halfway leaves out
  // unchanged.
  std::vector<int64_t> numbers;
  numbers.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    int64_t value = 0;
    result = in.readVarInt(&value);
    if (result.failed()) return result;
    numbers.push_back(value);
  }
  out.swap(numbers);
  return kZResultOK;
}

// After the first failure the loop still runs but writes nothing more, and that failure is
// returned.
ZResult writeNumbers(ZWriteByteBuffer& out, const std::vector<int64_t>& numbers) {
  ZResult result = out.writeVarInt(int64_t(numbers.size()));
  for (int64_t value : numbers)
    if (result.succeeded()) result = out.writeVarInt(value);
  return result;
}

}  // namespace

ZResult HVPCAuthTypes::encode(ZWriteByteBuffer& out) const {
  return writeCounted(out, types.data(), types.size());
}

ZResult HVPCAuthTypes::decode(ZByteReader& in) { return readCounted(in, types); }

ZResult HVPCByte::encode(ZWriteByteBuffer& out) const { return out.writeBytes(&value, 1); }

// The byte passes through a 64-bit local because readFixed delivers that type; value changes only
// on success.
ZResult HVPCByte::decode(ZByteReader& in) {
  uint64_t byte = 0;
  ZResult result = readFixed(in, 1, &byte);
  if (result.succeeded()) value = uint8_t(byte);
  return result;
}

// Both numbers share one length field, so they must have equal size, and that size must fit in 16
// bits. A shorter one has to be padded by the caller before this point.
ZResult HVPCAuthChallenge::encode(ZWriteByteBuffer& out) const {
  if (prime.size() != publicValue.size() || prime.size() > 0xFFFF)
    return kZResultInvalidArguments;
  ZResult result = writeFixed(out, 2, generator);
  if (result.succeeded()) result = writeFixed(out, 2, prime.size());
  if (result.succeeded()) result = out.writeBytes(prime.data(), prime.size());
  if (result.succeeded()) result = out.writeBytes(publicValue.data(), publicValue.size());
  return result;
}

ZResult HVPCAuthChallenge::decode(ZByteReader& in) {
  uint64_t g = 0, length = 0;
  ZResult result = readFixed(in, 2, &g);
  if (result.succeeded()) result = readFixed(in, 2, &length);
  if (result.failed()) return result;
  // Two runs of length bytes must follow. With 9 bytes left and a length of 5, 9 / 2 = 4 is less
  // than 5 and the message is incomplete; with 10 left it passes.
  if (in.remaining() / 2 < length) return kZResultInsufficientData;
  const uint8_t* at = in.bytes + in.position;
  generator = uint16_t(g);
  prime.assign(at, at + length);
  // The second run starts right behind the first, and the position then skips both.
  publicValue.assign(at + length, at + 2 * length);
  in.position += 2 * length;
  return kZResultOK;
}

ZResult HVPCAuthResult::encode(ZWriteByteBuffer& out) const {
  // The local result hides the member of the same name, hence this->result for the code that goes
  // on the wire.
  ZResult result = writeFixed(out, 4, uint32_t(this->result));
  const uint8_t flag = hasToken ? 1 : 0;
  if (result.succeeded()) result = out.writeBytes(&flag, 1);
  if (result.succeeded() && hasToken) result = out.writeBytes(token, kTokenLength);
  // The text is an optional tail: without one nothing is written, not even a zero flag. The
  // decoder therefore takes the end of the body as "no text".
  if (result.succeeded() && text) {
    const uint8_t textFlag = 1;
    result = out.writeBytes(&textFlag, 1);
    if (result.succeeded()) result = out.writeString(text);
  }
  return result;
}

ZResult HVPCAuthResult::decode(ZByteReader& in) {
  uint64_t code = 0, flag = 0;
  ZResult result = readFixed(in, 4, &code);
  if (result.succeeded()) result = readFixed(in, 1, &flag);
  if (result.failed()) return result;
  // Any flag other than 0 announces a token, and all kTokenLength bytes must be there.
  if (flag) {
    if (in.remaining() < kTokenLength) return kZResultInsufficientData;
    std::copy_n(in.bytes + in.position, kTokenLength, token);
    in.position += kTokenLength;
  }
  ZSmartPtr<ZString> message;
  uint64_t textFlag = 0;
  // A body that ends here or carries a zero flag has no text, and message stays null. Once the
  // flag is set, an unreadable string fails the whole decode.
  if (in.remaining() && readFixed(in, 1, &textFlag).succeeded() && textFlag) {
    result = in.readString(message);
    if (result.failed()) return result;
  }
  // The code travels as four unsigned bytes; the casts bring the sign back, so FF FF FF FF becomes
  // -1.
  this->result = int32_t(uint32_t(code));
  hasToken = flag != 0;
  text = message;
  return kZResultOK;
}

ZResult HVPCAuthResponse::encode(ZWriteByteBuffer& out) const {
  // The same limit applies in decode, so an answer that is accepted here is not refused there for
  // its size.
  if (answer.size() > kMaxLength) return kZResultOverflow;
  return writeCounted(out, answer.data(), answer.size());
}

ZResult HVPCAuthResponse::decode(ZByteReader& in) { return readCounted(in, answer, kMaxLength); }

ZResult HVPCResultReply::encode(ZWriteByteBuffer& out) const {
  ZResult result = writeFixed(out, 4, uint32_t(this->result));
  if (result.succeeded() && withByte) result = out.writeBytes(&extra, 1);
  return result;
}

// The body does not say whether the extra byte is present, so withByte must be set before
// decoding. It decides between a length of 5 and of 4, and without it extra becomes 0.
ZResult HVPCResultReply::decode(ZByteReader& in) {
  if (in.remaining() < (withByte ? 5u : 4u)) return kZResultInsufficientData;
  uint64_t code = 0, byte = 0;
  ignoreResult(readFixed(in, 4, &code), "the length was checked against what remains above");
  if (withByte)
    ignoreResult(readFixed(in, 1, &byte), "the length was checked against what remains above");
  result = int32_t(uint32_t(code));
  extra = uint8_t(byte);
  return kZResultOK;
}

ZResult HVPCRelayRequest::encode(ZWriteByteBuffer& out) const {
  // Four bytes in all: a zero, the flag and the port with its low byte first. Port 5900 in place
  // gives 00 01 0C 17.
  const uint8_t head[2] = {0, uint8_t(inPlace ? 1 : 0)};
  ZResult result = out.writeBytes(head, 2);
  if (result.succeeded()) result = writeFixed(out, 2, port);
  return result;
}

ZResult HVPCRelayRequest::decode(ZByteReader& in) {
  if (in.remaining() < 4) return kZResultInsufficientData;
  uint64_t zero = 0, flag = 0, value = 0;
  ignoreResult(readFixed(in, 1, &zero), "the length was checked against what remains above");
  ignoreResult(readFixed(in, 1, &flag), "the length was checked against what remains above");
  ignoreResult(readFixed(in, 2, &value), "the length was checked against what remains above");
  // Only the value 1 sets the flag; other values count as false. The leading byte is read just to
  // move past it.
  inPlace = flag == 1;
  port = uint16_t(value);
  return kZResultOK;
}

// The order is part of the format, since no field carries a tag: configuration stands between the
// two number lists, and decode must follow the same sequence.
ZResult HVPCClientInfo::encode(ZWriteByteBuffer& out) const {
  ZResult result = out.writeString(systemName);
  if (result.succeeded()) result = out.writeString(systemVersion);
  if (result.succeeded()) result = writeNumbers(out, capabilities);
  if (result.succeeded()) result = out.writeString(configuration);
  if (result.succeeded()) result = writeNumbers(out, acceptedTypes);
  return result;
}

ZResult HVPCClientInfo::decode(ZByteReader& in) {
  // Fields are read into a fresh object and copied over at the end, so a failure in a later field
  // leaves this object untouched.
  HVPCClientInfo info;
  ZResult result = in.readString(info.systemName);
  if (result.succeeded()) result = in.readString(info.systemVersion);
  if (result.succeeded()) result = readNumbers(in, info.capabilities);
  if (result.succeeded()) result = in.readString(info.configuration);
  if (result.succeeded()) result = readNumbers(in, info.acceptedTypes);
  if (result.succeeded()) *this = info;
  return result;
}

// A linear search through the list the server sent; with an empty list no type is accepted.
bool HVPCServerInfo::accepts(int64_t type) const {
  return std::find(acceptedTypes.begin(), acceptedTypes.end(), type) != acceptedTypes.end();
}

ZResult HVPCServerInfo::encode(ZWriteByteBuffer& out) const {
  ZResult result = out.writeString(systemName);
  if (result.succeeded()) result = out.writeString(this->text);
  if (result.succeeded()) result = writeNumbers(out, capabilities);
  if (result.succeeded()) result = writeNumbers(out, acceptedTypes);
  return result;
}

ZResult HVPCServerInfo::decode(ZByteReader& in) {
  HVPCServerInfo info;
  ZResult result = in.readString(info.systemName);
  if (result.succeeded()) result = in.readString(info.text);
  // Both lists may be missing. A body that ends after the text, or after the first list, still
  // succeeds, and the lists not sent are empty because info starts out fresh.
  if (result.succeeded() && in.remaining()) result = readNumbers(in, info.capabilities);
  if (result.succeeded() && in.remaining()) result = readNumbers(in, info.acceptedTypes);
  if (result.succeeded()) *this = info;
  return result;
}

ZResult HVPCSessionList::encode(ZWriteByteBuffer& out) const { return out.writeData(propertyList); }

// Only the byte run is checked here; whether it holds a property list shows when sessions parses
// it.
ZResult HVPCSessionList::decode(ZByteReader& in) {
  std::vector<uint8_t> bytes;
  ZResult result = readCounted(in, bytes);
  if (result.failed()) return result;
  ZSmartPtr<ZMutableData> data;
  ZMutableData::dataWithBytes(data, bytes.data(), bytes.size());
  propertyList = data.get();
  return kZResultOK;
}

// Parses the property list anew on each call. The output is cleared first, so it is null when
// there is no list or when its top object is not a dictionary.
void HVPCSessionList::sessions(ZSmartPtr<ZArray>& out) const {
  out = nullptr;
  if (!propertyList) return;
  ZSmartPtr<ZObject> top;
  ZPropertyList::objectFromBinaryData(top, propertyList);
  auto* dictionary = zCast<ZDictionary>(top.get());
  if (!dictionary) return;
  ZSmartPtr<ZString> key;
  ZString::stringWithLiteral(key, "sessions");
  dictionary->arrayForKey(out, key);
}

ZResult HVPCValue::encode(ZWriteByteBuffer& out) const { return out.writeVarInt(value); }

ZResult HVPCValue::decode(ZByteReader& in) { return in.readVarInt(&value); }

ZResult HVPCSessionSelect::encode(ZWriteByteBuffer& out) const {
  return out.writeString(sessionId);
}

ZResult HVPCSessionSelect::decode(ZByteReader& in) { return in.readString(sessionId); }

ZResult HVPCChannelOpen::encode(ZWriteByteBuffer& out) const {
  ZResult result = out.writeVarInt(channel);
  if (result.succeeded()) result = out.writeString(name);
  return result;
}

// Both fields go through locals, so a channel number followed by an unreadable name changes
// neither member.
ZResult HVPCChannelOpen::decode(ZByteReader& in) {
  int64_t number = 0;
  ZSmartPtr<ZString> text;
  ZResult result = in.readVarInt(&number);
  if (result.succeeded()) result = in.readString(text);
  if (result.failed()) return result;
  channel = number;
  name = text;
  return kZResultOK;
}

ZResult HVPCOpenConfirm::encode(ZWriteByteBuffer& out) const {
  ZResult result = out.writeVarInt(channel);
  if (result.succeeded()) result = out.writeVarInt(this->result);
  return result;
}

ZResult HVPCOpenConfirm::decode(ZByteReader& in) {
  int64_t number = 0, code = 0;
  ZResult result = in.readVarInt(&number);
  if (result.succeeded()) result = in.readVarInt(&code);
  if (result.failed()) return result;
  channel = number;
  // As in the other results, the member needs this-> because the local status has the same name.
  this->result = code;
  return kZResultOK;
}

// The value takes four fixed bytes while the time is a varint, so the length of the body varies
// with the time.
ZResult HVPCRoundTrip::encode(ZWriteByteBuffer& out) const {
  ZResult result = writeFixed(out, 4, value);
  if (result.succeeded()) result = out.writeVarInt(roundTrip);
  return result;
}

ZResult HVPCRoundTrip::decode(ZByteReader& in) {
  uint64_t fixed = 0;
  int64_t time = 0;
  ZResult result = readFixed(in, 4, &fixed);
  if (result.succeeded()) result = in.readVarInt(&time);
  if (result.failed()) return result;
  // readFixed was asked for four bytes, so the narrowing loses nothing.
  value = uint32_t(fixed);
  roundTrip = time;
  return kZResultOK;
}

ZResult HVPCServerError::encode(ZWriteByteBuffer& out) const {
  ZResult result = out.writeVarInt(code);
  if (result.succeeded()) result = out.writeString(text);
  return result;
}

// The code and the text are stored together, so a failed decode cannot pair a new code with an old
// text.
ZResult HVPCServerError::decode(ZByteReader& in) {
  int64_t number = 0;
  ZSmartPtr<ZString> message;
  ZResult result = in.readVarInt(&number);
  if (result.succeeded()) result = in.readString(message);
  if (result.failed()) return result;
  code = number;
  text = message;
  return kZResultOK;
}
