// A plain object that describes an exceptional condition by name, reason and
// user info. It is never thrown: failures travel as result codes.
//
// Threading: immutable once made.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZException : public ZObject {
  Z_DECLARE_CLASS(ZException, ZObject)

 public:
  ZException() = default;
  ZException(ZString* name, ZString* reason, ZObject* userInfo);
  ~ZException() override;

  static void exceptionWithName(ZSmartPtr<ZException>& out, ZString* name, ZString* reason,
                                ZObject* userInfo);

  void name(ZSmartPtr<ZString>& out) const;
  void reason(ZSmartPtr<ZString>& out) const;
  void userInfo(ZSmartPtr<ZObject>& out) const;

  // "<ZException " followed directly by the name, the reason and the user
  // info's description, each only when present.
  void description(ZSmartPtr<ZString>& out) const override;

 private:
  ZString* m_name = nullptr;
  ZString* m_reason = nullptr;
  ZObject* m_userInfo = nullptr;
};
