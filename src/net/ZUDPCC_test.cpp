#include "net/ZUDPCC.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kSegment = 1366;

TEST(ZUDPCCTest, StartsWithFourSegmentsAndHalfThePeerWindow) {
  ZSmartPtr<ZUDPCC> cc;
  ZUDPCC::create(cc, 1048576, 1372);
  EXPECT_EQ(cc->window(), 4 * kSegment);
  EXPECT_EQ(cc->threshold(), 524288u);
  cc->setThreshold(100000);
  EXPECT_EQ(cc->threshold(), 50000u);
}

TEST(ZUDPCCTest, SlowStartThenCongestionAvoidance) {
  ZSmartPtr<ZUDPCC> cc;
  ZUDPCC::create(cc, 4 * kSegment * 2 * 2, 1372);  // threshold 8 segments
  cc->onAck(1000, 0, 0.01, 0);  // the window was not used: no growth
  EXPECT_EQ(cc->window(), 4 * kSegment);
  cc->onAck(kSegment, 3 * kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 5 * kSegment);
  cc->onAck(4 * kSegment, kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 9 * kSegment);  // above the threshold now
  cc->onAck(5 * kSegment, 5 * kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 9 * kSegment);  // accumulating
  cc->onAck(5 * kSegment, 5 * kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 10 * kSegment);
}

TEST(ZUDPCCTest, LossHalvesOrQuartersWithAFloor) {
  struct Case {
    uint32_t lost;
    uint64_t before, after;
  } cases[] = {{0, 40 * kSegment, 20 * kSegment},
               {20, 40 * kSegment, 20 * kSegment},
               {21, 40 * kSegment, 10 * kSegment},
               {21, 8 * kSegment, 4 * kSegment},
               {1, 5 * kSegment, 4 * kSegment}};
  for (auto& c : cases) {
    ZSmartPtr<ZUDPCC> cc;
    ZUDPCC::create(cc, 1u << 30, 1372);
    while (cc->window() < c.before) cc->onAck(kSegment, c.before, 0.01, 0);
    ASSERT_EQ(cc->window(), c.before);
    cc->onLoss(c.lost);
    EXPECT_EQ(cc->window(), c.after) << c.lost;
    EXPECT_EQ(cc->threshold(), c.after);
  }
  ZSmartPtr<ZUDPCC> cc;
  ZUDPCC::create(cc, 1u << 30, 1372);
  cc->onAck(kSegment * 10, kSegment * 10, 0.01, 0);
  cc->reset();
  EXPECT_EQ(cc->window(), 4 * kSegment);
}

}  // namespace

#include "net/ZUDPCCCubic.h"

namespace {

// Slow start runs up to the window the peer offers, not to half of it:
// past half, the cubic curve would take seconds of round trips to climb.
TEST(ZUDPCCCubicTest, SlowStartRunsUpToThePeerWindow) {
  struct Case {
    const char* name;
    bool thresholdFromAccept;
  };
  for (const Case& c : {Case{"window at creation", false}, Case{"window of the accept", true}}) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZUDPCCCubic> cc;
    ZUDPCCCubic::create(cc, c.thresholdFromAccept ? 1000 * kSegment : 100 * kSegment, 1372);
    if (c.thresholdFromAccept) cc->setThreshold(100 * kSegment);
    EXPECT_EQ(cc->threshold(), 100 * kSegment);
    // Every acknowledgement of a full window grows it by what it acknowledged.
    for (int i = 0; i < 200 && cc->window() < 100 * kSegment; ++i)
      cc->onAck(kSegment, cc->window(), 0.04, 0);
    EXPECT_EQ(cc->window(), 100 * kSegment);
  }
}

