/*
 * Turns channel payloads into typed messages and messages back into bytes. On receipt, read
 * indexes the payload, takes the type number from field 0, lets create pick the class through the
 * channel's own factory and has that object decode itself. The HVPMessageCoding functions are the
 * building blocks for such encode and decode methods; each returns the first failing result, so an
 * error deep in a nested record travels up unchanged to the caller of read. Sending goes through
 * HVPMessageBuffer, which reuses one encoder for message after message.
 */
#include "hvp/core/HVPChannelMessage.h"

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBinaryDecoder.h"
#include "foundation/services/ZBinaryEncoder.h"
#include "hvp/core/HVPClipboardMessages.h"
#include "hvp/core/HVPInputMessages.h"
#include "hvp/core/HVPSoundMessages.h"
#include "hvp/core/HVPVideoMessages.h"

namespace {
constexpr const char* kTag = "HVPClient";
}

Z_CLASS_NAME_DEF(HVPChannelMessage);
Z_CLASS_NAME_DEF(HVPInputMessage);
Z_CLASS_NAME_DEF(HVPVideoMessage);
Z_CLASS_NAME_DEF(HVPClipboardMessage);

// Names are compared by address, not by text, so a caller has to pass a class's own kClassName.
// The name of HVPChannelMessage itself has no branch and yields null.
void* HVPChannelMessage::castTo(const char* name) const {
  auto* self = const_cast<HVPChannelMessage*>(this);
  if (name == ZObject::kClassName) return static_cast<ZObject*>(self);
  // The coding base is a separate sub-object, so the conversion must happen before the pointer
  // becomes void*; the caller casts straight back to MDataCoding.
  if (name == MObject::kClassName || name == MDataCoding::kClassName)
    return static_cast<MDataCoding*>(self);
  return nullptr;
}

const char* HVPChannelMessage::channelName(HVPChannelKind channel) {
  switch (channel) {
    case HVPChannelKind::kInput: return "INPUT";
    case HVPChannelKind::kVideo: return "VIDEO";
    case HVPChannelKind::kClipboard: return "CLIPBOARD";
    case HVPChannelKind::kSound: return "SOUND";
  }
  return "?";
}

void HVPChannelMessage::create(HVPChannelKind channel, uint8_t type,
                               ZSmartPtr<HVPChannelMessage>& out) {
  switch (channel) {
    case HVPChannelKind::kInput: createInputMessage(type, out); return;
    case HVPChannelKind::kVideo: createVideoMessage(type, out); return;
    case HVPChannelKind::kClipboard: createClipboardMessage(type, out); return;
    case HVPChannelKind::kSound: createSoundMessage(type, out); return;
  }
  // Reached only for a channel value outside the enum; null makes read treat it like an unknown
  // type.
  out = nullptr;
}

ZResult HVPChannelMessage::read(HVPChannelKind channel, const void* bytes, uint64_t length,
                                ZSmartPtr<HVPChannelMessage>& out, uint8_t* type) {
  // Cleared first so that each early return below leaves the caller with null.
  out = nullptr;
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  if (decoder->setData(bytes, length).failed()) {
    zLog(kTag, nullptr, 3, "%s message of %llu bytes does not index", channelName(channel),
         static_cast<unsigned long long>(length));
    return kZResultFail;
  }
  uint8_t kind = 0;
  // decodeBool delivers the whole uint8, not just 0 or 1, which is why it can carry the type
  // number.
  if (decoder->decodeBool(&kind, 0, 0).failed()) {
    zLog(kTag, nullptr, 3, "%s message without a type", channelName(channel));
    return kZResultFail;
  }
  // Reported before the class is looked up, so the caller learns the number even when the type is
  // unknown or its decode fails.
  if (type) *type = kind;
  ZSmartPtr<HVPChannelMessage> message;
  create(channel, kind, message);
  if (!message) {
    zLog(kTag, nullptr, 3, "unknown %s message: %d.", channelName(channel), kind);
    return kZResultFail;
  }
  ZResult r = message->decode(decoder);
  if (r.failed()) {
    zLog(kTag, nullptr, 3, "%s message %d failed to decode: %d", channelName(channel), kind,
         static_cast<int32_t>(r));
    return r;
  }
  // Handed over only after a successful decode, so a half-filled message never gets out.
  out = std::move(message);
  return kZResultOK;
}

