/*
 * Turns each video channel message into numbered fields of a record and back, and makes an empty
 * message object from a type number. A received record takes two steps: createVideoMessage picks
 * the class, then that object's decode fills its public members. Each encode writes the type
 * number as field 0 and its own data from field 1 on; no decode reads field 0, so the type must be
 * known beforehand. Calls are chained through one ZResult, so the first failure skips the
 * remaining fields and is returned, while members already decoded keep their new values. Displays,
 * modes and cursor bitmaps are nested records with numbering of their own, handled by file-local
 * helpers.
 */
#include "hvp/core/HVPVideoMessages.h"

#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "media/core/ZSampleWindowList.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

using namespace HVPMessageCoding;

namespace {
constexpr const char* kTag = "HVPClient";
}

// This list matches the cases of createVideoMessage one for one. A new message class needs an
// entry in both, besides its encode and decode.
Z_CLASS_NAME_DEF(HVPVideoMessageClientHello);
Z_CLASS_NAME_DEF(HVPVideoMessageServerInfo);
Z_CLASS_NAME_DEF(HVPVideoMessageClientInfo);
Z_CLASS_NAME_DEF(HVPVideoMessageDisplayInfo);
Z_CLASS_NAME_DEF(HVPVideoMessageStartVideo);
Z_CLASS_NAME_DEF(HVPVideoMessageMediaType);
Z_CLASS_NAME_DEF(HVPVideoMessageFrameData);
Z_CLASS_NAME_DEF(HVPVideoMessageFrameAck);
Z_CLASS_NAME_DEF(HVPVideoMessageError);
Z_CLASS_NAME_DEF(HVPVideoMessageWindowList);
Z_CLASS_NAME_DEF(HVPVideoLockScreen);
Z_CLASS_NAME_DEF(HVPVideoLockScreenStatus);
Z_CLASS_NAME_DEF(HVPVideoMessageFrameMarker);
Z_CLASS_NAME_DEF(HVPVideoMessageCursorLocation);
Z_CLASS_NAME_DEF(HVPVideoMessageNewCursorImage);
Z_CLASS_NAME_DEF(HVPVideoMessageUseCachedCursor);
Z_CLASS_NAME_DEF(HVPVideoMessageCursorVisibility);
Z_CLASS_NAME_DEF(HVPVideoMessageBeep);
Z_CLASS_NAME_DEF(HVPVideoStateChange);
Z_CLASS_NAME_DEF(HVPVideoSetScreenSize);
Z_CLASS_NAME_DEF(HVPVideoMessageSetDisplayMode);

// The caller takes over the new object through out, with its members still at the header's
// defaults until decode runs. Numbers without a class, here 5, 10, 22 to 29 and above 30, replace
// whatever out held with null, so the caller has to test it before decoding.
void createVideoMessage(uint8_t type, ZSmartPtr<HVPChannelMessage>& out) {
  switch (type) {
    case HVPVideoMessageClientHello::kType: out = new HVPVideoMessageClientHello; return;
    case HVPVideoMessageServerInfo::kType: out = new HVPVideoMessageServerInfo; return;
    case HVPVideoMessageClientInfo::kType: out = new HVPVideoMessageClientInfo; return;
    case HVPVideoMessageDisplayInfo::kType: out = new HVPVideoMessageDisplayInfo; return;
    case HVPVideoMessageStartVideo::kType: out = new HVPVideoMessageStartVideo; return;
    case HVPVideoMessageMediaType::kType: out = new HVPVideoMessageMediaType; return;
    case HVPVideoMessageFrameData::kType: out = new HVPVideoMessageFrameData; return;
    case HVPVideoMessageFrameAck::kType: out = new HVPVideoMessageFrameAck; return;
    case HVPVideoMessageError::kType: out = new HVPVideoMessageError; return;
    case HVPVideoMessageWindowList::kType: out = new HVPVideoMessageWindowList; return;
    case HVPVideoLockScreen::kType: out = new HVPVideoLockScreen; return;
    case HVPVideoLockScreenStatus::kType: out = new HVPVideoLockScreenStatus; return;
    case HVPVideoMessageFrameMarker::kType: out = new HVPVideoMessageFrameMarker; return;
    case HVPVideoMessageCursorLocation::kType: out = new HVPVideoMessageCursorLocation; return;
    case HVPVideoMessageNewCursorImage::kType: out = new HVPVideoMessageNewCursorImage; return;
    case HVPVideoMessageUseCachedCursor::kType: out = new HVPVideoMessageUseCachedCursor; return;
    case HVPVideoMessageCursorVisibility::kType: out = new HVPVideoMessageCursorVisibility; return;
    case HVPVideoMessageBeep::kType: out = new HVPVideoMessageBeep; return;
    case HVPVideoStateChange::kType: out = new HVPVideoStateChange; return;
    case HVPVideoSetScreenSize::kType: out = new HVPVideoSetScreenSize; return;
    case HVPVideoMessageSetDisplayMode::kType: out = new HVPVideoMessageSetDisplayMode; return;
    default: out = nullptr;
  }
}

