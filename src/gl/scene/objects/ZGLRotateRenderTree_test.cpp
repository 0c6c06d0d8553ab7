/*
 * Checks the rotate tree's angles, limits, pans, inertia, focus, zoom and camera matrix against
 * values worked out by hand. Setters only take effect in a frame, so step advances the clock and
 * draws one before applied values are read. pan gives an event straight to the handler and then
 * draws a frame of zero length, which applies the new properties without letting any inertia move.
 */
#include "gl/scene/objects/ZGLRotateRenderTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gl/scene/ZGLBoolValue.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/math/ZGLVector4.h"
#include "support/gl/SceneTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A 400 × 400 tree over a 100 × 100 content plane.
class ZGLRotateRenderTreeTest : public wztest::GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    // The base set-up has to run before this, as it provides the manager. The offset set below is
    // the middle of the content.
    manager->rootRenderer()->setFrame(ZRect{{0, 0}, {400, 400}});
    ZGLRotateRenderTree::create(tree, manager.get());
    tree->setFrame(ZRect{{0, 0}, {400, 400}});
    tree->setContentRect(ZRect{{0, 0}, {100, 100}});
    tree->setContentOffset(ZPoint{50, 50});
    manager->addRenderTree(tree.get());
    step(0);
  }
  void step(double dt) {
    clock.advance(dt);
    manager->setNeedsDisplay();
    frame();
  }
  // The finger position stays at (200, 200) throughout; t is the whole translation since the pan
  // began, not the part since the last event.
  void pan(int32_t state, ZPoint t, ZPoint v = {}, uint64_t touches = 1) {
    ZSmartPtr<ZGLPanEvent> e;
    ZGLPanEvent::create(e, state, touches, 200, 200, t.x, t.y, v.x, v.y);
    tree->handleHiLevel(e.get());
    step(0);
  }

  ZSmartPtr<ZGLRotateRenderTree> tree;
};

TEST_F(ZGLRotateRenderTreeTest, RotationWrapsIntoOneTurn) {
  struct Case {
    float value;
    double expected;
  };
  // 6.2831855f lies just above 2π once widened to double, so it wraps to about 1.7e-7 instead of
  // staying a full turn.
  const Case cases[] = {
      {7.0f, 7.0 - 2 * kPi}, {-1.0f, 2 * kPi - 1.0}, {6.2831855f, 0}, {3.0f, 3.0}};
  for (const Case& c : cases) {
    tree->applyRotation(c.value);
    EXPECT_NEAR(tree->rotationNow(), c.expected, 1e-6) << c.value;
  }
}

TEST_F(ZGLRotateRenderTreeTest, TiltStaysInsideItsLimits) {
  struct Case {
    float value;
    float expected;
    bool limits;
  };
  const Case cases[] = {{2.0f, 0.9599149823188782f, true},
                        {-2.0f, -1.396239995956421f, true},
                        {0.5f, 0.5f, true},
                        {2.0f, 2.0f, false}};
  for (const Case& c : cases) {
    // Clearing one of the two limit flags is enough to let 2.0 through; m_tiltLimitsOn stays set
    // in all four cases.
    tree->m_tiltLimitsArmed = c.limits;
    tree->setProperty(wztest::number(c.value).get(), kZGLRotateKeyTilt);
    step(0);
    EXPECT_EQ(tree->tiltNow(), c.expected) << c.value;
  }
}

TEST_F(ZGLRotateRenderTreeTest, AttachingSetsUpADepthTestedWhitePlane) {
  const float* bg = tree->background();
  EXPECT_EQ(bg[0], 1.0f);
  EXPECT_EQ(bg[3], 1.0f);
  EXPECT_EQ(tree->clearMask() & 2, 2);
  EXPECT_TRUE(tree->m_frustumCulling);
  EXPECT_TRUE(tree->m_depthWrite);
  EXPECT_FALSE(tree->m_projectionFollowsBounds);
}

