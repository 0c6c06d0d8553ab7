/*
 * Writes and reads the messages of the input channel as numbered fields through a tagged encoder
 * and decoder. Each encode puts the message's type number in field 0 and its values from field 1
 * up, while the decode methods never read field 0: createInputMessage picks the class from a type
 * number its caller already has, and decode then fills that object. Each step runs only while the
 * result so far is a success, so the first error is the one returned. Optional values are left out
 * when writing and tested with countOfField when reading, and field numbers have to match between
 * the two directions.
 */
#include "hvp/core/HVPInputMessages.h"

using namespace HVPMessageCoding;

// The classes named here are the same ones createInputMessage can build; keep both lists in step
// when adding a message.
Z_CLASS_NAME_DEF(HVPInputMessageClientCaps);
Z_CLASS_NAME_DEF(HVPInputMessageServerCaps);
Z_CLASS_NAME_DEF(HVPInputMessageMouse);
Z_CLASS_NAME_DEF(HVPInputMessageKeyboard);
Z_CLASS_NAME_DEF(HVPInputMessageUnicode);
Z_CLASS_NAME_DEF(HVPInputMessageWheel);
Z_CLASS_NAME_DEF(HVPInputMessageSetDisplay);
Z_CLASS_NAME_DEF(HVPInputMessageError);
Z_CLASS_NAME_DEF(HVPInputMessageShortcut);
Z_CLASS_NAME_DEF(HVPInputMessageTabletPoint);
Z_CLASS_NAME_DEF(HVPInputMessageTabletProximity);

// Whatever out held before is replaced. An unknown type gives null and no error code, so the
// caller has to test out before decoding. Two classes with the same kType would be duplicate case
// labels and not compile.
void createInputMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out) {
  switch (type) {
    case HVPInputMessageClientCaps::kType: out = new HVPInputMessageClientCaps; return;
    case HVPInputMessageServerCaps::kType: out = new HVPInputMessageServerCaps; return;
    case HVPInputMessageMouse::kType: out = new HVPInputMessageMouse; return;
    case HVPInputMessageKeyboard::kType: out = new HVPInputMessageKeyboard; return;
    case HVPInputMessageUnicode::kType: out = new HVPInputMessageUnicode; return;
    case HVPInputMessageWheel::kType: out = new HVPInputMessageWheel; return;
    case HVPInputMessageSetDisplay::kType: out = new HVPInputMessageSetDisplay; return;
    case HVPInputMessageError::kType: out = new HVPInputMessageError; return;
    case HVPInputMessageShortcut::kType: out = new HVPInputMessageShortcut; return;
    case HVPInputMessageTabletPoint::kType: out = new HVPInputMessageTabletPoint; return;
    case HVPInputMessageTabletProximity::kType: out = new HVPInputMessageTabletProximity; return;
    default: out = nullptr;
  }
}

// The type number is the whole message.
ZResult HVPInputMessageClientCaps::encode(MDataEncoder* encoder) {
  return encoder->encodeBool(kType, 0);
}
// Reads nothing and so cannot fail; any further fields are ignored.
ZResult HVPInputMessageClientCaps::decode(MDataDecoder*) { return kZResultOK; }

// Gives a new message an empty list at once, so names can be added without creating one first.
HVPInputMessageServerCaps::HVPInputMessageServerCaps() { ZMutableArray::create(shortcutNames); }

// Names are sent as repeated occurrences of field 2, one per name, so three names give three
// entries and an empty or null list gives none. An element that is not a ZString fails the whole
// message instead of being skipped, and fields 3 and 4 are then not written.
ZResult HVPInputMessageServerCaps::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeBool(capsFlag ? 1 : 0, 1);
  for (uint64_t i = 0; r.succeeded() && shortcutNames && i < shortcutNames->count(); ++i) {
    const ZString* name = zCast<ZString>(shortcutNames->objectAtIndexUnretained(i));
    r = name ? encoder->encodeString(name, 2) : ZResult(kZResultFail);
  }
  if (r.succeeded()) r = encodeInt64List(encoder, messageTypes, 3);
  if (r.succeeded()) r = encoder->encodeBool(controlAllowed ? 1 : 0, 4);
  return r;
}

