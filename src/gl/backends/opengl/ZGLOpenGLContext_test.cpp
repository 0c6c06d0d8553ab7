/*
 * Checks the context without any OpenGL calls: first that create() hands the parameters on and
 * that casts work towards the base but not from a plain base object, then that the frame lock is
 * recursive and keeps a second thread out.
 */
#include "gl/backends/opengl/ZGLOpenGLContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ZGLOpenGLContextTest, CopiesTheParametersAndCastsToTheContextBase) {
  ZGLContextParams params;
  params.init(0, 1, 2, 3, 0, true, false, true, false, 2.0f, 1.5f, 3.0f);
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLOpenGLContext::create(context, params);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->params().value3, 3);
  EXPECT_EQ(context->params().renderTargetMode, 0);
  EXPECT_TRUE(context->params().hasDepthBuffer);
  EXPECT_EQ(context->params().contentScale, 2.0f);
  EXPECT_EQ(context->params().thirdScale, 3.0f);
  EXPECT_STREQ(context->className(), "ZGLOpenGLContext");
  EXPECT_EQ(zCast<ZGLContext>(context.get()), context.get());
  ZSmartPtr<ZGLContext> plain(new ZGLContext);
  EXPECT_FALSE(zCast<ZGLOpenGLContext>(plain.get()));
}

TEST(ZGLOpenGLContextTest, LockNestsOnOneThreadAndHoldsOffTheOthers) {
  ZSmartPtr<ZGLOpenGLContext> context;
  ZGLOpenGLContext::create(context, ZGLContextParams());
  context->lock();
  context->lock();
  // The lock depth goes 1, 2 and back to 1 here, so the thread started below has to wait; a mutex
  // freed by this first unlock could let it read frameDone while still false.
  context->unlock();
  std::atomic<bool> frameDone{false};
  std::atomic<bool> sawFrameDone{false};
  std::thread other([&] {
    context->lock();
    sawFrameDone = frameDone.load();
    context->unlock();
  });
  // Still held once: the other thread gets it only after this "frame".
  frameDone = true;
  context->unlock();
  // Joining first makes sure the thread has stored its answer.
  other.join();
  EXPECT_TRUE(sawFrameDone);
}
