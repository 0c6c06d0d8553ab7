// The process-wide policy flags that restrict what sessions may do. The
// application's policy object, registered as the singleton "HVGlobalPolicy",
// answers this interface; the free functions below read the registered
// object's flags and answer the shipped defaults when none is registered.
//
// Flags 4 to 7 have no reader; they are kept so that a policy object carries
// the whole flag set.
//
// Threading: any thread.
#pragma once

#include "foundation/ZObject.h"

class MHVGlobalPolicy : public MObject {
  Z_DECLARE_INTERFACE(MHVGlobalPolicy)

 public:
  static constexpr const char kRegistryName[] = "HVGlobalPolicy";

  // Flag 0. False hides the agent kind and port from stored records and
  // keeps connection reports from being uploaded.
  virtual bool allowsConnectionInfo() const = 0;
  virtual void setAllowsConnectionInfo(bool value) = 0;
  // Flag 1. False turns automatic clipboard exchange off for every session.
  virtual bool allowsClipboardAutoSync() const = 0;
  virtual void setAllowsClipboardAutoSync(bool value) = 0;
  // Flag 2. True makes every Apple session a virtual one.
  virtual bool forcesVirtualSession() const = 0;
  virtual void setForcesVirtualSession(bool value) = 0;
  // Flag 3. False keeps sessions from telling the server the Mac sleeps.
  virtual bool allowsSleepNotification() const = 0;
  virtual void setAllowsSleepNotification(bool value) = 0;
  virtual bool flag4() const = 0;
  virtual void setFlag4(bool value) = 0;
  virtual bool flag5() const = 0;
  virtual void setFlag5(bool value) = 0;
  virtual bool flag6() const = 0;
  virtual void setFlag6(bool value) = 0;
  virtual bool flag7() const = 0;
  virtual void setFlag7(bool value) = 0;
};

namespace HVGlobalPolicy {
// The registered policy's flags; without one, the defaults: connection
// information and reports allowed, clipboard auto-sync allowed, no virtual
// session forced, sleep notification allowed.
bool allowsConnectionInfo();
bool allowsClipboardAutoSync();
bool forcesVirtualSession();
bool allowsSleepNotification();
}  // namespace HVGlobalPolicy
