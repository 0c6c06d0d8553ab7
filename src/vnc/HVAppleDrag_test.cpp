// The life of an Apple drag or drop session: which server replies and file
// requests it admits, timed by a clock the test moves.
#include "vnc/HVAppleDrag.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "support/TestClock.h"

namespace {

// Builds the bytes a server reply would carry by letting a real clipboard serialise the text, so
// the tests need no hand-written scrap.
ZSmartPtr<ZData> scrapWithText(const char* text) {
  ZSmartPtr<HVClipboard> source;
  HVClipboard::create(source);
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  source->setText(s);
  ZSmartPtr<ZMutableData> scrap;
  source->appleScrapData(scrap);
  return ZSmartPtr<ZData>(scrap.get());
}

// Members are built in order, so the clock is in place before the drag object exists and is
// destroyed after it.
struct Drag {
  wztest::TestClock clock;
  ZSmartPtr<HVAppleDrag> drag = new HVAppleDrag;
};

TEST(HVAppleDragTest, SessionsGetFreshNonZeroNumbers) {
  Drag d;
  const uint32_t first = d.drag->startDragSession();
  // The first session is not finished beforehand: a second start replaces it, and sessionId() then
  // answers the newer number.
  const uint32_t second = d.drag->startDropSession();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(d.drag->sessionId(), second);
}

// The limit is inclusive: replies at 9.9 and 10 seconds pass, one at 11 does not. Flipping the
// lowest bit of the id gives a number sure to differ from the current one, whatever value the
// session drew.
TEST(HVAppleDragTest, ServerReplyCountsOnlyForTheLivingCurrentSession) {
  struct Case {
    const char* what;
    std::function<uint32_t(HVAppleDrag*)> setUp;  // answers the id the reply carries
    double later;
    bool accepted;
  } cases[] = {
      {"current id in time", [](HVAppleDrag* d) { return d->startDragSession(); }, 9.9, true},
      {"at the 10 seconds", [](HVAppleDrag* d) { return d->startDragSession(); }, 10, true},
      {"no session", [](HVAppleDrag*) { return 5u; }, 0, false},
      {"after the 10 seconds", [](HVAppleDrag* d) { return d->startDragSession(); }, 11, false},
      {"another id", [](HVAppleDrag* d) { return d->startDragSession() ^ 1u; }, 1, false},
      {"the id of an earlier start",
       [](HVAppleDrag* d) {
         // Only the second start is current, so the first number is refused although just one
         // second has passed.
         const uint32_t first = d->startDragSession();
         d->startDragSession();
         return first;
       },
       1, false},
      {"after the session finished",
       [](HVAppleDrag* d) {
         // The number is kept from before the finish, so the reply names a session that did exist.
         const uint32_t id = d->startDragSession();
         d->finishSession();
         return id;
       },
       1, false},
      // A drop's content (and so the files a later request fetches) is the
      // user's: a reply must not replace it.
      {"the current drop's id", [](HVAppleDrag* d) { return d->startDropSession(); }, 1, false},
  };
  for (const Case& c : cases) {
    Drag d;
    const uint32_t id = c.setUp(d.drag);
    d.clock.advance(c.later);
    const ZResult result = d.drag->processServerDragReply(id, scrapWithText("from the server"));
    EXPECT_EQ(result.succeeded(), c.accepted) << c.what;
    ZSmartPtr<ZString> text;
    d.drag->clipboard()->text(text);
    // A refusal must leave the clipboard without text as well as fail; a null text counts as
    // empty.
    EXPECT_EQ(text ? text->stdString() : "", c.accepted ? "from the server" : "") << c.what;
  }
}

TEST(HVAppleDragTest, FileRequestIsHonouredOnceDuringALivingDrop) {
  struct Case {
    const char* what;
    std::function<void(HVAppleDrag*)> setUp;
    double later;
    std::vector<bool> answers;  // to successive requests
  } cases[] = {
      {"drop in time, asked twice", [](HVAppleDrag* d) { d->startDropSession(); }, 2,
       {true, false}},
      {"no session", [](HVAppleDrag*) {}, 0, {false}},
      {"a drag, not a drop", [](HVAppleDrag* d) { d->startDragSession(); }, 1, {false}},
      {"drop expired", [](HVAppleDrag* d) { d->startDropSession(); }, 10.5, {false}},
      {"drop at the 10 seconds", [](HVAppleDrag* d) { d->startDropSession(); }, 10, {true}},
      {"drop finished",
       [](HVAppleDrag* d) {
         d->startDropSession();
         d->finishSession();
       },
       0, {false}},
      {"a new drop after one was used",
       [](HVAppleDrag* d) {
         d->startDropSession();
         // Uses up the first drop's single request, so the later true can only come from the
         // second start.
         d->acceptFileRequest();
         d->startDropSession();
       },
       0, {true, false}},
  };
  for (const Case& c : cases) {
    Drag d;
    c.setUp(d.drag);
    d.clock.advance(c.later);
    std::vector<bool> answers;
    // A call can consume the permission, so the requests run in order while the clock stands
    // still: a drop asked twice gives true, then false.
    for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(d.drag->acceptFileRequest());
    EXPECT_EQ(answers, c.answers) << c.what;
  }
}

TEST(HVAppleDragTest, FinishEmptiesTheContent) {
  Drag d;
  const uint32_t id = d.drag->startDragSession();
  // Without accepted content the clipboard could be empty anyway and the check below would prove
  // nothing, hence ASSERT.
  ASSERT_EQ(d.drag->processServerDragReply(id, scrapWithText("x")), kZResultOK);
  ZSmartPtr<ZArray> paths;
  d.drag->finishSession();
  EXPECT_TRUE(d.drag->clipboard()->isEmpty());
}

}  // namespace
