/*
 * Checks when a projection moves and shows itself, by calling prepare() directly on its origin and
 * on itself. The info is built so that scene and window coordinates agree, which lets the tests
 * compare the translation with the point they set.
 */
#include "gl/scene/objects/ZGLProjection.h"

#include <gtest/gtest.h>

#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::RecordingNode;

class ZGLProjectionTest : public GLSceneTest {
 protected:
  // A prepare info over a 200 × 100 viewport with a projection that maps
  // x and y in [0, 200] × [0, 100] onto clip space.
  static ZSmartPtr<ZGLPrepareInfo> info() {
    // The viewport's corner and the accumulated matrix keep their defaults of zero and identity,
    // so the origin's own transform alone decides the point.
    ZSmartPtr<ZGLPrepareInfo> i(new ZGLPrepareInfo());
    i->viewport[2] = 200;
    i->viewport[3] = 100;
    i->visibleRect[2] = 200;
    i->visibleRect[3] = 100;
    i->projection = ZGLMatrix4::makeOrthographic(0, 200, 0, 100, -1, 1);
    return i;
  }
};

TEST_F(ZGLProjectionTest, ReportsMoveTheChildrenWithRounding) {
  ZSmartPtr<ZGLProjection> projection;
  ZGLProjection::create(projection, manager.get());
  auto child = RecordingNode::make(manager.get());
  projection->addChildNow(child.get());
  EXPECT_FALSE(projection->visibleNow());
  struct Case {
    int32_t flags;
    float x, y;
  };
  // The origin stays at (10.5, 20.4): flags 3 round both to (11, 20), 0 leaves both, and 1 rounds
  // only x.
  for (const Case& c : {Case{3, 11, 20}, Case{0, 10.5f, 20.4f}, Case{1, 11, 20.4f}}) {
    projection->m_roundingFlags = c.flags;
    projection->origin()->setLocalTransform(ZGLMatrix4::makeTranslation(10.5f, 20.4f, 0));
    frame();
    projection->origin()->prepare(info().get());
    EXPECT_TRUE(projection->visibleNow());
    EXPECT_NEAR(projection->localTransform().m[12], c.x, 1e-4) << c.flags;
    EXPECT_NEAR(projection->localTransform().m[13], c.y, 1e-4) << c.flags;
    // Hides the projection again, so the next case can pass only with a new report.
    projection->prepare(info().get());
    EXPECT_FALSE(projection->visibleNow());
  }
}

TEST_F(ZGLProjectionTest, NoReportOutsideTheVisibleRectOrWhilePickingOrWithoutChildren) {
  ZSmartPtr<ZGLProjection> projection;
  ZGLProjection::create(projection, manager.get());
  auto child = RecordingNode::make(manager.get());
  projection->addChildNow(child.get());
  ZGLProjectionOrigin* origin = projection->origin();
  // Without this flag the point at x = 250 would be reported although the visible rectangle ends
  // at 200.
  origin->m_onlyWhenVisible = true;
  origin->setLocalTransform(ZGLMatrix4::makeTranslation(250, 50, 0));
  frame();
  origin->prepare(info().get());
  EXPECT_FALSE(projection->visibleNow());
  // From here on the point is inside the rectangle, so first picking and then the lack of children
  // is the only reason to stay hidden.
  origin->setLocalTransform(ZGLMatrix4::makeTranslation(50, 50, 0));
  frame();
  auto picking = info();
  picking->picking = true;
  origin->prepare(picking.get());
  EXPECT_FALSE(projection->visibleNow());
  projection->detachAllChildren();
  origin->prepare(info().get());
  EXPECT_FALSE(projection->visibleNow());
}

}  // namespace
