// A callback target for tests of who keeps a completion's target alive: its
// call blocks until the test lets it go, and it records whether it was
// destroyed while that call was still running. Test code only.
//
// Threading: the call runs on whichever thread invokes it; the record's
// fields are atomic and outlive the target.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "foundation/ZObject.h"
#include "foundation/ZRunLoop.h"

namespace nettest {

struct BlockingCall {
  std::promise<void> entered;
  std::future<void> enteredFuture = entered.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> inCall{false};
  std::atomic<bool> destroyedInCall{false};
  std::atomic<bool> destroyed{false};

  bool waitEntered(double seconds) {
    return enteredFuture.wait_for(std::chrono::duration<double>(seconds)) ==
           std::future_status::ready;
  }
  bool waitDestroyed(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!destroyed && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return destroyed;
  }
};

template <typename... Args>
class BlockingCallTarget : public ZObject {
 public:
  explicit BlockingCallTarget(std::shared_ptr<BlockingCall> call) : m_call(std::move(call)) {}
  ~BlockingCallTarget() override {
    if (m_call->inCall) m_call->destroyedInCall = true;
    m_call->destroyed = true;
  }
  const char* className() const override { return "BlockingCallTarget"; }

  void called(Args...) {
    // Only the record is touched once the call was let go: the target may
    // be gone by then.
    std::shared_ptr<BlockingCall> call = m_call;
    if (++call->calls != 1) return;
    call->inCall = true;
    call->entered.set_value();
    call->released.wait_for(std::chrono::seconds(10));
    call->inCall = false;
  }

 private:
  std::shared_ptr<BlockingCall> m_call;
};

// With the loop running on a thread of its own: once the target's call has
// started, withdraws (on this thread), lets go of the caller's hold on the
// target and lets the call go on. Success when the call started and the
// target outlived it.
template <typename Target>
::testing::AssertionResult targetOutlivesItsCall(ZRunLoop* loop,
                                                 const std::shared_ptr<BlockingCall>& call,
                                                 ZSmartPtr<Target>& target,
                                                 const std::function<void()>& withdraw) {
  std::thread loopThread([loop] {
    ignoreResult(loop->runUntilStopped(), "the test checks the outcome, not this call");
  });
  const bool entered = call->waitEntered(10);
  withdraw();
  target = nullptr;
  call->release.set_value();
  const bool destroyed = call->waitDestroyed(5);
  loop->stop();
  loopThread.join();
  if (!entered) return ::testing::AssertionFailure() << "the call never started";
  if (call->destroyedInCall) return ::testing::AssertionFailure() << "the target was freed under its call";
  if (!destroyed) return ::testing::AssertionFailure() << "the target was never let go";
  return ::testing::AssertionSuccess();
}

}  // namespace nettest
