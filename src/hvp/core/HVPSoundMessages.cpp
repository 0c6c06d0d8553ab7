/*
 * Creates the messages of the sound channel and converts them to and from numbered fields. Every
 * encode writes the type as field 0 and the members from field 1 up; decode starts at field 1,
 * because the type has already served createSoundMessage to pick the class. Within a message each
 * step runs only if the one before succeeded, so the first failure is what the caller gets, and a
 * failed decode can leave members partly filled. The two format messages share encodeFormats and
 * decodeFormats for their lists. A change to a field's number or type must be made in both
 * directions.
 */
#include "hvp/core/HVPSoundMessages.h"

#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"

using namespace HVPMessageCoding;

Z_CLASS_NAME_DEF(HVPSoundMessageClientHello);
Z_CLASS_NAME_DEF(HVPSoundMessageServerFormats);
Z_CLASS_NAME_DEF(HVPSoundMessageClientFormats);
Z_CLASS_NAME_DEF(HVPSoundMessageSample);
Z_CLASS_NAME_DEF(HVPSoundMessageSampleAck);
Z_CLASS_NAME_DEF(HVPSoundMessageTraining);
Z_CLASS_NAME_DEF(HVPSoundMessageTrainingAck);
Z_CLASS_NAME_DEF(HVPSoundMessageError);
Z_CLASS_NAME_DEF(HVPSoundMessageReinit);

// Maps a type number to a new message with default members. The numbers must match those given to
// HVP_DECLARE_MESSAGE in the header, since encode writes kType from there. An unknown type sets
// out to null, so the caller has to check it before decoding.
void createSoundMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out) {
  switch (type) {
    case 0: out = new HVPSoundMessageClientHello; return;
    case 1: out = new HVPSoundMessageServerFormats; return;
    case 2: out = new HVPSoundMessageClientFormats; return;
    case 3: out = new HVPSoundMessageSample; return;
    case 4: out = new HVPSoundMessageSampleAck; return;
    case 5: out = new HVPSoundMessageTraining; return;
    case 6: out = new HVPSoundMessageTrainingAck; return;
    case 7: out = new HVPSoundMessageError; return;
    case 8: out = new HVPSoundMessageReinit; return;
    default: out = nullptr;
  }
}

namespace {

// Writes each format as one more occurrence of field 2. A null list writes nothing and succeeds.
// An element that is not a ZMediaType stops with kZResultFail, after the formats before it have
// already been written.
ZResult encodeFormats(MDataEncoder* encoder, const ZArray* formats) {
  for (uint64_t i = 0; formats && i < formats->count(); ++i) {
    auto* format = zCast<ZMediaType>(formats->objectAtIndexUnretained(i));
    ZResult r = format ? encodeCoded(encoder, format, 2) : ZResult(kZResultFail);
    if (r.failed()) return r;
  }
  return kZResultOK;
}

// Formats that fail are left out; the last one failing fails the list.
ZResult decodeFormats(MDataDecoder* decoder, ZSmartPtr<ZMutableArray>& out) {
  // A fresh array, so decoding into a message that already holds formats replaces them instead of
  // adding to them.
  ZMutableArray::create(out);
  uint64_t count = 0;
  ZResult r = listCount(decoder, 2, kMaxListLength, &count);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZMediaType> format(new ZMediaType);
    // Each pass overwrites r, so only the last format decides the result. Of three formats with a
    // bad second one, out holds the first and third and the call succeeds; with a bad third one,
    // out holds the first two and the call fails. A skipped format also shifts the ones after it,
    // so an index in out can differ from the position on the wire.
    r = decodeCoded(decoder, format, 2, i);
    if (r.succeeded()) out->addObject(format);
  }
  return r;
}

}  // namespace

ZResult HVPSoundMessageClientHello::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(version, 1);
  return r;
}

ZResult HVPSoundMessageClientHello::decode(MDataDecoder* decoder) {
  return decoder->decodeInt64(&version, 1, 0);
}

// Starts with an empty list, so a sender can add formats without creating the array first.
HVPSoundMessageServerFormats::HVPSoundMessageServerFormats() { ZMutableArray::create(formats); }

ZResult HVPSoundMessageServerFormats::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(formatsValue, 1);
  if (r.succeeded()) r = encodeFormats(encoder, formats);
  // Field 3 is a list of its own beside the formats in field 2.
  if (r.succeeded()) r = encodeInt64List(encoder, formatsList, 3);
  return r;
}

ZResult HVPSoundMessageServerFormats::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&formatsValue, 1, 0);
  if (r.succeeded()) r = decodeFormats(decoder, formats);
  if (r.succeeded()) r = decodeInt64List(decoder, &formatsList, 3);
  return r;
}

