// The multipart/form-data parser against a hostile body: the input (after
// one byte giving the boundary's length) is the boundary and then the
// body; parsed parts are written back into a new body.
#include <cstddef>
#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "http/ZMIMENode.h"

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wzfuzz::silenceLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t boundaryLength = data[0] % 71;
  if (boundaryLength > size - 1) boundaryLength = size - 1;
  ZSmartPtr<ZString> boundary;
  ZString::stringWithBytes(boundary, data + 1, boundaryLength, kZStringEncodingUTF8);
  if (!boundary) return 0;
  ZSmartPtr<ZData> body;
  ZData::dataWithBytes(body, data + 1 + boundaryLength, size - 1 - boundaryLength);
  ZSmartPtr<ZMutableArray> parts;
  ZMIMENode::parseMultipart(parts, body, boundary);
  if (!parts) return 0;
  ZSmartPtr<ZData> written;
  ZSmartPtr<ZString> chosen;
  ZMIMENode::multipartBody(written, parts, chosen);
  return 0;
}
