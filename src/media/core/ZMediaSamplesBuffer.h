// The queue of decoded audio samples between the thread that receives and
// decodes them and the thread that feeds the audio output: samples leave in
// arrival order, and the queue tells how much sound it holds.
//
// Threading: every operation runs under the queue's recursive mutex, so any
// thread may push, pop and ask at the same time. The queue holds one
// reference to each queued sample; it calls no one.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZArray.h"
#include "media/core/ZMediaSample.h"

class ZMediaSamplesBuffer : public ZObject {
  Z_DECLARE_CLASS(ZMediaSamplesBuffer, ZObject)

 public:
  ZMediaSamplesBuffer();
  ~ZMediaSamplesBuffer() override;

  void push(ZMediaSample* sample);
  // The oldest sample, its reference passed to the caller; null when empty.
  void pop(ZSmartPtr<ZMediaSample>& out);
  void clear();
  uint64_t count();
  // Seconds between the oldest and the newest sample's times, plus the
  // newest one's own length when it is PCM (0.02 s when its type lacks the
  // rate, channels or bits); 0.0 when empty.
  double bufferedDuration();

 private:
  pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableArray> m_samples;
};
