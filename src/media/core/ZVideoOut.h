// The base of video outputs: a sample consumer answered as "MVideoOut" and
// "MMediaDest" that shows decoded pictures. Subclasses take the output's
// recursive mutex in every operation.
//
// Threading: any thread; every subclass operation runs under m_mutex.
#pragma once

#include <pthread.h>

#include "media/core/MMediaDest.h"

class MVideoOut : public MMediaDest {
  Z_DECLARE_INTERFACE(MVideoOut)
};

class ZVideoOut : public ZObject, public MVideoOut {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZVideoOut, ZObject, MVideoOut, MMediaDest)

 public:
  ZVideoOut();
  ~ZVideoOut() override;

 protected:
  pthread_mutex_t m_mutex;
};