HVPSoundMessageClientFormats::HVPSoundMessageClientFormats() { ZMutableArray::create(formats); }

ZResult HVPSoundMessageClientFormats::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  // Unsigned 32-bit here, while the server's message carries its formatsValue as a 64-bit integer;
  // the matching decode must use the same type.
  if (r.succeeded()) r = encoder->encodeUInt32(formatsValue, 1);
  if (r.succeeded()) r = encodeFormats(encoder, formats);
  return r;
}

ZResult HVPSoundMessageClientFormats::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&formatsValue, 1, 0);
  if (r.succeeded()) r = decodeFormats(decoder, formats);
  return r;
}

// Constructor and destructor are defined here because the header only forward-declares
// ZMediaSample, while this file includes its full definition for the smart pointer to work with.
HVPSoundMessageSample::HVPSoundMessageSample() = default;
HVPSoundMessageSample::~HVPSoundMessageSample() = default;

ZResult HVPSoundMessageSample::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(formatIndex, 1);
  if (r.succeeded()) r = encodeCoded(encoder, sample, 2);
  if (r.succeeded()) r = encoder->encodeInt64(sampleValue, 3);
  if (r.succeeded() && sampleText) r = encoder->encodeString(sampleText, 4);
  return r;
}

ZResult HVPSoundMessageSample::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&formatIndex, 1, 0);
  if (r.failed()) return r;
  // Decoded into a local mutable sample and stored in the member only on success, so a broken
  // field 2 leaves the previous sample in place.
  ZSmartPtr<ZMutableMediaSample> audio(new ZMutableMediaSample);
  r = decodeCoded(decoder, audio, 2);
  if (r.failed()) return r;
  sample = audio.get();
  // Reset before the presence check, so a message without field 3 yields 0 and not the value of an
  // earlier decode.
  sampleValue = 0;
  if (decoder->countOfField(3) > 0) r = decoder->decodeInt64(&sampleValue, 3, 0);
  if (r.succeeded() && decoder->countOfField(4) > 0) r = decoder->decodeString(sampleText, 4, 0);
  return r;
}

ZResult HVPSoundMessageSampleAck::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  // The two times differ in type: field 1 is a double, field 2 a 64-bit integer.
  if (r.succeeded()) r = encoder->encodeDouble(sampleTime, 1);
  if (r.succeeded()) r = encoder->encodeInt64(outputTime, 2);
  return r;
}

ZResult HVPSoundMessageSampleAck::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeDouble(&sampleTime, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&outputTime, 2, 0);
  return r;
}

ZResult HVPSoundMessageTraining::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(trainingId, 1);
  if (r.succeeded() && payload) r = encoder->encodeBytes(payload->bytes(), payload->length(), 2);
  return r;
}

ZResult HVPSoundMessageTraining::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&trainingId, 1, 0);
  // The payload is optional, matching encode, which leaves out field 2 when none is set; the probe
  // then consists of its id alone.
  if (r.succeeded() && decoder->countOfField(2) > 0) r = decoder->decodeData(payload, 2, 0);
  return r;
}

ZResult HVPSoundMessageTrainingAck::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(trainingId, 1);
  if (r.succeeded()) r = encoder->encodeInt64(receivedBytes, 2);
  return r;
}

ZResult HVPSoundMessageTrainingAck::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&trainingId, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&receivedBytes, 2, 0);
  return r;
}

ZResult HVPSoundMessageError::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(code, 1);
  if (r.succeeded()) {
    // A null message still gets a field 2, because decode reads that field without asking whether
    // it is present.
    if (message) {
      r = encoder->encodeString(message, 2);
    } else {
      ZSmartPtr<ZString> empty;
      ZString::stringWithLiteral(empty, "");
      r = encoder->encodeString(empty, 2);
    }
  }
  return r;
}

ZResult HVPSoundMessageError::decode(MDataDecoder* decoder) {
  // The wire carries 64 bits and the member holds 32, so the value passes through a local, and
  // code changes only once the read has succeeded.
  int64_t value = 0;
  ZResult r = decoder->decodeInt64(&value, 1, 0);
  if (r.failed()) return r;
  code = static_cast<int32_t>(value);
  return decoder->decodeString(message, 2, 0);
}

ZResult HVPSoundMessageReinit::encode(MDataEncoder* encoder) {
  return encoder->encodeBool(kType, 0);
}
// Nothing is read from the decoder, so this succeeds whatever fields the message carries.
ZResult HVPSoundMessageReinit::decode(MDataDecoder*) { return kZResultOK; }