ZResult HVPVideoMessageClientHello::encode(MDataEncoder* encoder) {
  // encodeBool carries a whole byte here, not just 0 or 1: the type numbers written this way run
  // up to 30. The nested records further down have no type number, and their field 0 is ordinary
  // data.
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(version, 1);
  return r;
}

ZResult HVPVideoMessageClientHello::decode(MDataDecoder* decoder) {
  return decoder->decodeInt64(&version, 1, 0);
}

ZResult HVPVideoMessageServerInfo::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(infoValue, 1);
  if (r.succeeded()) r = encodeInt64List(encoder, infoList1, 2);
  if (r.succeeded()) r = encodeInt64List(encoder, infoList2, 3);
  if (r.succeeded()) r = encodeInt64List(encoder, infoList3, 4);
  return r;
}

ZResult HVPVideoMessageServerInfo::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&infoValue, 1, 0);
  if (r.succeeded()) r = decodeInt64List(decoder, &infoList1, 2);
  if (r.succeeded()) r = decodeInt64List(decoder, &infoList2, 3);
  if (r.succeeded()) r = decodeInt64List(decoder, &infoList3, 4);
  return r;
}

// Field numbers follow neither the order nor the grouping of HVPVideoDecoderLimits: H.264 takes 2
// to 5, encoderHints and clientValue sit at 6 and 7, HEVC takes 8 to 11 and the two macroblock
// limits 12 and 13. HVPVideoMessageStartVideo numbers the same limits differently, so the two
// layouts can't be swapped.
ZResult HVPVideoMessageClientInfo::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encodeInt64List(encoder, codecs, 1);
  if (r.succeeded()) r = encoder->encodeInt32(limits.h264Profile, 2);
  if (r.succeeded()) r = encoder->encodeInt32(limits.h264Level, 3);
  if (r.succeeded()) r = encoder->encodeInt32(limits.h264MaxWidth, 4);
  if (r.succeeded()) r = encoder->encodeInt32(limits.h264MaxHeight, 5);
  if (r.succeeded()) r = encodeInt64List(encoder, encoderHints, 6);
  if (r.succeeded()) r = encoder->encodeInt64(clientValue, 7);
  if (r.succeeded()) r = encoder->encodeInt32(limits.hevcProfile, 8);
  if (r.succeeded()) r = encoder->encodeInt32(limits.hevcLevel, 9);
  if (r.succeeded()) r = encoder->encodeInt32(limits.hevcMaxWidth, 10);
  if (r.succeeded()) r = encoder->encodeInt32(limits.hevcMaxHeight, 11);
  if (r.succeeded()) r = encoder->encodeInt32(limits.h264MaxMacroblocks, 12);
  if (r.succeeded()) r = encoder->encodeInt32(limits.hevcMaxMacroblocks, 13);
  return r;
}

namespace {

// An optional pair of int32 fields, read together when the first is there.
ZResult decodePair(MDataDecoder* decoder, int32_t field, int32_t* first, int32_t* second) {
  // Absence counts as success and leaves both outputs as they were, so a new message keeps its
  // zero defaults. Once the first field is there, the second is read from field + 1 without a
  // presence check of its own: a call with 8 reads fields 8 and 9.
  if (decoder->countOfField(field) == 0) return kZResultOK;
  ZResult r = decoder->decodeInt32(first, field, 0);
  if (r.succeeded()) r = decoder->decodeInt32(second, field + 1, 0);
  return r;
}

}  // namespace

ZResult HVPVideoMessageClientInfo::decode(MDataDecoder* decoder) {
  ZResult r = decodeInt64List(decoder, &codecs, 1);
  if (r.succeeded()) r = decoder->decodeInt32(&limits.h264Profile, 2, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&limits.h264Level, 3, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&limits.h264MaxWidth, 4, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&limits.h264MaxHeight, 5, 0);
  if (r.succeeded()) r = decodeInt64List(decoder, &encoderHints, 6);
  if (r.succeeded()) r = decoder->decodeInt64(&clientValue, 7, 0);
  // Fields 1 to 7 are read without asking whether they are there, while those from 8 on are
  // optional pair by pair. A record that ends at field 7 therefore decodes, and a new message then
  // reports 0 for the HEVC and macroblock limits.
  if (r.succeeded()) r = decodePair(decoder, 8, &limits.hevcProfile, &limits.hevcLevel);
  if (r.succeeded()) r = decodePair(decoder, 10, &limits.hevcMaxWidth, &limits.hevcMaxHeight);
  if (r.succeeded())
    r = decodePair(decoder, 12, &limits.h264MaxMacroblocks, &limits.hevcMaxMacroblocks);
  return r;
}

