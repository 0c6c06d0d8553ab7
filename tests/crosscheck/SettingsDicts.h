// Reading and filling settings dictionaries by key name, for the settings
// modes of the cross-check tool. One thread; nothing is kept.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "settings/HVSettingsKeys.h"
#include "settings/HVSettingsModel.h"

namespace crosscheck {

using Dict = ZSmartPtr<ZMutableDictionary>;

inline ZSmartPtr<ZObject> get(const ZDictionary* d, const char* key) {
  ZSmartPtr<ZObject> value;
  if (d) d->objectForKey(value, hvKey(key));
  return value;
}

template <typename T>
ZSmartPtr<T> getAs(const ZDictionary* d, const char* key) {
  return get(d, key).cast<T>();
}

// A null value leaves the key out.
inline void put(ZMutableDictionary* d, const char* key, ZObject* value) {
  if (value) d->setObjectForKey(value, hvKey(key));
}

inline void putBool(ZMutableDictionary* d, const char* key, bool value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  put(d, key, n);
}

inline void putInt(ZMutableDictionary* d, const char* key, int64_t value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithLongLong(n, value);
  put(d, key, n);
}

inline void putDouble(ZMutableDictionary* d, const char* key, double value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, value);
  put(d, key, n);
}

inline Dict newDict() {
  Dict d;
  ZMutableDictionary::createEmpty(d);
  return d;
}

inline ZSmartPtr<ZMutableArray> newArray() {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  return a;
}

// A model's validation findings as [key, message] pairs.
inline ZSmartPtr<ZMutableArray> findings(HVSettingsModel* model) {
  ZSmartPtr<ZMutableArray> errors;
  model->validate(errors);
  ZSmartPtr<ZMutableArray> out = newArray();
  for (uint64_t i = 0; errors && i < errors->count(); ++i) {
    auto* e = zCast<HVSettingsModelValidateError>(errors->objectAtIndexUnretained(i));
    ZSmartPtr<ZMutableArray> pair = newArray();
    if (e) {
      pair->addObject(e->key());
      pair->addObject(e->message());
    }
    out->addObject(pair);
  }
  return out;
}

}  // namespace crosscheck