// A drag over the frame's whole shorter side turns the plane by a quarter;
// horizontal pans turn against the finger, vertical ones tilt with it.
TEST_F(ZGLRotateRenderTreeTest, OneFingerPanTurnsAndTilts) {
  // Starting at 2.0 keeps the result clear of the wrap: 2.0 - 1.571 is 0.429. The expected tilt of
  // 0.785 is below the upper limit of 0.96.
  tree->setRotation(2.0f);
  tree->setTilt(0.0f);
  step(0);
  pan(kZGLEventBegan, {});
  EXPECT_TRUE(tree->draggingNow());
  EXPECT_TRUE(tree->rotatingNow());
  pan(kZGLEventChanged, {400, 200});
  EXPECT_NEAR(tree->rotationNow(), 2.0 - kPi / 2, 1e-6);
  EXPECT_NEAR(tree->tiltNow(), kPi / 4, 1e-6);
  EXPECT_EQ(tree->contentOffsetNow().x, 50);
  pan(kZGLEventEnded, {400, 200});
  EXPECT_FALSE(tree->draggingNow());
  EXPECT_FALSE(tree->rotatingNow());
}

TEST_F(ZGLRotateRenderTreeTest, TwoFingerPanScrollsWithYTurnedOver) {
  tree->setZoomScale(8);
  tree->setRotation(1.0f);
  step(0);
  pan(kZGLEventBegan, {}, {}, 2);
  // At zoom 8 the 80 points move the offset by 10 and the 40 points by 5, giving (40, 45). The
  // velocities come to -160 and -80.
  pan(kZGLEventChanged, {80, 40}, {100, 50}, 2);
  EXPECT_EQ(tree->contentOffsetNow().x, 50 - 80.0 / 8);
  EXPECT_EQ(tree->contentOffsetNow().y, 50 - 40.0 / 8);
  EXPECT_NEAR(tree->velocityNow().x, -8 * 100 * static_cast<double>(0.2f), 1e-9);
  EXPECT_NEAR(tree->velocityNow().y, -8 * 50 * static_cast<double>(0.2f), 1e-9);
  EXPECT_EQ(tree->rotationNow(), 1.0f);
  // A pan that began scrolling goes on scrolling with one finger.
  pan(kZGLEventChanged, {160, 0}, {}, 1);
  // Measured from the start of the pan, 160 / 8 = 20 below 50 gives 30; adding to the previous 40
  // would be wrong.
  EXPECT_EQ(tree->contentOffsetNow().x, 50 - 160.0 / 8);
  EXPECT_EQ(tree->rotationNow(), 1.0f);
  pan(kZGLEventEnded, {}, {}, 1);
}

TEST_F(ZGLRotateRenderTreeTest, DisabledRotationScrolls) {
  tree->setRotationEnabled(false);
  tree->setZoomScale(8);
  step(0);
  EXPECT_FALSE(tree->isRotationEnabled());
  pan(kZGLEventBegan, {});
  // One finger scrolls here just as two do: 80 / 8 moves the offset from 50 to 40.
  pan(kZGLEventChanged, {80, 0});
  EXPECT_EQ(tree->contentOffsetNow().x, 40);
  pan(kZGLEventEnded, {});
}

// After release the turn goes on at 0.01·v radians a second while v falls
// by 600 a second; a velocity of 100 stops within one frame of 1/4 s.
TEST_F(ZGLRotateRenderTreeTest, TurnGlidesOnAfterRelease) {
  tree->setRotation(2.0f);
  step(0);
  pan(kZGLEventBegan, {});
  // With no translation the angle stays at 2.0 and only the velocity is recorded: 0.2 · -500 · -1
  // = 100.
  pan(kZGLEventChanged, {0, 0}, {-500, 0});
  EXPECT_NEAR(tree->angularVelocityNow().y, 100, 1e-5);
  pan(kZGLEventEnded, {});
  step(0.25);
  // The step turns by the full 0.25 before the velocity drops from 100 past 0, so the next step of
  // the same length adds nothing.
  EXPECT_NEAR(tree->rotationNow(), 2.0 + 0.01 * 0.25 * 100, 1e-6);
  EXPECT_EQ(tree->angularVelocityNow().y, 0);
  step(0.25);
  EXPECT_NEAR(tree->rotationNow(), 2.25, 1e-6);

  // Velocities are held to 500 × the scale factor.
  pan(kZGLEventBegan, {});
  // 0.2 · 10000 is 2000, which is cut to 500; the direction of -1 turns the horizontal value
  // positive again.
  pan(kZGLEventChanged, {0, 0}, {-10000, 10000});
  EXPECT_EQ(tree->angularVelocityNow().y, 500);
  EXPECT_EQ(tree->angularVelocityNow().x, 500);
  pan(kZGLEventEnded, {});
  // Tilt has no inertia by default.
  const float tilt = tree->tiltNow();
  step(0.125);
  EXPECT_EQ(tree->tiltNow(), tilt);
  // The turn is 0.01 · 0.125 · 500 = 0.625, and 75 is taken off the velocity, leaving 425.
  EXPECT_NEAR(tree->rotationNow(), 2.25 + 0.01 * 0.125 * 500, 1e-5);
  EXPECT_EQ(tree->angularVelocityNow().y, 500 - 0.125 * 600);
}

