// The base code every backend's frame buffer, vertex buffer and program
// shares, driven through the recording objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZResult.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "support/gl/RecordingStateManager.h"

namespace {

using Calls = std::vector<std::string>;

class ZGLGPUResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingStateManager::create(manager); }

  ZSmartPtr<RecordingFrameBuffer> newFrameBuffer(bool depth, bool stencil) {
    ZSmartPtr<ZGLFrameBuffer> frameBuffer;
    ZGLFrameBuffer::create(frameBuffer, manager, depth, stencil);
    return frameBuffer.cast<RecordingFrameBuffer>();
  }
  ZSmartPtr<ZGLTexture> newTexture() {
    ZSmartPtr<ZGLTexture> texture;
    manager->newBareTexture(texture);
    return texture;
  }

  ZSmartPtr<RecordingStateManager> manager;
};

}  // namespace

TEST_F(ZGLGPUResourcesTest, FrameBufferCreateMakesAttachesConfiguresAndRegisters) {
  ZSmartPtr<RecordingFrameBuffer> frameBuffer = newFrameBuffer(true, false);
  ASSERT_TRUE(frameBuffer);
  EXPECT_EQ(manager->calls(), (Calls{"createFrameBuffer()", "fb1.setStateManager(manager)",
                                     "fb1.configure(true,false)"}));
  EXPECT_TRUE(frameBuffer->hasDepth());
  EXPECT_FALSE(frameBuffer->hasStencil());
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_EQ(manager->calls(), (Calls{"fb1.suspend()"}));

  ZSmartPtr<ZGLFrameBuffer> none;
  manager->setResult("createFrameBuffer", -1);
  ZGLFrameBuffer::create(none, manager, false, false);
  EXPECT_FALSE(none);
  ZGLFrameBuffer::create(none, nullptr, false, false);
  EXPECT_FALSE(none);
}

TEST_F(ZGLGPUResourcesTest, SetTextureDetachesTheOldOneFirstAndStopsAtAFailure) {
  ZSmartPtr<RecordingFrameBuffer> frameBuffer = newFrameBuffer(false, true);
  ZSmartPtr<ZGLTexture> first = newTexture();
  ZSmartPtr<ZGLTexture> second = newTexture();
  manager->clearCalls();

  EXPECT_EQ(frameBuffer->setTexture(first), 0);
  // The same texture again: detached and attached anew.
  EXPECT_EQ(frameBuffer->setTexture(first), 0);
  EXPECT_EQ(manager->calls(), (Calls{"fb1.attachTexture(tex1)", "fb1.detachTexture(tex1)",
                                     "fb1.attachTexture(tex1)"}));

  // A failing detach keeps the old texture and answers the failure.
  manager->setResult("fb1.detachTexture", kZResultFail);
  manager->clearCalls();
  EXPECT_EQ(frameBuffer->setTexture(second), kZResultFail);
  EXPECT_EQ(manager->calls(), (Calls{"fb1.detachTexture(tex1)"}));
  EXPECT_EQ(frameBuffer->texture(), first.get());

  // The attach result comes back; the texture is kept all the same.
  manager->setResult("fb1.detachTexture", 0);
  manager->setResult("fb1.attachTexture", kZResultNotReady);
  EXPECT_EQ(frameBuffer->setTexture(second), kZResultNotReady);
  EXPECT_EQ(frameBuffer->texture(), second.get());

  // Null: detached and let go, 0.
  second = nullptr;
  manager->clearCalls();
  EXPECT_EQ(frameBuffer->setTexture(nullptr), 0);
  EXPECT_EQ(manager->calls(), (Calls{"fb1.detachTexture(tex2)", "tex2.destroyed()"}));
  EXPECT_EQ(frameBuffer->texture(), nullptr);
}

TEST_F(ZGLGPUResourcesTest, FrameBufferBaseSuspendAndRestoreRebuildFromTheStoredState) {
  ZSmartPtr<RecordingFrameBuffer> frameBuffer = newFrameBuffer(true, true);
  manager->clearCalls();
  EXPECT_EQ(frameBuffer->ZGLFrameBuffer::suspend(), 0);
  EXPECT_EQ(frameBuffer->ZGLFrameBuffer::restore(), 0);
  EXPECT_EQ(manager->calls(), (Calls{"fb1.releaseGPUResources()", "fb1.configure(true,true)"}));

  ZSmartPtr<ZGLTexture> texture = newTexture();
  frameBuffer->setTexture(texture);
  manager->setResult("fb1.attachTexture", kZResultFail);
  manager->clearCalls();
  // Restoring answers 0 whatever the attach said.
  EXPECT_EQ(frameBuffer->ZGLFrameBuffer::restore(), 0);
  EXPECT_EQ(manager->calls(), (Calls{"fb1.configure(true,true)", "fb1.attachTexture(tex1)"}));

  // The destructor unregisters and lets go of the texture.
  texture = nullptr;
  frameBuffer = nullptr;
  EXPECT_EQ(manager->countOf("tex1.destroyed"), 1u);
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_TRUE(manager->calls().empty());
}