// A null list clears the displays, and encode then writes no entry in field 4.
void HVPVideoMessageDisplayInfo::setDisplays(const ZArray* list) {
  m_displays = nullptr;
  if (list) ZMutableArray::arrayWithArray(m_displays, list);
}

namespace {

// Appends one mode to the display record that encoder is building. The values go into a nested
// encoder first and reach the parent only through the final encodeNested, so a mode that fails
// halfway is not added.
ZResult encodeMode(MDataEncoder* encoder, const HVDisplayMode* mode) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZResult r = nested->encodeUInt32(mode->modeId(), 0);
  if (r.succeeded())
    r = encodeSize(nested, ZIntSize{mode->physicalWidth(), mode->physicalHeight()}, 1);
  if (r.succeeded())
    r = encodeSize(nested, ZIntSize{mode->logicalWidth(), mode->logicalHeight()}, 2);
  if (r.succeeded()) r = nested->encodeDouble(mode->scale(), 3);
  if (r.succeeded()) r = nested->encodeDouble(mode->refreshRate(), 4);
  if (r.succeeded()) r = nested->encodeUInt32(mode->depth(), 5);
  if (r.succeeded()) r = nested->encodeBool(mode->interlaced() ? 1 : 0, 6);
  // This 4 is a field of the parent display record, where modes repeat; the 4 a few lines above is
  // the refresh rate inside the mode's own record.
  if (r.succeeded()) r = encoder->encodeNested(nested, 4);
  return r;
}

// Builds one display record and appends it to field 4 of the message. Its modes are appended by
// encodeMode to field 4 of the display record, so the same number is used at two levels: message
// field 4 holds displays, and display field 4 holds modes.
ZResult encodeDisplay(MDataEncoder* encoder, const HVDisplayInfo* display) {
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZResult r = nested->encodeUInt32(display->displayId(), 0);
  if (r.succeeded()) r = encodeRect(nested, display->physicalRect(), 1);
  if (r.succeeded()) r = encodeRect(nested, display->logicalRect(), 2);
  if (r.succeeded()) r = nested->encodeUInt32(display->currentModeId(), 3);
  ZArray* modes = display->modes();
  // A null mode array is accepted and gives a display without modes. The loop condition tests r
  // first, so one failed mode ends the loop and the display is not added to the message.
  for (uint64_t i = 0; r.succeeded() && modes && i < modes->count(); ++i) {
    auto* mode = zCast<HVDisplayMode>(modes->objectAtIndexUnretained(i));
    // An element of another class makes the cast null and fails the whole message, rather than
    // being dropped from the list without notice.
    r = mode ? encodeMode(nested, mode) : ZResult(kZResultFail);
  }
  if (r.succeeded()) r = encoder->encodeNested(nested, 4);
  return r;
}

ZResult decodeMode(MDataDecoder* decoder, ZSmartPtr<HVDisplayMode>& out) {
  uint32_t modeId = 0;
  ZIntSize physical, logical;
  double scale = 0, refresh = 0;
  uint32_t depth = 0;
  bool interlaced = false;
  ZResult r = decoder->decodeUInt32(&modeId, 0, 0);
  if (r.succeeded()) r = decodeSize(decoder, &physical, 1);
  if (r.succeeded()) r = decodeSize(decoder, &logical, 2);
  if (r.succeeded()) r = decoder->decodeDouble(&scale, 3, 0);
  // Refresh rate, depth and the interlaced flag may be missing and then stay at 0, 0 and false.
  // The id, both sizes and the scale are read unconditionally.
  if (r.succeeded() && decoder->countOfField(4) > 0) r = decoder->decodeDouble(&refresh, 4, 0);
  if (r.succeeded() && decoder->countOfField(5) > 0) r = decoder->decodeUInt32(&depth, 5, 0);
  if (r.succeeded() && decoder->countOfField(6) > 0) r = decodeFlag(decoder, &interlaced, 6);
  if (r.failed()) return r;
  // The constructor order is not the wire order: the record has scale, refresh rate, depth, while
  // the constructor takes refresh rate, depth, scale. As these are plain numbers that convert to
  // one another, a mix-up could compile unnoticed.
  out = new HVDisplayMode(modeId, physical.width, physical.height, logical.width, logical.height,
                          refresh, depth, scale, interlaced);
  return kZResultOK;
}

