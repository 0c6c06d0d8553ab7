#include "gl/widgets/ZGLPageCrossFade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

class PageLog : public ZObject {
 public:
  void reached(int64_t page) { pages.push_back(page); }
  std::vector<int64_t> pages;
};

// One channel of a pixel (0 red, 1 green, 2 blue).
int channel(uint32_t pixel, int index) { return static_cast<int>((pixel >> (8 * index)) & 0xFF); }

class ZGLPageCrossFadeTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    log = new PageLog();
    ZGLPageCrossFade::create(fade, manager.get());
    fade->setVisible(false);
    fade->m_pageReachedCallbacks.add(newSelector(log.get(), &PageLog::reached));
    tree->addChild(fade.get());
    frame();
  }
  void TearDown() override {
    fade = nullptr;
    GLWidgetTest::TearDown();
  }
  // What the page tree does to cross-fade.
  void crossFadeTo(int64_t page, float duration, float delay = 0) {
    fade->setVisible(true);
    fade->startFade(page, duration, delay);
  }
  // Frames of the given length until the overlay hides again, at most the
  // given count; the alpha of each frame into shown.
  void runUntilHidden(double step, int frames, std::vector<float>* shown = nullptr) {
    frame();
    for (int i = 0; i < frames && fade->visibleNow(); ++i) {
      frameAfter(step);
      if (shown && fade->visibleNow()) shown->push_back(fade->alphaNow());
    }
  }

  ZSmartPtr<PageLog> log;
  ZSmartPtr<ZGLPageCrossFade> fade;
};

TEST_F(ZGLPageCrossFadeTest, FadesInJumpsOnceUnderTheOpaqueOverlayAndFadesOut) {
  EXPECT_EQ(fade->alphaNow(), 0.0f);
  EXPECT_EQ(fade->modelNumber(), 2);
  EXPECT_EQ(fade->effectId(), kZGLEffectFilling);

  crossFadeTo(7, 0.25f);
  frame();
  // The first frame of the fade-in shows alpha 0 and must not hide it.
  EXPECT_TRUE(fade->visibleNow());
  EXPECT_EQ(fade->alphaNow(), 0.0f);
  EXPECT_FLOAT_EQ(fade->durationNow(), 0.25f);

  double elapsed = 0;
  float last = 0;
  while (log->pages.empty() && elapsed < 1.0) {
    frameAfter(0.05);
    elapsed += 0.05;
    ASSERT_TRUE(fade->visibleNow()) << "at " << elapsed;
    EXPECT_GE(fade->alphaNow(), last);
    last = fade->alphaNow();
  }
  // Opaque after one duration: the page is reached there, the fade-out is
  // under way and a new fade may start.
  EXPECT_NEAR(elapsed, 0.25, 0.051);
  EXPECT_EQ(fade->alphaNow(), 1.0f);
  EXPECT_EQ(log->pages, std::vector<int64_t>{7});
  EXPECT_LT(fade->durationNow(), 0.0f);
  EXPECT_LT(fade->duration(), 0.0f);

  std::vector<float> out;
  runUntilHidden(0.05, 40, &out);
  EXPECT_FALSE(fade->visibleNow());
  EXPECT_EQ(fade->alphaNow(), 0.0f);
  ASSERT_FALSE(out.empty());
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i], out[i - 1]);
  // The fade-out's first frame shows alpha 1 again: no second jump.
  EXPECT_EQ(log->pages, std::vector<int64_t>{7});

  // And the next cross fade works the same way.
  crossFadeTo(2, 0.1f);
  runUntilHidden(0.05, 40);
  EXPECT_EQ(log->pages, (std::vector<int64_t>{7, 2}));
  EXPECT_FALSE(fade->visibleNow());
}

