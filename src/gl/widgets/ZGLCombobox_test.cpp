/*
 * Drives a combobox through simulated mouse and pen input and checks its state, its item bitmaps
 * and the rendered pixels. The fixture builds one box per makeBox call, with a shared listener
 * that logs selection changes. Setters and input are followed by frame(), because the accessors
 * ending in Now read the applied state that a frame brings up to date. clickBox presses and
 * releases on the box itself, which toggles the list; choosing an item goes through the manager's
 * tracking object instead.
 */
#include "gl/widgets/ZGLCombobox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLLinkLabel.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "support/gl/GLWidgetTest.h"
#include "support/gl/WidgetEvents.h"

namespace {

// Returns the texts as an array in the order given, so the position of a text is the item index
// used in the tests. An empty list gives an empty array.
ZSmartPtr<ZArray> strings(std::initializer_list<const char*> texts) {
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  for (const char* text : texts) {
    ZSmartPtr<ZString> s;
    ZString::stringWithUTF8String(s, text);
    list->addObject(s.get());
  }
  return ZSmartPtr<ZArray>(list.get());
}

// The closed box's picture: a light body between dark 3-pixel ends, so
// that the three slices show.
ZSmartPtr<ZBitmap> boxImage(int64_t width, int64_t height) {
  // Width and height are in pixels. The image must be wider than 6 for any light body to remain
  // between the two 3-pixel ends.
  ZSmartPtr<ZBitmap> image = wztest::solidBitmap(width, height, 0xFFE8E8E8u);
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, image.get());
  canvas->fillRect(0xFF505050u, ZIntRect{{0, 0}, {3, height}});
  canvas->fillRect(0xFF505050u, ZIntRect{{width - 3, 0}, {3, height}});
  return image;
}

// The row pointer is used only between lock and unlock, and the pixel is copied out before the
// unlock. x counts whole 32-bit pixels, not bytes, and neither coordinate is range-checked.
uint32_t bitmapPixel(ZBitmap* bitmap, int64_t x, int64_t y) {
  bitmap->lock();
  const uint32_t p = reinterpret_cast<const uint32_t*>(bitmap->rowPointer(y))[x];
  bitmap->unlock();
  return p;
}

// Looks at the three colour bytes and ignores alpha. The limit is strict: black passes, while the
// 0x50 ends painted by boxImage have the value 80 and do not count as dark.
bool dark(uint32_t bgra) {
  return (bgra & 0xFF) < 80 && ((bgra >> 8) & 0xFF) < 80 && ((bgra >> 16) & 0xFF) < 80;
}

// Logs the index that the box reports during the callback, so a test sees both how often it was
// notified and whether the selection was already updated by then. One change to index 1 gives
// "changed 1;".
class Listener : public ZObject {
 public:
  void changed(ZGLCombobox* box) { log += "changed " + std::to_string(box->selectedIndex()) + ";"; }
  std::string log;
};

class ZGLComboboxTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    // An open list becomes a child of the root renderer, so that renderer needs the window's size
    // before a list is placed.
    if (auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer()))
      root->setViewRect(ZRect{{0, 0}, {kWidth, kHeight}});
    listener = new Listener();
  }
  void TearDown() override {
    // The box was created on the base fixture's manager, so the test's reference to it goes before
    // the base tears down.
    box = nullptr;
    GLWidgetTest::TearDown();
  }

  // Leaves the box laid out and applied, ready for the Now accessors. A test that builds a second
  // box sets the member to null first.
  void makeBox(ZRect frameRect, std::initializer_list<const char*> items, float scale = 1) {
    ZGLCombobox::create(box, manager.get());
    box->setFrame(frameRect);
    box->setNormalImage(boxImage(24, 20).get(), false);
    box->setItems(strings(items).get());
    if (scale != 1) box->setContentScaleRecursive(scale);
    // Attached after the items are set, so nothing raised by that step can show up in the log that
    // the tests compare.
    box->m_selectionChangedEvents.add(newSelector(listener.get(), &Listener::changed));
    tree->addChild(box.get());
    frame();
  }
  // Sends both events straight to the box, at its middle. The release lands inside the box, so it
  // does not close a list that the press has just opened. The closing frame() applies the new
  // state and places the list.
  void clickBox() {
    const ZRect f = box->frame();
    const ZPoint middle{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    wztest::sendMouseButton(box.get(), true, middle);
    wztest::sendMouseButton(box.get(), false, middle);
    frame();
  }
  // The middle of item i in window points, once the list has been placed.
  // The pixels of a window rectangle, row by row.
  static std::vector<uint32_t> region(const ZRect& r) {
    // readPixels returns four bytes per pixel in rows of kWidth, so pixel (2, 1) starts at byte
    // (kWidth + 2) * 4. The rectangle must lie inside the window, as the index is not checked. The
    // packed values serve only for comparing regions with each other, so their byte order does not
    // matter.
    const std::vector<uint8_t> rgba = gl()->readPixels();
    std::vector<uint32_t> out;
    for (int y = static_cast<int>(r.origin.y); y < r.origin.y + r.size.height; ++y)
      for (int x = static_cast<int>(r.origin.x); x < r.origin.x + r.size.width; ++x) {
        const size_t at = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
        out.push_back(static_cast<uint32_t>(rgba[at]) | static_cast<uint32_t>(rgba[at + 1]) << 8 |
                      static_cast<uint32_t>(rgba[at + 2]) << 16 |
                      static_cast<uint32_t>(rgba[at + 3]) << 24);
      }
    return out;
  }
  // Uses the applied window frame, so a frame() must have run since the list opened; clickBox ends
  // with one.
  ZPoint itemMiddle(uint64_t i) {
    const ZRect f = box->itemButton(i)->frameInWindowNow();
    return ZPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  }

  ZSmartPtr<ZGLCombobox> box;
  ZSmartPtr<Listener> listener;
};

