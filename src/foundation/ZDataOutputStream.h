// An output stream that appends everything written to a mutable data
// object, which it holds. Writing never fails.
//
// Threading: one writer at a time, like the data object.
#pragma once

#include "foundation/ZOutputStream.h"

class ZMutableData;

class ZDataOutputStream : public ZOutputStream {
  Z_DECLARE_CLASS(ZDataOutputStream, ZOutputStream)

 public:
  static void streamWithData(ZSmartPtr<ZDataOutputStream>& out, ZMutableData* data);
  explicit ZDataOutputStream(ZMutableData* data);

  ZResult write(const void* bytes, uint64_t length) override;

 private:
  ZSmartPtr<ZMutableData> m_data;
};