TEST_F(ZGLRotateRenderTreeTest, FocusOnBoxAnimatesOffsetAndZoom) {
  tree->setTilt(0.5f);
  // A rotation of π puts the shift for the box height wholly into y. The zoom is 100 / (10 + 10) =
  // 5 on both sides.
  tree->setRotation(static_cast<float>(kPi));
  step(0);
  tree->focusOnBox(ZGLBBox{20, 0, 30, 10, 10, 10}, 1.0f, 0);
  step(0);
  step(0.5);
  EXPECT_GT(tree->zoomScaleNow(), 1.0f);
  EXPECT_LT(tree->zoomScaleNow(), 5.0f);
  step(0.6);
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 5.0f);
  EXPECT_NEAR(tree->contentOffsetNow().x, 25, 1e-4);
  EXPECT_NEAR(tree->contentOffsetNow().y, 35 + std::tan(0.5) * 10, 1e-4);

  // An empty box leaves the zoom alone.
  tree->focusOnBox(ZGLBBox{}, 0.1f, 0);
  step(0);
  step(0.2);
  EXPECT_FLOAT_EQ(tree->zoomScaleNow(), 5.0f);
  EXPECT_TRUE(std::isfinite(tree->contentOffsetNow().x));
}

TEST_F(ZGLRotateRenderTreeTest, ZoomAtOnceIsClampedAndLeavesTheOffset) {
  struct Case {
    float zoom, expected;
  };
  // The order matters: 0 and -3 are ignored, so they expect the 0.1 left by the case before them.
  const Case cases[] = {{4, 4}, {50, 10}, {0.01f, 0.1f}, {0, 0.1f}, {-3, 0.1f}};
  for (const Case& c : cases) {
    tree->setZoomScale(c.zoom);
    step(0);
    EXPECT_EQ(tree->zoomScaleNow(), c.expected) << c.zoom;
    EXPECT_EQ(tree->contentOffsetNow().x, 50);
  }
}

// The camera looks down at the offset; the content's centre lies on the
// view axis three units ahead whatever the turn.
TEST_F(ZGLRotateRenderTreeTest, CameraLooksDownAtTheOffset) {
  // The child has no transform of its own, so its world matrix is the camera matrix that the tree
  // passed down.
  auto child = wztest::RecordingNode::make(manager.get());
  tree->addChild(child.get());
  for (float rotation : {0.0f, 1.0f, 4.0f}) {
    tree->setRotation(rotation);
    tree->setTilt(0.3f);
    step(0);
    const ZGLMatrix4& m = child->worldMatrix();
    ZGLVector4 centre = ZGLVector4::make(50, 0, 50, 1);
    ZGLMatrix4::transformPoint(m, centre);
    EXPECT_NEAR(centre.x, 0, 1e-5) << rotation;
    EXPECT_NEAR(centre.y, 0, 1e-5) << rotation;
    EXPECT_NEAR(centre.z, -3, 1e-5) << rotation;
  }
}

TEST_F(ZGLRotateRenderTreeTest, RotationEnabledTravelsAsABoolValue) {
  tree->setRotationEnabled(false);
  step(0);
  ZSmartPtr<ZObject> value;
  tree->getProperty(value, kZGLRotateKeyRotationEnabled);
  auto* b = zCast<ZGLBoolValue>(value.get());
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->value());
  // A null applies as disabled. The true set after it, before any frame, has to win.
  tree->setProperty(nullptr, kZGLRotateKeyRotationEnabled);
  tree->setRotationEnabled(true);
  step(0);
  EXPECT_TRUE(tree->isRotationEnabled());
}

}  // namespace
