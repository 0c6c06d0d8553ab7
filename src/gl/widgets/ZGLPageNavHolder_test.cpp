/*
 * Checks where the page control takes events and that it stays in place on screen. One table of
 * event kinds drives the hit tests, so each point is tried with touch, mouse, pen and hover alike.
 * Values given to setters are read back from the fields or from pixels after frame() has run. The
 * last test builds a small page control under a moving node and compares pixels before and after
 * the move.
 */
#include "gl/widgets/ZGLPageNavHolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "gl/widgets/ZGLPageButton.h"
#include "gl/widgets/ZGLPageButtonsMarginValue.h"
#include "gl/widgets/ZGLPageControlHolder.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

// The four hit tests of an object at one point, each from its own kind of
// event.
struct HitKind {
  const char* name;
  // Takes the object as a ZGLSceneObject, so the same table serves the nav holder and the control
  // holder through their virtual hit tests.
  std::function<bool(ZGLSceneObject*, ZPoint)> test;
};

// The order matters: a later test picks the mouse entry by its index, 1.
const HitKind kHitKinds[] = {
    {"touch",
     [](ZGLSceneObject* o, ZPoint p) {
       ZSmartPtr<ZGLTouch> touch;
       ZGLTouch::create(touch, kZGLTouchBegan, p.x, p.y);
       return o->hitTestTouch(touch.get());
     }},
    {"mouse",
     [](ZGLSceneObject* o, ZPoint p) {
       ZSmartPtr<ZGLMouseEvent> event;
       ZGLMouseEvent::createButton(event, ZGLMouseEvent::kLeft, true, p.x, p.y);
       return o->hitTestMouse(event.get());
     }},
    {"pen",
     [](ZGLSceneObject* o, ZPoint p) {
       ZTabletPointEvent record;
       record.m_location = p;
       ZSmartPtr<ZGLTabletPointEvent> event;
       ZGLTabletPointEvent::create(event, record);
       return o->hitTestTablet(event.get());
     }},
    {"hover",
     [](ZGLSceneObject* o, ZPoint p) {
       // Hover has no hit test of its own here; it arrives through hitTestHiLevel.
       ZSmartPtr<ZGLHoverEvent> event;
       ZGLHoverEvent::create(event, 0, p.x, p.y);
       return o->hitTestHiLevel(event.get());
     }},
};

using ZGLPageNavHolderTest = wztest::GLWidgetTest;

TEST_F(ZGLPageNavHolderTest, HitOnlyInsideItsRectangle) {
  ZSmartPtr<ZGLPageNavHolder> holder;
  ZGLPageNavHolder::create(holder, manager.get());
  holder->setRect(ZRect{{100, 20}, {80, 16}});
  tree->addChild(holder.get());
  frame();
  struct Case {
    ZPoint at;
    bool hit;
  };
  // The rectangle spans x 100 to 180 and y 20 to 36, so each miss lies on or just beyond a single
  // edge while its other coordinate is in range.
  const Case cases[] = {
      {{100, 20}, true},       // origin inclusive
      {{179.9, 35.9}, true},
      {{180, 20}, false},      // far edges exclusive
      {{100, 36}, false},
      {{99.9, 28}, false},
      {{140, 19.9}, false},
      {{140, 28}, true},
  };
  for (const HitKind& kind : kHitKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(c.at.x) + "," +
                   std::to_string(c.at.y));
      EXPECT_EQ(kind.test(holder.get(), c.at), c.hit);
    }
  }
}

TEST_F(ZGLPageNavHolderTest, RectangleAbsentGivesZeroAndOtherKeysPassOn) {
  ZSmartPtr<ZGLPageNavHolder> holder;
  ZGLPageNavHolder::create(holder, manager.get());
  // rect() asks through the property, whereas rectNow() below reads the field, which is why a
  // frame is run before each rectNow() check. The holder is not in the tree here, so the values
  // reach the field without it being drawn.
  EXPECT_TRUE(holder->rect().isEqual(ZRect{}));
  holder->setRect(ZRect{{1, 2}, {3, 4}});
  frame();
  EXPECT_TRUE(holder->rectNow().isEqual(ZRect{{1, 2}, {3, 4}}));
  // Clearing the property must replace the earlier rectangle with zero, not leave {1, 2, 3, 4}
  // standing.
  holder->setProperty(nullptr, kZGLPageNavHolderKeyRect);
  frame();
  EXPECT_TRUE(holder->rectNow().isEqual(ZRect{}));
  // A zero rectangle is hit nowhere, not even at its origin.
  EXPECT_FALSE(kHitKinds[1].test(holder.get(), ZPoint{0, 0}));

  // Visibility is not the holder's own key, so this passes only if applyProperty hands unknown
  // keys to its base class.
  holder->setVisible(false);
  frame();
  EXPECT_FALSE(holder->visibleNow());
}

TEST_F(ZGLPageNavHolderTest, ControlHolderLetsEveryEventThrough) {
  ZSmartPtr<ZGLPageControlHolder> holder;
  ZGLPageControlHolder::create(holder, manager.get());
  EXPECT_EQ(holder->renderManager(), manager.get());
  for (const HitKind& kind : kHitKinds) {
    SCOPED_TRACE(kind.name);
    // The point is far outside any viewport: this holder does no filtering, so in a page control
    // the nav holder around it sets the limits.
    EXPECT_TRUE(kind.test(holder.get(), ZPoint{-5000, 9000}));
  }
}

