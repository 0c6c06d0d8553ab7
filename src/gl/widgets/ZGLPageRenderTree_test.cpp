/*
 * Drives a page tree in a 240 × 160 view with property calls, synthetic pan and pinch events,
 * button actions and mouse clicks, then checks where it comes to rest. The results are read back
 * as the content offset, the current page, the control's parts, the logged callbacks and, in the
 * last two tests, drawn pixels. Time moves just when a test asks for a frame. What goes through
 * the manager and the page listeners can therefore be checked right after a call, while the
 * applied "Now" values need a frame first. Most tests run a table of cases on one tree, so each
 * case first brings the tree to its start page and empties the log.
 */
#include "gl/widgets/ZGLPageRenderTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/widgets/ZGLBar.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLPageButton.h"
#include "gl/widgets/ZGLPageControlHolder.h"
#include "gl/widgets/ZGLPageCrossFade.h"
#include "gl/widgets/ZGLPageNavHolder.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

using wztest::solidBitmap;

// Collects the calls of three selectors in separate lists, so a test can compare both the values
// and how often they came. The tree argument is dropped, as there is one tree per test.
class PageLog : public ZObject {
 public:
  void page(ZGLPageRenderTree*, int64_t page) { pages.push_back(page); }
  void count(ZGLPageRenderTree*, int64_t count) { counts.push_back(count); }
  // Bound to the cross fade's page-reached callbacks, so an entry here means that the page change
  // went through the overlay and not through a scroll.
  void reached(int64_t page) { reachedPages.push_back(page); }
  void clear() {
    pages.clear();
    counts.clear();
    reachedPages.clear();
  }
  std::vector<int64_t> pages;
  std::vector<int64_t> counts;
  std::vector<int64_t> reachedPages;
};

// Reads the label through its getter; a label without a string gives an empty one, so a comparison
// fails instead of dereferencing null.
std::string text(ZGLTextLabel* label) {
  ZSmartPtr<ZString> s;
  label->text(s);
  return s ? s->stdString() : std::string();
}

// A page tree filling the 240 × 160 view, drawn straight into it, with five
// pages of content and its page and page-count listeners logged.
class ZGLPageRenderTreeTest : public wztest::GLWidgetTest {
 protected:
  static constexpr double kW = kWidth, kH = kHeight;

  // The base class must run first, as it provides the manager. The listeners are added before the
  // first frame, since page counts are told from the layout inside a frame.
  void SetUp() override {
    GLWidgetTest::SetUp();
    auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer());
    ASSERT_NE(root, nullptr);
    root->setViewRect(ZRect{{0, 0}, {kW, kH}});
    log = new PageLog();
    ZGLPageRenderTree::create(pages, manager.get());
    pages->setFrame(ZRect{{0, 0}, {kW, kH}});
    pages->setContentRect(ZRect{{0, 0}, {5 * kW, kH}});
    pages->m_pageListeners.add(newSelector(log.get(), &PageLog::page));
    pages->m_pageCountListeners.add(newSelector(log.get(), &PageLog::count));
    pages->crossFade()->m_pageReachedCallbacks.add(newSelector(log.get(), &PageLog::reached));
    manager->addRenderTree(pages.get());
    frame();
    frame();
  }
  // The tree's reference is dropped before the base class tears down what the tree was built on.
  // The log stays until the fixture itself goes, so the selectors' target outlives this step.
  void TearDown() override {
    pages = nullptr;
    GLWidgetTest::TearDown();
  }

  // Feeds one pan event at the middle of the view. The translation is the total since the drag
  // began, not a step: -130 followed by -50 means the finger has come back by 80 points.
  void pan(int32_t state, double tx) {
    ZSmartPtr<ZGLPanEvent> event;
    ZGLPanEvent::create(event, state, 1, 120, 80, tx, 0, 0, 0);
    pages->handleHiLevel(event.get());
  }
  // Long enough for a page scroll, a cross fade or an elastic return.
  void settle() {
    // 60 frames of 0.05 make 3 seconds, well over the 0.25 of a timed scroll.
    for (int i = 0; i < 60; ++i) frameAfter(0.05);
  }
  // The log is cleared last because reaching the start page is itself reported; what a test finds
  // there afterwards comes from its own action.
  void goTo(int64_t page) {
    pages->setPage(page);
    settle();
    log->clear();
  }
  // The content offset is the point at the middle of the viewport, so page 3 rests at 3 · 240 +
  // 120 = 840, not at its left edge.
  double pageCentre(int64_t page) const { return static_cast<double>(page) * kW + kW / 2; }

  ZSmartPtr<PageLog> log;
  ZSmartPtr<ZGLPageRenderTree> pages;
};

