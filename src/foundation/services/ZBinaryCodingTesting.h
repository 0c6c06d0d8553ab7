// A coded record type and a string maker shared by the binary coding tests.
// Used only by *_test.cpp files.
#pragma once

#include "foundation/ZString.h"
#include "foundation/services/MDataCoding.h"

namespace codingtest {

inline ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A record of two fields: x in field 1, label in field 2. Its class name is
// defined once, in ZBinaryCoding_test.cpp.
class ZTestPoint : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZTestPoint, ZObject, MDataCoding)

 public:
  ZResult encode(MDataEncoder* e) override {
    ZResult r = e->encodeInt32(x, 1);
    if (r.succeeded()) r = e->encodeString(label, 2);
    return r;
  }
  ZResult decode(MDataDecoder* d) override {
    ZResult r = d->decodeInt32(&x, 1, 0);
    if (r.succeeded()) r = d->decodeString(label, 2, 0);
    return r;
  }
  int32_t x = 0;
  ZSmartPtr<ZString> label;
};

}  // namespace codingtest
