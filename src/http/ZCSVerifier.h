// Proof that a downloaded update comes from the maker: verify() checks an
// update archive and answers the path of what passed, or null. The
// platform's implementation registers with the class registry under
// "ZCSVerifier"; create() makes a new one for every use.
//
// Threading: no shared state; verify() blocks the calling thread.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZCSVerifier : public ZObject {
  Z_DECLARE_CLASS(ZCSVerifier, ZObject)

 public:
  // A new instance of the first registered implementation, or null.
  static void create(ZSmartPtr<ZCSVerifier>& out);

  // With a bundle name: the verified bundle, extracted from the archive;
  // without one: the archive path once the archive itself passed. Null
  // when nothing passed. The base answers null.
  virtual void verify(ZSmartPtr<ZString>& out, const ZString* archivePath,
                      const ZString* bundleName, const ZString* signerName);
};