TEST_F(ZGLComboboxTest, ItemImagesStackBelowWithOuterBorders) {
  // At scale 2 the 100 by 20 point box gives item images of 200 by 40 pixels, while the item
  // frames stay in points.
  makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two", "three"}, 2);
  // Collects the normal and pushed bitmaps of the items handled so far; a bitmap shared between
  // two items would turn up here a second time.
  std::vector<ZBitmap*> seen;
  for (uint64_t i = 0; i < 3; ++i) {
    ZGLButton* item = box->itemButton(i);
    ASSERT_NE(item, nullptr);
    ZBitmap* image = item->normalImageNow(false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size().width, 200);
    EXPECT_EQ(image->size().height, 40);
    const ZRect f = item->frameNow();
    // y runs upwards, so items below the box have negative origins: -20, -40 and -60 for the three
    // items.
    EXPECT_EQ(f.origin.y, -20.0 * static_cast<double>(i + 1));
    EXPECT_EQ(f.size.width, 100);
    // Column 100 is the middle of the image, clear of the side borders. Row 0 is dark only in the
    // first item and row 39 only in the last, so the stacked items share one outline with no lines
    // between them.
    EXPECT_EQ(dark(bitmapPixel(image, 100, 0)), i == 0) << "top border of item " << i;
    EXPECT_EQ(dark(bitmapPixel(image, 100, 39)), i == 2) << "bottom border of item " << i;
    // The side borders are in every item, at the first and last column, checked halfway down.
    EXPECT_TRUE(dark(bitmapPixel(image, 0, 20)));
    EXPECT_TRUE(dark(bitmapPixel(image, 199, 20)));
    // Every image has its own bitmap, the pushed one included.
    for (ZBitmap* other : seen) EXPECT_NE(other, image);
    seen.push_back(image);
    ASSERT_NE(item->pushedImageNow(false), nullptr);
    EXPECT_NE(item->pushedImageNow(false), image);
    seen.push_back(item->pushedImageNow(false));
  }
}

TEST_F(ZGLComboboxTest, AWideItemWidensEveryItemImage) {
  makeBox(ZRect{{20, 100}, {60, 20}}, {"x", "An item far wider than the box", "y"});
  const int64_t width = box->itemButton(0)->normalImageNow(false)->size().width;
  // More than 84 pixels at scale 1 shows that the long text, not the 60-point box, decides the
  // width. The short items then have to match it, or the list would have a ragged edge.
  EXPECT_GT(width, 60 + 24);
  for (uint64_t i = 1; i < 3; ++i)
    EXPECT_EQ(box->itemButton(i)->normalImageNow(false)->size().width, width);
}

TEST_F(ZGLComboboxTest, PressingOpensAndTracksThenPressingAgainCloses) {
  makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two"});
  EXPECT_FALSE(box->isOpen());
  clickBox();
  EXPECT_TRUE(box->openNow());
  // Being the tracking object is what brings later pointer events to the box even when they fall
  // outside its frame.
  EXPECT_EQ(manager->trackingObject(), box.get());
  EXPECT_EQ(box->list()->parent(), manager->rootRenderer());
  EXPECT_TRUE(box->itemButton(0)->visibleNow());
  clickBox();
  EXPECT_FALSE(box->openNow());
  EXPECT_EQ(manager->trackingObject(), nullptr);
  // Closing with a click takes the list off the root renderer as well as hiding its items.
  EXPECT_EQ(box->list()->parent(), nullptr);
  EXPECT_FALSE(box->itemButton(0)->visibleNow());
}

