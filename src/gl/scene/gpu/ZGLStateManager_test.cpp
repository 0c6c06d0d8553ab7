/*
 * Checks the state manager's shared logic against a recording backend that logs each call as text
 * and can be told which result to answer. A typical test creates a manager, attaches resources,
 * clears the log so that set-up calls don't count, runs one operation and compares the whole log,
 * which checks order as well as presence. The release queues are checked with objects that count
 * their own destruction, once on a single thread and once against a second thread that completes
 * frames.
 */
#include "gl/scene/gpu/ZGLStateManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gl/scene/gpu/ZGLContext.h"
#include "support/Wait.h"
#include "support/gl/RecordingStateManager.h"

namespace {

using Calls = std::vector<std::string>;

// An object that counts its destruction, to see when a queue lets it go.
class Watched : public ZObject {
 public:
  explicit Watched(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  // The counter is atomic because the last reference may be dropped on the completing thread while
  // the test thread reads it.
  ~Watched() override { ++*m_destroyed; }

 private:
  std::atomic<int>* m_destroyed;
};

ZSmartPtr<RecordingTexture> newAttachedTexture(RecordingStateManager* manager) {
  ZSmartPtr<ZGLTexture> texture;
  manager->createTexture(texture);
  texture->setStateManager(manager);
  return texture.cast<RecordingTexture>();
}

// The frame buffer is left detached, unlike the texture above. Tests that want it in the manager's
// list call setStateManager themselves.
ZSmartPtr<RecordingFrameBuffer> newFrameBuffer(RecordingStateManager* manager) {
  ZSmartPtr<ZGLFrameBuffer> frameBuffer;
  manager->createFrameBuffer(frameBuffer);
  return frameBuffer.cast<RecordingFrameBuffer>();
}

}  // namespace

TEST(ZGLStateManagerTest, CreateForBackendFindsOnlyTheRegisteredBackend) {
  RecordingStateManager::registerAsOpenGLStateManager();
  struct Case {
    int32_t backend;
    // Index 0 has a registered class. Indexes 1 to 3 are in the name table but have nothing
    // registered under their names here, while 7 and -1 fall outside the table.
    bool found;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {7, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    ZGLContextParams params;
    params.backend = c.backend;
    ZSmartPtr<ZGLContext> context;
    ZGLContext::create(context, params);
    // The creation count carries over from case to case, so each case compares against its own
    // starting value.
    int64_t before = RecordingStateManager::registryCreations();

    ZSmartPtr<ZGLStateManager> manager;
    ZGLStateManager::createForBackend(manager, context);

    if (!c.found) {
      EXPECT_FALSE(manager);
      EXPECT_EQ(RecordingStateManager::registryCreations(), before);
      continue;
    }
    ASSERT_TRUE(manager);
    EXPECT_EQ(RecordingStateManager::registryCreations(), before + 1);
    EXPECT_EQ(manager->context(), context.get());
    auto* recording = zCast<RecordingStateManager>(manager.get());
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->calls(), (Calls{"setContext(object)", "reset()"}));
  }
  ZSmartPtr<ZGLStateManager> none;
  ZGLStateManager::createForBackend(none, nullptr);
  EXPECT_FALSE(none);
}

TEST(ZGLStateManagerTest, SetFrameBufferBindsOnceAndUnbindsOnce) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<RecordingFrameBuffer> a = newFrameBuffer(manager);
  ZSmartPtr<RecordingFrameBuffer> b = newFrameBuffer(manager);
  // Both results differ from 0, so an answer of 0 below shows that the manager returned without
  // calling the backend. Five set calls and one reset therefore leave just two binds and one
  // unbind in the log.
  manager->setResult("bindFrameBuffer", 5);
  manager->setResult("unbindFrameBuffer", -120);
  manager->clearCalls();

  EXPECT_EQ(manager->setFrameBuffer(a), 5);
  EXPECT_EQ(manager->setFrameBuffer(a), 0);
  ZSmartPtr<ZGLFrameBuffer> current;
  manager->currentFrameBuffer(current);
  EXPECT_EQ(current.get(), a.get());
  EXPECT_EQ(manager->setFrameBuffer(b), 5);
  EXPECT_EQ(manager->setFrameBuffer(nullptr), -120);
  EXPECT_EQ(manager->setFrameBuffer(nullptr), 0);
  EXPECT_EQ(manager->resetFrameBuffer(), 0);
  manager->currentFrameBuffer(current);
  EXPECT_FALSE(current);