// Needs no tree, as both functions are static and work from the rectangles alone. The count rounds
// up and the page rounds down: a content of 3001 over pages of 1000 gives 4 pages, and offset 2500
// lies on page 2. A zero width on either side gives no pages and kNoPage.
TEST(ZGLPageRenderTreeRects, PageCountAndPageForOffset) {
  struct Case {
    const char* name;
    double page, content, offset;
    int64_t count, current;
  };
  const Case cases[] = {
      {"exact pages", 1000, 3000, 500, 3, 0},
      {"a point more is a page more", 1000, 3001, 2500, 4, 2},
      {"just short of the next page", 1000, 3000, 1999.9, 3, 1},
      {"no page width", 0, 3000, 500, 0, ZGLPageRenderTree::kNoPage},
      {"no content", 1000, 0, 500, 0, ZGLPageRenderTree::kNoPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZRect page{{0, 0}, {c.page, 100}};
    const ZRect content{{0, 0}, {c.content, 100}};
    EXPECT_EQ(ZGLPageRenderTree::pageCountForRects(page, content), c.count);
    EXPECT_EQ(ZGLPageRenderTree::pageForOffset(page, content, c.offset), c.current);
  }
}

// The page has two sources: the offset while the property is negative, the property once it is
// set. The test passes from the first to the second.
TEST_F(ZGLPageRenderTreeTest, PageFollowsTheOffsetUntilOneIsSet) {
  EXPECT_EQ(pages->pageCount(), 5);
  EXPECT_EQ(pages->pageNow(), ZGLPageRenderTree::kNoPage);
  // 479.9 lies just left of the boundary at 480, so rounding down still gives page 1.
  pages->setContentOffset(ZPoint{2 * kW - 0.1, kH / 2});
  EXPECT_EQ(pages->currentPage(), 1);

  // The set page wins at once, although the offset still says page 1. The listener has already
  // been called here; the applied offset follows with the next frame.
  pages->setPage(3);
  EXPECT_EQ(pages->currentPage(), 3);
  EXPECT_EQ(log->pages, std::vector<int64_t>{3});
  frame();
  EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(3));
  // Setting the page that is already current must not be reported a second time, so the log keeps
  // its single entry.
  pages->setPage(3);
  EXPECT_EQ(log->pages, std::vector<int64_t>{3});
}