TEST_F(ZGLComboboxTest, ChoosingAnItemSelectsItClosesAndNotifies) {
  for (bool pen : {false, true}) {
    box = nullptr;
    // The listener outlives each round's box, so the mouse round's entry would otherwise still be
    // in the log during the pen round.
    listener->log.clear();
    makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two", "three"});
    clickBox();
    const ZPoint at = itemMiddle(1);
    auto send = [pen, at](ZGLSceneObject* target, bool down) {
      if (pen)
        wztest::sendPen(target, down, at);
      else
        wztest::sendMouseButton(target, down, at);
    };
    // The box tracks the pointer while open: the dispatcher hands it the
    // press, and the release to whatever tracks then.
    send(box.get(), true);
    // The press moves tracking from the box to the item under the pointer. The release must
    // therefore go to the object read here and not to the box.
    ZGLSceneObject* tracking = manager->trackingObject();
    EXPECT_EQ(tracking, box->itemButton(1)) << (pen ? "pen" : "mouse");
    send(tracking, false);
    frame();
    EXPECT_EQ(box->selectedIndexNow(), 1);
    EXPECT_FALSE(box->openNow());
    EXPECT_EQ(manager->trackingObject(), nullptr);
    // Exactly one entry: neither opening the list nor pressing the item notifies, and the choice
    // is reported once.
    EXPECT_EQ(listener->log, "changed 1;") << (pen ? "pen" : "mouse");
    ZSmartPtr<ZString> shown;
    box->label()->text(shown);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->stdString(), "two");
  }
}

TEST_F(ZGLComboboxTest, AChangeOfScaleOrBoundsClosesTheList) {
  makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two"});
  // Each change stays in force for the later rounds: the font scale changes on a box already at
  // scale 2, and the last entry widens that box from 100 to 120 points.
  const std::function<void()> changes[] = {
      [this] { box->setContentScale(2); },
      [this] { box->setFontScale(1.5f); },
      [this] { box->setFrame(ZRect{{20, 100}, {120, 20}}); },
  };
  for (const auto& change : changes) {
    clickBox();
    ASSERT_TRUE(box->openNow());
    change();
    frame();
    EXPECT_FALSE(box->openNow());
    EXPECT_FALSE(box->itemButton(0)->visibleNow());
    // Closed without being taken off the root renderer.
    EXPECT_EQ(box->list()->parent(), manager->rootRenderer());
    // Resets the open property and the tracking object by hand, so that the next round's clickBox
    // starts from a closed box that nothing tracks and opens it again.
    box->setOpen(false);
    manager->setTrackingObject(nullptr);
    frame();
  }
}

TEST_F(ZGLComboboxTest, ReleasingOutsideTheOpenListClosesIt) {
  makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two"});
  clickBox();
  // The box covers x 20 to 120 and its items hang directly below it, so x 200 misses both. The
  // event goes to the box because the box is tracking.
  wztest::sendMouseButton(box.get(), false, ZPoint{200, 10});
  frame();
  EXPECT_FALSE(box->openNow());
  // An empty log means that closing this way chooses nothing.
  EXPECT_EQ(listener->log, "");
}

TEST_F(ZGLComboboxTest, IgnoresIndicesOutsideTheItems) {
  makeBox(ZRect{{20, 100}, {100, 20}}, {"one", "two", "three"});
  struct Case {
    int32_t index;
    int32_t expected;
  };
  // The cases run in order on one box. Index 2 is accepted first, then -1, 3 (the first past the
  // end) and 1000 must leave it at 2, and the final 0 shows that valid indices still work
  // afterwards.
  const Case cases[] = {{2, 2}, {-1, 2}, {3, 2}, {1000, 2}, {0, 0}};
  for (const Case& c : cases) {
    box->setSelectedIndex(c.index);
    frame();
    EXPECT_EQ(box->selectedIndexNow(), c.expected) << c.index;
  }
}