  EXPECT_EQ(manager->calls(), (Calls{"bindFrameBuffer(fb1)", "bindFrameBuffer(fb2)",
                                     "unbindFrameBuffer()"}));
}

namespace {

// Frame buffers over the same target compare equal although they are
// different objects.
class TwinFrameBuffer : public RecordingFrameBuffer {
  Z_DECLARE_CLASS(TwinFrameBuffer, RecordingFrameBuffer)

 public:
  using RecordingFrameBuffer::RecordingFrameBuffer;
  // Any two objects of this class are equal. Against the null current frame buffer the cast gives
  // null, so the first one set is still bound.
  bool isEqual(const ZObject* other) const override {
    return zCast<TwinFrameBuffer>(other) != nullptr;
  }
};
Z_CLASS_NAME_DEF(TwinFrameBuffer);

}  // namespace

TEST(ZGLStateManagerTest, SetFrameBufferComparesByTheObjectModelsEquality) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<TwinFrameBuffer> first(new TwinFrameBuffer(manager, "twin1"));
  ZSmartPtr<TwinFrameBuffer> second(new TwinFrameBuffer(manager, "twin2"));
  manager->setFrameBuffer(first);
  manager->setFrameBuffer(second);
  EXPECT_EQ(manager->countOf("bindFrameBuffer"), 1u);
  // The current frame buffer holds its manager.
  manager->resetFrameBuffer();
}

TEST(ZGLStateManagerTest, BlendStateRestoresModeAndCustomFactors) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  manager->setBlendMode(kZGLBlendCustom);
  // Source factors are 1 and destination factors 3, so a mix-up of the two on the way through the
  // stack would show, for example as 1,1,3,3.
  manager->setBlendFactors(1, 3, 1, 3);
  manager->clearCalls();

  manager->pushBlendState();
  EXPECT_EQ(manager->calls(), (Calls{"blendMode()", "getBlendFactors()"}));
  manager->setBlendMode(kZGLBlendOff);
  manager->setBlendFactors(0, 0, 0, 0);
  manager->clearCalls();
  manager->popBlendState();
  EXPECT_EQ(manager->calls(), (Calls{"setBlendMode(4)", "setBlendFactors(1,3,1,3)"}));

  // Other modes save no factors; an empty stack restores nothing.
  manager->setBlendMode(kZGLBlendPremultiplied);
  manager->clearCalls();
  manager->pushBlendState();
  manager->popBlendState();
  // The second pop finds the stack empty, so the log holds a single setBlendMode for the one push.
  manager->popBlendState();
  EXPECT_EQ(manager->calls(), (Calls{"blendMode()", "setBlendMode(2)"}));
}

TEST(ZGLStateManagerTest, BeginFramePassesArgumentsAndResultThrough) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  manager->setResult("beginScreenFrame", -120);
  ZGLFrameArguments args;
  // onScreen is false, yet the call still arrives at beginScreenFrame: the flag does not choose
  // the path.
  EXPECT_EQ(manager->beginFrame(false, &args), -120);
  EXPECT_EQ(manager->calls(), (Calls{"beginScreenFrame(true)"}));
}

TEST(ZGLStateManagerTest, CompletedFramesReleaseTheirObjectsOldestFirst) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  std::atomic<int> firstFrame{0};
  std::atomic<int> thirdFrame{0};
  std::atomic<int> unsubmitted{0};

  // The temporary pointer ends with the statement, which leaves the queue holding the only
  // reference to the object.
  manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&firstFrame)));
  manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&firstFrame)));
  manager->scheduleRelease(nullptr);
  manager->commitPendingReleases();
  manager->commitPendingReleases();  // the second frame drops nothing
  manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&thirdFrame)));
  manager->commitPendingReleases();
  manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&unsubmitted)));
  EXPECT_EQ(firstFrame, 0);

  // Two entries are in flight: the first commit's two objects and the third commit's one, as the
  // empty commit between them added none. This call takes the counter of the first from 0 to 2.
  manager->frameCompleted();
  EXPECT_EQ(firstFrame, 2);
  EXPECT_EQ(thirdFrame, 0);
  manager->frameCompleted();
  EXPECT_EQ(thirdFrame, 1);
  // Nothing in flight any more: the unsubmitted frame's object stays.
  manager->frameCompleted();
  EXPECT_EQ(unsubmitted, 0);

  // Destroying the manager drops the pending array too, with the object that was never committed.
  manager = nullptr;
  EXPECT_EQ(unsubmitted, 1);
}

