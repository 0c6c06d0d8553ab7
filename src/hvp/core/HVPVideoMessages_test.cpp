/*
 * Checks how records of the video channel turn into message objects and back. Records written by
 * the agent-side builders are read through HVPChannelMessage::read or readAs and compared field by
 * field, and client messages are encoded and judged by their field numbers or their described
 * text. Hand-written TaggedWriter records serve where a field has to be missing from the middle.
 * The recurring rule is that an absent optional field comes back as a fixed default, while an
 * absent required one fails the read and yields no message.
 */
#include "hvp/core/HVPVideoMessages.h"

#include <gtest/gtest.h>

#include "hvp/core/HVPMessageTesting.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

namespace {

using namespace hvpmsgtest;
namespace agent = wztest::hvp::agent;

// The value steps by 7 and wraps at 256, giving 1, 8, 15, 22 and so on. Since 7 and 256 share no
// factor, 256 bytes in a row are all different, so swapped or shifted rows cannot compare equal by
// chance in the small images used below.
Bytes pixels(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// A cursor record is taken only when size, format and bytes agree; a
// 16-bit image with four bytes a pixel is refused rather than read by a
// stride of its own.
TEST(HVPVideoMessagesTest, CursorImagesAreCheckedBeforeTheyAreCopied) {
  struct Case {
    const char* name;
    int32_t width, height, format;
    size_t bytes;
    bool taken;
  };
  // 3x2 RGB565 needs 3 * 2 * 2 = 12 bytes, and 4x4 BGRA32 needs 64, so 32 is refused. 65536 *
  // 16384 * 4 is exactly 2^32 and 65536 * 65536 * 4 is 2^34; both are 0 in 32-bit arithmetic and
  // would then match the 0 bytes sent. The 4096x1 image has the right 16384 bytes and is refused
  // for its width alone.
  const std::vector<Case> cases = {
      {"2x2 RGBA", 2, 2, kZBitmapFormatRGBA32, 16, true},
      {"3x2 BGRA", 3, 2, kZBitmapFormatBGRA32, 24, true},
      {"3x2 RGB565", 3, 2, kZBitmapFormatRGB565, 12, true},
      {"5x1 RGB555", 5, 1, kZBitmapFormatRGB555, 10, true},
      {"empty", 0, 0, kZBitmapFormatBGRA32, 0, true},
      {"one byte short", 2, 2, kZBitmapFormatRGBA32, 15, false},
      {"one byte over", 2, 2, kZBitmapFormatRGBA32, 17, false},
      {"16-bit rows at four bytes a pixel", 4, 4, kZBitmapFormatRGB565, 64, false},
      {"32-bit rows at two bytes a pixel", 4, 4, kZBitmapFormatBGRA32, 32, false},
      {"no pixels for a size", 32, 32, kZBitmapFormatBGRA32, 0, false},
      {"unknown format", 2, 2, 7, 16, false},
      {"no format chosen", 2, 2, kZBitmapFormatNone, 16, false},
      {"negative width", -2, 2, kZBitmapFormatBGRA32, 16, false},
      {"negative height", 2, -2, kZBitmapFormatBGRA32, 16, false},
      {"huge and empty", 65536, 65536, kZBitmapFormatBGRA32, 0, false},
      {"product wraps 32 bits", 65536, 16384, kZBitmapFormatBGRA32, 0, false},
      {"too wide", 4096, 1, kZBitmapFormatBGRA32, 16384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sent = pixels(c.bytes);
    const Bytes record =
        agent::videoNewCursorImage(c.width, c.height, c.format, sent, 1, 1, 3, 1.0);
    ZSmartPtr<HVPChannelMessage> m;
    const ZResult r = HVPChannelMessage::read(HVPChannelKind::kVideo, record.data(), record.size(), m);
    // A refusal has to leave m null as well as return kZResultFail, so a caller cannot pick up a
    // half-read message.
    if (!c.taken) {
      EXPECT_EQ(r, kZResultFail);
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_EQ(r, kZResultOK);
    auto* cursor = zCast<HVPVideoMessageNewCursorImage>(static_cast<ZObject*>(m.get()));
    ASSERT_NE(cursor->image, nullptr);
    EXPECT_EQ(cursor->image->format(), c.format);
    EXPECT_EQ(cursor->image->size().width, c.width);
    EXPECT_EQ(cursor->image->size().height, c.height);
    // Rows are compared through rowPointer, without assuming that the bitmap stores them back to
    // back. For 3x2 BGRA32 row is 12, so y = 1 is checked against sent bytes 12 to 23. The 64-bit
    // type keeps y * row from being computed in 32 bits.
    const int64_t row = int64_t{c.width} * zBitmapBytesPerPixel(c.format);
    for (int32_t y = 0; y < c.height; ++y)
      EXPECT_EQ(Bytes(cursor->image->rowPointer(y), cursor->image->rowPointer(y) + row),
                Bytes(sent.begin() + y * row, sent.begin() + (y + 1) * row));
    // Written again, the record holds the same rows.
    EXPECT_EQ(encode(cursor), record);
  }
}

TEST(HVPVideoMessagesTest, CursorDefaultsWhenOptionalFieldsAreAbsent) {
  auto bare = readAs<HVPVideoMessageNewCursorImage>(
      HVPChannelKind::kVideo,
      agent::videoNewCursorImage(1, 1, kZBitmapFormatBGRA32, pixels(4), 0, 0, std::nullopt,
                                 std::nullopt));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->cacheIndex, -1);
  EXPECT_EQ(bare->scale, 1.0);

  // A 0x0 bitmap is still an image: encoding succeeds, and the record describes it with width,
  // height, format and bytes all 0. Field 4 is left out while field 5 is written, so a reader must
  // go by field numbers and not by position.
  ZSmartPtr<HVPVideoMessageNewCursorImage> unsent(new HVPVideoMessageNewCursorImage);
  unsent->image = bitmap(kZBitmapFormatRGBA32, 0, 0);
  EXPECT_EQ(topFields(encode(unsent)), (std::vector<int>{0, 1, 2, 3, 5}));
  const std::string seen = fake::describeMessage(fake::Channel::kVideo, encode(unsent));
  EXPECT_NE(seen.find("image={width=0 height=0 format=0 bytes=0}"), std::string::npos) << seen;

  // A null image, unlike an empty one, is refused on encoding with kZResultInvalidArguments.
  ZSmartPtr<HVPVideoMessageNewCursorImage> noImage(new HVPVideoMessageNewCursorImage);
  encode(noImage, kZResultInvalidArguments);
}

TEST(HVPVideoMessagesTest, DisplayInformationFromTheAgentBuildsDisplaysAndModes) {
  // The sixth value names the current mode, 11, which has to be found among the modes added below.
  // The two displays stand side by side, the right one starting at x = 2560, so the whole physical
  // rectangle is 2560 + 1920 = 4480 wide.
  agent::Display left{1, 0, 0, 2560, 1440, 11, {}};
  left.modes.push_back({11, 2560, 1440, 1280, 720, 2.0, 60.0, 32u, false});
  left.modes.push_back({12, 1920, 1080, 1920, 1080, 1.0, std::nullopt, std::nullopt,
                        std::nullopt});
  agent::Display right{2, 2560, 0, 1920, 1080, 0, {}};
  auto info = readAs<HVPVideoMessageDisplayInfo>(
      HVPChannelKind::kVideo, agent::videoDisplayInfo(1, {left, right}, true));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mainDisplayId, 1u);
  EXPECT_TRUE(info->hasCustom);
  EXPECT_EQ(info->physicalRect.size.width, 4480);
  ASSERT_EQ(info->displays()->count(), 2u);
  auto* first = zCast<HVDisplayInfo>(info->displays()->objectAtIndexUnretained(0));
  EXPECT_EQ(first->currentModeId(), 11u);
  ASSERT_EQ(first->modes()->count(), 2u);
  HVDisplayMode* current = first->currentMode();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->logicalWidth(), 1280);
  EXPECT_EQ(current->scale(), 2.0);
  EXPECT_EQ(current->refreshRate(), 60.0);
  EXPECT_EQ(current->depth(), 32u);
  // Mode 12 was sent without its last three values; they read as 0.0, 0 and false, so the user of
  // a mode cannot tell an absent rate from a rate of 0.
  HVDisplayMode* plain = first->modeById(12);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->refreshRate(), 0.0);
  EXPECT_EQ(plain->depth(), 0u);
  EXPECT_FALSE(plain->interlaced());
  auto* second = zCast<HVDisplayInfo>(info->displays()->objectAtIndexUnretained(1));
  EXPECT_EQ(second->physicalRect().origin.x, 2560);
  EXPECT_EQ(second->modes()->count(), 0u);