ZResult decodeDisplay(MDataDecoder* decoder, ZSmartPtr<HVDisplayInfo>& out) {
  uint32_t displayId = 0, currentMode = 0;
  ZIntRect physical, logical;
  ZResult r = decoder->decodeUInt32(&displayId, 0, 0);
  if (r.succeeded()) r = decodeRect(decoder, &physical, 1);
  if (r.succeeded()) r = decodeRect(decoder, &logical, 2);
  if (r.succeeded()) r = decoder->decodeUInt32(&currentMode, 3, 0);
  if (r.failed()) return r;
  ZSmartPtr<ZMutableArray> modes;
  ZMutableArray::create(modes);
  uint64_t count = 0;
  // The limit is applied to the number of entries in field 4 before any nested decoder or mode is
  // made, so an oversized list costs no work per entry.
  r = listCount(decoder, 4, HVPVideoMessageDisplayInfo::kMaxModes, &count);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<MDataDecoder> nested;
    // The third argument picks the entry among the repeated values of field 4. Going from 0 up to
    // count keeps the modes in the sender's order.
    r = decoder->decodeNested(nested, 4, i);
    ZSmartPtr<HVDisplayMode> mode;
    if (r.succeeded()) r = decodeMode(nested, mode);
    // One bad mode fails the whole display; out is not assigned and the modes collected so far are
    // released with the local array.
    if (r.failed()) return r;
    modes->addObject(mode);
  }
  out = new HVDisplayInfo(displayId, currentMode, modes, physical, logical);
  return kZResultOK;
}

}  // namespace

ZResult HVPVideoMessageDisplayInfo::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(mainDisplayId, 1);
  if (r.succeeded()) r = encodeRect(encoder, physicalRect, 2);
  if (r.succeeded()) r = encodeRect(encoder, logicalRect, 3);
  // Each display becomes one more entry of field 4. Without displays the field is simply not
  // written, which the decoder sees as a count of 0.
  for (uint64_t i = 0; r.succeeded() && m_displays && i < m_displays->count(); ++i) {
    auto* display = zCast<HVDisplayInfo>(m_displays->objectAtIndexUnretained(i));
    r = display ? encodeDisplay(encoder, display) : ZResult(kZResultFail);
  }
  if (r.succeeded()) r = encoder->encodeInt8(hasCustom ? 1 : 0, 5);
  // Field 6 is written as a constant 0 and is not read by decode.
  if (r.succeeded()) r = encoder->encodeInt8(0, 6);
  return r;
}

ZResult HVPVideoMessageDisplayInfo::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&mainDisplayId, 1, 0);
  if (r.succeeded()) r = decodeRect(decoder, &physicalRect, 2);
  if (r.succeeded()) r = decodeRect(decoder, &logicalRect, 3);
  if (r.failed()) return r;
  // The old list is dropped before the entries are read, and the new one is stored only after each
  // entry has decoded. A failure within the list thus leaves displays() null instead of partly
  // filled or stale.
  m_displays = nullptr;
  ZSmartPtr<ZMutableArray> displays;
  ZMutableArray::create(displays);
  uint64_t count = 0;
  r = listCount(decoder, 4, kMaxDisplays, &count);
  if (r.failed()) return r;
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<MDataDecoder> nested;
    r = decoder->decodeNested(nested, 4, i);
    ZSmartPtr<HVDisplayInfo> display;
    if (r.succeeded()) r = decodeDisplay(nested, display);
    if (r.failed()) return r;
    displays->addObject(display);
  }
  m_displays = displays;
  return decodeFlag(decoder, &hasCustom, 5);
}

ZResult HVPVideoMessageStartVideo::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(displayId, 1);
  if (r.succeeded()) r = encodeRect(encoder, logicalRect, 2);
  if (r.succeeded()) r = encodeSize(encoder, physicalSize, 3);
  if (r.succeeded()) r = encoder->encodeInt64(qualityLevel, 4);
  if (r.succeeded()) r = encodeInt64List(encoder, codecs, 5);
  // The array order is the wire format, as the loop below writes element i to field 6 + i. Element
  // 0, h264Profile, goes to field 6, element 4, hevcProfile, to 10, and elements 8 and 9, the
  // macroblock limits, to 14 and 15. decode spells out the same numbers, so reordering or
  // inserting an element has to be matched there.
  const int32_t values[] = {limits.h264Profile,   limits.h264Level,          limits.h264MaxWidth,
                            limits.h264MaxHeight, limits.hevcProfile,        limits.hevcLevel,
                            limits.hevcMaxWidth,  limits.hevcMaxHeight,      limits.h264MaxMacroblocks,
                            limits.hevcMaxMacroblocks};
  for (int32_t i = 0; i < 10 && r.succeeded(); ++i) r = encoder->encodeInt32(values[i], 6 + i);
  return r;
}