TEST(ZGLStateManagerTest, FramesCompleteOnAnotherThreadWhileFramesAreScheduled) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  constexpr int kFrames = 300;
  std::atomic<int> destroyed{0};
  std::atomic<bool> stop{false};

  // The GPU's completion thread, finishing whatever is in flight.
  std::thread gpu([&] {
    // Polling works because frameCompleted returns at once when nothing is in flight.
    while (!stop) {
      manager->frameCompleted();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&destroyed)));
    manager->scheduleRelease(ZSmartPtr<Watched>(new Watched(&destroyed)));
    manager->commitPendingReleases();
  }
  // An EXPECT rather than an ASSERT, so that a timeout still reaches the join below. Leaving the
  // test with the thread unjoined would end the whole process.
  EXPECT_TRUE(wztest::waitUntil([&] { return destroyed == 2 * kFrames; }));
  stop = true;
  gpu.join();
  // Checked again after the join, when the other thread can no longer change the count: 300 frames
  // of two objects make 600.
  EXPECT_EQ(destroyed, 2 * kFrames);
}

TEST(ZGLStateManagerTest, UnregisteringATwiceRegisteredTextureRemovesOneEntry) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<RecordingTexture> texture = newAttachedTexture(manager);
  // Attaching has already registered the texture, so this adds a second entry. One unregister
  // leaves one, and the pass below suspends the texture once, not twice or never.
  manager->registerTexture(texture);
  manager->unregisterTexture(texture);
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_EQ(manager->calls(), (Calls{"tex1.suspend()"}));

  manager->unregisterTexture(texture);
  manager->unregisterTexture(texture);  // absent: nothing
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_TRUE(manager->calls().empty());
}

TEST(ZGLStateManagerTest, ResourcesUnregisterWhenDestroyedAndWhenMoved) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<RecordingStateManager> other;
  RecordingStateManager::create(other);
  ZSmartPtr<RecordingTexture> texture = newAttachedTexture(manager);
  ZSmartPtr<RecordingFrameBuffer> frameBuffer = newFrameBuffer(manager);
  frameBuffer->setStateManager(manager);
  ZSmartPtr<RecordingModel> model(new RecordingModel(manager, "model"));
  model->attach(manager);
  ZSmartPtr<RecordingEffect> effect(new RecordingEffect(manager, "effect"));
  effect->attach(manager);
  // Attached again to the same manager: still one entry.
  texture->setStateManager(manager);
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_EQ(manager->calls(),
            (Calls{"model.releaseGPUResources()", "effect.releaseGPUResources()",
                   "fb1.suspend()", "tex1.suspend()"}));

  model->attach(other);
  texture = nullptr;
  frameBuffer = nullptr;
  effect = nullptr;
  manager->clearCalls();
  manager->releaseResources();
  EXPECT_TRUE(manager->calls().empty());
  other->releaseResources();
  // The count is read from manager although other ran the pass: the model was constructed with
  // manager as its recorder, and moving it changed its registration only. The log was cleared
  // before, so 1 is the call made by other.
  EXPECT_EQ(manager->countOf("model.releaseGPUResources"), 1u);
}

TEST(ZGLStateManagerTest, ReleaseRestoreAndDestroyGoThroughTheListsInOrder) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  // Registered in the reverse of every order below.
  ZSmartPtr<RecordingFrameBuffer> frameBuffer = newFrameBuffer(manager);
  frameBuffer->setStateManager(manager);
  ZSmartPtr<RecordingTexture> texture = newAttachedTexture(manager);
  ZSmartPtr<RecordingEffect> effect(new RecordingEffect(manager, "effect"));
  effect->attach(manager);
  ZSmartPtr<RecordingModel> model(new RecordingModel(manager, "model"));
  model->attach(manager);
  // Makes the frame buffer current, so that the final check can show that destroyGpuObjects
  // dropped it through reset.
  manager->setFrameBuffer(frameBuffer);

  manager->clearCalls();
  manager->releaseResources();
  EXPECT_EQ(manager->calls(),
            (Calls{"model.releaseGPUResources()", "effect.releaseGPUResources()",
                   "fb1.suspend()", "tex1.suspend()"}));
  manager->clearCalls();
  manager->restoreResources();
  EXPECT_EQ(manager->calls(),
            (Calls{"model.recreateGPUResources()", "effect.recreateGPUResources()",
                   "tex1.restore()", "fb1.restore()"}));
  manager->clearCalls();
  manager->destroyGpuObjects();
  EXPECT_EQ(manager->calls(),
            (Calls{"tex1.releaseGPUResources()", "model.releaseBuffers()",
                   "effect.releaseProgram()", "fb1.releaseGPUResources()", "reset()"}));
  ZSmartPtr<ZGLFrameBuffer> current;
  manager->currentFrameBuffer(current);
  EXPECT_FALSE(current);
}