// Two rules decide where a release lands. A drag that never passed half a page moves one page if
// it went over a twentieth: 13 points do, 10 do not. Once past half, the translation is rounded to
// whole pages instead: -624 / 240 = -2.6 moves three pages on, and -130 followed by -50 rounds
// back to none, although 50 is more than a twentieth. The result is held within the existing
// pages.
TEST_F(ZGLPageRenderTreeTest, DragsSnapToWholePages) {
  // A twentieth of the 240-point page is 12 points, half of it 120.
  struct Case {
    const char* name;
    int64_t start;
    std::vector<double> moves;
    int64_t end;
  };
  const Case cases[] = {
      {"under a twentieth snaps back", 2, {-10}, 2},
      {"just over a twentieth moves one page", 2, {-13}, 3},
      {"rightward goes to lower pages", 2, {13}, 1},
      {"several widths move by the rounded count", 0, {-2.6 * kW}, 3},
      {"past half then back under half stays", 2, {-130, -50}, 2},
      {"past half then back under a twentieth stays", 2, {-130, -5}, 2},
      {"beyond the last page stops on it", 3, {-2.6 * kW}, 4},
      {"before the first page springs back to it", 0, {100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    goTo(c.start);
    pan(kZGLEventBegan, 0);
    for (double move : c.moves) {
      frameAfter(0.02);
      pan(kZGLEventChanged, move);
    }
    frameAfter(0.02);
    // The release carries the last translation again, so it adds no movement of its own.
    pan(kZGLEventEnded, c.moves.back());
    settle();
    EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(c.end));
    EXPECT_EQ(pages->currentPage(), c.end);
    // One entry at most, even for drags across several pages: the pages previewed on the way do
    // not reach the listeners, and a return to the start page reports nothing.
    EXPECT_EQ(log->pages, c.end == c.start ? std::vector<int64_t>{} : std::vector<int64_t>{c.end});
    // The release must leave no drag state behind, or the next drag would start out committed.
    EXPECT_FALSE(pages->dragCommitted());
    EXPECT_EQ(pages->dragPageDelta(), 0);
  }
}

// Looks at the drag while the finger is still down. The delta is the plain count and may point
// outside the pages; the label shows the target after clamping. From page 4 a move of -130 gives
// delta 1 but "5 / 5", and from page 0 a move of 300 gives 300 / 240 = 1.25, so delta -1 but "1 /
// 5". Before the commit the delta is already 1 at -50, yet the label still shows the start page.
TEST_F(ZGLPageRenderTreeTest, CommittedDragPreviewsItsTarget) {
  struct Case {
    const char* name;
    int64_t start;
    std::vector<double> moves;
    int64_t delta;
    bool committed;
    const char* label;
  };
  const Case cases[] = {
      {"under half shows nothing yet", 2, {-50}, 1, false, "3 / 5"},
      {"past half shows the next page", 2, {-130}, 1, true, "4 / 5"},
      {"back under a twentieth shows the start", 2, {-130, -5}, 0, true, "3 / 5"},
      {"two widths rightward", 3, {490}, -2, true, "2 / 5"},
      {"past the last page shows the last", 4, {-130}, 1, true, "5 / 5"},
      {"before the first page shows the first", 0, {300}, -1, true, "1 / 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    goTo(c.start);
    pan(kZGLEventBegan, 0);
    for (double move : c.moves) {
      frameAfter(0.02);
      pan(kZGLEventChanged, move);
    }
    EXPECT_EQ(pages->dragPageDelta(), c.delta);
    EXPECT_EQ(pages->dragCommitted(), c.committed);
    EXPECT_EQ(text(pages->pageLabel()), c.label);
    // The checks are done; ending the drag and settling lets the next case set its page without a
    // drag in progress.
    pan(kZGLEventEnded, c.moves.back());
    settle();
  }
}

// The listeners hear of the target page when the scroll starts, not when it arrives.
TEST_F(ZGLPageRenderTreeTest, ScrollLandsExactlyAfterItsDuration) {
  pages->scrollToPage(2, 0.25f, 0);
  EXPECT_EQ(log->pages, std::vector<int64_t>{2});
  frame();
  frameAfter(0.1);
  const double midway = pages->contentOffsetNow().x;
  EXPECT_GT(midway, pageCentre(0));
  EXPECT_LT(midway, pageCentre(2));
  // 0.1 + 0.2 = 0.3 is past the duration of 0.25, so the offset must equal the page's centre
  // exactly, with no rest from the interpolation.
  frameAfter(0.2);
  EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(2));
  EXPECT_EQ(pages->contentOffsetNow().y, kH / 2);
}

// Sends a whole pinch, from begin to end, because each phase has its own override and each must
// leave the scale and the offset alone.
TEST_F(ZGLPageRenderTreeTest, PinchesNeverZoom) {
  ZSmartPtr<ZGLZoomEvent> zoom;
  for (int32_t state : {kZGLEventBegan, kZGLEventChanged, kZGLEventEnded}) {
    ZGLZoomEvent::create(zoom, state, 2, 120, 80, 2.5f, 1.0f);
    pages->handleHiLevel(zoom.get());
    frameAfter(0.05);
  }
  settle();
  EXPECT_EQ(pages->zoomScaleNow(), 1.0f);
  EXPECT_FALSE(pages->zoomingNow());
  EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(0));
}