// Only field 4 is optional here. On failure the message may be partly filled, because each value
// is stored as soon as it has been read.
ZResult HVPInputMessageServerCaps::decode(MDataDecoder* decoder) {
  ZResult r = decodeFlag(decoder, &capsFlag, 1);
  if (r.failed()) return r;
  // Set before reading because a message without field 4 means control is allowed; only an
  // explicit field can turn it off.
  controlAllowed = true;
  // A new list replaces the old one, so decoding into a used object does not append to earlier
  // names.
  ZMutableArray::create(shortcutNames);
  uint64_t names = 0;
  // The count comes from the sender, so it is obtained with kMaxListLength as its limit before the
  // loop relies on it.
  r = listCount(decoder, 2, kMaxListLength, &names);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < names; ++i) {
    ZSmartPtr<ZString> name;
    r = decoder->decodeString(name, 2, i);
    if (r.failed()) return r;
    // A decode that succeeds without yielding a string is passed over, so the list can end up
    // shorter than the count.
    if (name) shortcutNames->addObject(name);
  }
  r = decodeInt64List(decoder, &messageTypes, 3);
  if (r.failed()) return r;
  if (decoder->countOfField(4) > 0) return decodeFlag(decoder, &controlAllowed, 4);
  return kZResultOK;
}

// All seven values are written each time, since decode asks for each without testing for presence.
// pointerFlag is handed over as stored, not reduced to 0 or 1 as the flags of other messages are.
ZResult HVPInputMessageMouse::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeDouble(time, 1);
  if (r.succeeded()) r = encodeFloat(encoder, x, 2);
  if (r.succeeded()) r = encodeFloat(encoder, y, 3);
  if (r.succeeded()) r = encoder->encodeUInt32(buttons, 4);
  if (r.succeeded()) r = encoder->encodeBool(pointerFlag, 5);
  if (r.succeeded()) r = encodeFloat(encoder, deltaX, 6);
  if (r.succeeded()) r = encodeFloat(encoder, deltaY, 7);
  return r;
}

// Stops at the first field that cannot be read; the members before it already hold new values, so
// the object should not be used after a failure.
ZResult HVPInputMessageMouse::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeDouble(&time, 1, 0);
  if (r.succeeded()) r = decodeFloat(decoder, &x, 2);
  if (r.succeeded()) r = decodeFloat(decoder, &y, 3);
  if (r.succeeded()) r = decoder->decodeUInt32(&buttons, 4, 0);
  if (r.succeeded()) r = decoder->decodeBool(&pointerFlag, 5, 0);
  if (r.succeeded()) r = decodeFloat(decoder, &deltaX, 6);
  if (r.succeeded()) r = decodeFloat(decoder, &deltaY, 7);
  return r;
}

// A null keyString leaves field 3 out, and down keeps number 4 regardless: the numbers identify
// the values, not their position.
ZResult HVPInputMessageKeyboard::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeDouble(time, 1);
  if (r.succeeded()) r = encoder->encodeInt32(keysym, 2);
  if (r.succeeded() && keyString) r = encoder->encodeString(keyString, 3);
  if (r.succeeded()) r = encoder->encodeBool(down ? 1 : 0, 4);
  return r;
}

ZResult HVPInputMessageKeyboard::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeDouble(&time, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&keysym, 2, 0);
  // Without field 3 keyString keeps what it had, so a message should be decoded into a new object
  // if a missing string is to read as null.
  if (r.succeeded() && decoder->countOfField(3) > 0) r = decoder->decodeString(keyString, 3, 0);
  if (r.succeeded()) r = decodeFlag(decoder, &down, 4);
  return r;
}

ZResult HVPInputMessageUnicode::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeDouble(time, 1);
  // Field 2 is written even when text is null, because decode reads it without a presence check.
  if (r.succeeded()) {
    if (text) {
      r = encoder->encodeString(text, 2);
    } else {
      ZSmartPtr<ZString> empty;
      ZString::stringWithLiteral(empty, "");
      r = encoder->encodeString(empty, 2);
    }
  }
  return r;
}