ZResult HVPVideoMessageStartVideo::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&displayId, 1, 0);
  if (r.succeeded()) r = decodeRect(decoder, &logicalRect, 2);
  if (r.succeeded()) r = decodeSize(decoder, &physicalSize, 3);
  if (r.failed()) return r;
  // Resets the level so that a message object used before doesn't keep its old value when field 4
  // is missing.
  qualityLevel = -1;
  if (decoder->countOfField(4) > 0) r = decoder->decodeInt64(&qualityLevel, 4, 0);
  if (r.succeeded()) r = decodeInt64List(decoder, &codecs, 5);
  // The limits are optional in three groups, each recognised by its first field: 6 for H.264, 10
  // for HEVC and 14 for the macroblock pair. If field 6 is there, 7 to 9 are read without a
  // further check, and likewise 11 to 13 after 10. A missing group leaves its limits unchanged.
  if (r.succeeded() && decoder->countOfField(6) > 0) {
    r = decoder->decodeInt32(&limits.h264Profile, 6, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.h264Level, 7, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.h264MaxWidth, 8, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.h264MaxHeight, 9, 0);
  }
  if (r.succeeded() && decoder->countOfField(10) > 0) {
    r = decoder->decodeInt32(&limits.hevcProfile, 10, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.hevcLevel, 11, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.hevcMaxWidth, 12, 0);
    if (r.succeeded()) r = decoder->decodeInt32(&limits.hevcMaxHeight, 13, 0);
  }
  if (r.succeeded())
    r = decodePair(decoder, 14, &limits.h264MaxMacroblocks, &limits.hevcMaxMacroblocks);
  return r;
}

// The header only forward-declares ZMediaType. Defining constructor and destructor here places the
// code that destroys the mediaType pointer where the full class is included; the frame, window
// list and cursor image messages do the same.
HVPVideoMessageMediaType::HVPVideoMessageMediaType() = default;
HVPVideoMessageMediaType::~HVPVideoMessageMediaType() = default;

ZResult HVPVideoMessageMediaType::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(typeValue, 1);
  if (r.succeeded()) r = encodeCoded(encoder, mediaType, 2);
  return r;
}

ZResult HVPVideoMessageMediaType::decode(MDataDecoder* decoder) {
  // Decoding goes into a new object that replaces mediaType only on success, so a failed decode
  // leaves the member as it was.
  ZSmartPtr<ZMediaType> type(new ZMediaType);
  ZResult r = decodeCoded(decoder, type, 2);
  if (r.succeeded()) mediaType = type;
  return r;
}

HVPVideoMessageFrameData::HVPVideoMessageFrameData() = default;
HVPVideoMessageFrameData::~HVPVideoMessageFrameData() = default;

ZResult HVPVideoMessageFrameData::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(frameTag, 1);
  // Field 2 is a constant 0. decode reads neither it nor the frame tag in field 1, and starts at
  // the sample in field 3.
  if (r.succeeded()) r = encoder->encodeUInt32(0, 2);
  if (r.succeeded()) r = encodeCoded(encoder, sample, 3);
  if (r.succeeded()) r = encoder->encodeBool(ackRequested ? 1 : 0, 4);
  // Leaves here with either the error or, for a frame without figures, a finished record of fields
  // 0 to 4.
  if (r.failed() || !hasFrameInfo) return r;
  r = encoder->encodeInt64(captureDelay, 5);
  if (r.succeeded()) r = encoder->encodeInt64(encodingDelay, 6);
  // Within the frame figures, quality, the two names and the rate are left out one by one when not
  // set, while the delays and extraValue are written even when 0. The receiver can therefore tell
  // a missing quality from a quality of 0.
  if (r.succeeded() && hasQuality) r = encoder->encodeDouble(quality, 7);
  if (r.succeeded() && encoderName) r = encoder->encodeString(encoderName, 8);
  if (r.succeeded()) r = encoder->encodeInt64(encoderFrameDelay, 9);
  if (r.succeeded() && inputName) r = encoder->encodeString(inputName, 10);
  if (r.succeeded() && hasRate) r = encoder->encodeInt64(rate, 11);
  if (r.succeeded()) r = encoder->encodeInt64(extraValue, 12);
  return r;
}