// Previous on page 0 and next on page 4 wrap through the overlay; first and last at their own ends
// change nothing; the rest scroll. The reached list tells the two kinds of movement apart, since
// both end on the right page.
TEST_F(ZGLPageRenderTreeTest, CompactControlsWrapAroundThroughTheCrossFade) {
  enum Control { kFirst, kPrevious, kNext, kLast };
  struct Case {
    const char* name;
    int64_t start;
    Control control;
    int64_t end;
    bool fades;
  };
  const Case cases[] = {
      {"previous on the first page", 0, kPrevious, 4, true},
      {"next on the last page", 4, kNext, 0, true},
      {"first on the first page", 0, kFirst, 0, false},
      {"last on the last page", 4, kLast, 4, false},
      {"next in the middle", 1, kNext, 2, false},
      {"previous in the middle", 3, kPrevious, 2, false},
      {"first from the middle", 3, kFirst, 0, false},
      {"last from the middle", 1, kLast, 4, false},
  };
  // Indexed by Control, so the order must match the enum's.
  ZGLButton* buttons[] = {pages->firstButton(), pages->previousButton(), pages->nextButton(),
                          pages->lastButton()};
  // Without dot images the compact row is shown.
  ASSERT_TRUE(pages->controlsHolder()->visibleNow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    goTo(c.start);
    buttons[c.control]->fireAction();
    // Checked before any frame: the action itself makes the overlay visible, while the applied
    // state after settling must show it hidden again.
    EXPECT_EQ(pages->crossFade()->isVisible(), c.fades);
    settle();
    EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(c.end));
    EXPECT_EQ(pages->currentPage(), c.end);
    EXPECT_EQ(log->pages, c.end == c.start ? std::vector<int64_t>{} : std::vector<int64_t>{c.end});
    // Reached once, under the overlay, which is gone again.
    EXPECT_EQ(log->reachedPages, c.fades ? std::vector<int64_t>{c.end} : std::vector<int64_t>{});
    EXPECT_FALSE(pages->crossFade()->visibleNow());
    // Pages count from 0, the label from 1.
    EXPECT_EQ(text(pages->pageLabel()), std::to_string(c.end + 1) + " / 5");
  }
}

// The fit test is strict. With an edge margin of 82 the row takes 2 · 82 + 74 = 238 points and
// shows dots; with 83 it takes 240, which is not narrower than the view, and the compact row takes
// over. The third case checks the way back.
TEST_F(ZGLPageRenderTreeTest, DotsWhenTheyFitElseTheCompactRow) {
  // Five 10-point dots 6 apart: 50 + 24 = 74 points, plus twice the edge
  // margin, must be narrower than the 240-point view.
  pages->setNormalImage(solidBitmap(10, 10, 0xFF909090u).get(), false);
  pages->setNormalImage(solidBitmap(10, 10, 0xFFFFFFFFu).get(), true);
  struct Case {
    const char* name;
    double edgeMargin;
    bool dots;
  };
  const Case cases[] = {{"fits with a point to spare", 82, true},
                        {"exactly as wide as the view", 83, false},
                        {"fits again", 20, true}};
  goTo(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages->setButtonsMargins(c.edgeMargin, 6, 4);
    // The margins alone do not lay out again; an image change does.
    pages->setNormalImage(solidBitmap(10, 10, 0xFF909090u).get(), false);
    frame();
    frame();
    EXPECT_EQ(pages->dotsHolder()->visibleNow(), c.dots);
    EXPECT_EQ(pages->controlsHolder()->visibleNow(), !c.dots);
    ZMutableArray* dots = pages->dotsHolder()->childrenNow();
    // Switching to the compact row removes the dots rather than just hiding their holder, so they
    // have to be built anew when they fit again.
    ASSERT_EQ(dots->count(), c.dots ? 5u : 0u);
    if (!c.dots) {
      EXPECT_EQ(text(pages->pageLabel()), "2 / 5");
      continue;
    }
    // The row is centred: (240 - 74) / 2 = 83.
    for (uint64_t i = 0; i < 5; ++i) {
      auto* dot = zCast<ZGLPageButton>(pages->dotsHolder()->childAt(i));
      ASSERT_NE(dot, nullptr);
      EXPECT_EQ(dot->frameNow().origin.x, 83.0 + 16.0 * static_cast<double>(i));
      EXPECT_EQ(dot->frameNow().origin.y, 4);
      EXPECT_EQ(dot->onNow(), i == 1);
      EXPECT_EQ(dot->touchDiameter(), 15);
    }
    // The edge margin widens the navigation rectangle but leaves the dots in place: 82 gives a
    // width of 238 from x = 1, 20 gives 114 from x = 63, and the first dot stays at 83 in both.
    const double row = 2 * c.edgeMargin + 74;
    const ZRect nav = pages->navHolder()->rectNow();
    EXPECT_EQ(nav.origin.x, (kW - row) / 2);
    EXPECT_EQ(nav.size.width, row);
    EXPECT_EQ(nav.size.height, 10);
  }
}

