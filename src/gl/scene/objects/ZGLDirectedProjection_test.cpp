#include "gl/scene/objects/ZGLDirectedProjection.h"

#include <gtest/gtest.h>

#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/SceneTestSupport.h"

namespace {

using wztest::GLSceneTest;
using wztest::RecordingNode;

class ZGLDirectedProjectionTest : public GLSceneTest {
 protected:
  void SetUp() override {
    GLSceneTest::SetUp();
    ZGLDirectedProjection::create(projection, manager.get());
    child = RecordingNode::make(manager.get());
    projection->addChildNow(child.get());
  }

  // A prepare info over a 200 × 100 viewport whose projection maps x and y
  // in [0, 200] × [0, 100] onto clip space, so points report as placed.
  static ZSmartPtr<ZGLPrepareInfo> info() {
    ZSmartPtr<ZGLPrepareInfo> i(new ZGLPrepareInfo());
    i->viewport[2] = 200;
    i->viewport[3] = 100;
    i->visibleRect[2] = 200;
    i->visibleRect[3] = 100;
    i->projection = ZGLMatrix4::makeOrthographic(0, 200, 0, 100, -1, 1);
    return i;
  }
  static void place(ZGLProjectionOrigin* origin, float x, float y) {
    origin->setLocalTransform(ZGLMatrix4::makeTranslation(x, y, 0));
  }
  // The three origins report in the order given (0 anchor, 1 start, 2 end).
  void report(std::initializer_list<int> which) {
    ZGLProjectionOrigin* origins[] = {projection->origin(), projection->startOrigin(),
                                      projection->endOrigin()};
    for (int i : which) origins[i]->prepare(info().get());
  }
  void expectMatrix(float c, float s, float x, float y) {
    const ZGLMatrix4 m = projection->localTransform();
    EXPECT_NEAR(m.m[0], c, 1e-5);
    EXPECT_NEAR(m.m[1], -s, 1e-5);
    EXPECT_NEAR(m.m[4], s, 1e-5);
    EXPECT_NEAR(m.m[5], c, 1e-5);
    EXPECT_NEAR(m.m[12], x, 1e-4);
    EXPECT_NEAR(m.m[13], y, 1e-4);
  }

  ZSmartPtr<ZGLDirectedProjection> projection;
  ZSmartPtr<RecordingNode> child;
};

TEST_F(ZGLDirectedProjectionTest, ThreeReportsTurnAndPlaceTheChildren) {
  ASSERT_NE(projection->startOrigin(), nullptr);
  ASSERT_NE(projection->endOrigin(), nullptr);
  EXPECT_EQ(projection->origin()->m_tag, 0);
  EXPECT_EQ(projection->startOrigin()->m_tag, 1);
  EXPECT_EQ(projection->endOrigin()->m_tag, 2);
  EXPECT_FALSE(projection->visibleNow());
  place(projection->origin(), 30.4f, 40.6f);
  place(projection->startOrigin(), 10, 10);
  place(projection->endOrigin(), 10, 20);
  frame();
  // Any order of the three: the third report rebuilds the matrix. Start to
  // end points up: the x axis turns onto +y (cos 0, -sin 1 in element 1).
  report({2, 0, 1});
  EXPECT_TRUE(projection->visibleNow());
  expectMatrix(0, -1, 30, 41);

  // The next frame starts counting again; two reports change nothing.
  projection->prepare(info().get());
  EXPECT_FALSE(projection->visibleNow());
  place(projection->endOrigin(), 20, 10);
  frame();
  report({1, 2});
  EXPECT_FALSE(projection->visibleNow());
  expectMatrix(0, -1, 30, 41);
  report({0});
  EXPECT_TRUE(projection->visibleNow());
  expectMatrix(1, 0, 30, 41);

  // A fourth report in the same frame keeps the matrix.
  place(projection->startOrigin(), 30, 10);
  frame();
  report({1});
  expectMatrix(1, 0, 30, 41);
}

TEST_F(ZGLDirectedProjectionTest, WithoutRoundingTheAnchorStaysFractional) {
  projection->m_roundingFlags = 0;
  place(projection->origin(), 30.4f, 40.6f);
  place(projection->startOrigin(), 0, 0);
  place(projection->endOrigin(), -5, 0);
  frame();
  report({0, 1, 2});
  // Pointing left: half a turn.
  expectMatrix(-1, 0, 30.4f, 40.6f);
}

TEST_F(ZGLDirectedProjectionTest, WithoutChildrenReportsAreIgnored) {
  projection->detachAllChildren();
  place(projection->origin(), 30, 40);
  place(projection->startOrigin(), 10, 10);
  place(projection->endOrigin(), 10, 20);
  frame();
  report({0, 1, 2});
  EXPECT_FALSE(projection->visibleNow());
  expectMatrix(1, 0, 0, 0);
}

}  // namespace
