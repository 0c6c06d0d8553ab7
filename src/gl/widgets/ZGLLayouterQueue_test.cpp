/*
 * Checks the row layouter through real sprites and frames. The fixture builds a container with a
 * chosen accessory width and children with set sizes, flags and visibility; layOut then installs
 * the layouter and runs a frame, after which child frames, displayed state and the overflow flag
 * are compared. Table cases each get a container of their own. Further tests cover hidden children
 * coming back, an empty row and measuring.
 */
#include "gl/widgets/ZGLLayouterQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "support/gl/GLWidgetTest.h"

namespace {

// What a child asks of a layouter; a zero minimum is unset.
struct Child {
  // The order of the fields matters: cases fill them by position, minimums before flags, and leave
  // trailing ones at their defaults.
  double width, height, minimumWidth = 0, minimumHeight = 0;
  bool flexibleX = false, flexibleY = false, visible = true;
};

// A sprite whose overflow accessory is a given width.
class AccessorySprite : public ZGLSprite {
 public:
  explicit AccessorySprite(double width) : m_width(width) {}
  ZGLLayoutBounds overflowAccessoryBounds() override {
    ZGLLayoutBounds bounds;
    bounds.width = m_width;
    return bounds;
  }

 private:
  double m_width;
};

// Where a child ends up; "placed" false: not placed (key 3 false) and its
// frame is the one it had before.
struct Placed {
  double x, y, w, h;
  bool placed = true;
};

// No case expects a placed child at a negative origin, so finding this frame afterwards means the
// row did not move the child.
constexpr ZRect kUnplacedFrame{{-7, -7}, {1, 1}};

class ZGLLayouterQueueTest : public wztest::GLWidgetTest {
 protected:
  ZSmartPtr<ZGLSprite> makeContainer(double width, double height, double accessory = 0) {
    // AccessorySprite has no create function of its own, so the fixture attaches it to the manager
    // by hand.
    ZSmartPtr<ZGLSprite> made(new AccessorySprite(accessory));
    made->attach(manager.get());
    made->setFrame(ZRect{{0, 0}, {width, height}});
    tree->addChild(made.get());
    return made;
  }
  ZSmartPtr<ZGLSprite> addChild(ZGLSprite* container, const Child& c) {
    ZSmartPtr<ZGLSprite> child;
    ZGLSprite::create(child, manager.get());
    // The child has no layouter, and the expected results count its maximum size as its preferred
    // size.
    child->m_maximumSize = {c.width, c.height, 0};
    child->m_minimumSize = {c.minimumWidth, c.minimumHeight, 0};
    child->m_layoutFlags[0] = c.flexibleX;
    child->m_layoutFlags[1] = c.flexibleY;
    child->setFrame(kUnplacedFrame);
    child->setVisible(c.visible);
    container->addChild(child.get());
    return child;
  }
  // The layouter has to be in place before the bounds are invalidated and a layout is requested.
  // The frame comes last because the layout takes place in it.
  void layOut(ZGLSprite* container, ZGLLayouter* layouter) {
    container->setLayouter(layouter);
    container->invalidateLayoutBounds();
    container->requestLayout();
    frame();
  }
};

// Child frames are compared exactly, without a tolerance, because the row truncates what it hands
// out to whole numbers.
TEST_F(ZGLLayouterQueueTest, PlacesChildrenAsTheRowRulesSay) {
  // The container and the row's parameters.
  struct Row {
    double width, height;
    double insetLeft, insetRight, insetBottom, insetTop;
    float spacing;
    int32_t alignment;
    bool hidesOverflow;
    double accessory;
  };
  struct Case {
    const char* name;
    Row row;
    std::vector<Child> children;
    std::vector<Placed> expected;
    bool overflowed;
  };
  // In the first case insets of 10 leave 80 inside, and steps of 20 + 4 put the children at 10, 34
  // and 58. In the case without room, 40 + 60 fill the row, so the flexible child gets width 0 at
  // 40. Three flexible children get 33.3 each and start at 0, 33.3 and 66.7, cut to 0, 33 and 66.
  // With insets 3 and 5 in a height of 50, 42 remain: a child 10 high sits at 3 + 32 = 35 for top,
  // at 3 for bottom and at 3 + 16 = 19 when centred.
  const Case cases[] = {
      {"insets and spacing",
       {100, 40, 10, 10, 0, 0, 4, 0, true, 0},
       {{20, 20}, {20, 20}, {20, 20}},
       {{10, 10, 20, 20}, {34, 10, 20, 20}, {58, 10, 20, 20}},
       false},
      {"preferred too wide, minimum fits",
       {100, 30, 0, 0, 0, 0, 0, 0, true, 0},
       {{50, 30, 20}, {50, 30, 20}, {50, 30, 20}},
       {{0, 0, 50, 30}, {50, 0, 30, 30}, {80, 0, 20, 30}},
       false},
      {"minimum too wide: accessory kept free, tail hidden",
       {100, 30, 0, 0, 0, 0, 5, 0, true, 15},
       {{30, 30, 30}, {30, 30, 30}, {30, 30, 30}, {30, 30, 30}},
       {{0, 0, 30, 30}, {35, 0, 30, 30}, {0, 0, 0, 0, false}, {0, 0, 0, 0, false}},
       true},
      {"minimum too wide, overflow not hidden",
       {100, 30, 0, 0, 0, 0, 5, 0, false, 15},
       {{30, 30, 30}, {30, 30, 30}, {30, 30, 30}, {30, 30, 30}},
       {{0, 0, 30, 30}, {35, 0, 30, 30}, {70, 0, 30, 30}, {105, 0, 30, 30}},
       true},
      {"flexible child left no room",
       {100, 20, 0, 0, 0, 0, 0, 0, true, 0},
       {{40, 20}, {50, 20, 0, 0, true}, {60, 20}},
       {{0, 0, 40, 20}, {40, 0, 0, 20}, {40, 0, 60, 20}},
       false},
      {"flexible children share, whole numbers",
       {100, 20, 0, 0, 0, 0, 0, 0, true, 0},
       {{0, 20, 0, 0, true}, {0, 20, 0, 0, true}, {0, 20, 0, 0, true}},
       {{0, 0, 33, 20}, {33, 0, 33, 20}, {66, 0, 33, 20}},
       false},
      {"top alignment",
       {100, 50, 0, 0, 3, 5, 0, 4, true, 0},
       {{20, 10}, {20, 20}, {20, 0, 0, 0, false, true}},
       {{0, 35, 20, 10}, {20, 25, 20, 20}, {40, 3, 20, 42}},
       false},
      {"bottom alignment",
       {100, 50, 0, 0, 3, 5, 0, 1, true, 0},
       {{20, 10}, {20, 20}},
       {{0, 3, 20, 10}, {20, 3, 20, 20}},
       false},
      {"centred",
       {100, 50, 0, 0, 3, 5, 0, 0, true, 0},
       {{20, 10}, {20, 20}},
       {{0, 19, 20, 10}, {20, 14, 20, 20}},
       false},
      {"hidden child takes no part",
       {100, 20, 0, 0, 0, 0, 10, 0, true, 0},
       {{20, 20}, {20, 20, 0, 0, false, false, false}, {20, 20}},
       {{0, 0, 20, 20}, {-7, -7, 1, 1}, {30, 0, 20, 20}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZGLSprite> container = makeContainer(c.row.width, c.row.height, c.row.accessory);
    std::vector<ZSmartPtr<ZGLSprite>> children;
    for (const Child& child : c.children) children.push_back(addChild(container.get(), child));
    // One frame passes before the row exists, so the children have their starting frames when it
    // first lays them out.
    frame();
    ZSmartPtr<ZGLLayouterQueue> queue;
    ZGLLayouterQueue::create(queue);
    queue->m_insetLeft = c.row.insetLeft;
    queue->m_insetRight = c.row.insetRight;
    queue->m_insetBottom = c.row.insetBottom;
    queue->m_insetTop = c.row.insetTop;
    queue->m_spacing = c.row.spacing;
    queue->m_alignment = c.row.alignment;
    queue->m_hidesOverflow = c.row.hidesOverflow;
    layOut(container.get(), queue.get());
    EXPECT_EQ(queue->m_overflowed != 0, c.overflowed);
    for (size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE("child " + std::to_string(i));
      const Placed& e = c.expected[i];
      const ZRect f = children[i]->frame();
      // A child hidden by its own visibility is not marked unplaced in the table, so its case
      // spells out the starting frame as the expected one.
      const ZRect want = e.placed ? ZRect{{e.x, e.y}, {e.w, e.h}} : kUnplacedFrame;
      EXPECT_EQ(f.origin.x, want.origin.x);
      EXPECT_EQ(f.origin.y, want.origin.y);
      EXPECT_EQ(f.size.width, want.size.width);
      EXPECT_EQ(f.size.height, want.size.height);
      // To be displayed a child must be both placed by the row and visible by its own setting.
      EXPECT_EQ(children[i]->isDisplayed(), e.placed && c.children[i].visible);
    }
    // The container is removed and a frame run so that the next case starts without it in the
    // tree.
    container->removeFromParent();
    frame();
  }
}

// Three children with minimum 20 need 60. In a width of 50 the third would end at 60 and is
// hidden; at 60 the sums equal the inner width, which counts as fitting, and it returns at 40.
TEST_F(ZGLLayouterQueueTest, ChildrenHiddenByOverflowReturnWhenThereIsRoom) {
  ZSmartPtr<ZGLSprite> container = makeContainer(50, 20);
  std::vector<ZSmartPtr<ZGLSprite>> children;
  for (int i = 0; i < 3; ++i) children.push_back(addChild(container.get(), {20, 20, 20}));
  frame();
  ZSmartPtr<ZGLLayouterQueue> queue;
  ZGLLayouterQueue::create(queue);
  layOut(container.get(), queue.get());
  EXPECT_TRUE(queue->m_overflowed);
  EXPECT_FALSE(children[2]->isDisplayed());
  EXPECT_FALSE(children[2]->isDisplayedNow());

  // Nothing here requests a layout: the new frame size alone has to bring one about.
  container->setFrame(ZRect{{0, 0}, {60, 20}});
  frame();
  EXPECT_FALSE(queue->m_overflowed);
  EXPECT_TRUE(children[2]->isDisplayedNow());
  EXPECT_EQ(children[2]->frame().origin.x, 40);
}

// With no children both sums are 0, which fits a width of 0, so the row must not report overflow.
// The measure is 0 as well, since no insets are set.
TEST_F(ZGLLayouterQueueTest, EmptyContainerPlacesNothing) {
  ZSmartPtr<ZGLSprite> container = makeContainer(0, 0);
  ZSmartPtr<ZGLLayouterQueue> queue;
  ZGLLayouterQueue::create(queue);
  layOut(container.get(), queue.get());
  EXPECT_FALSE(queue->m_overflowed);
  const ZGLLayoutBounds bounds = queue->measure(container.get());
  EXPECT_EQ(bounds.width, 0);
  EXPECT_EQ(bounds.height, 0);
}

// Measures through the container and checks how sums, flags, insets and the container's size
// limits combine. The hidden child is large and flexible both ways, so counting it by mistake
// would show in the sizes and in the flags.
TEST_F(ZGLLayouterQueueTest, MeasuresTheRowOfShownChildren) {
  struct Container {
    float spacing;
    ZGLSize3 minimum, maximum;
  };
  // The expected sizes are written as content plus insets: 5 across (2 + 3) and 6 down (5 + 1).
  struct Measured {
    double width, height, minimumWidth, minimumHeight;
    bool flexibleX, flexibleY;
  };
  struct Case {
    const char* name;
    std::vector<Child> children;
    Container container;
    Measured measured;
  };
  // Every case has the insets left 2, right 3, bottom 5, top 1.
  const Case cases[] = {
      {"sums, tallest, hidden left out",
       {{20, 10, 15, 8}, {30, 25}, {100, 100, 0, 0, true, true, false}},
       {4, {}, {}},
       {54 + 5, 25 + 6, 49 + 5, 8 + 6, false, false}},
      {"flags of the children; too wide for the container's maximum",
       {{20, 10, 0, 0, true}, {30, 25, 0, 0, false, true}},
       {0, {}, {40, 0, 0}},
       {40 + 5, 25 + 6, 50 + 5, 0 + 6, true, true}},
      {"raised to the container's minimum",
       {{20, 10}},
       {0, {0, 50, 0}, {}},
       {20 + 5, 50 + 6, 20 + 5, 0 + 6, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZGLSprite> container = makeContainer(10, 10);
    // A zero sets no limit in that direction: a maximum of 40 by 0 cuts the width from 50 to 40
    // and leaves the height at 25. The minimum width stays at 50 before insets.
    container->m_minimumSize = c.container.minimum;
    container->m_maximumSize = c.container.maximum;
    for (const Child& child : c.children) addChild(container.get(), child);
    frame();
    ZSmartPtr<ZGLLayouterQueue> queue;
    ZGLLayouterQueue::create(queue);
    queue->m_insetLeft = 2;
    queue->m_insetRight = 3;
    queue->m_insetBottom = 5;
    queue->m_insetTop = 1;
    queue->m_spacing = c.container.spacing;
    container->setLayouter(queue.get());
    container->invalidateLayoutBounds();
    // The container passes the question on to its layouter, so no layout request or frame is
    // needed before reading the result.
    const ZGLLayoutBounds b = container->layoutBounds();
    EXPECT_EQ(b.width, c.measured.width);
    EXPECT_EQ(b.height, c.measured.height);
    EXPECT_EQ(b.minimumWidth, c.measured.minimumWidth);
    EXPECT_EQ(b.minimumHeight, c.measured.minimumHeight);
    EXPECT_EQ(b.flags[0] != 0, c.measured.flexibleX);
    EXPECT_EQ(b.flags[1] != 0, c.measured.flexibleY);
    container->removeFromParent();
    frame();
  }
}

}  // namespace