// Goes through real mouse events, so the button's own toggling takes part, which firing the action
// directly might not show.
TEST_F(ZGLPageRenderTreeTest, PressingADotScrollsToItsPage) {
  pages->setNormalImage(solidBitmap(10, 10, 0xFF909090u).get(), false);
  pages->setNormalImage(solidBitmap(10, 10, 0xFFFFFFFFu).get(), true);
  pages->setButtonsMargins(8, 6, 4);
  goTo(0);
  struct Case {
    const char* name;
    uint64_t dot;
    int64_t end;
  };
  // The current page's dot toggles off when pressed and is put back on.
  const Case cases[] = {{"another page", 3, 3}, {"the current page", 3, 3}, {"back", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* dot = zCast<ZGLPageButton>(pages->dotsHolder()->childAt(c.dot));
    ASSERT_NE(dot, nullptr);
    const ZRect f = dot->frameNow();
    // The middle of the dot's frame: dot 3 starts at 83 + 3 · 16 = 131, so the click lands at x =
    // 136.
    const ZPoint centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    wztest::sendMouseButton(dot, true, centre);
    wztest::sendMouseButton(dot, false, centre);
    settle();
    EXPECT_EQ(pages->currentPage(), c.end);
    EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(c.end));
    // Checks the whole row, as a stale dot left on would not show in the pressed dot alone.
    for (uint64_t i = 0; i < 5; ++i)
      EXPECT_EQ(zCast<ZGLButton>(pages->dotsHolder()->childAt(i))->onNow(),
                static_cast<int64_t>(i) == c.end)
          << i;
  }
}