TEST(ZUDPCCCubicTest, ShrinksByBetaAndRegrowsTowardsTheLastMaximum) {
  ZSmartPtr<ZUDPCCCubic> cc;
  ZUDPCCCubic::create(cc, 100 * kSegment, 1372);
  // A new connection starts with ten segments, as TCP does (RFC 6928); a
  // time-out restarts from four (below).
  EXPECT_EQ(cc->window(), 10 * kSegment);
  while (cc->window() < 50 * kSegment) cc->onAck(kSegment, 50 * kSegment, 0.02, 0);
  ASSERT_EQ(cc->window(), 50 * kSegment);
  cc->onLoss(1);
  EXPECT_EQ(cc->window(), 40 * kSegment);
  EXPECT_EQ(cc->threshold(), 40 * kSegment);
  // Right after the loss growth is slow; seconds later the curve has passed
  // the old maximum.
  double now = 10;
  for (int i = 0; i < 40; ++i) cc->onAck(kSegment, 40 * kSegment, 0.02, now);
  uint64_t early = cc->window();
  EXPECT_LT(early, 45 * kSegment);
  for (int i = 0; i < 2000; ++i) cc->onAck(kSegment, cc->window(), 0.02, now + 8 + i * 0.001);
  EXPECT_GT(cc->window(), 50 * kSegment);
  cc->reset();
  EXPECT_EQ(cc->window(), 4 * kSegment);
}

// The segment the window is counted in: the datagram less the header,
// rounded down to the cipher's block less its overhead when encrypted; a
// tiny datagram limit is raised to a workable one.
TEST(ZUDPCCCubicTest, WindowIsCountedInSegmentsOfTheDatagram) {
  struct Case {
    uint64_t datagramLimit;
    bool encrypted;
    uint64_t initial, segment;
  } cases[] = {{1372, false, 10 * 1366, 1366},
               {1372, true, 10 * 1366, 1357},
               {1380, true, 10 * 1374, 1357},
               {10, false, 10 * 58, 58}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.datagramLimit << (c.encrypted ? " encrypted" : ""));
    ZSmartPtr<ZUDPCCCubic> cc;
    ZUDPCCCubic::create(cc, 1u << 20, c.datagramLimit);
    EXPECT_EQ(cc->window(), c.initial);
    cc->setEncrypted(c.encrypted);
    cc->reset();
    EXPECT_EQ(cc->window(), 4 * c.segment);
    // A loss at the smallest window keeps it.
    cc->onLoss(1);
    EXPECT_EQ(cc->window(), 4 * c.segment);
  }
}

// Slow start grows on an acknowledgement that used the window exactly,
// and up to and including the threshold.
TEST(ZUDPCCCubicTest, SlowStartGrowsOnAWindowUsedExactlyUpToTheThreshold) {
  ZSmartPtr<ZUDPCCCubic> cc;
  ZUDPCCCubic::create(cc, 12 * kSegment, 1372);
  cc->onAck(kSegment, 9 * kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 11 * kSegment);
  cc->onAck(kSegment, 9 * kSegment, 0.01, 0);  // one segment short of the window
  EXPECT_EQ(cc->window(), 11 * kSegment);
  cc->onAck(kSegment, 11 * kSegment, 0.01, 0);
  EXPECT_EQ(cc->window(), 12 * kSegment);
  cc->onAck(kSegment, 11 * kSegment, 0.01, 0);  // at the threshold: still slow start
  EXPECT_EQ(cc->window(), 13 * kSegment);
}

// A loss that proved to be reordering is taken back once: window and
// threshold as before it; nothing is taken back after a reset.
TEST(ZUDPCCCubicTest, UndoTakesBackTheLastLossOnce) {
  ZSmartPtr<ZUDPCCCubic> cc;
  ZUDPCCCubic::create(cc, 100 * kSegment, 1372);
  cc->undoLoss();  // no loss yet
  EXPECT_EQ(cc->window(), 10 * kSegment);
  while (cc->window() < 50 * kSegment) cc->onAck(kSegment, 50 * kSegment, 0.02, 0);
  cc->onLoss(1);
  ASSERT_EQ(cc->window(), 40 * kSegment);
  cc->undoLoss();
  EXPECT_EQ(cc->window(), 50 * kSegment);
  EXPECT_EQ(cc->threshold(), 100 * kSegment);
  cc->onLoss(1);
  cc->undoLoss();
  cc->undoLoss();
  EXPECT_EQ(cc->window(), 50 * kSegment);
  cc->onLoss(1);
  cc->reset();
  cc->undoLoss();
  EXPECT_EQ(cc->window(), 4 * kSegment);
  EXPECT_EQ(cc->threshold(), 40 * kSegment);
}

