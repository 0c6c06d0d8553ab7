// The abstract application object that the class registry would serve as the
// singleton "ZApp". Nothing registers one yet, so sharedApp() answers null.
//
// Threading: the flag is guarded by the object's recursive mutex.
#pragma once

#include <pthread.h>

#include "foundation/ZObject.h"

class ZApp : public ZObject {
  Z_DECLARE_CLASS(ZApp, ZObject)

 public:
  ~ZApp() override;

  // The registry's singleton "ZApp", or null when no class is registered
  // under that name.
  static void sharedApp(ZSmartPtr<ZApp>& out);

  // Sets the flag; nothing clears it again.
  void setFlag();
  bool isFlagSet();

 protected:
  ZApp();

 private:
  pthread_mutex_t m_mutex;
  bool m_flag = false;
};