// Changes the content width while a page is set and expects the row, the offset and the page to
// agree again. When the current page disappears, the tree moves to the last one left: two pages
// leave page 1.
TEST_F(ZGLPageRenderTreeTest, DotRowFollowsThePageCount) {
  pages->setNormalImage(solidBitmap(10, 10, 0xFF909090u).get(), false);
  pages->setNormalImage(solidBitmap(10, 10, 0xFFFFFFFFu).get(), true);
  pages->setButtonsMargins(8, 6, 4);
  struct Case {
    const char* name;
    int64_t start;
    int64_t count;
    int64_t end;
  };
  const Case cases[] = {
      {"fewer pages, current kept", 1, 3, 1},
      {"more pages", 2, 6, 2},
      {"the current page goes", 5, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pages->setContentRect(ZRect{{0, 0}, {5 * kW, kH}});
    goTo(c.start);
    // Comes after goTo has emptied the log, so an entry below is caused by the new count: one if
    // the current page had to change, none if it was kept.
    pages->setContentRect(ZRect{{0, 0}, {kW * static_cast<double>(c.count), kH}});
    settle();
    ZMutableArray* dots = pages->dotsHolder()->childrenNow();
    ASSERT_EQ(dots->count(), static_cast<uint64_t>(c.count));
    for (uint64_t i = 0; i < dots->count(); ++i)
      EXPECT_EQ(zCast<ZGLButton>(pages->dotsHolder()->childAt(i))->onNow(),
                static_cast<int64_t>(i) == c.end)
          << i;
    EXPECT_EQ(pages->contentOffsetNow().x, pageCentre(c.end));
    EXPECT_EQ(pages->currentPage(), c.end);
    EXPECT_EQ(log->pages, c.end == c.start ? std::vector<int64_t>{} : std::vector<int64_t>{c.end});
  }
}

// Sends eight different bitmaps through the property keys and image slots, which are ordered
// differently. Pushed and off is key 41 + 2 · 1 + 1 = 44 but slot 4 · 1 + 1 = 5, so a mix-up of
// the two orders would hand back another state's image.
TEST_F(ZGLPageRenderTreeTest, EachDotImageReachesItsState) {
  struct Image {
    int32_t state;
    bool on;
    ZSmartPtr<ZBitmap> bitmap;
  };
  std::vector<Image> images;
  for (int32_t state = 0; state < 4; ++state)
    for (bool on : {false, true})
      images.push_back({state, on, solidBitmap(10, 10, 0xFF000000u + 0x10u * (2u * state + on))});
  // Every image is set before one is checked; a setter writing into another state's slot would
  // otherwise go unnoticed.
  for (Image& image : images) {
    switch (image.state) {
      case ZGLButton::kNormal: pages->setNormalImage(image.bitmap.get(), image.on); break;
      case ZGLButton::kPushed: pages->setPushedImage(image.bitmap.get(), image.on); break;
      case ZGLButton::kDisabled: pages->setDisabledImage(image.bitmap.get(), image.on); break;
      default: pages->setHoveredImage(image.bitmap.get(), image.on); break;
    }
  }
  frame();
  auto* dot = zCast<ZGLButton>(pages->dotsHolder()->childAt(0));
  ASSERT_NE(dot, nullptr);
  for (const Image& image : images) {
    SCOPED_TRACE(testing::Message() << "state " << image.state << " on " << image.on);
    ZSmartPtr<ZBitmap> got;
    ZBitmap* onDot = nullptr;
    switch (image.state) {
      case ZGLButton::kNormal:
        pages->normalImage(got, image.on);
        onDot = dot->normalImageNow(image.on);
        break;
      case ZGLButton::kPushed:
        pages->pushedImage(got, image.on);
        onDot = dot->pushedImageNow(image.on);
        break;
      case ZGLButton::kDisabled:
        pages->disabledImage(got, image.on);
        onDot = dot->disabledImageNow(image.on);
        break;
      default:
        pages->hoveredImage(got, image.on);
        onDot = dot->hoveredImageNow(image.on);
        break;
    }
    // Compared by pointer: both the tree's getter and the dot must give the very bitmap that was
    // set, not a copy of it.
    EXPECT_EQ(got.get(), image.bitmap.get());
    EXPECT_EQ(onDot, image.bitmap.get());
  }
}

// The cases build on each other, since the listeners are told of a count just when it differs from
// the last one: 240 gives one page, 230 still one and so no call, 480 two. 4 · 240 + 1 = 961
// rounds up to five.
TEST_F(ZGLPageRenderTreeTest, PageCountChangesAreToldAndOnePageHidesTheControl) {
  struct Case {
    const char* name;
    double content;
    std::vector<int64_t> told;
    bool control;
  };
  const Case cases[] = {
      {"a point more than four pages", 4 * kW + 1, {5}, true},
      {"one page", kW, {1}, false},
      {"the same count again", kW - 10, {}, false},
      {"two pages", 2 * kW, {2}, true},
  };
  // Five pages are already laid out by SetUp, so without this step to three the first case's five
  // would be no change.
  pages->setContentRect(ZRect{{0, 0}, {3 * kW, kH}});
  frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    pages->setContentRect(ZRect{{0, 0}, {c.content, kH}});
    frame();
    EXPECT_EQ(log->counts, c.told);
    EXPECT_EQ(pages->navHolder()->layoutVisibleNow(), c.control);
  }
}