  // A display record without its current mode fails the whole message,
  // which then holds no display list.
  fake::TaggedWriter broken;
  broken.u(0, 3).u(1, 1).nested(2, fake::rectRecord(0, 0, 1, 1))
      .nested(3, fake::rectRecord(0, 0, 1, 1));
  fake::TaggedWriter display;
  display.u(0, 1).nested(1, fake::rectRecord(0, 0, 1, 1)).nested(2, fake::rectRecord(0, 0, 1, 1));
  broken.nested(4, display).i(5, 0).i(6, 0);
  // Decoded straight into a message held by the test, because HVPChannelMessage::read hands none
  // out on failure and the null display list could not be looked at.
  ZSmartPtr<HVPVideoMessageDisplayInfo> target(new HVPVideoMessageDisplayInfo);
  ZSmartPtr<ZBinaryDecoder> decoder(new ZBinaryDecoder);
  ASSERT_EQ(decoder->setData(broken.data().data() , broken.data().size()), kZResultOK);
  EXPECT_EQ(target->decode(decoder), kZResultNotFound);
  EXPECT_EQ(target->displays(), nullptr);
}

// Rectangles keep the low 32 bits of their 64-bit members and read back
// sign-extended.
TEST(HVPVideoMessagesTest, RectanglesCarryTheLowThirtyTwoBits) {
  ZSmartPtr<HVPVideoMessageStartVideo> start(new HVPVideoMessageStartVideo);
  // 0x1FFFFFFFF keeps 0xFFFFFFFF, which is -1 as a signed 32-bit number; 0x100000005 keeps 5;
  // 0x80000000 has just the sign bit set and becomes INT32_MIN, so a positive width comes back
  // negative.
  start->logicalRect = ZIntRect{{0x1FFFFFFFFll, 0x100000005ll}, {0x80000000ll, 7}};
  auto back = readAs<HVPVideoMessageStartVideo>(HVPChannelKind::kVideo, encode(start));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->logicalRect.origin.x, -1);
  EXPECT_EQ(back->logicalRect.origin.y, 5);
  EXPECT_EQ(back->logicalRect.size.width, INT32_MIN);
  EXPECT_EQ(back->logicalRect.size.height, 7);
}