ZResult HVPInputMessageUnicode::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeDouble(&time, 1, 0);
  if (r.succeeded()) r = decoder->decodeString(text, 2, 0);
  return r;
}

// The numbering differs from the mouse message: here the deltas are fields 2 and 3 and the
// position 4 and 5, while the mouse has its position in 2 and 3 and its deltas in 6 and 7. Copying
// lines between the two would swap the values without any error, as the types are the same.
ZResult HVPInputMessageWheel::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeDouble(time, 1);
  if (r.succeeded()) r = encodeFloat(encoder, deltaX, 2);
  if (r.succeeded()) r = encodeFloat(encoder, deltaY, 3);
  if (r.succeeded()) r = encodeFloat(encoder, x, 4);
  if (r.succeeded()) r = encodeFloat(encoder, y, 5);
  if (r.succeeded()) r = encoder->encodeBool(precise ? 1 : 0, 6);
  return r;
}

ZResult HVPInputMessageWheel::decode(MDataDecoder* decoder) {
  // Field 6 may be absent, and an absent field means not precise, even when the object was used
  // before.
  precise = false;
  ZResult r = decoder->decodeDouble(&time, 1, 0);
  if (r.succeeded()) r = decodeFloat(decoder, &deltaX, 2);
  if (r.succeeded()) r = decodeFloat(decoder, &deltaY, 3);
  if (r.succeeded()) r = decodeFloat(decoder, &x, 4);
  if (r.succeeded()) r = decodeFloat(decoder, &y, 5);
  if (r.succeeded() && decoder->countOfField(6) > 0) r = decodeFlag(decoder, &precise, 6);
  return r;
}

ZResult HVPInputMessageSetDisplay::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(displayId, 1);
  return r;
}

// The display id is required, so the decoder's own result is the answer.
ZResult HVPInputMessageSetDisplay::decode(MDataDecoder* decoder) {
  return decoder->decodeUInt32(&displayId, 1, 0);
}

ZResult HVPInputMessageError::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(code, 1);
  // The text is optional and its absence is no error; the code alone makes a complete message.
  if (r.succeeded() && message) r = encoder->encodeString(message, 2);
  return r;
}

ZResult HVPInputMessageError::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&code, 1, 0);
  if (r.succeeded() && decoder->countOfField(2) > 0) r = decoder->decodeString(message, 2, 0);
  return r;
}

// A name is required, and null gives kZResultInvalidArguments. By then field 0 is already in the
// encoder, so after a failure its content is incomplete and must not be sent.
ZResult HVPInputMessageShortcut::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = name ? encoder->encodeString(name, 1) : ZResult(kZResultInvalidArguments);
  return r;
}

ZResult HVPInputMessageShortcut::decode(MDataDecoder* decoder) {
  return decoder->decodeString(name, 1, 0);
}

// Fields 1 to 8 are written for every point, and fieldMask, sent as field 5, decides which of 9 to
// 19 follow. With a mask of 0 the message ends after field 8. The caller has to set the bit for a
// value it fills in, or the value is silently left out.
ZResult HVPInputMessageTabletPoint::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encodeFloat(encoder, x, 1);
  if (r.succeeded()) r = encodeFloat(encoder, y, 2);
  if (r.succeeded()) r = encoder->encodeDouble(time, 3);
  // Unsigned 64-bit values go as the tagged coder defines them: the bit
  // pattern as a zig-zag varint, so identifiers of 2^63 and above survive.
  if (r.succeeded()) r = encoder->encodeUInt64(deviceId, 4);
  if (r.succeeded()) r = encoder->encodeUInt32(fieldMask, 5);
  if (r.succeeded()) r = encoder->encodeUInt16(pointerType, 6);
  if (r.succeeded()) r = encoder->encodeBool(tipDown, 7);
  if (r.succeeded()) r = encoder->encodeUInt16(buttons, 8);
  if (r.succeeded() && (fieldMask & kHVPTabletTiltX)) r = encoder->encodeDouble(tiltX, 9);
  if (r.succeeded() && (fieldMask & kHVPTabletTiltY)) r = encoder->encodeDouble(tiltY, 10);
  if (r.succeeded() && (fieldMask & kHVPTabletPressure)) r = encoder->encodeDouble(pressure, 11);
  if (r.succeeded() && (fieldMask & kHVPTabletTangentialPressure))
    r = encoder->encodeInt16(tangentialPressure, 12);
  if (r.succeeded() && (fieldMask & kHVPTabletRotation)) r = encoder->encodeDouble(rotation, 13);
  // One bit covers both coordinates, so they are sent as a pair.
  if (fieldMask & kHVPTabletAbsoluteXY) {
    if (r.succeeded()) r = encoder->encodeInt32(absoluteX, 14);
    if (r.succeeded()) r = encoder->encodeInt32(absoluteY, 15);
  }
  if (r.succeeded() && (fieldMask & kHVPTabletAbsoluteZ)) r = encoder->encodeInt32(absoluteZ, 16);
  // The three vendor values share one bit and are signed 16-bit here; the proximity message uses
  // the same bit for a different, unsigned set.
  if (fieldMask & kHVPTabletVendor) {
    if (r.succeeded()) r = encoder->encodeInt16(vendor1, 17);
    if (r.succeeded()) r = encoder->encodeInt16(vendor2, 18);
    if (r.succeeded()) r = encoder->encodeInt16(vendor3, 19);
  }
  return r;
}