TEST_F(ZGLPageNavHolderTest, ClassNamesAndCasts) {
  ZSmartPtr<ZGLPageNavHolder> nav;
  ZGLPageNavHolder::create(nav, manager.get());
  ZSmartPtr<ZGLPageControlHolder> dots;
  ZGLPageControlHolder::create(dots, manager.get());
  ZSmartPtr<ZGLPageButton> dot;
  ZGLPageButton::create(dot, manager.get());
  ZSmartPtr<ZGLPageButtonsMarginValue> margins;
  ZGLPageButtonsMarginValue::create(margins, ZGLPageButtonsMargins{4, 6, 12});
  // The margins value is the one entry that is not a scene object, which proves that the casts can
  // fail as well as succeed.
  struct Case {
    ZObject* object;
    const char* name;
    bool isSceneObject;
    bool isButton;
  };
  const Case cases[] = {
      {nav.get(), "ZGLPageNavHolder", true, false},
      {dots.get(), "ZGLPageControlHolder", true, false},
      {dot.get(), "ZGLPageButton", true, true},
      {margins.get(), "ZGLPageButtonsMarginValue", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.object->className(), c.name);
    EXPECT_EQ(zCast<ZGLSceneObject>(c.object) != nullptr, c.isSceneObject);
    EXPECT_EQ(zCast<ZGLButton>(c.object) != nullptr, c.isButton);
  }
  // The cast must give back the same object, not merely something non-null.
  EXPECT_EQ(zCast<ZGLPageButtonsMarginValue>(static_cast<ZObject*>(margins.get())), margins.get());
  EXPECT_DOUBLE_EQ(margins->edgeMargin(), 4);
  EXPECT_DOUBLE_EQ(margins->spacing(), 6);
  EXPECT_DOUBLE_EQ(margins->verticalOffset(), 12);
}

// A page control as the page tree builds it: a bar in a nav holder and a
// row of dots in a control holder, the whole under a node that the content
// moves (as scrolling would). The nav holder must keep the control put.
TEST_F(ZGLPageNavHolderTest, ControlStaysPutWhileTheContentMoves) {
  // Red sits in the lowest byte: 0xFF302010 is red 0x10, green 0x20, blue 0x30.
  constexpr uint32_t kBar = 0xFF302010u;   // dark blue
  constexpr uint32_t kOff = 0xFF909090u;   // light grey
  constexpr uint32_t kOn = 0xFFFFFFFFu;    // white
  ZSmartPtr<ZGLSceneObject> content;
  ZGLSceneObject::create(content, manager.get());
  tree->addChild(content.get());
  ZSmartPtr<ZGLSprite> page;
  ZGLSprite::create(page, manager.get());
  page->setBitmap(solidBitmap(4, 4, 0xFF2080E0u).get());
  // The page covers x 20 to 80, so the probe at 70 is inside it at rest. Shifted by -50 it covers
  // -30 to 30, and the probe shows the background.
  page->setFrame(ZRect{{20, 60}, {60, 60}});
  content->addChild(page.get());

  ZSmartPtr<ZGLPageNavHolder> nav;
  ZGLPageNavHolder::create(nav, manager.get());
  // The same rectangle serves as the event area and as the bar's frame.
  const ZRect barRect{{60, 10}, {120, 24}};
  nav->setRect(barRect);
  content->addChild(nav.get());
  ZSmartPtr<ZGLSprite> bar;
  ZGLSprite::create(bar, manager.get());
  bar->setBitmap(solidBitmap(4, 4, kBar).get());
  bar->setFrame(barRect);
  nav->addChild(bar.get());
  ZSmartPtr<ZGLPageControlHolder> dots;
  ZGLPageControlHolder::create(dots, manager.get());
  nav->addChild(dots.get());
  for (int i = 0; i < 4; ++i) {
    ZSmartPtr<ZGLPageButton> dot;
    ZGLPageButton::create(dot, manager.get());
    dot->setModel(2);
    dot->setEffect(3);
    dot->setToggles(true);
    dot->setNormalImage(solidBitmap(8, 8, kOff).get(), false);
    dot->setNormalImage(solidBitmap(8, 8, kOn).get(), true);
    // The dots start at x 80, 104, 128 and 152 and are 8 wide. Probes at 84 and 108 hit the middle
    // of the first two, and 95 falls in the gap from 88 to 104, where the bar shows through.
    dot->setFrame(ZRect{{80.0 + 24 * i, 18}, {8, 8}});
    dot->setOn(i == 1);
    dots->addChild(dot.get());
  }

  struct Case {
    const char* name;
    float shift;
  };
  const Case cases[] = {{"at rest", 0}, {"scrolled", -50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shift is set on the common parent of the page and the nav holder, so any difference
    // between them comes from the holder's prepare step.
    content->setLocalTransform(ZGLMatrix4::makeScaleTranslation(1, 1, 1, c.shift, 0, 0));
    frame();
    // The page moves with the content ...
    EXPECT_EQ(pixelAt(70, 90) != wztest::kGreyPixel, c.shift == 0);
    // ... the control does not.
    EXPECT_EQ(pixelAt(65, 14), kBar);
    EXPECT_EQ(pixelAt(84, 22), kOff);
    EXPECT_EQ(pixelAt(108, 22), kOn);
    EXPECT_EQ(pixelAt(95, 22), kBar);
  }
  EXPECT_TRUE(savePicture(std::getenv("WZ_PAGE_CONTROL_PNG")));
}

}  // namespace