ZResult HVPVideoMessageFrameData::decode(MDataDecoder* decoder) {
  ZSmartPtr<ZMutableMediaSample> frame(new ZMutableMediaSample);
  ZResult r = decodeCoded(decoder, frame, 3);
  if (r.failed()) return r;
  sample = frame.get();
  r = decodeFlag(decoder, &ackRequested, 4);
  if (r.failed()) return r;
  auto has = [decoder](int32_t field) { return decoder->countOfField(field) > 0; };
  // Presence on the wire is what sets these two flags, so they are also cleared when the field is
  // missing. The other optional members have no such flag: without their field they keep the value
  // they had before decode, which is the default in a new message.
  hasQuality = has(7);
  hasRate = has(11);
  if (has(5)) r = decoder->decodeInt64(&captureDelay, 5, 0);
  if (r.succeeded() && has(6)) r = decoder->decodeInt64(&encodingDelay, 6, 0);
  if (r.succeeded() && hasQuality) r = decoder->decodeDouble(&quality, 7, 0);
  if (r.succeeded() && has(8)) r = decoder->decodeString(encoderName, 8, 0);
  if (r.succeeded() && has(9)) r = decoder->decodeInt64(&encoderFrameDelay, 9, 0);
  if (r.succeeded() && has(10)) r = decoder->decodeString(inputName, 10, 0);
  if (r.succeeded() && hasRate) r = decoder->decodeInt64(&rate, 11, 0);
  if (r.succeeded() && has(12)) r = decoder->decodeInt64(&extraValue, 12, 0);
  return r;
}

ZResult HVPVideoMessageFrameAck::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeDouble(sampleTime, 1);
  if (r.succeeded()) r = encoder->encodeDouble(receivedTime, 2);
  if (r.succeeded()) r = encoder->encodeDouble(clientDelay, 3);
  return r;
}

ZResult HVPVideoMessageFrameAck::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeDouble(&sampleTime, 1, 0);
  if (r.succeeded()) r = decoder->decodeDouble(&receivedTime, 2, 0);
  if (r.succeeded()) r = decoder->decodeDouble(&clientDelay, 3, 0);
  return r;
}

ZResult HVPVideoMessageError::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(code, 1);
  if (r.succeeded() && message) r = encoder->encodeString(message, 2);
  return r;
}

ZResult HVPVideoMessageError::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&code, 1, 0);
  // Without field 2 the message pointer is left alone, so it is null after decoding into a new
  // object.
  if (r.succeeded() && decoder->countOfField(2) > 0) r = decoder->decodeString(message, 2, 0);
  return r;
}

HVPVideoMessageWindowList::HVPVideoMessageWindowList() = default;
HVPVideoMessageWindowList::~HVPVideoMessageWindowList() = default;

ZResult HVPVideoMessageWindowList::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeObject(windows, 1);
  return r;
}

ZResult HVPVideoMessageWindowList::decode(MDataDecoder* decoder) {
  ZSmartPtr<ZSampleWindowList> list(new ZSampleWindowList);
  ZResult r = decodeCoded(decoder, list, 1);
  if (r.succeeded()) windows = list;
  return r;
}

ZResult HVPVideoLockScreen::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  // The byte goes out as it stands, without being reduced to 0 or 1, and decode stores it back the
  // same way.
  if (r.succeeded()) r = encoder->encodeBool(lock, 1);
  if (r.succeeded() && text) r = encoder->encodeString(text, 2);
  return r;
}

ZResult HVPVideoLockScreen::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeBool(&lock, 1, 0);
  if (r.succeeded() && decoder->countOfField(2) > 0) r = decoder->decodeString(text, 2, 0);
  return r;
}

ZResult HVPVideoLockScreenStatus::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeBool(state, 1);
  if (r.succeeded()) r = encoder->encodeBool(available ? 1 : 0, 2);
  return r;
}

ZResult HVPVideoLockScreenStatus::decode(MDataDecoder* decoder) {
  // The state is kept as a raw byte instead of going through decodeFlag, since locked() accepts
  // only the value 1: a state of 2 gives locked() false although it is not zero.
  ZResult r = decoder->decodeBool(&state, 1, 0);
  if (r.succeeded()) r = decodeFlag(decoder, &available, 2);
  return r;
}

ZResult HVPVideoMessageFrameMarker::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(marker ? 1 : 0, 1);
  return r;
}

ZResult HVPVideoMessageFrameMarker::decode(MDataDecoder* decoder) {
  // The marker travels as a 64-bit integer, written as 0 or 1. Reading takes any nonzero value as
  // true, so a 2 sets it as well, and a failed read leaves the marker unchanged.
  int64_t value = 0;
  ZResult r = decoder->decodeInt64(&value, 1, 0);
  if (r.succeeded()) marker = value != 0;
  return r;
}

ZResult HVPVideoMessageCursorLocation::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  // The members are doubles but pass through a float, so not every value survives the trip
  // exactly: 16777217 comes back as 16777216.
  if (r.succeeded()) r = encodeFloat(encoder, x, 1);
  if (r.succeeded()) r = encodeFloat(encoder, y, 2);
  return r;
}

