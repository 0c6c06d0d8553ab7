// The program's policy object: the eight policy flags with their shipped
// defaults, which nothing in the program changes. Registered as the
// implementation of "HVGlobalPolicy" under "HVGlobalPolicyImpl"; readers go
// through the functions of settings/HVGlobalPolicy.h.
//
// Threading: any thread; each flag is read and written atomically.
#pragma once

#include <atomic>

#include "foundation/ZObject.h"
#include "settings/HVGlobalPolicy.h"

class HVGlobalPolicyImpl : public ZObject, public MHVGlobalPolicy {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGlobalPolicyImpl, ZObject, MHVGlobalPolicy)

 public:
  static ZObject* createInstance();

  bool allowsConnectionInfo() const override { return m_flags[0]; }
  void setAllowsConnectionInfo(bool value) override { m_flags[0] = value; }
  bool allowsClipboardAutoSync() const override { return m_flags[1]; }
  void setAllowsClipboardAutoSync(bool value) override { m_flags[1] = value; }
  bool forcesVirtualSession() const override { return m_flags[2]; }
  void setForcesVirtualSession(bool value) override { m_flags[2] = value; }
  bool allowsSleepNotification() const override { return m_flags[3]; }
  void setAllowsSleepNotification(bool value) override { m_flags[3] = value; }
  bool flag4() const override { return m_flags[4]; }
  void setFlag4(bool value) override { m_flags[4] = value; }
  bool flag5() const override { return m_flags[5]; }
  void setFlag5(bool value) override { m_flags[5] = value; }
  bool flag6() const override { return m_flags[6]; }
  void setFlag6(bool value) override { m_flags[6] = value; }
  bool flag7() const override { return m_flags[7]; }
  void setFlag7(bool value) override { m_flags[7] = value; }

 private:
  std::atomic<bool> m_flags[8] = {true, true, false, true, true, false, true, true};
};