TEST(HVPVideoMessagesTest, StartVideoAndClientInfoReadTheirGroupsByPresence) {
  auto answer = readAs<HVPVideoMessageStartVideo>(
      HVPChannelKind::kVideo, agent::videoStartVideo(5, 1920, 1080, 1, {2, 1}));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->qualityLevel, 1);
  EXPECT_EQ(answer->codecs, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(answer->limits.hevcProfile, 0);

  // Fields 4 and 5 are skipped and 6 to 9 follow, so the gap must not end the reading: 1080 in
  // field 9 still arrives as h264MaxHeight. The missing quality level reads as -1, since 0 is a
  // level of its own.
  fake::TaggedWriter noQuality;
  noQuality.u(0, 4).u(1, 5).nested(2, fake::rectRecord(0, 0, 8, 8)).nested(3, fake::sizeRecord(8, 8));
  noQuality.i(6, 100).i(7, 41).i(8, 1920).i(9, 1080);
  auto partial = readAs<HVPVideoMessageStartVideo>(HVPChannelKind::kVideo, noQuality.data());
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->qualityLevel, -1);
  EXPECT_EQ(partial->limits.h264MaxHeight, 1080);
  EXPECT_EQ(partial->limits.hevcMaxWidth, 0);

  // A client without decoders: codec 1 only, zeros in 2 to 5 and 8 to 13.
  ZSmartPtr<HVPVideoMessageClientInfo> plain(new HVPVideoMessageClientInfo);
  plain->codecs = {kHVPVideoCodecZVS};
  plain->clientValue = 32;
  const std::string seen = fake::describeMessage(fake::Channel::kVideo, encode(plain));
  EXPECT_NE(seen.find("codecs=1 h264Profile=0 h264Level=0 h264MaxWidth=0 h264MaxHeight=0 "
                      "clientValue=32 hevcProfile=0"),
            std::string::npos)
      << seen;
}

