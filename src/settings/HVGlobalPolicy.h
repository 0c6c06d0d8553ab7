// The global policy flags that the settings read. The application's policy
// object, registered as the singleton "HVGlobalPolicy", answers this
// interface; with none registered every flag keeps its default.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class MHVGlobalPolicy : public MObject {
  Z_DECLARE_INTERFACE(MHVGlobalPolicy)

 public:
  // False hides the agent kind and port from stored records.
  virtual bool allowsConnectionInfo() const = 0;
};

namespace HVGlobalPolicy {
// The registered policy's flag, true when there is none.
bool allowsConnectionInfo();
}  // namespace HVGlobalPolicy
