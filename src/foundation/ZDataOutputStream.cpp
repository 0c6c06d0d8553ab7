/*
 * Turns writes into appends on a mutable data object shared with the caller, so the bytes show
 * there at once; without a target no stream is made.
 */
#include "foundation/ZDataOutputStream.h"

#include "foundation/ZData.h"

Z_CLASS_NAME_DEF(ZDataOutputStream);

void ZDataOutputStream::streamWithData(ZSmartPtr<ZDataOutputStream>& out, ZMutableData* data) {
  out = data ? new ZDataOutputStream(data) : nullptr;
}

ZDataOutputStream::ZDataOutputStream(ZMutableData* data) : m_data(data) {}

ZResult ZDataOutputStream::write(const void* bytes, uint64_t length) {
  if (length) m_data->appendBytes(bytes, length);
  return kZResultOK;
}