// The first eight values are required and read in the order they were written, before any optional
// field is looked at.
ZResult HVPInputMessageTabletPoint::decode(MDataDecoder* decoder) {
  ZResult r = decodeFloat(decoder, &x, 1);
  if (r.succeeded()) r = decodeFloat(decoder, &y, 2);
  if (r.succeeded()) r = decoder->decodeDouble(&time, 3, 0);
  if (r.succeeded()) r = decoder->decodeUInt64(&deviceId, 4, 0);
  if (r.succeeded()) r = decoder->decodeUInt32(&fieldMask, 5, 0);
  if (r.succeeded()) r = decoder->decodeUInt16(&pointerType, 6, 0);
  if (r.succeeded()) r = decoder->decodeBool(&tipDown, 7, 0);
  if (r.succeeded()) r = decoder->decodeUInt16(&buttons, 8, 0);
  if (r.failed()) return r;
  // Each optional field is read whenever present, whatever the mask says.
  auto has = [decoder](int32_t field) { return decoder->countOfField(field) > 0; };
  // Presence alone decides, and fieldMask is not adjusted to match. If field 11 arrives with a
  // mask of 0, pressure is set while the mask still says 0. A missing field leaves its member as
  // it was.
  if (r.succeeded() && has(9)) r = decoder->decodeDouble(&tiltX, 9, 0);
  if (r.succeeded() && has(10)) r = decoder->decodeDouble(&tiltY, 10, 0);
  if (r.succeeded() && has(11)) r = decoder->decodeDouble(&pressure, 11, 0);
  if (r.succeeded() && has(12)) r = decoder->decodeInt16(&tangentialPressure, 12, 0);
  if (r.succeeded() && has(13)) r = decoder->decodeDouble(&rotation, 13, 0);
  // The two coordinates are tested separately, so one can be set without the other even though
  // encode pairs them.
  if (r.succeeded() && has(14)) r = decoder->decodeInt32(&absoluteX, 14, 0);
  if (r.succeeded() && has(15)) r = decoder->decodeInt32(&absoluteY, 15, 0);
  if (r.succeeded() && has(16)) r = decoder->decodeInt32(&absoluteZ, 16, 0);
  if (r.succeeded() && has(17)) r = decoder->decodeInt16(&vendor1, 17, 0);
  if (r.succeeded() && has(18)) r = decoder->decodeInt16(&vendor2, 18, 0);
  if (r.succeeded() && has(19)) r = decoder->decodeInt16(&vendor3, 19, 0);
  return r;
}

