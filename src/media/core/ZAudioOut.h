// The base of audio outputs (registry name "ZAudioOut"): a sample consumer
// that plays PCM on a device. Callers choose the device before anything is
// played, configure a type from inputTypes, then put samples and pace
// themselves by bufferedDuration.
//
// Threading: implementations guard their state with a mutex, because
// platform callbacks reach them on threads of their own.
#pragma once

#include "media/core/MMediaDest.h"
#include "media/core/ZAudioDevices.h"

class ZAudioOut : public ZObject, public MMediaDest {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZAudioOut, ZObject, MMediaDest)

 public:
  enum : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2 };

  // The registry's implementation of "ZAudioOut", or null.
  static void create(ZSmartPtr<ZAudioOut>& out);

  // -7 unless an output can choose its device (before playback only).
  virtual ZResult setDevice(ZAudioDevice* device);
  virtual void device(ZSmartPtr<ZAudioDevice>& out);
  // PCM types played without conversion: 2 channels, 44100 Hz, 16 bits.
  virtual void inputTypes(ZSmartPtr<ZArray>& out);
  // Seconds queued and not yet played, >= 0.
  virtual double bufferedDuration() = 0;
  virtual int32_t state() = 0;
  // kStopped drops the queued sound.
  virtual ZResult setState(int32_t state) = 0;
  // -1.0 when the volume cannot be read.
  virtual float volume() { return -1.0f; }
  virtual ZResult setVolume(float volume);
};
