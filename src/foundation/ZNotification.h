// One broadcast: a name, the object that sent it and an optional user info
// (typically a dictionary). Delivered by ZNotificationCenter.
//
// Threading: immutable once made.
#pragma once

#include "foundation/ZObject.h"

class ZString;

class ZNotification : public ZObject {
  Z_DECLARE_CLASS(ZNotification, ZObject)

 public:
  static void notificationWithName(ZSmartPtr<ZNotification>& out, ZString* name,
                                   ZObject* sender, ZObject* userInfo);
  ~ZNotification() override;

  // Each may be null; borrowed from the notification.
  ZString* name() const { return m_name.get(); }
  ZObject* sender() const { return m_sender.get(); }
  ZObject* userInfo() const { return m_userInfo.get(); }

 private:
  ZNotification(ZString* name, ZObject* sender, ZObject* userInfo);

  ZSmartPtr<ZString> m_name;
  ZSmartPtr<ZObject> m_sender;
  ZSmartPtr<ZObject> m_userInfo;
};
