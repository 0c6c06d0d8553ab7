#include "gl/scene/gpu/ZGLContext.h"

#include <gtest/gtest.h>

TEST(ZGLContextTest, DefaultParamsSelectOpenGLWithUnitScales) {
  ZGLContextParams params;
  params.init(3, 1, 2, 3, 0, true, true, true, true, 2.0f, 3.0f, 4.0f);
  params.initDefaults();
  EXPECT_EQ(params.backend, 0);
  EXPECT_EQ(params.value1, 0);
  EXPECT_EQ(params.value2, 0);
  EXPECT_EQ(params.value3, 0);
  EXPECT_EQ(params.renderTargetMode, 1);
  EXPECT_FALSE(params.hasDepthBuffer);
  EXPECT_FALSE(params.flag1);
  EXPECT_FALSE(params.flag2);
  EXPECT_FALSE(params.flag3);
  EXPECT_EQ(params.contentScale, 1.0f);
  EXPECT_EQ(params.secondScale, 1.0f);
  EXPECT_EQ(params.thirdScale, 1.0f);

  ZSmartPtr<ZGLContext> context(new ZGLContext);
  EXPECT_EQ(context->params().renderTargetMode, 1);
  EXPECT_EQ(context->params().contentScale, 1.0f);
}

TEST(ZGLContextTest, InitTakesTheTwelveValuesInFieldOrder) {
  ZGLContextParams p;
  p.init(3, 11, 12, 13, 7, true, false, true, false, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(p.backend, 3);
  EXPECT_EQ(p.value1, 11);
  EXPECT_EQ(p.value2, 12);
  EXPECT_EQ(p.value3, 13);
  EXPECT_EQ(p.renderTargetMode, 7);
  EXPECT_TRUE(p.hasDepthBuffer);
  EXPECT_FALSE(p.flag1);
  EXPECT_TRUE(p.flag2);
  EXPECT_FALSE(p.flag3);
  EXPECT_EQ(p.contentScale, 2.0f);
  EXPECT_EQ(p.secondScale, 3.0f);
  EXPECT_EQ(p.thirdScale, 4.0f);
}

TEST(ZGLContextTest, SetParamsReplacesEveryFieldIncludingScales) {
  ZGLContextParams first;
  first.init(0, 1, 2, 3, 1, false, false, false, false, 1.0f, 1.0f, 1.0f);
  ZSmartPtr<ZGLContext> context;
  ZGLContext::create(context, first);
  ASSERT_TRUE(context);
  // The render manager writes the scales in place.
  context->params().contentScale = 2.0f;
  context->params().thirdScale = 3.0f;

  ZGLContextParams second;
  second.init(3, 4, 5, 6, 0, true, true, false, true, 1.5f, 2.5f, 0.5f);
  context->setParams(second);
  const ZGLContextParams& p = context->params();
  EXPECT_EQ(p.backend, 3);
  EXPECT_EQ(p.value1, 4);
  EXPECT_EQ(p.value2, 5);
  EXPECT_EQ(p.value3, 6);
  EXPECT_EQ(p.renderTargetMode, 0);
  EXPECT_TRUE(p.hasDepthBuffer);
  EXPECT_TRUE(p.flag1);
  EXPECT_FALSE(p.flag2);
  EXPECT_TRUE(p.flag3);
  EXPECT_EQ(p.contentScale, 1.5f);
  EXPECT_EQ(p.secondScale, 2.5f);
  EXPECT_EQ(p.thirdScale, 0.5f);
}

TEST(ZGLContextTest, CastsToItsOwnName) {
  ZSmartPtr<ZGLContext> context(new ZGLContext);
  EXPECT_EQ(zCast<ZGLContext>(context.get()), context.get());
  EXPECT_STREQ(context->className(), "ZGLContext");
  // The base's frame bracket does nothing and may nest.
  context->lock();
  context->lock();
  context->unlock();
  context->unlock();
}
