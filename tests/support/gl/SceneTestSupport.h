// What the GL scene's tests share: a scene node that records every value
// applied to its test keys, and a fixture with a render manager over the
// recording state manager, a test clock and a way to run a whole frame.
//
// Threading: the fixture belongs to the test's main thread; the node
// follows the scene's rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestClock.h"
#include "support/gl/RecordingStateManager.h"

namespace wztest {

// Keys of the recording node's own; above every toolkit class's block.
inline constexpr uint32_t kTestKeyFirst = 180;
inline constexpr uint32_t kTestKeyCount = 10;

class RecordingNode : public ZGLSceneObject {
 public:
  static ZSmartPtr<RecordingNode> make(ZGLRenderManager* manager) {
    ZSmartPtr<RecordingNode> node(new RecordingNode());
    node->attach(manager);
    return node;
  }

  bool applyProperty(ZObject* value, uint32_t key) override {
    if (key < kTestKeyFirst || key >= kTestKeyFirst + kTestKeyCount)
      return ZGLSceneObject::applyProperty(value, key);
    applied.emplace_back(key, ZSmartPtr<ZObject>(value));
    m_values[key - kTestKeyFirst] = value;
    return true;
  }
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override {
    if (key < kTestKeyFirst || key >= kTestKeyFirst + kTestKeyCount) {
      ZGLSceneObject::propertyValue(out, key);
      return;
    }
    out = m_values[key - kTestKeyFirst];
  }

  // The applied value of a test key as a float, NaN when it is no number.
  float appliedFloat(uint32_t key) const {
    auto* n = zCast<ZNumber>(m_values[key - kTestKeyFirst].get());
    return n ? n->floatValue() : __builtin_nanf("");
  }

  std::vector<std::pair<uint32_t, ZSmartPtr<ZObject>>> applied;

 private:
  ZSmartPtr<ZObject> m_values[kTestKeyCount];
};

inline ZSmartPtr<ZNumber> number(double value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  return n;
}

class GLSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingStateManager::registerAsOpenGLStateManager();
    ZGLContextParams params;
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    recorder = zCast<RecordingStateManager>(manager->stateManager());
    ASSERT_NE(recorder, nullptr);
  }
  void TearDown() override {
    manager->shutdown();
    drainMainLoop();
    manager = nullptr;
  }

  // The commit a host view runs, then one frame; answers whether it drew.
  bool frame() {
    manager->commitPendingChanges();
    return manager->renderFrame();
  }
  // Moves the clock on, then runs a frame.
  bool frameAfter(double seconds) {
    clock.advance(seconds);
    return frame();
  }
  // Runs what was posted to the main thread so far.
  static void drainMainLoop() {
    bool done = false;
    ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
    ZMainThreadLoop::runUntil([&done] { return done; }, 10);
  }

  TestClock clock;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
  RecordingStateManager* recorder = nullptr;
};

}  // namespace wztest
