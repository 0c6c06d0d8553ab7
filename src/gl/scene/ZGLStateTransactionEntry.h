// One queued change of one scene property: a plain set, an animation between
// two values shaped by a curve, or a release holder (key 0) that keeps a GPU
// resource alive until the main thread lets it go.
//
// Threading: entries are made on any thread but only under their render
// manager's lock; step(), end() and retarget() run under that lock, step() on
// the main thread. They call the acceptor's applyProperty() and running-entry
// bookkeeping with the lock held, as the acceptors expect.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "gl/scene/math/ZGLAnimationCurve.h"

class ZGLObject;

// How an entry ends; 0 while it is live.
enum ZGLTransactionEndMode : int32_t {
  kZGLEndModeLive = 0,
  kZGLEndModeTarget = 1,
  kZGLEndModeRevert = 2,
  kZGLEndModeStop = 3,
  kZGLEndModeDone = 4,
};

class ZGLStateTransactionEntry : public ZObject {
  Z_DECLARE_CLASS(ZGLStateTransactionEntry, ZObject)

 public:
  ~ZGLStateTransactionEntry() override;

  // A plain set of value (null stands as the shared ZNull).
  static void createSet(ZSmartPtr<ZGLStateTransactionEntry>& out, ZGLObject* acceptor,
                        ZObject* value, uint32_t key);
  // An animation from one value to another.
  static void createAnimation(ZSmartPtr<ZGLStateTransactionEntry>& out, ZGLObject* acceptor,
                              ZObject* from, ZObject* to, uint32_t key, bool startFromCurrent,
                              float duration, float delay, bool replaceRunning,
                              const ZGLAnimationCurve& curve = ZGLAnimationCurve());
  // Holds the object until the main thread steps the entry.
  static void createReleaseHolder(ZSmartPtr<ZGLStateTransactionEntry>& out, ZObject* object);

  // One frame at the time given (monotonic seconds); true when the entry is
  // finished and leaves the working set.
  bool step(double now);
  // Applies an end mode; false for mode 0 and unknown modes.
  bool end(int32_t mode);
  void retarget(ZObject* from, ZObject* to, bool startFromCurrent, const ZGLAnimationCurve& curve,
                float duration, float delay);
  void retarget(ZObject* from, ZObject* to, bool startFromCurrent, float duration, float delay);

  // The value to apply while the entry is live, else null.
  ZObject* targetValue() const { return m_endMode == kZGLEndModeLive ? m_toValue.get() : nullptr; }
  float progress() const;
  bool isTimed() const {
    return m_endMode == kZGLEndModeLive && (m_duration > 0.0f || m_delay > 0.0f);
  }

  // The value shown at progress t between from and to.
  void interpolate(ZSmartPtr<ZObject>& out, ZObject* from, ZObject* to, float t) const;
  // The seconds of an animation from from to to that current stands for.
  float timeOffset(const ZObject* from, const ZObject* current, const ZObject* to,
                   float duration) const;

  ZGLObject* acceptor() const { return m_acceptor.get(); }
  ZObject* fromValue() const { return m_fromValue.get(); }
  ZObject* toValue() const { return m_toValue.get(); }
  uint32_t key() const { return m_key; }
  float duration() const { return m_duration; }
  float delay() const { return m_delay; }
  int32_t endMode() const { return m_endMode; }
  void setEndMode(int32_t mode) { m_endMode = mode; }
  bool replaceRunning() const { return m_replaceRunning; }
  const ZGLAnimationCurve& curve() const { return m_curve; }
  // Order of queueing within one manager, for finding the newest of
  // several acceptors' entries; the manager numbers them under its lock.
  uint64_t sequence() const { return m_sequence; }
  void setSequence(uint64_t sequence) { m_sequence = sequence; }

 private:
  ZGLStateTransactionEntry();
  void apply(ZObject* value);
  void clearRunning();
  bool stepUntimed();
  bool stepTimed(double now);

  ZSmartPtr<ZGLObject> m_acceptor;
  ZSmartPtr<ZObject> m_fromValue;
  ZSmartPtr<ZObject> m_toValue;
  uint32_t m_key = 0;
  float m_duration = 0.0f;
  float m_delay = 0.0f;
  float m_timeOffset = 0.0f;
  float m_progress = 0.0f;
  double m_startTime = 0.0;
  // The clock may read 0 (a test clock): a flag, not a zero start time, says
  // whether the clock has started.
  bool m_started = false;
  int32_t m_endMode = kZGLEndModeLive;
  bool m_startFromCurrent = false;
  ZGLAnimationCurve m_curve;
  bool m_replaceRunning = false;
  uint64_t m_sequence = 0;
};
