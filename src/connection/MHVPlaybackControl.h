// A session that plays a recording back instead of talking to a server:
// play, pause, volume, speed and position, a new input stream to start over,
// and the event of the recording's end. The controller and the viewer cast
// a connection to this interface by name.
//
// Threading: the operations may be called from the main thread; the list is
// fired on the connection's thread (the controller posts it on).
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVRemoteConnection;
class ZInputStream;

class MHVPlaybackControl : public MObject {
  Z_DECLARE_INTERFACE(MHVPlaybackControl)

 public:
  // (connection).
  using FinishedList = ZSelectorList<HVRemoteConnection*>;

  virtual FinishedList& playbackFinishedList() = 0;
  virtual bool isPlaying() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // 0 to 1.
  virtual float volume() = 0;
  virtual void setVolume(float volume) = 0;
  // Seconds into the recording, and its length.
  virtual double position() = 0;
  virtual double duration() = 0;
  // Plays the recording from the stream, from its beginning.
  virtual void setInputStream(ZInputStream* stream) = 0;
  virtual void setSpeed(int32_t numerator, int32_t denominator) = 0;
};