ZResult HVPVideoMessageCursorLocation::decode(MDataDecoder* decoder) {
  ZResult r = decodeFloat(decoder, &x, 1);
  if (r.succeeded()) r = decodeFloat(decoder, &y, 2);
  return r;
}

HVPVideoMessageNewCursorImage::HVPVideoMessageNewCursorImage() = default;
HVPVideoMessageNewCursorImage::~HVPVideoMessageNewCursorImage() = default;

namespace {

// Gate for both directions: the encoder and the decoder call zBitmapBytesPerPixel only after the
// format has passed here. A further format has to be added here before cursors can use it.
bool knownFormat(int32_t format) {
  return format == kZBitmapFormatRGBA32 || format == kZBitmapFormatRGB555 ||
         format == kZBitmapFormatBGRA32 || format == kZBitmapFormatRGB565;
}

ZResult encodeCursorBitmap(MDataEncoder* encoder, ZBitmap* image, int32_t field) {
  if (!image) return kZResultInvalidArguments;
  const ZIntSize size = image->size();
  const int32_t format = image->format();
  // The sides are range-checked because they are cast to int32 for the wire below.
  // kMaxCursorDimension is not applied here, only when decoding.
  if (!knownFormat(format) || size.width < 0 || size.height < 0 ||
      size.width > INT32_MAX || size.height > INT32_MAX)
    return kZResultInvalidArguments;
  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  const uint64_t rowLength = static_cast<uint64_t>(size.width) * zBitmapBytesPerPixel(format);
  ZSmartPtr<ZMutableData> rows;
  ZMutableData::dataWithCapacity(rows, rowLength * static_cast<uint64_t>(size.height));
  if (rowLength > 0) {
    image->lock();
    // Copies row by row through rowPointer, taking just the pixel bytes, so any padding the bitmap
    // has between rows stays out of the record. The result is tightly packed: 32 x 32 pixels at 4
    // bytes give rows of 128 bytes and 4096 in total, the exact length the decoder demands.
    for (int64_t y = 0; y < size.height; ++y) rows->appendBytes(image->rowPointer(y), rowLength);
    image->unlock();
  }
  ZResult r = nested->encodeInt32(static_cast<int32_t>(size.width), 0);
  if (r.succeeded()) r = nested->encodeInt32(static_cast<int32_t>(size.height), 1);
  if (r.succeeded()) r = nested->encodeInt32(format, 2);
  if (r.succeeded()) r = nested->encodeBytes(rows->bytes(), rows->length(), 3);
  if (r.succeeded()) r = encoder->encodeNested(nested, field);
  return r;
}

// The image is taken only when its size, format and byte count agree
// with each other: the peer's bytes are never read by a stride of its own.
ZResult decodeCursorBitmap(MDataDecoder* decoder, ZSmartPtr<ZBitmap>& out, int32_t field) {
  ZSmartPtr<MDataDecoder> nested;
  ZResult r = decoder->decodeNested(nested, field, 0);
  int32_t width = 0, height = 0, format = 0;
  if (r.succeeded()) r = nested->decodeInt32(&width, 0, 0);
  if (r.succeeded()) r = nested->decodeInt32(&height, 1, 0);
  if (r.succeeded()) r = nested->decodeInt32(&format, 2, 0);
  ZSmartPtr<ZData> pixels;
  if (r.succeeded()) r = nested->decodeData(pixels, 3, 0);
  if (r.failed()) return r;
  const int32_t maxSide = HVPVideoMessageNewCursorImage::kMaxCursorDimension;
  // Has to come before the size arithmetic: it rules out negative sides, which would turn into
  // huge unsigned values, and keeps both at 1024 or less, so the 64-bit products below can't
  // overflow.
  if (!knownFormat(format) || width < 0 || height < 0 || width > maxSide || height > maxSide) {
    zLog(kTag, nullptr, 3, "cursor image %dx%d of format %d refused", width, height, format);
    return kZResultFail;
  }
  const uint64_t rowLength = static_cast<uint64_t>(width) * zBitmapBytesPerPixel(format);
  // Requires an exact match, neither shorter nor longer. This is what keeps the row copy below
  // within the received bytes: the last row starts at rowLength x (height - 1) and ends right at
  // the data's end.
  if (pixels->length() != rowLength * static_cast<uint64_t>(height)) {
    zLog(kTag, nullptr, 3, "cursor image %dx%d carries %llu bytes", width, height,
         static_cast<unsigned long long>(pixels->length()));
    return kZResultFail;
  }
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, format);
  // An image with a zero side is accepted if it carries no bytes. It skips setSize and the copy,
  // and yields a bitmap that has just its format.
  if (width > 0 && height > 0) {
    r = bitmap->setSize(width, height, static_cast<int64_t>(rowLength));
    if (r.failed()) return r;
    const uint8_t* source = static_cast<const uint8_t*>(pixels->bytes());
    // The source offset is computed from the checked rowLength, while the destination comes from
    // rowPointer, so the copy doesn't rely on how the bitmap lays out its rows.
    for (int32_t y = 0; y < height; ++y)
      memcpy(bitmap->rowPointer(y), source + rowLength * static_cast<uint64_t>(y), rowLength);
  }
  out = bitmap.get();
  return kZResultOK;
}

}  // namespace

