// The plaintext input stream of a TLS stream, as callers see it;
// ZOpenSSLInputStream is the implementation.
#pragma once

#include "foundation/ZInputStream.h"

class ZSSLInputStream : public ZInputStream {
  Z_DECLARE_CLASS(ZSSLInputStream, ZInputStream)

 protected:
  ZSSLInputStream() = default;
};
