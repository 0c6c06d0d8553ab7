/*
 * Reads the sound channel's messages from bytes that the fake agent builds: format lists, samples,
 * training and errors. Each case builds a message, has it decoded for the sound channel and looks
 * at the fields of the typed result. Where decoding has to fail, HVPChannelMessage::read is called
 * directly, so that its result code can be compared.
 */
#include "hvp/core/HVPSoundMessages.h"

#include <gtest/gtest.h>

#include "hvp/core/HVPMessageTesting.h"

namespace {

using namespace hvpmsgtest;
namespace agent = wztest::hvp::agent;

TEST(HVPSoundMessagesTest, FormatListsLeaveOutWhatDoesNotDecode) {
  const auto pcm = fake::mediaTypeRecord(1, 1000, {{18, 48000}, {19, 2}, {20, 16}});
  const auto opus = fake::mediaTypeRecord(1, 1106, {{18, 48000}});
  fake::TaggedWriter broken;  // no attributes
  broken.u(0, 1).u(1, 1103);

  // The broken record stands between two good ones. The list shrinks from three records to two,
  // and index 1 then holds the Opus record with format 1106, so decoding went on past the gap.
  auto two = readAs<HVPSoundMessageServerFormats>(
      HVPChannelKind::kSound, agent::soundServerFormats(7, {pcm, broken, opus}, {1, 2}));
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->formats->count(), 2u);
  EXPECT_EQ(zCast<ZMediaType>(two->formats->objectAtIndexUnretained(1))->format(), 1106);
  EXPECT_EQ(two->formatsList, (std::vector<int64_t>{1, 2}));

  // The same broken record in last place fails the whole message, so its position decides between
  // a dropped entry and an error.
  const Bytes lastBroken = agent::soundServerFormats(7, {pcm, broken}, {});
  ZSmartPtr<HVPChannelMessage> none;
  EXPECT_EQ(HVPChannelMessage::read(HVPChannelKind::kSound, lastBroken.data(), lastBroken.size(),
                                    none),
            kZResultNotFound);

  auto empty = readAs<HVPSoundMessageServerFormats>(HVPChannelKind::kSound,
                                                    agent::soundServerFormats(0, {}, {}));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->formats->count(), 0u);
  // A client answer with nothing filled in still encodes the top-level fields 0 and 1.
  ZSmartPtr<HVPSoundMessageClientFormats> answer(new HVPSoundMessageClientFormats);
  EXPECT_EQ(topFields(encode(answer)), (std::vector<int>{0, 1}));
}

TEST(HVPSoundMessagesTest, SamplesTrainingAndErrorsOfTheAgentRead) {
  // Both optional values are left out here; the message still reads, with 0 and null in their
  // place.
  auto sample = readAs<HVPSoundMessageSample>(
      HVPChannelKind::kSound,
      agent::soundSample(1, fake::sampleRecord(8, 2.5, Bytes(480, 1)), std::nullopt, std::nullopt));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->sampleValue, 0);
  EXPECT_EQ(sample->sampleText, nullptr);
  EXPECT_EQ(sample->sample->time(), 2.5);
  EXPECT_EQ(sample->sample->buffer()->length(), 480u);

  auto training = readAs<HVPSoundMessageTraining>(HVPChannelKind::kSound,
                                                  agent::soundTraining(4, std::nullopt));
  ASSERT_NE(training, nullptr);
  EXPECT_EQ(training->payload, nullptr);

  auto error = readAs<HVPSoundMessageError>(HVPChannelKind::kSound,
                                            agent::soundError(-7, "busy"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -7);
  // The text of an error is not optional: without it the whole read fails.
  const Bytes noText = agent::soundError(-7, std::nullopt);
  ZSmartPtr<HVPChannelMessage> none;
  EXPECT_EQ(HVPChannelMessage::read(HVPChannelKind::kSound, noText.data(), noText.size(), none),
            kZResultNotFound);
}

}  // namespace