TEST_F(ZGLPageCrossFadeTest, SecondStartWhileFadingInOnlyRetargets) {
  struct Case {
    const char* name;
    double gap;  // seconds between the two starts
  };
  const Case cases[] = {{"at once", 0}, {"mid fade-in", 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->pages.clear();
    crossFadeTo(3, 0.25f);
    if (c.gap > 0) frameAfter(c.gap);
    const float before = fade->alphaNow();
    crossFadeTo(5, 0.25f);
    frameAfter(0.02);
    // No restart from 0.
    EXPECT_GE(fade->alphaNow(), before);
    runUntilHidden(0.05, 40);
    EXPECT_EQ(log->pages, std::vector<int64_t>{5});
    EXPECT_FALSE(fade->visibleNow());
  }
}

TEST_F(ZGLPageCrossFadeTest, StartWhileFadingOutContinuesFromTheCurrentAlpha) {
  crossFadeTo(1, 0.2f);
  for (int i = 0; i < 40 && log->pages.empty(); ++i) frameAfter(0.05);
  ASSERT_EQ(log->pages, std::vector<int64_t>{1});
  frameAfter(0.05);
  frameAfter(0.05);
  const float midway = fade->alphaNow();
  ASSERT_GT(midway, 0.0f);
  ASSERT_LT(midway, 1.0f);

  crossFadeTo(4, 0.2f);
  frameAfter(0.02);
  frameAfter(0.02);
  // Back up from where the fade-out stood, not from 0.
  EXPECT_GT(fade->alphaNow(), midway);
  EXPECT_TRUE(fade->visibleNow());
  runUntilHidden(0.05, 40);
  EXPECT_EQ(log->pages, (std::vector<int64_t>{1, 4}));
}

TEST_F(ZGLPageCrossFadeTest, DelayHoldsTheFadeBack) {
  crossFadeTo(6, 0.1f, 0.3f);
  for (int i = 0; i < 5; ++i) frameAfter(0.05);
  EXPECT_EQ(fade->alphaNow(), 0.0f);
  EXPECT_TRUE(fade->visibleNow());
  EXPECT_TRUE(log->pages.empty());
  runUntilHidden(0.05, 40);
  EXPECT_EQ(log->pages, std::vector<int64_t>{6});
}

TEST_F(ZGLPageCrossFadeTest, PropertiesAndTheirAbsentValues) {
  ZSmartPtr<ZColor> red;
  ZColor::colorWithRGBA(red, 255, 0, 0, 255);
  fade->setColor(red.get());
  ZSmartPtr<ZNumber> page, length;
  ZNumber::numberWithLongLong(page, 9);
  ZNumber::numberWithFloat(length, 0.5f);
  fade->setProperty(page.get(), kZGLPageCrossFadeKeyTargetPage);
  fade->setProperty(length.get(), kZGLPageCrossFadeKeyDuration);
  frame();
  EXPECT_EQ(fade->colorNow(), red.get());
  EXPECT_EQ(fade->targetPageNow(), 9);
  EXPECT_FLOAT_EQ(fade->duration(), 0.5f);
  ZSmartPtr<ZColor> color;
  fade->color(color);
  EXPECT_EQ(color.get(), red.get());

  ZSmartPtr<ZString> foreign;
  ZString::stringWithUTF8String(foreign, "x");
  for (ZObject* absent : {static_cast<ZObject*>(nullptr), static_cast<ZObject*>(foreign.get())}) {
    for (uint32_t key : {kZGLPageCrossFadeKeyColor, kZGLPageCrossFadeKeyTargetPage,
                         kZGLPageCrossFadeKeyDuration})
      fade->setProperty(absent, key);
    frame();
    EXPECT_EQ(fade->colorNow(), nullptr);
    EXPECT_EQ(fade->targetPageNow(), -1);
    EXPECT_FLOAT_EQ(fade->durationNow(), -1.0f);
  }
}

// The overlay covers the whole viewport whatever its frame and the scene's
// transforms, in its colour premultiplied by its alpha; white without one.
TEST_F(ZGLPageCrossFadeTest, DrawsTheWholeViewportInItsColourAtItsAlpha) {
  ZSmartPtr<ZGLSprite> content;
  ZGLSprite::create(content, manager.get());
  content->setBitmap(solidBitmap(4, 4, 0xFF0000FFu).get());
  content->setFrame(ZRect{{0, 0}, {120, 160}});
  tree->addChild(content.get());
  // Drawn after the content.
  fade->removeFromParent();
  tree->addChild(fade.get());
  fade->setFrame(ZRect{{10, 10}, {5, 5}});
  fade->setLocalTransform(ZGLMatrix4::makeScaleTranslation(0.5f, 0.5f, 1, 30, 30, 0));
  fade->setVisible(true);

  ZSmartPtr<ZColor> green;
  ZColor::colorWithRGBA(green, 0, 200, 0, 77);  // its own alpha plays no part
  struct Case {
    const char* name;
    ZColor* color;
    float alpha;
    int rgb[3];  // expected over the grey background (0x60)
  };
  const Case cases[] = {
      {"white, half", nullptr, 0.5f, {176, 176, 176}},
      {"green, opaque", green.get(), 1.0f, {0, 200, 0}},
      {"green, quarter", green.get(), 0.25f, {72, 122, 72}},
      {"transparent", nullptr, 0.0f, {96, 96, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fade->setColor(c.color);
    fade->setAlpha(c.alpha);
    frame();
    // Applying alpha 0 outside a fade hides the overlay.
    EXPECT_EQ(fade->visibleNow(), c.alpha > 0);
    for (ZIntPoint p : {ZIntPoint{180, 20}, ZIntPoint{239, 159}, ZIntPoint{130, 80}}) {
      const uint32_t pixel = pixelAt(static_cast<int>(p.x), static_cast<int>(p.y));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel(pixel, i), c.rgb[i], 2) << p.x << "," << p.y;
    }
    // Over the red content the same blend applies.
    const uint32_t over = pixelAt(60, 80);
    EXPECT_NEAR(channel(over, 0), 255 * (1 - c.alpha) + (c.color ? 0 : 255 * c.alpha), 2);
  }

  fade->setColor(nullptr);
  fade->setAlpha(0.5f);
  fade->setVisible(true);
  frame();
  EXPECT_NEAR(channel(pixelAt(180, 20), 1), 176, 2);
  EXPECT_TRUE(savePicture(std::getenv("WZ_CROSS_FADE_PNG")));
}

}  // namespace