// Checks the compact row's geometry both after a layout and after a relabelling, which changes the
// label's width and so has to centre the row again.
TEST_F(ZGLPageRenderTreeTest, LabelShowsThePageAndCentresTheRow) {
  for (ZGLButton* b :
       {pages->firstButton(), pages->previousButton(), pages->nextButton(), pages->lastButton()})
    b->setNormalImage(solidBitmap(12, 14, 0xFF808080u).get(), false);
  pages->setButtonsMargins(0, 5, 6);
  // Neither the margins nor images set straight on the buttons ask the tree for a layout. One
  // extra point makes six pages and the next step five again; the changed count makes the layout
  // take up the new values.
  pages->setContentRect(ZRect{{0, 0}, {5 * kW + 1, kH}});
  frame();
  pages->setContentRect(ZRect{{0, 0}, {5 * kW, kH}});
  frame();
  EXPECT_EQ(text(pages->pageLabel()), "1 / 5");

  pages->scrollToPage(2, 0.25f, 0);
  // The label already names the target while the scroll has yet to run.
  EXPECT_EQ(text(pages->pageLabel()), "3 / 5");
  settle();
  const ZRect label = pages->pageLabel()->frameNow();
  ASSERT_GT(label.size.width, 0);
  // Four gaps of 5, four buttons of 12 and the label. Its width depends on the font, so it is
  // measured, not written down.
  const double row = 4 * 5 + 4 * 12 + label.size.width;
  const ZRect nav = pages->navHolder()->rectNow();
  // The origin is cut to a whole point: a label 25 wide would give a row of 93 and (240 - 93) / 2
  // = 73.5, so 73.
  EXPECT_EQ(nav.origin.x, std::trunc((kW - row) / 2));
  EXPECT_EQ(nav.size.width, row);
  EXPECT_EQ(pages->firstButton()->frameNow().origin.x, nav.origin.x);
  // Each button and its gap take 12 + 5 = 17 points, which puts the label at 34.
  EXPECT_EQ(pages->previousButton()->frameNow().origin.x, nav.origin.x + 17);
  EXPECT_EQ(label.origin.x, nav.origin.x + 34);
  EXPECT_EQ(pages->lastButton()->frameNow().origin.x + 12, nav.origin.x + row);
}

// Four coloured pages under a dot row on a dark bar, on page 1, drawn on
// the OpenGL backend. Kept as WZ_PAGE_TREE_PNG to look at.
TEST_F(ZGLPageRenderTreeTest, DrawsThePageUnderItsDots) {
  constexpr uint32_t kPageColours[] = {0xFF2020E0u, 0xFF20C020u, 0xFFE02020u, 0xFF20C0E0u};
  constexpr uint32_t kBar = 0xFF302010u, kOff = 0xFF909090u, kOn = 0xFFFFFFFFu;
  pages->setContentRect(ZRect{{0, 0}, {4 * kW, kH}});
  for (int i = 0; i < 4; ++i) {
    ZSmartPtr<ZGLSprite> page;
    ZGLSprite::create(page, manager.get());
    page->setBitmap(solidBitmap(4, 4, kPageColours[i]).get());
    // Each page is inset by 20 points on every side, so the background shows between neighbours
    // and below the pages, where the bar is.
    page->setFrame(ZRect{{kW * i + 20, 20}, {kW - 40, kH - 40}});
    pages->addChild(page.get());
  }
  pages->setNavBarBitmap(solidBitmap(8, 20, kBar).get());
  pages->setNormalImage(solidBitmap(10, 10, kOff).get(), false);
  pages->setNormalImage(solidBitmap(10, 10, kOn).get(), true);
  pages->setButtonsMargins(12, 8, 6);
  frame();
  pages->setPage(1);
  settle();
  EXPECT_TRUE(savePicture(std::getenv("WZ_PAGE_TREE_PNG")));

  // Dots: (240 - 4·10 - 3·8) / 2 = 88, then every 18; y = (20 - 10)/2 + 6.
  // The bar: 2·12 + 3·8 + 40 = 88 wide from x = 76, 20 high from y = 6.
  const uint32_t background = pixelAt(10, 80);
  // On page 1 the view covers 240 to 480 and the page's sprite 260 to 460. x = 10 therefore falls
  // into the gap; a wrong offset could bring a neighbour's colour there.
  EXPECT_EQ(pixelAt(120, 80), kPageColours[1]);
  EXPECT_NE(background, kPageColours[0]);
  EXPECT_NE(background, kPageColours[2]);
  // The dots' middles are 88 + 5 = 93 and then every 18 points; just the second, for page 1, is
  // lit.
  EXPECT_EQ(pixelAt(93, 16), kOff);
  EXPECT_EQ(pixelAt(111, 16), kOn);
  EXPECT_EQ(pixelAt(129, 16), kOff);
  EXPECT_EQ(pixelAt(147, 16), kOff);
  // On the bar but off the dots: 78 is in the left margin, 104 between the first two dots (98 to
  // 106), 161 in the right margin, which ends at 164.
  EXPECT_EQ(pixelAt(78, 16), kBar);
  EXPECT_EQ(pixelAt(104, 16), kBar);
  EXPECT_EQ(pixelAt(161, 24), kBar);
  EXPECT_EQ(pixelAt(70, 16), background);
  EXPECT_EQ(pixelAt(170, 16), background);
  // The bar ends at y = 26, so two points above it the page must be uncovered.
  EXPECT_EQ(pixelAt(120, 28), kPageColours[1]);

  // Wrapping from the last page to the first goes under the overlay.
  pages->setPage(3);
  settle();
  // The compact row is hidden here, but its button still runs the same action, so the wrap can be
  // tested with dots on show.
  pages->nextButton()->fireAction();
  settle();
  EXPECT_EQ(pixelAt(120, 80), kPageColours[0]);
  EXPECT_EQ(pixelAt(93, 16), kOn);
}

