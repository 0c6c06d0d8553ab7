// Makes sure the TLS library is initialised, with its error texts loaded,
// before any TLS context is built. Every ZOpenSSLContext holds one helper;
// the library is initialised when the first helper of the process (or the
// first after all earlier ones were gone) is created. The class registry
// knows the class by its name "ZOpenSSLHelper".
//
// Threading: any thread; the instance count is guarded by a process-wide
// mutex.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZOpenSSLHelper : public ZObject {
  Z_DECLARE_CLASS(ZOpenSSLHelper, ZObject)

 public:
  static ZObject* createInstance();
  // A new helper through the class registry, by the class name.
  static void create(ZSmartPtr<ZOpenSSLHelper>& out);

  ZOpenSSLHelper();
  ~ZOpenSSLHelper() override;

  // How many helpers exist now.
  static int32_t instanceCount();
};
