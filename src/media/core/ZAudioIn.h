// The base of audio capture (registry name "ZAudioIn"): the owner picks one
// of inputTypes, applies it, adds handlers and starts capture; every 20 ms
// of captured sound reaches the sample handlers as one PCM sample.
//
// Threading: the owner's thread calls the operations. Handlers are added
// before capture starts and not changed while it runs; implementations say
// on which thread they call them. The failure handlers are the owner's.
#pragma once

#include "foundation/ZSelector.h"
#include "media/core/ZAudioDevices.h"

class ZMediaSample;
class ZMediaType;

class ZAudioIn : public ZObject {
  Z_DECLARE_CLASS(ZAudioIn, ZObject)

 public:
  enum : int32_t { kStopped = 0, kRunning = 1, kPaused = 2 };
  using SampleHandlers = ZSelectorList<ZAudioIn*, ZMediaSample*>;
  using FailureHandlers = ZSelectorList<ZAudioIn*, int32_t>;

  // The registry's implementation of "ZAudioIn", or null.
  static void create(ZSmartPtr<ZAudioIn>& out);

  // Before the first type only.
  virtual ZResult setDevice(ZAudioDevice* device) = 0;
  virtual void device(ZSmartPtr<ZAudioDevice>& out) { out = nullptr; }
  virtual void inputTypes(ZSmartPtr<ZArray>& out) = 0;
  virtual ZResult setInputType(ZMediaType* type) = 0;
  // kStopped, kRunning or kPaused.
  virtual ZResult setState(int32_t state) = 0;

  SampleHandlers& sampleHandlers() { return m_sampleHandlers; }
  FailureHandlers& failureHandlers() { return m_failureHandlers; }

 private:
  SampleHandlers m_sampleHandlers;
  FailureHandlers m_failureHandlers;
};