ZResult HVPVideoMessageNewCursorImage::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encodeCursorBitmap(encoder, image, 1);
  if (r.succeeded()) r = encoder->encodeInt32(hotSpotX, 2);
  if (r.succeeded()) r = encoder->encodeInt32(hotSpotY, 3);
  // A negative index means the image is not to be cached, and is expressed by leaving field 4 out.
  // The scale, in contrast, is written whatever its value, so the sender has to set it: the member
  // starts at 0, not 1.0.
  if (r.succeeded() && cacheIndex >= 0) r = encoder->encodeInt32(cacheIndex, 4);
  if (r.succeeded()) r = encoder->encodeDouble(scale, 5);
  return r;
}

ZResult HVPVideoMessageNewCursorImage::decode(MDataDecoder* decoder) {
  // Cleared first so that a refused bitmap leaves the message without an image instead of with the
  // one from an earlier decode.
  image = nullptr;
  ZResult r = decodeCursorBitmap(decoder, image, 1);
  if (r.succeeded()) r = decoder->decodeInt32(&hotSpotX, 2, 0);
  if (r.succeeded()) r = decoder->decodeInt32(&hotSpotY, 3, 0);
  if (r.failed()) return r;
  // The defaults are set before the optional fields are looked at, so a reused object doesn't
  // carry over an old cache slot or scale. Without fields 4 and 5 the result is an uncached cursor
  // at scale 1.0.
  cacheIndex = -1;
  scale = 1.0;
  if (decoder->countOfField(4) > 0) r = decoder->decodeInt32(&cacheIndex, 4, 0);
  if (r.succeeded() && decoder->countOfField(5) > 0) r = decoder->decodeDouble(&scale, 5, 0);
  return r;
}

ZResult HVPVideoMessageUseCachedCursor::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt32(cacheIndex, 1);
  return r;
}

ZResult HVPVideoMessageUseCachedCursor::decode(MDataDecoder* decoder) {
  return decoder->decodeInt32(&cacheIndex, 1, 0);
}

ZResult HVPVideoMessageCursorVisibility::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeBool(visible ? 1 : 0, 1);
  return r;
}

ZResult HVPVideoMessageCursorVisibility::decode(MDataDecoder* decoder) {
  return decodeFlag(decoder, &visible, 1);
}

// The type number is the entire message, so decode has nothing to read and succeeds for any
// record.
ZResult HVPVideoMessageBeep::encode(MDataEncoder* encoder) { return encoder->encodeBool(kType, 0); }
ZResult HVPVideoMessageBeep::decode(MDataDecoder*) { return kZResultOK; }

ZResult HVPVideoStateChange::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeBool(flag ? 1 : 0, 1);
  return r;
}

ZResult HVPVideoStateChange::decode(MDataDecoder* decoder) { return decodeFlag(decoder, &flag, 1); }

ZResult HVPVideoSetScreenSize::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeInt64(width, 1);
  if (r.succeeded()) r = encoder->encodeInt64(height, 2);
  return r;
}

ZResult HVPVideoSetScreenSize::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeInt64(&width, 1, 0);
  if (r.succeeded()) r = decoder->decodeInt64(&height, 2, 0);
  return r;
}

ZResult HVPVideoMessageSetDisplayMode::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeBool(kType, 0);
  if (r.succeeded()) r = encoder->encodeUInt32(displayId, 1);
  if (r.succeeded()) r = encoder->encodeUInt32(modeId, 2);
  if (r.succeeded()) r = encoder->encodeDouble(modeScale, 3);
  if (r.succeeded()) r = encodeSize(encoder, modeSize, 4);
  return r;
}

// The fields are read in order without presence checks. On a failure the ones before it already
// hold new values, so the message should be used only when decode succeeded.
ZResult HVPVideoMessageSetDisplayMode::decode(MDataDecoder* decoder) {
  ZResult r = decoder->decodeUInt32(&displayId, 1, 0);
  if (r.succeeded()) r = decoder->decodeUInt32(&modeId, 2, 0);
  if (r.succeeded()) r = decoder->decodeDouble(&modeScale, 3, 0);
  if (r.succeeded()) r = decodeSize(decoder, &modeSize, 4);
  return r;
}