// After a loss the window follows the cubic curve W(t) = C (t - K)^3 + Wmax,
// t counted from the first full window after the loss plus the least round
// trip seen: five seconds on, many acknowledgements take it up to the curve
// and no further. A loss before the window regained its last maximum lowers
// that maximum to (2 - beta) / 2 of the window (fast convergence).
// Acknowledgements that leave the window unused grow nothing.
TEST(ZUDPCCCubicTest, WindowAfterALossFollowsTheCurve) {
  struct Case {
    int losses;
    uint64_t windowAfterLoss, at15s;
  } cases[] = {
      // K = cbrt((50 - 41) / 0.4) = 2.82 s: 0.4 (5.2 - 2.82)^3 + 50 = 55.4.
      {1, 40, 56},
      // Wmax = 0.9 * 40 = 36, K = cbrt((36 - 33) / 0.4) = 1.96 s:
      // 0.4 (5.2 - 1.96)^3 + 36 = 49.6.
      {2, 32, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.losses);
    ZSmartPtr<ZUDPCCCubic> cc;
    ZUDPCCCubic::create(cc, 100 * kSegment, 1372);
    while (cc->window() < 50 * kSegment) cc->onAck(kSegment, 50 * kSegment, 0.2, 0);
    for (int i = 0; i < c.losses; ++i) cc->onLoss(1);
    ASSERT_EQ(cc->window(), c.windowAfterLoss * kSegment);
    cc->onAck(kSegment, cc->window(), 0.2, 10);  // still slow start at the threshold
    ASSERT_EQ(cc->window(), (c.windowAfterLoss + 1) * kSegment);
    for (int i = 0; i < 200; ++i) cc->onAck(kSegment, 0, 0.2, 20 + i);
    EXPECT_EQ(cc->window(), (c.windowAfterLoss + 1) * kSegment);
    cc->onAck(kSegment, cc->window(), 0.2, 10);  // the epoch starts
    // A longer round trip later leaves the least one at 0.2 s.
    for (int i = 0; i < 2000; ++i) cc->onAck(kSegment, cc->window(), 1.0, 15);
    EXPECT_EQ(cc->window(), c.at15s * kSegment);
  }
}

// The curve counts seconds: on a round trip of 0.2 ms it would win back
// a loss only after thousands of round trips. The window grows at least
// as Reno's would, a third of a segment per round trip for this beta, and
// no faster while the curve is below.
TEST(ZUDPCCCubicTest, ShortRoundTripRegrowsAtLeastAsRenoWould) {
  ZSmartPtr<ZUDPCCCubic> cc;
  ZUDPCCCubic::create(cc, 1000 * kSegment, 1372);
  while (cc->window() < 50 * kSegment) cc->onAck(kSegment, 50 * kSegment, 0.0002, 0);
  cc->onLoss(1);
  ASSERT_EQ(cc->window(), 40 * kSegment);
  cc->onAck(kSegment, cc->window(), 0.0002, 1);  // slow start at the threshold
  const double rtt = 0.0002;
  double time = 1;
  for (int round = 0; round < 300; ++round, time += rtt) {
    uint64_t segments = cc->window() / kSegment;
    for (uint64_t i = 0; i < segments; ++i) cc->onAck(kSegment, cc->window(), rtt, time);
  }
  // 41 + 300 / 3 = 141.
  EXPECT_GE(cc->window(), 135 * kSegment);
  EXPECT_LE(cc->window(), 142 * kSegment);
}

}  // namespace