// The compact row over a page: four coloured controls around a white
// "n / m" label, centred 8 points above the bottom, drawn on the OpenGL
// backend. Kept as WZ_PAGE_TREE_COMPACT_PNG to look at.
TEST_F(ZGLPageRenderTreeTest, DrawsTheCompactRowWithItsLabel) {
  constexpr uint32_t kPage = 0xFF404040u;
  constexpr uint32_t kControls[] = {0xFF2020E0u, 0xFF20C020u, 0xFFE02020u, 0xFF20E0E0u};
  ZSmartPtr<ZGLSprite> page;
  ZGLSprite::create(page, manager.get());
  page->setBitmap(solidBitmap(4, 4, kPage).get());
  // Fills page 1 entirely, without an inset, so a pixel beside the row has a known colour.
  page->setFrame(ZRect{{kW, 0}, {kW, kH}});
  pages->addChild(page.get());
  ZGLButton* buttons[] = {pages->firstButton(), pages->previousButton(), pages->nextButton(),
                          pages->lastButton()};
  for (int i = 0; i < 4; ++i)
    buttons[i]->setNormalImage(solidBitmap(12, 12, kControls[i]).get(), false);
  ZSmartPtr<ZColor> white;
  ZColor::colorWithRGBA(white, 255, 255, 255, 255);
  pages->setPageLabelColor(white.get());
  pages->setButtonsMargins(0, 6, 8);
  // Steps through six pages and back to five to force a layout with the new images and margins.
  pages->setContentRect(ZRect{{0, 0}, {5 * kW + 1, kH}});
  frame();
  pages->setContentRect(ZRect{{0, 0}, {5 * kW, kH}});
  pages->setPage(1);
  settle();
  EXPECT_TRUE(savePicture(std::getenv("WZ_PAGE_TREE_COMPACT_PNG")));

  ASSERT_TRUE(pages->controlsHolder()->visibleNow());
  const ZRect label = pages->pageLabel()->frameNow();
  EXPECT_EQ(text(pages->pageLabel()), "2 / 5");
  for (int i = 0; i < 4; ++i) {
    const ZRect f = buttons[i]->frameNow();
    // Six points in from the origin is the middle of a 12-point button.
    EXPECT_EQ(pixelAt(static_cast<int>(f.origin.x) + 6, static_cast<int>(f.origin.y) + 6),
              kControls[i])
        << i;
  }
  // Some of the label's pixels are near white, none of the row's outside.
  int bright = 0;
  for (int y = static_cast<int>(label.origin.y); y < label.origin.y + label.size.height; ++y)
    for (int x = static_cast<int>(label.origin.x); x < label.origin.x + label.size.width; ++x)
      if ((pixelAt(x, y) & 0xFFu) > 0xC0u) ++bright;
  EXPECT_GT(bright, 10);
  const ZRect nav = pages->navHolder()->rectNow();
  // Two points beyond either end the page must show, so the row's drawing keeps to the navigation
  // rectangle there.
  EXPECT_EQ(pixelAt(static_cast<int>(nav.origin.x) - 2, 14), kPage);
  EXPECT_EQ(pixelAt(static_cast<int>(nav.origin.x + nav.size.width) + 2, 14), kPage);
}

}  // namespace
