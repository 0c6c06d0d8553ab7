// The plaintext output stream of a TLS stream, as callers see it;
// ZOpenSSLOutputStream is the implementation.
#pragma once

#include "foundation/ZOutputStream.h"

class ZSSLOutputStream : public ZOutputStream {
  Z_DECLARE_CLASS(ZSSLOutputStream, ZOutputStream)

 protected:
  ZSSLOutputStream() = default;
};
