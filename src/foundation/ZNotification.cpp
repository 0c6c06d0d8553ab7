/*
 * Builds notifications that hold their name, sender and user info in smart pointers, so these stay
 * alive for as long as the notification does.
 */
#include "foundation/ZNotification.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZNotification);

ZNotification::ZNotification(ZString* name, ZObject* sender, ZObject* userInfo)
    : m_name(name), m_sender(sender), m_userInfo(userInfo) {}

ZNotification::~ZNotification() = default;

void ZNotification::notificationWithName(ZSmartPtr<ZNotification>& out, ZString* name,
                                         ZObject* sender, ZObject* userInfo) {
  out = new ZNotification(name, sender, userInfo);
}
