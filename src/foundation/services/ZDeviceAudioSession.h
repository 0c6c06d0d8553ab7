// The hook the audio paths take before they open audio devices: they ask it
// to set the platform's audio session up for playback, recording or both.
// Platforms without an audio session register no implementation, and this
// base object answers, changing nothing.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

enum : int32_t {
  kZAudioSessionPlayback = 2,
  kZAudioSessionRecording = 3,
  kZAudioSessionPlaybackAndRecording = 4,
};

class ZDeviceAudioSession : public ZObject {
  Z_DECLARE_CLASS(ZDeviceAudioSession, ZObject)

 public:
  // The first implementation of "ZDeviceAudioSession" in the class registry,
  // else a base object.
  static void create(ZSmartPtr<ZDeviceAudioSession>& out);

  // A kZAudioSession category and options (0). A negative result is a failed
  // set-up, which callers log and carry on from; the base answers 0.
  virtual ZResult activate(int32_t category, uint32_t options);
};
