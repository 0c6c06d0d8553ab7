/*
 * Turns the system's reachability flags into the yes-or-no verdict that observers hear. The
 * constructor gives the target changed() with this object as context and then schedules it; from
 * then on each report goes through changed() to notifyCallbacks().
 */
#include "net/ZNetworkReachabilityApple.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "platform/systemconfiguration/SCNetworkReachability.h"

Z_CLASS_NAME_DEF(ZNetworkReachabilityApple);

namespace {

const char kTag[] = "ZNetworkReachabilityApple";

const ZClassRegistration gRegistration(ZNetworkReachabilityApple::kClassName,
                                       ZNetworkReachability::kClassName,
                                       &ZNetworkReachabilityApple::createInstance);

}  // namespace

ZObject* ZNetworkReachabilityApple::createInstance() { return new ZNetworkReachabilityApple; }

ZNetworkReachabilityApple::ZNetworkReachabilityApple()
    : m_target(scnl::SCNetworkReachability::create()) {
  if (!m_target) {
    zLog(kTag, this, 1, "no reachability target");
    return;
  }
  m_target->setCallback(&ZNetworkReachabilityApple::changed, this);
  if (!m_target->scheduleWithMainQueue()) zLog(kTag, this, 1, "reachability not scheduled");
}

ZNetworkReachabilityApple::~ZNetworkReachabilityApple() {
  // Unscheduling comes before the release, because the target's context is a bare pointer to this
  // object.
  if (m_target) m_target->unschedule();
  m_target.reset();
}

void ZNetworkReachabilityApple::changed(scnl::SCNetworkReachability*, uint32_t flags,
                                        void* info) {
  auto* self = static_cast<ZNetworkReachabilityApple*>(info);
  // A callback may drop the last outside reference; the hold keeps the object and its locked mutex
  // alive until notifyCallbacks() returns.
  ZSmartPtr<ZNetworkReachabilityApple> hold(self);
  self->notifyCallbacks((flags & scnl::kSCNetworkReachabilityFlagsReachable) != 0);
}