// Fields 1 to 5 are required and the rest depend on fieldMask, as in the point message, but the
// numbers are this message's own: time is 2 here and 3 there, and the mask is 4 here and 5 there.
ZResult HVPInputMessageTabletProximity::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeBool(entering ? 1 : 0, 1);
  if (r.succeeded()) r = encoder->encodeDouble(time, 2);
  if (r.succeeded()) r = encoder->encodeUInt64(deviceId, 3);
  if (r.succeeded()) r = encoder->encodeUInt32(fieldMask, 4);
  if (r.succeeded()) r = encoder->encodeUInt16(pointerType, 5);
  // Position is optional for proximity, whereas a point message sends x and y each time.
  if (fieldMask & kHVPTabletPosition) {
    if (r.succeeded()) r = encodeFloat(encoder, x, 6);
    if (r.succeeded()) r = encodeFloat(encoder, y, 7);
  }
  if (fieldMask & kHVPTabletAbsoluteXY) {
    if (r.succeeded()) r = encoder->encodeInt32(absoluteX, 8);
    if (r.succeeded()) r = encoder->encodeInt32(absoluteY, 9);
  }
  // Both tilts travel under this one bit, while the point message gives each its own.
  if (fieldMask & kHVPTabletTiltX) {
    if (r.succeeded()) r = encoder->encodeDouble(tiltX, 10);
    if (r.succeeded()) r = encoder->encodeDouble(tiltY, 11);
  }
  // One bit adds all seven identification values, fields 12 to 18. uniqueId is a 64-bit identifier
  // and is encoded with the same call as deviceId, so its high bit is kept.
  if (fieldMask & kHVPTabletVendor) {
    if (r.succeeded()) r = encoder->encodeUInt16(vendorId, 12);
    if (r.succeeded()) r = encoder->encodeUInt16(tabletId, 13);
    if (r.succeeded()) r = encoder->encodeUInt16(pointerId, 14);
    if (r.succeeded()) r = encoder->encodeUInt16(systemTabletId, 15);
    if (r.succeeded()) r = encoder->encodeUInt16(vendorPointerType, 16);
    if (r.succeeded()) r = encoder->encodeUInt32(pointerSerialNumber, 17);
    if (r.succeeded()) r = encoder->encodeUInt64(uniqueId, 18);
  }
  return r;
}

// Mirrors encode up to field 5, then takes whatever optional fields are present.
ZResult HVPInputMessageTabletProximity::decode(MDataDecoder* decoder) {
  ZResult r = decodeFlag(decoder, &entering, 1);
  if (r.succeeded()) r = decoder->decodeDouble(&time, 2, 0);
  if (r.succeeded()) r = decoder->decodeUInt64(&deviceId, 3, 0);
  if (r.succeeded()) r = decoder->decodeUInt32(&fieldMask, 4, 0);
  if (r.succeeded()) r = decoder->decodeUInt16(&pointerType, 5, 0);
  // A message lacking its required part is given up here, before the optional members are touched.
  if (r.failed()) return r;
  auto has = [decoder](int32_t field) { return decoder->countOfField(field) > 0; };
  // As with the point message, the mask is not consulted, so a reader of the object should check
  // fieldMask before relying on an optional member.
  if (r.succeeded() && has(6)) r = decodeFloat(decoder, &x, 6);
  if (r.succeeded() && has(7)) r = decodeFloat(decoder, &y, 7);
  if (r.succeeded() && has(8)) r = decoder->decodeInt32(&absoluteX, 8, 0);
  if (r.succeeded() && has(9)) r = decoder->decodeInt32(&absoluteY, 9, 0);
  if (r.succeeded() && has(10)) r = decoder->decodeDouble(&tiltX, 10, 0);
  if (r.succeeded() && has(11)) r = decoder->decodeDouble(&tiltY, 11, 0);
  if (r.succeeded() && has(12)) r = decoder->decodeUInt16(&vendorId, 12, 0);
  if (r.succeeded() && has(13)) r = decoder->decodeUInt16(&tabletId, 13, 0);
  if (r.succeeded() && has(14)) r = decoder->decodeUInt16(&pointerId, 14, 0);
  if (r.succeeded() && has(15)) r = decoder->decodeUInt16(&systemTabletId, 15, 0);
  if (r.succeeded() && has(16)) r = decoder->decodeUInt16(&vendorPointerType, 16, 0);
  if (r.succeeded() && has(17)) r = decoder->decodeUInt32(&pointerSerialNumber, 17, 0);
  if (r.succeeded() && has(18)) r = decoder->decodeUInt64(&uniqueId, 18, 0);
  return r;
}
