#include "hvp/core/HVPInputMessages.h"

#include <gtest/gtest.h>

#include "hvp/core/HVPMessageTesting.h"

namespace {

using namespace hvpmsgtest;
namespace agent = wztest::hvp::agent;

// Identifiers of 2^63 and above come back exactly, in both directions.
TEST(HVPInputMessagesTest, SixtyFourBitIdentifiersSurviveTheRoundTrip) {
  for (uint64_t id : {uint64_t{0}, uint64_t{1} << 63, (uint64_t{1} << 63) + 12345, ~uint64_t{0}}) {
    SCOPED_TRACE(id);
    ZSmartPtr<HVPInputMessageTabletPoint> point(new HVPInputMessageTabletPoint);
    point->deviceId = id;
    auto back = readAs<HVPInputMessageTabletPoint>(HVPChannelKind::kInput, encode(point));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->deviceId, id);

    ZSmartPtr<HVPInputMessageTabletProximity> proximity(new HVPInputMessageTabletProximity);
    proximity->deviceId = id;
    proximity->uniqueId = id ^ 0x5A;
    proximity->fieldMask = 384;
    const Bytes bytes = encode(proximity);
    const std::string seen = fake::describeMessage(fake::Channel::kInput, bytes);
    EXPECT_NE(seen.find("deviceId=" + std::to_string(id) + " "), std::string::npos) << seen;
    EXPECT_NE(seen.find("uniqueId=" + std::to_string(id ^ 0x5A)), std::string::npos) << seen;
    auto prox = readAs<HVPInputMessageTabletProximity>(HVPChannelKind::kInput, bytes);
    ASSERT_NE(prox, nullptr);
    EXPECT_EQ(prox->deviceId, id);
    EXPECT_EQ(prox->uniqueId, id ^ 0x5A);
  }
  // Written by the agent's own coder.
  fake::TaggedWriter w;
  w.u(0, 12).f32(1, 0).f32(2, 0).f64(3, 0).u(4, ~uint64_t{0} - 1).u(5, 0).u(6, 1).u(7, 0).u(8, 0);
  auto point = readAs<HVPInputMessageTabletPoint>(HVPChannelKind::kInput, w.data());
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->deviceId, ~uint64_t{0} - 1);
}

TEST(HVPInputMessagesTest, TabletMasksChooseTheFieldsWritten) {
  struct Case {
    const char* name;
    bool proximity;
    uint32_t mask;
    std::vector<int> fields;
  };
  const std::vector<Case> cases = {
      {"point, every group", false, 511,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"point, no group", false, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"point, pressure and vendor", false, 0x104, {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 17, 18, 19}},
      {"proximity as the client sends it", true, 384,
       {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18}},
      {"proximity, absolute and tilt", true, 0x09, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}},
      {"proximity, no group", true, 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVPChannelMessage> m;
    if (c.proximity) {
      ZSmartPtr<HVPInputMessageTabletProximity> p(new HVPInputMessageTabletProximity);
      p->fieldMask = c.mask;
      m = p.get();
    } else {
      ZSmartPtr<HVPInputMessageTabletPoint> p(new HVPInputMessageTabletPoint);
      p->fieldMask = c.mask;
      m = p.get();
    }
    EXPECT_EQ(topFields(encode(m)), c.fields);
  }
}

// The reader takes each optional field present, whatever the mask says,
// and leaves the absent ones at 0.
TEST(HVPInputMessagesTest, TabletPointReadsOptionalFieldsByPresence) {
  fake::TaggedWriter w;
  w.u(0, 12).f32(1, 3.5f).f32(2, 4.5f).f64(3, 9).u(4, 7).u(5, 0).u(6, 2).u(7, 1).u(8, 1);
  w.f64(11, 0.5).i(16, -3);
  auto p = readAs<HVPInputMessageTabletPoint>(HVPChannelKind::kInput, w.data());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->x, 3.5);
  EXPECT_EQ(p->pressure, 0.5);
  EXPECT_EQ(p->absoluteZ, -3);
  EXPECT_EQ(p->tiltX, 0);
  EXPECT_EQ(p->vendor3, 0);
}

TEST(HVPInputMessagesTest, ServerCapsAndWheelTakeTheirDefaultsWhenFieldsAreAbsent) {
  auto caps = readAs<HVPInputMessageServerCaps>(
      HVPChannelKind::kInput, agent::inputServerCaps(false, {"lock"}, {12}, std::nullopt));
  ASSERT_NE(caps, nullptr);
  EXPECT_TRUE(caps->controlAllowed);
  ASSERT_EQ(caps->shortcutNames->count(), 1u);
  EXPECT_EQ(caps->messageTypes, std::vector<int64_t>{12});

  auto observe = readAs<HVPInputMessageServerCaps>(
      HVPChannelKind::kInput, agent::inputServerCaps(true, {}, {}, false));
  ASSERT_NE(observe, nullptr);
  EXPECT_FALSE(observe->controlAllowed);
  EXPECT_TRUE(observe->capsFlag);
  EXPECT_EQ(observe->shortcutNames->count(), 0u);

  fake::TaggedWriter noFlag;
  noFlag.u(0, 1).text(2, "lock");
  ZSmartPtr<HVPChannelMessage> none;
  EXPECT_EQ(HVPChannelMessage::read(HVPChannelKind::kInput, noFlag.data().data(),
                                    noFlag.data().size(), none),
            kZResultNotFound);

  // Floats sent as doubles read as well; field 6 absent reads as false.
  fake::TaggedWriter wheel;
  wheel.u(0, 5).f64(1, 1).f64(2, 0.25).f64(3, -0.5).f32(4, 7).f32(5, 8);
  auto w = readAs<HVPInputMessageWheel>(HVPChannelKind::kInput, wheel.data());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->precise);
  EXPECT_EQ(w->deltaX, 0.25);
  EXPECT_EQ(w->deltaY, -0.5);
  EXPECT_EQ(w->y, 8);

  auto error = readAs<HVPInputMessageError>(HVPChannelKind::kInput,
                                            agent::inputError(0xFFFFFF85u, "denied"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(static_cast<int32_t>(error->code), -123);
  EXPECT_STREQ(error->message->UTF8String(), "denied");
}

TEST(HVPInputMessagesTest, PointerValuesAreNarrowedToFloats) {
  ZSmartPtr<HVPInputMessageMouse> mouse(new HVPInputMessageMouse);
  mouse->x = 0.1;
  mouse->deltaY = 16777217;  // not a float
  auto back = readAs<HVPInputMessageMouse>(HVPChannelKind::kInput, encode(mouse));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->x, static_cast<double>(0.1f));
  EXPECT_EQ(back->deltaY, 16777216.0);
}

}  // namespace