TEST(HVPVideoMessagesTest, FramesFromTheAgentKeepTheirFigures) {
  const Bytes payload(4096, 0xAB);
  auto bare = readAs<HVPVideoMessageFrameData>(
      HVPChannelKind::kVideo,
      agent::videoFrameData(9, fake::sampleRecord(8, 1.5, payload), true, std::nullopt));
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->ackRequested);
  EXPECT_FALSE(bare->hasQuality);
  EXPECT_FALSE(bare->hasRate);
  EXPECT_EQ(bare->captureDelay, 0);
  EXPECT_EQ(bare->encoderName, nullptr);
  EXPECT_EQ(bare->frameTag, 0u);  // never read
  ASSERT_NE(bare->sample, nullptr);
  EXPECT_EQ(bare->sample->time(), 1.5);
  ASSERT_EQ(bare->sample->buffer()->length(), payload.size());
  EXPECT_EQ(Bytes(bare->sample->buffer()->bytes(), bare->sample->buffer()->bytes() + 4096), payload);

  agent::FrameInfo info;
  // Presence is kept per value: with a rate but no quality set, hasRate is true and hasQuality
  // false, so a flag has to be tested before its figure is used.
  info.captureDelay = 10;
  info.encodingDelay = 20;
  info.rate = 30;
  info.inputName = "display 2";
  auto full = readAs<HVPVideoMessageFrameData>(
      HVPChannelKind::kVideo,
      agent::videoFrameData(9, fake::sampleRecord(0, 0, {}), false, info));
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(full->hasRate);
  EXPECT_FALSE(full->hasQuality);
  EXPECT_FALSE(full->hasFrameInfo);
  EXPECT_EQ(full->rate, 30);
  EXPECT_EQ(full->encodingDelay, 20);
  EXPECT_STREQ(full->inputName->UTF8String(), "display 2");
  // The sample was built with time 0 yet reads as -1.0, so code that uses time() must be ready for
  // a negative value.
  EXPECT_EQ(full->sample->time(), -1.0);

  // A sample that does not decode fails the frame.
  fake::TaggedWriter noBytes;
  noBytes.u(0, 0);
  ZSmartPtr<HVPChannelMessage> none;
  const Bytes broken = agent::videoFrameData(1, noBytes, true, std::nullopt);
  EXPECT_EQ(HVPChannelMessage::read(HVPChannelKind::kVideo, broken.data(), broken.size(), none),
            kZResultNotFound);

  auto marker = readAs<HVPVideoMessageFrameMarker>(HVPChannelKind::kVideo, agent::videoFrameMarker(5));
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->marker);

  auto type = readAs<HVPVideoMessageMediaType>(
      HVPChannelKind::kVideo,
      agent::videoMediaType(fake::mediaTypeRecord(2, kZMediaFormatH264, {{1, 1920}, {2, 1080}})));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->mediaType->format(), kZMediaFormatH264);
  EXPECT_EQ(type->mediaType->intAttribute(kZMediaTypeWidth), 1920);
  EXPECT_EQ(type->mediaType->intAttribute(kZMediaTypeHeight), 1080);
}

TEST(HVPVideoMessagesTest, ServerMessagesOfTheAgentRead) {
  auto status = readAs<HVPVideoLockScreenStatus>(HVPChannelKind::kVideo,
                                                 agent::videoLockScreenStatus(2, true));
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->locked());
  EXPECT_TRUE(status->available);
  auto location = readAs<HVPVideoMessageCursorLocation>(HVPChannelKind::kVideo,
                                                        agent::videoCursorLocation(12.5f, -3));
  ASSERT_NE(location, nullptr);
  // 12.5 and -3 have exact float forms, so the comparison for equality holds; a value such as 0.1
  // sent as a float would not match the double 0.1.
  EXPECT_EQ(location->x, 12.5);
  EXPECT_EQ(location->y, -3);
  auto cached = readAs<HVPVideoMessageUseCachedCursor>(HVPChannelKind::kVideo,
                                                       agent::videoUseCachedCursor(6));
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->cacheIndex, 6);
  auto error = readAs<HVPVideoMessageError>(HVPChannelKind::kVideo,
                                            agent::videoError(4, std::nullopt));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, nullptr);
  EXPECT_NE(readAs<HVPVideoMessageBeep>(HVPChannelKind::kVideo, agent::videoBeep()), nullptr);
  auto info = readAs<HVPVideoMessageServerInfo>(HVPChannelKind::kVideo,
                                                agent::videoServerInfo(1, {4, 5}));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->infoList1, (std::vector<int64_t>{4, 5}));
  EXPECT_TRUE(info->infoList2.empty());
}

}  // namespace
