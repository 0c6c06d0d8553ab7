/*
 * Checks the column layouter and, in the last test, the layouter that fills the container. The
 * fixture makes plain sprites with set sizes and flags, installs a layouter, runs a frame and
 * compares the resulting frames exactly. Measuring is checked through the container's own
 * layoutBounds, first without size limits and then with them.
 */
#include "gl/widgets/ZGLLayouterStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "gl/widgets/ZGLLayouterSameAsParent.h"
#include "support/gl/GLWidgetTest.h"

namespace {

struct Child {
  double width, height;
  bool flexibleX = false, flexibleY = false, visible = true;
};

class ZGLLayouterStackTest : public wztest::GLWidgetTest {
 protected:
  ZSmartPtr<ZGLSprite> makeContainer(double width, double height) {
    ZSmartPtr<ZGLSprite> made;
    ZGLSprite::create(made, manager.get());
    made->setFrame(ZRect{{0, 0}, {width, height}});
    tree->addChild(made.get());
    return made;
  }
  ZSmartPtr<ZGLSprite> addChild(ZGLSceneObject* container, const Child& c) {
    ZSmartPtr<ZGLSprite> child;
    ZGLSprite::create(child, manager.get());
    // The expected results take the maximum size as the natural size of a child that has no
    // layouter.
    child->m_maximumSize = {c.width, c.height, 0};
    child->m_layoutFlags[0] = c.flexibleX;
    child->m_layoutFlags[1] = c.flexibleY;
    // A starting frame no case expects after layout, so a child the layouter left out is noticed.
    child->setFrame(ZRect{{-7, -7}, {1, 1}});
    child->setVisible(c.visible);
    container->addChild(child.get());
    return child;
  }
  // The order counts: layouter first, then invalidate and request, and the frame last, in which
  // the layout takes place.
  void layOut(ZGLSprite* container, ZGLLayouter* layouter) {
    container->setLayouter(layouter);
    container->invalidateLayoutBounds();
    container->requestLayout();
    frame();
  }
  static void expectFrame(ZGLSprite* sprite, const ZRect& want) {
    const ZRect f = sprite->frame();
    EXPECT_EQ(f.origin.x, want.origin.x);
    EXPECT_EQ(f.origin.y, want.origin.y);
    EXPECT_EQ(f.size.width, want.size.width);
    EXPECT_EQ(f.size.height, want.size.height);
  }
};

// Each case gets a fresh container. Hidden children have expected frames as well, since a column
// places them like shown ones.
TEST_F(ZGLLayouterStackTest, PlacesRowsFromTheTopDown) {
  struct Column {
    double width, height;
    int32_t alignment;
  };
  struct Case {
    const char* name;
    Column column;
    std::vector<Child> children;
    std::vector<ZRect> expected;
  };
  // In the first case the fixed rows take 60 of 100, so the flexible one gets 40; centred, widths
  // 50 and 20 start at 25 and 40. In the second, the rows reach down to -30 and the flexible
  // child's height of -30 brings its origin back up to 0. Thirds of 100 put the origins at 66.7,
  // 33.3 and 0, cut to 66, 33 and 0; a cursor that added up cut heights would give 67, 34 and 1.
  const Case cases[] = {
      {"two fixed rows and a flexible one",
       {100, 100, 0},
       {{50, 30}, {30, 30, true}, {20, 0, false, true}},
       {{{25, 70}, {50, 30}}, {{0, 40}, {100, 30}}, {{40, 0}, {20, 40}}}},
      {"fixed rows taller than the stack",
       {100, 50, 1},
       {{50, 40}, {50, 40}, {50, 0, false, true}},
       {{{0, 10}, {50, 40}}, {{0, -30}, {50, 40}}, {{0, 0}, {50, -30}}}},
      {"right alignment, hidden rows placed too",
       {100, 60, 2},
       {{30, 20}, {40, 20, false, false, false}},
       {{{70, 40}, {30, 20}}, {{60, 20}, {40, 20}}}},
      {"thirds: the cursor keeps its fractions",
       {90, 100, 0},
       {{90, 0, false, true}, {90, 0, false, true}, {90, 0, false, true}},
       {{{0, 66}, {90, 33}}, {{0, 33}, {90, 33}}, {{0, 0}, {90, 33}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZGLSprite> container = makeContainer(c.column.width, c.column.height);
    std::vector<ZSmartPtr<ZGLSprite>> children;
    for (const Child& child : c.children) children.push_back(addChild(container.get(), child));
    frame();
    ZSmartPtr<ZGLLayouterStack> stack;
    ZGLLayouterStack::create(stack);
    stack->m_alignment = c.column.alignment;
    // Ignored by a column.
    stack->m_insetLeft = stack->m_insetTop = 9;
    stack->m_spacing = 9;
    layOut(container.get(), stack.get());
    for (size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE("child " + std::to_string(i));
      expectFrame(children[i].get(), c.expected[i]);
      // Being placed must not make a hidden child displayed.
      EXPECT_EQ(children[i]->isDisplayed(), c.children[i].visible);
    }
    container->removeFromParent();
    frame();
  }
}

// The width is the widest child, 60, and the height 20 + 15 + 30 = 65. The widest child is hidden
// and is the one that brings the flexible-x flag, so both results show that hidden children count.
TEST_F(ZGLLayouterStackTest, MeasuresEveryRow) {
  ZSmartPtr<ZGLSprite> container = makeContainer(10, 10);
  addChild(container.get(), {40, 20});
  addChild(container.get(), {60, 15, true, false, false});
  addChild(container.get(), {20, 30, false, true});
  frame();
  ZSmartPtr<ZGLLayouterStack> stack;
  ZGLLayouterStack::create(stack);
  // Insets that leaked into the measure would change the 60 and 65 expected below.
  stack->m_insetLeft = stack->m_insetTop = 9;
  container->setLayouter(stack.get());
  container->invalidateLayoutBounds();
  ZGLLayoutBounds b = container->layoutBounds();
  EXPECT_EQ(b.width, 60);
  EXPECT_EQ(b.height, 65);
  EXPECT_EQ(b.minimumWidth, 0);
  EXPECT_EQ(b.minimumHeight, 0);
  EXPECT_TRUE(b.flags[0]);
  EXPECT_TRUE(b.flags[1]);

  // Both limits act at once: the width is cut from 60 to 50 and the height raised from 65 to 80,
  // while the zeros set no limit.
  container->m_maximumSize = {50, 0, 0};
  container->m_minimumSize = {0, 80, 0};
  container->invalidateLayoutBounds();
  b = container->layoutBounds();
  EXPECT_EQ(b.width, 50);
  EXPECT_EQ(b.height, 80);
}

// Both the shown and the hidden sprite must take the full 120 by 80, whatever their own sizes.
TEST_F(ZGLLayouterStackTest, SameAsParentFillsTheContainerWithEverySprite) {
  ZSmartPtr<ZGLSprite> container = makeContainer(120, 80);
  ZSmartPtr<ZGLSprite> shown = addChild(container.get(), {10, 10});
  ZSmartPtr<ZGLSprite> hidden = addChild(container.get(), {10, 10, false, false, false});
  // A child that is not a sprite has to be passed over without disturbing the others.
  ZSmartPtr<ZGLSceneObject> plain;
  ZGLSceneObject::create(plain, manager.get());
  container->addChild(plain.get());
  ZSmartPtr<ZGLSprite> grandchild = addChild(shown.get(), {5, 5});
  frame();
  ZSmartPtr<ZGLLayouterSameAsParent> same;
  ZGLLayouterSameAsParent::create(same);
  layOut(container.get(), same.get());
  expectFrame(shown.get(), ZRect{{0, 0}, {120, 80}});
  expectFrame(hidden.get(), ZRect{{0, 0}, {120, 80}});
  // Only the container's own children.
  expectFrame(grandchild.get(), ZRect{{-7, -7}, {1, 1}});
  // The children's sizes do not count towards the container's bounds under this layouter.
  const ZGLLayoutBounds b = container->layoutBounds();
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.height, 0);
}

}  // namespace
