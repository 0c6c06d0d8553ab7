// One shared string per constant text: the cache keys its strings by the
// address of the constant, so every request for the same constant answers
// the same ZString object.
//
// Threading: look-ups are serialised by the cache's own mutex; creating
// and destroying the shared cache by a process-wide guard mutex. A pointer
// from shared() is not valid after destroyShared().
#pragma once

#include <pthread.h>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

struct ZStringCache {
  // The process-wide cache, created empty on first use; not counted.
  static ZStringCache* shared();
  // Releases every cached string and the cache; the next shared() starts anew.
  static void destroyShared();

  // The cached string for the constant text (a literal with static storage),
  // made on first request; one more reference for the caller.
  void stringForLiteral(ZSmartPtr<ZString>& out, const char* literal);

  pthread_mutex_t mutex;
  // Addresses of the constants seen so far, in ascending order.
  ZPtrArrayStorage keys{ZVectorGrowPowersOfTwo};
  // Element i is the string for keys[i].
  ZSmartPtr<ZMutableArray> strings;
};