TEST(ZGLStateManagerTest, RecreateResourcesStopsAtTheFirstFailure) {
  struct Case {
    uint32_t flags;
    // The call that is told to fail, or null for none; result is both the answer it is given and
    // the one expected from recreateResources. Flags 7 select all three kinds (1 + 2 + 4).
    const char* failing;
    int32_t result;
    Calls calls;
  } cases[] = {
      {7, nullptr, 0,
       {"tex1.recreate()", "tex2.recreate()", "model1.reupload()", "model2.reupload()",
        "effect.rebuild()"}},
      {7, "model1.reupload", -7, {"tex1.recreate()", "tex2.recreate()", "model1.reupload()"}},
      {7, "tex1.recreate", -1, {"tex1.recreate()"}},
      {kZGLResourceTextures, nullptr, 0, {"tex1.recreate()", "tex2.recreate()"}},
      {kZGLResourceModels | kZGLResourceEffects, "effect.rebuild", -5,
       {"model1.reupload()", "model2.reupload()", "effect.rebuild()"}},
      {0, nullptr, 0, {}},
  };
  // Each case builds a new manager, so the tex1 and tex2 names start over and no forced result
  // carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ZSmartPtr<RecordingStateManager> manager;
    RecordingStateManager::create(manager);
    ZSmartPtr<RecordingTexture> tex1 = newAttachedTexture(manager);
    ZSmartPtr<RecordingTexture> tex2 = newAttachedTexture(manager);
    ZSmartPtr<RecordingModel> model1(new RecordingModel(manager, "model1"));
    ZSmartPtr<RecordingModel> model2(new RecordingModel(manager, "model2"));
    ZSmartPtr<RecordingEffect> effect(new RecordingEffect(manager, "effect"));
    model1->attach(manager);
    model2->attach(manager);
    effect->attach(manager);
    if (c.failing) manager->setResult(c.failing, c.result);
    manager->clearCalls();

    EXPECT_EQ(manager->recreateResources(c.flags), c.result);
    EXPECT_EQ(manager->calls(), c.calls);
  }
}

namespace {

// A texture that lets go of another one when told to release: the other
// unregisters while the manager walks the list.
class DroppingTexture : public RecordingTexture {
  Z_DECLARE_CLASS(DroppingTexture, RecordingTexture)

 public:
  using RecordingTexture::RecordingTexture;
  int32_t suspend() override {
    int32_t result = RecordingTexture::suspend();
    // Dropped after the base call has logged the suspend, which is why tex1.destroyed() follows
    // dropping.suspend() in the expected log.
    dropped = nullptr;
    return result;
  }
  ZSmartPtr<ZGLTexture> dropped;
};
Z_CLASS_NAME_DEF(DroppingTexture);

}  // namespace

TEST(ZGLStateManagerTest, AResourceLetGoDuringAPassLeavesTheOthersInIt) {
  ZSmartPtr<RecordingStateManager> manager;
  RecordingStateManager::create(manager);
  ZSmartPtr<RecordingTexture> first = newAttachedTexture(manager);
  ZSmartPtr<DroppingTexture> dropping(new DroppingTexture(manager, "dropping"));
  dropping->setStateManager(manager);
  ZSmartPtr<RecordingTexture> last = newAttachedTexture(manager);
  dropping->dropped = first.get();
  // From here on the dropping texture holds the only reference to the first one.
  first = nullptr;
  manager->clearCalls();

  // The list is tex1, dropping, tex2. At index 1 the dropping texture destroys tex1, which
  // unregisters on this same thread, and the list becomes dropping, tex2. Entry 1 is now tex2, so
  // the index stays and tex2 is suspended next; a plain increment would pass it by.
  manager->releaseResources();
  EXPECT_EQ(manager->calls(),
            (Calls{"tex1.suspend()", "dropping.suspend()",
                   "tex1.destroyed()", "tex2.suspend()"}));
}