namespace HVPMessageCoding {

// The count is stored even when it is refused. With a max of 4096, 4096 occurrences pass and 4097
// return kZResultOverflow, so callers check the result before they loop.
ZResult listCount(MDataDecoder* decoder, int32_t field, uint64_t max, uint64_t* count) {
  *count = decoder->countOfField(field);
  if (*count <= max) return kZResultOK;
  zLog(kTag, nullptr, 3, "list of %llu in field %d is over the limit of %llu",
       static_cast<unsigned long long>(*count), field, static_cast<unsigned long long>(max));
  return kZResultOverflow;
}

ZResult encodeRect(MDataEncoder* encoder, const ZIntRect& rect, int32_t field) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  const int64_t values[] = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  for (int32_t i = 0; i < 4; ++i) {
    // Narrowing example: an x of 2^32 + 5 is written as 5.
    ZResult r = nested->encodeInt32(static_cast<int32_t>(values[i]), i);
    if (r.failed()) return r;
  }
  return encoder->encodeNested(nested, field);
}

// The four values are gathered in a local array, so rect is left untouched unless all of them were
// read.
ZResult decodeRect(MDataDecoder* decoder, ZIntRect* rect, int32_t field) {
  ZSmartPtr<MDataDecoder> nested;
  ZResult r = decoder->decodeNested(nested, field, 0);
  if (r.failed()) return r;
  int32_t values[4] = {};
  for (int32_t i = 0; i < 4; ++i) {
    r = nested->decodeInt32(&values[i], i, 0);
    if (r.failed()) return r;
  }
  *rect = ZIntRect{{values[0], values[1]}, {values[2], values[3]}};
  return kZResultOK;
}

ZResult encodeSize(MDataEncoder* encoder, const ZIntSize& size, int32_t field) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZResult r = nested->encodeInt32(static_cast<int32_t>(size.width), 0);
  if (r.succeeded()) r = nested->encodeInt32(static_cast<int32_t>(size.height), 1);
  if (r.failed()) return r;
  return encoder->encodeNested(nested, field);
}

// As with decodeRect, size is assigned only once both members were read.
ZResult decodeSize(MDataDecoder* decoder, ZIntSize* size, int32_t field) {
  ZSmartPtr<MDataDecoder> nested;
  ZResult r = decoder->decodeNested(nested, field, 0);
  if (r.failed()) return r;
  int32_t width = 0, height = 0;
  r = nested->decodeInt32(&width, 0, 0);
  if (r.succeeded()) r = nested->decodeInt32(&height, 1, 0);
  if (r.failed()) return r;
  *size = ZIntSize{width, height};
  return kZResultOK;
}

// A null dictionary writes no fields, which decodePairs reads back as an empty dictionary. A
// failure part way leaves the pairs already written in the encoder.
ZResult encodePairs(MDataEncoder* encoder, const ZDictionary* pairs) {
  if (!pairs) return kZResultOK;
  ZDictionaryIterator it(pairs, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    const ZString* name = zCast<ZString>(key.get());
    if (!name) return kZResultFail;
    ZResult r = encoder->encodeString(name, 1);
    if (r.succeeded()) r = encoder->encodeObject(value, 2);
    if (r.failed()) return r;
  }
  return kZResultOK;
}

ZResult decodePairs(MDataDecoder* decoder, ZSmartPtr<ZMutableDictionary>& out) {
  uint64_t keys = 0;
  ZResult r = listCount(decoder, 1, kMaxListLength, &keys);
  if (r.failed()) return r;
  // Keys and values are matched by position, so three keys with two values would leave the last
  // key without a partner. Equality also puts the values under the cap checked for the keys.
  if (keys != decoder->countOfField(2)) return kZResultFail;
  ZSmartPtr<ZMutableDictionary> pairs;
  ZMutableDictionary::createEmpty(pairs);
  for (uint64_t i = 0; i < keys; ++i) {
    ZSmartPtr<ZString> key;
    r = decoder->decodeString(key, 1, i);
    if (r.failed()) return r;
    ZSmartPtr<ZObject> value;
    r = decoder->decodeObject(value, 2, i);
    if (r.failed()) return r;
    // Text that is not UTF-8 reads as no string: the pair cannot be kept.
    if (!key) return kZResultFail;
    pairs->setObjectForKey(value, key);
  }
  out = std::move(pairs);
  return kZResultOK;
}

// Even without a clipboard the nested record is written, because decodeClipboard fails when the
// field is absent.
ZResult encodeClipboard(MDataEncoder* encoder, HVClipboard* clipboard, int32_t field) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZArray* types = clipboard ? clipboard->types() : nullptr;
  const uint64_t count = types ? types->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    const ZString* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    if (!type) return kZResultFail;
    ZSmartPtr<ZData> data;
    // A type may have no data yet. It still gets an empty bytes field below, since dropping it
    // would shift the data of every later type by one position.
    clipboard->dataForType(data, type);
    ZResult r = nested->encodeString(type, 0);
    if (r.succeeded())
      r = nested->encodeBytes(data ? data->bytes() : nullptr, data ? data->length() : 0, 1);
    if (r.failed()) return r;
  }
  return encoder->encodeNested(nested, field);
}

