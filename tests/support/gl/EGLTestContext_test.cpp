/*
 * Checks that EGLTestContext gives a usable GL 3 context whose pixels read back exactly.
 */
#include "support/gl/EGLTestContext.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

namespace {

TEST(EGLTestContextTest, ClearedColourReadsBackExactly) {
  wztest::EGLTestContext gl(8, 4);
  ASSERT_TRUE(gl.ok()) << gl.error();
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // The scissor limits the second clear to one corner pixel, so (7, 3) keeps the first colour.
  glScissor(0, 0, 1, 1);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(gl.pixel(0, 0), 0xFFFF0000u);  // blue, bottom-left
  EXPECT_EQ(gl.pixel(7, 3), 0xFF0000FFu);  // red
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  EXPECT_GE(major, 3);
}

TEST(EGLTestContextTest, TwoContextsInTurn) {
  for (int i = 0; i < 2; ++i) {
    // The context dies at the end of each pass, before the next is made.
    wztest::EGLTestContext gl(2, 2);
    ASSERT_TRUE(gl.ok()) << gl.error();
    glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(gl.pixel(1, 1), 0x0000FF00u);
  }
}

}  // namespace
