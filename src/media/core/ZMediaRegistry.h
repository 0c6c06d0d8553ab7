// Media implementations found by interface name in the class registry.
//
// Threading: any thread, as the registry allows.
#pragma once

#include "foundation/ZClassFactory.h"

// The index-th registered implementation of T's name, or null.
template <class T>
void zCreateMediaImplementation(ZSmartPtr<T>& out, uint64_t index) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  ZSmartPtr<ZObject> object;
  if (factory)
    factory->createImplementation(object, ZClassFactory::kCompareAddress, T::kClassName, index);
  out = object.cast<T>();
}
