// A session that can record itself into a file: the connection writes what
// it receives to the stream it is given until it is stopped or ends, and
// then finishes the file. The controller casts a connection to this
// interface by name.
//
// Threading: the operations may be called from any thread and return at
// once; writing happens on the connection's thread.
#pragma once

#include "foundation/ZObject.h"

class ZOutputStream;

class MHVRecordingControl : public MObject {
  Z_DECLARE_INTERFACE(MHVRecordingControl)

 public:
  // Starts recording into the stream, which the connection keeps.
  virtual void startRecording(ZOutputStream* stream) = 0;
  // Finishes the recording; nothing when none runs.
  virtual void stopRecording() = 0;
};