TEST_F(ZGLComboboxTest, AnItemThatIsNoStringShowsNoText) {
  ZSmartPtr<ZMutableArray> items;
  ZMutableArray::create(items);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 7);
  items->addObject(number.get());
  makeBox(ZRect{{20, 100}, {100, 20}}, {});
  box->setItems(items.get());
  frame();
  ZSmartPtr<ZString> shown;
  box->label()->text(shown);
  // The text is null, not an empty string, while the item itself still gets a button and an image.
  EXPECT_FALSE(shown);
  ASSERT_NE(box->itemButton(0), nullptr);
  EXPECT_NE(box->itemButton(0)->normalImageNow(false), nullptr);
}

TEST_F(ZGLComboboxTest, AListThatWouldPassTheRightEdgeMovesLeft) {
  makeBox(ZRect{{150, 100}, {60, 20}}, {"short", "An item much wider than the rest"});
  clickBox();
  const ZRect item = box->itemButton(1)->frameInWindowNow();
  // Hung from the box's left edge at x 150, an item wider than 90 would end beyond x 240. The list
  // is shifted so that its right edge meets the window's.
  EXPECT_GT(item.size.width, 90);
  EXPECT_NEAR(item.origin.x + item.size.width, kWidth, 0.5);
  // A list that fits stays under the box.
  box = nullptr;
  makeBox(ZRect{{20, 100}, {60, 20}}, {"a", "b"});
  clickBox();
  EXPECT_NEAR(box->itemButton(0)->frameInWindowNow().origin.x, 20, 0.01);
}

TEST_F(ZGLComboboxTest, EachItemShowsItsOwnImageAfterTexturesAreRestored) {
  makeBox(ZRect{{20, 100}, {100, 20}}, {"Red", "Green", "Blue"});
  clickBox();
  ZGLStateManager* gpu = manager->stateManager();
  // Drops the GPU resources and brings them back with the list open, so the next frame has to draw
  // from restored textures.
  gpu->releaseResources();
  gpu->restoreResources();
  frame();
  std::vector<std::vector<uint32_t>> items;
  for (uint64_t i = 0; i < 3; ++i) {
    const ZRect f = box->itemButton(i)->frameInWindowNow();
    // Scene y runs upwards: the item's top row is its highest.
    const int top = static_cast<int>(f.origin.y + f.size.height) - 1;
    const int bottom = static_cast<int>(f.origin.y);
    const int middle = static_cast<int>(f.origin.x + f.size.width / 2);
    EXPECT_EQ(pixelAt(middle, top) == 0xFF000000u, i == 0) << "item " << i;
    EXPECT_EQ(pixelAt(middle, bottom) == 0xFF000000u, i == 2) << "item " << i;
    // Unpushed: list background, not the highlight.
    EXPECT_EQ(pixelAt(static_cast<int>(f.origin.x + f.size.width) - 4, bottom + 10), 0xFFFFFFFFu);
    // Insets by 2 on each side, leaving 16 of the 20 rows. This keeps the outer borders out, which
    // would make the items differ even if their texts were the same.
    items.push_back(region(ZRect{{f.origin.x + 2, f.origin.y + 2}, {f.size.width - 4, 16}}));
  }
  // All three pairs are compared, so two items drawn with the same texture fail whichever two they
  // are.
  EXPECT_NE(items[0], items[1]);
  EXPECT_NE(items[1], items[2]);
  EXPECT_NE(items[0], items[2]);
}

TEST_F(ZGLComboboxTest, PictureOfAnOpenBoxAndALinkLabel) {
  ZSmartPtr<ZGLLinkLabel> link;
  ZGLLinkLabel::create(link, manager.get());
  link->setFrame(ZRect{{10, 94}, {220, 64}});
  link->setAlignment(0);
  link->setLineBreakMode(2);
  ZSmartPtr<ZString> markup;
  ZString::stringWithUTF8String(
      markup, "The session has ended on the remote side. <a href='https://help.example/'>"
              "Read why</a> or reconnect.");
  link->setText(markup.get());
  tree->addChild(link.get());
  // Three items of 22 points hang below y 68 and reach down to y 2, so the open list just fits
  // above the window's lower edge.
  makeBox(ZRect{{20, 68}, {120, 22}}, {"Best quality", "Balanced", "Fastest connection"});
  box->setSelectedIndex(1);
  clickBox();
  // The pointer rests over the last item.
  wztest::sendMouseMove(box.get(), itemMiddle(2));
  frame();
  // Only the writing of the file is checked; the picture itself is for looking at.
  EXPECT_TRUE(savePicture("/tmp/wz-combobox.png"));
}

}  // namespace
