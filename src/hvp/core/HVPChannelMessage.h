// What every message of the HVP data channels (input, video, clipboard,
// sound) has in common: a small object that writes itself as one tagged
// record (field 0 the type number as uint8, then its own fields in ascending
// order) and reads its fields back from an indexed record, the nested
// records several messages share, the reusable send buffer of a channel
// client and the receive path from a payload to a decoded message.
//
// The cast by name answers the class's own name, then its channel's base
// name where it has one (HVPInputMessage, HVPVideoMessage,
// HVPClipboardMessage), then ZObject, then MObject and MDataCoding with the
// coding sub-object.
//
// Unsigned 64-bit members (device identifiers and the like) travel through
// the tagged coder's unsigned operations, which code the value's 64-bit
// pattern as a zig-zag varint: that is how the coder itself defines
// unsigned values, so every value up to 2^64 - 1 reads back exactly even
// where a message's own table calls the kind merely "varint".
//
// Hostile input: decoding reads fields by number through the decoder, which
// checks every bound; lists are read by the occurrences the record really
// holds, so nothing is reserved by a count from the peer, and a list longer
// than its cap (kMaxListLength, fewer for displays and modes) fails the
// message with kZResultOverflow (-4) before any element is made.
//
// Threading: a message belongs to one thread at a time and locks nothing.
// HVPMessageBuffer is used under its owner's lock; no callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/services/MDataCoding.h"

class HVClipboard;
class ZBinaryEncoder;
class ZMutableDictionary;
class ZDictionary;

// The four channels whose payloads are channel messages.
enum class HVPChannelKind : uint8_t { kInput, kVideo, kClipboard, kSound };

class HVPChannelMessage : public ZObject, public MDataCoding {
 public:
  Z_CLASS_NAME_DECL;

  const char* className() const override { return kClassName; }
  void* castTo(const char* name) const override;
  ZObject* object() const override { return const_cast<HVPChannelMessage*>(this); }
  void destroy() override { ZObject::destroy(); }

  // The message's type number within its channel (field 0).
  virtual uint8_t type() const = 0;

  // The receive path: indexes the payload, reads field 0 as uint8, makes
  // the class of that type with its defaults and lets it decode. -1 for a
  // payload that does not index, a missing type or a type the channel does
  // not define; the message's own result when its decode fails (out stays
  // null then). type, when given, receives field 0 whenever it was read.
  static ZResult read(HVPChannelKind channel, const void* bytes, uint64_t length,
                      ZSmartPtr<HVPChannelMessage>& out, uint8_t* type = nullptr);
  // A message of the channel and type with its defaults, or null.
  static void create(HVPChannelKind channel, uint8_t type, ZSmartPtr<HVPChannelMessage>& out);
  static const char* channelName(HVPChannelKind channel);

 protected:
  HVPChannelMessage() = default;
};

// The channels' base names: names only, for the cast.
#define HVP_DECLARE_CHANNEL_BASE(Name)                             \
  class Name : public HVPChannelMessage {                          \
   public:                                                         \
    Z_CLASS_NAME_DECL;                                             \
    void* castTo(const char* name) const override {                \
      if (name == kClassName) return const_cast<Name*>(this);      \
      return HVPChannelMessage::castTo(name);                      \
    }                                                              \
  }
HVP_DECLARE_CHANNEL_BASE(HVPInputMessage);
HVP_DECLARE_CHANNEL_BASE(HVPVideoMessage);
HVP_DECLARE_CHANNEL_BASE(HVPClipboardMessage);
#undef HVP_DECLARE_CHANNEL_BASE

// Declares a message class of the type number: the cast by name, the type
// and the two coding operations.
#define HVP_DECLARE_MESSAGE(Class, Type, Base)    \
  Z_DECLARE_CLASS(Class, Base)                    \
                                                  \
 public:                                          \
  static constexpr uint8_t kType = Type;          \
  uint8_t type() const override { return kType; } \
  ZResult encode(MDataEncoder* encoder) override; \
  ZResult decode(MDataDecoder* decoder) override;

// The nested records messages share, and the value kinds with a narrowing.
namespace HVPMessageCoding {

// Longest list a message takes from a peer: ids, names, formats, items.
constexpr uint64_t kMaxListLength = 4096;
// The occurrences of a list field into count; kZResultOverflow (logged)
// when there are more than max.
ZResult listCount(MDataDecoder* decoder, int32_t field, uint64_t max, uint64_t* count);

// Rectangle record: fields 0-3 int32 x, y, width, height. Encoding keeps
// the low 32 bits of each member; decoding sign-extends; all required.
ZResult encodeRect(MDataEncoder* encoder, const ZIntRect& rect, int32_t field);
ZResult decodeRect(MDataDecoder* decoder, ZIntRect* rect, int32_t field);
// Size record: fields 0 and 1 int32 width and height, both required.
ZResult encodeSize(MDataEncoder* encoder, const ZIntSize& size, int32_t field);
ZResult decodeSize(MDataDecoder* decoder, ZIntSize* size, int32_t field);

// Key-value pairs: repeated field 1 string keys, repeated field 2 object
// values, in the dictionary's enumeration order. A key that is no string
// fails with -1. Decoding fails with -1 when the counts differ and yields a
// new dictionary only on success.
ZResult encodePairs(MDataEncoder* encoder, const ZDictionary* pairs);
ZResult decodePairs(MDataDecoder* decoder, ZSmartPtr<ZMutableDictionary>& out);

// Clipboard item list: a nested record with repeated field 0 types
// (strings) and field 1 data (bytes), pairwise; a type without data gets an
// empty bytes field. A null clipboard writes an empty nested record.
// Decoding requires the record and yields a new clipboard whose types
// without data hold no "data" entry.
ZResult encodeClipboard(MDataEncoder* encoder, HVClipboard* clipboard, int32_t field);
ZResult decodeClipboard(MDataDecoder* decoder, ZSmartPtr<HVClipboard>& out, int32_t field);

// An object that codes itself, as a nested record.
ZResult encodeCoded(MDataEncoder* encoder, MDataCoding* object, int32_t field);
// Decodes occurrence index of the field into object.
ZResult decodeCoded(MDataDecoder* decoder, MDataCoding* object, int32_t field,
                    uint64_t index = 0);

// Members held as double, on the wire as float.
ZResult encodeFloat(MDataEncoder* encoder, double value, int32_t field);
ZResult decodeFloat(MDataDecoder* decoder, double* value, int32_t field);
// A uint8 boolean: written 0 or 1, any non-zero byte reads as true.
ZResult decodeFlag(MDataDecoder* decoder, bool* value, int32_t field);
// A repeated int64 field into a list (cleared first); the first element
// that fails ends the read with its result.
ZResult decodeInt64List(MDataDecoder* decoder, std::vector<int64_t>* list, int32_t field);
ZResult encodeInt64List(MDataEncoder* encoder, const std::vector<int64_t>& list, int32_t field);

}  // namespace HVPMessageCoding

// A channel client's one send buffer: each message is written into the same
// memory, emptied first, and read out as bytes and length until the next.
class HVPMessageBuffer {
 public:
  HVPMessageBuffer();
  ~HVPMessageBuffer();
  HVPMessageBuffer(const HVPMessageBuffer&) = delete;
  HVPMessageBuffer& operator=(const HVPMessageBuffer&) = delete;

  // The encode's result; on failure the buffer holds what was written.
  ZResult encode(MDataCoding* message);
  const uint8_t* bytes() const;
  uint64_t length() const;

 private:
  ZSmartPtr<ZBinaryEncoder> m_encoder;
};