TEST_F(ZGLGPUResourcesTest, VertexBufferDrawAllCountsIndicesOrWholeVertices) {
  const float values[15] = {};
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  struct Case {
    const char* name;
    int32_t stride;
    const uint32_t* indices;
    uint32_t indexCount;
    uint32_t valueCount;
    std::string draw;
  } cases[] = {
      {"indexed", 3, indices, 6, 12, "vb1.drawRange(4,6,0)"},
      // Without indices: value count / stride vertices, not the index count.
      {"unindexed", 3, nullptr, 0, 12, "vb1.drawRange(4,4,0)"},
      {"unindexed, a partial vertex", 5, nullptr, 0, 14, "vb1.drawRange(4,2,0)"},
      // A count without an array makes no index buffer.
      {"count without indices", 3, nullptr, 6, 9, "vb1.drawRange(4,3,0)"},
      {"no stride", 0, nullptr, 0, 12, "vb1.drawRange(4,0,0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RecordingStateManager> recorder;
    RecordingStateManager::create(recorder);
    // The recording buffer takes its stride from the test; make it first.
    ZSmartPtr<ZGLVertexBuffer> made;
    recorder->createVertexBuffer(made);
    made.cast<RecordingVertexBuffer>()->setStride(c.stride);
    made->setStateManager(recorder);
    made->init(nullptr, values, c.valueCount, c.indices, c.indexCount);
    recorder->clearCalls();

    EXPECT_EQ(made->drawAll(kZGLPrimitiveTriangles), 0);
    EXPECT_EQ(recorder->calls(), (Calls{c.draw}));
  }
}

TEST_F(ZGLGPUResourcesTest, VertexBufferCreateBindAndTheBaseAnswers) {
  const float values[6] = {1, 2, 3, 4, 5, 6};
  const uint32_t indices[3] = {0, 1, 1};
  ZSmartPtr<ZGLVertexBuffer> buffer;
  ZGLVertexBuffer::create(buffer, manager, nullptr, values, 6, indices, 3);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(manager->calls(), (Calls{"createVertexBuffer()", "vb1.setStateManager(manager)",
                                     "vb1.init(null,true,6,true,3)"}));
  EXPECT_EQ(buffer->valueCount(), 6u);
  EXPECT_EQ(buffer->indexCount(), 3u);

  manager->clearCalls();
  EXPECT_EQ(buffer->bind(), 0);
  EXPECT_EQ(buffer->draw(kZGLPrimitiveLines, 2), 0);
  EXPECT_EQ(manager->calls(),
            (Calls{"vb1.bindVertices()", "vb1.bindIndices()", "vb1.drawRange(1,2,0)"}));

  // bind stops at the first failure.
  manager->setResult("vb1.bindVertices", kZResultFail);
  manager->clearCalls();
  EXPECT_EQ(buffer->bind(), kZResultFail);
  EXPECT_EQ(manager->calls(), (Calls{"vb1.bindVertices()"}));

  // Models drop and rebuild whole buffers: the base answers "not here".
  EXPECT_EQ(buffer->suspend(), kZResultNotImplemented);
  EXPECT_EQ(buffer->restore(), kZResultNotImplemented);
  EXPECT_EQ(buffer->reload(values, 6, indices, 3), kZResultNotImplemented);

  ZGLVertexBuffer::create(buffer, nullptr, nullptr, values, 6, nullptr, 0);
  EXPECT_FALSE(buffer);
}

TEST_F(ZGLGPUResourcesTest, ProgramBaseAnswers) {
  ZSmartPtr<ZGLProgram> program;
  manager->createProgram(program);
  ASSERT_TRUE(program);
  ZGLProgram& base = *program;
  EXPECT_EQ(base.ZGLProgram::suspend(), 0);
  EXPECT_EQ(base.ZGLProgram::restore(), 0);
  EXPECT_EQ(base.ZGLProgram::beginDraw(), 0);
  EXPECT_EQ(base.ZGLProgram::endDraw(), 0);
  EXPECT_EQ(base.reserved(), 0);
  EXPECT_EQ(base.ZGLProgram::reloadFromSources(nullptr, nullptr), kZResultNotImplemented);
  EXPECT_EQ(base.reloadFromByteCode(nullptr, nullptr, nullptr), kZResultNotImplemented);
  EXPECT_EQ(base.reloadFromSource(nullptr), kZResultNotImplemented);
  EXPECT_EQ(base.ZGLProgram::reloadFromFunctionNames(nullptr, nullptr, nullptr),
            kZResultNotImplemented);
  EXPECT_STREQ(program->className(), "RecordingProgram");
  EXPECT_TRUE(zCast<ZGLPlatformObject>(program.get()));

  ZGLUniformLocation missing = program->uniformLocation("u_alpha");
  EXPECT_EQ(missing.location, -1);
  EXPECT_FALSE(missing.exists());
}