ZResult decodeClipboard(MDataDecoder* decoder, ZSmartPtr<HVClipboard>& out, int32_t field) {
  ZSmartPtr<HVClipboard> clipboard;
  HVClipboard::create(clipboard);
  // Set before anything is read, so unlike decodePairs a failed decode leaves out holding a
  // clipboard that is empty or partly filled.
  out = clipboard;
  ZSmartPtr<MDataDecoder> nested;
  ZResult r = decoder->decodeNested(nested, field, 0);
  if (r.failed()) return r;
  uint64_t count = 0;
  // The number of types alone drives the loop; data fields beyond the last type are not read.
  r = listCount(nested, 0, kMaxListLength, &count);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZString> type;
    r = nested->decodeString(type, 0, i);
    if (r.failed()) return r;
    ZSmartPtr<ZData> data;
    r = nested->decodeData(data, 1, i);
    if (r.failed()) return r;
    if (!type) return kZResultFail;
    // Empty data is a promise: the type's content holds no "data" entry.
    ZSmartPtr<ZMutableDictionary> content;
    clipboard->setDataForType(content, type, data && data->length() > 0 ? data.get() : nullptr);
  }
  return kZResultOK;
}

// A null object is an error here, whereas encodeClipboard writes an empty record for null. The
// object's result is checked before the nested record joins the parent, so a failed encode adds
// nothing to it.
ZResult encodeCoded(MDataEncoder* encoder, MDataCoding* object, int32_t field) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested || !object) return kZResultFail;
  ZResult r = object->encode(nested);
  if (r.failed()) return r;
  return encoder->encodeNested(nested, field);
}

// The object must not be null. It is filled in place, so after a failure it may hold some new
// fields and some old ones. The index lets a caller walk a repeated field.
ZResult decodeCoded(MDataDecoder* decoder, MDataCoding* object, int32_t field, uint64_t index) {
  ZSmartPtr<MDataDecoder> nested;
  ZResult r = decoder->decodeNested(nested, field, index);
  if (r.failed()) return r;
  return object->decode(nested);
}

// Precision is lost on the way: 0.1 comes back as about 0.1000000015.
ZResult encodeFloat(MDataEncoder* encoder, double value, int32_t field) {
  return encoder->encodeFloat(static_cast<float>(value), field);
}

// On failure value keeps what it held before the call.
ZResult decodeFloat(MDataDecoder* decoder, double* value, int32_t field) {
  float read = 0;
  ZResult r = decoder->decodeFloat(&read, field, 0);
  if (r.succeeded()) *value = read;
  return r;
}

ZResult decodeFlag(MDataDecoder* decoder, bool* value, int32_t field) {
  // Read into a byte and compared, because a bool cannot hold a raw value such as 2.
  uint8_t read = 0;
  ZResult r = decoder->decodeBool(&read, field, 0);
  if (r.succeeded()) *value = read != 0;
  return r;
}

// When element i fails, the list keeps the i elements read before it, so the result must be
// checked before the list is used.
ZResult decodeInt64List(MDataDecoder* decoder, std::vector<int64_t>* list, int32_t field) {
  list->clear();
  uint64_t count = 0;
  ZResult r = listCount(decoder, field, kMaxListLength, &count);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < count; ++i) {
    int64_t value = 0;
    r = decoder->decodeInt64(&value, field, i);
    if (r.failed()) return r;
    list->push_back(value);
  }
  return kZResultOK;
}

// An empty list writes nothing and reads back as a count of 0. The length is not checked here;
// decodeInt64List refuses more than 4096 elements.
ZResult encodeInt64List(MDataEncoder* encoder, const std::vector<int64_t>& list, int32_t field) {
  for (int64_t value : list) {
    ZResult r = encoder->encodeInt64(value, field);
    if (r.failed()) return r;
  }
  return kZResultOK;
}

}  // namespace HVPMessageCoding

HVPMessageBuffer::HVPMessageBuffer() : m_encoder(new ZBinaryEncoder) {}
// Defined here because the header only forward-declares ZBinaryEncoder, and releasing the smart
// pointer needs the full type.
HVPMessageBuffer::~HVPMessageBuffer() = default;

ZResult HVPMessageBuffer::encode(MDataCoding* message) {
  ZSmartPtr<ZMutableData> data;
  m_encoder->data(data);
  // Without this the new record would be appended to the previous one, and the receiver would find
  // both messages' fields in one payload.
  data->setLength(0);
  return message->encode(m_encoder);
}

const uint8_t* HVPMessageBuffer::bytes() const { return m_encoder->bytes(); }
uint64_t HVPMessageBuffer::length() const { return m_encoder->length(); }
