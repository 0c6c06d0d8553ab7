// The application object's routing of mouse buttons to remote-application
// windows and its pen tablet records.
#include "app/shell/HVApplication.h"
#include "foundation/ZDate.h"
#include "foundation/ZLog.h"
#include "foundation/ZThread.h"

namespace {

const char kTag[] = "App";

// The flag words the tablet records' consumers expect.
constexpr uint32_t kPointFlags = 511;
constexpr uint32_t kProximityFlags = 384;
// The incoming pointer type that proximityEventWithEvent records as 2; every other incoming value
// is recorded as 1.
constexpr int64_t kEraser = 3;

// Button downs, ups and drags of the three button groups count. Plain moves, scrolling and keys do
// not, so they leave the tracked window number alone.
bool routesMouse(int32_t type) {
  switch (type) {
    case kHVEventLeftMouseDown:
    case kHVEventLeftMouseUp:
    case kHVEventRightMouseDown:
    case kHVEventRightMouseUp:
    case kHVEventLeftMouseDragged:
    case kHVEventRightMouseDragged:
    case kHVEventOtherMouseDown:
    case kHVEventOtherMouseUp:
    case kHVEventOtherMouseDragged:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Sends a button event to the window that tracks the mouse, or else to the one under the pointer.
// The handler's answer decides who gets the next event: after an answer of 1, a drag goes to
// window 1 even while the pointer is over window 2.
void HVApplication::handleMWMouse(const HVInputEvent& event) {
  ZAssertMainThread();
  if (!routesMouse(event.type)) return;
  ZSmartPtr<MHVMultiWindowMouse> window;
  // Both 0 and -1 mean that no window is tracking, so only positive numbers are looked up.
  if (m_trackingMWNumber > 0 && m_windowLocator) {
    m_windowLocator->windowWithNumber(window, m_trackingMWNumber);
    // A tracked window that was not clicked over loses the event; clearing it lets the lookup
    // below choose another receiver for this same event.
    if (window && !window->clickedOverWindow()) window = nullptr;
  }
  // Reached with no tracked window, with a number the locator no longer knows, or after the drop
  // above.
  if (!window && m_windowLocator) m_windowLocator->windowUnderPointer(window);
  // An ordinary window under the pointer ends the tracking with -1.
  m_trackingMWNumber = window ? window->handleMouseEvent(event.type) : -1;
}

// Builds the record of one pen sample and keeps a copy as the last point event. The sample's
// pointer type comes from the last proximity record, so proximity has to be handled before the
// samples it describes.
ZTabletPointEvent HVApplication::pointEventWithEvent(const HVInputEvent& event) {
  ZAssertMainThread();
  const HVTabletFields& f = event.tablet;
  // A pen gives many samples a second: debug lines only.
  zLog(kTag, this, 3, "TBL PT: abs %lld %lld %lld, btn %lld, prs %f, tilt %f %f",
       static_cast<long long>(f.absX), static_cast<long long>(f.absY),
       static_cast<long long>(f.absZ), static_cast<long long>(f.buttons), f.pressure,
       static_cast<double>(f.tiltX), static_cast<double>(f.tiltY));
  zLog(kTag, this, 3, "TBL PT: rot %f, tprs %f, dID %lld, ven %lld %lld %lld",
       static_cast<double>(f.rotation), static_cast<double>(f.tangentialPressure),
       static_cast<long long>(f.deviceID), static_cast<long long>(f.vendor1),
       static_cast<long long>(f.vendor2), static_cast<long long>(f.vendor3));
  ZTabletPointEvent record;
  record.m_timestamp = currentTimeSince2001();
  record.m_location = ZPoint{0, 0};
  record.m_deviceID = static_cast<uint64_t>(f.deviceID);
  record.m_flags = kPointFlags;
  record.m_pointerType = m_lastProximityEvent.m_pointerType;
  // Bit 0 alone means contact: a mask of 5 touches, a mask of 2 or 4 does not.
  record.m_inContact = (f.buttons & 1) != 0;
  record.m_pressedButtons = static_cast<uint16_t>(f.buttons);
  // Scales the raw tilt to a fraction: 16384 becomes 0.5 and -32768 becomes -1.0.
  record.m_tiltX = static_cast<double>(f.tiltX) / 32768.0;
  record.m_tiltY = static_cast<double>(f.tiltY) / 32768.0;
  record.m_pressure = f.pressure;
  record.m_tangentialPressure = static_cast<int16_t>(f.tangentialPressure);
  record.m_rotation = static_cast<double>(f.rotation);
  record.m_absX = static_cast<int32_t>(f.absX);
  record.m_absY = static_cast<int32_t>(f.absY);
  record.m_absZ = static_cast<int32_t>(f.absZ);
  record.m_vendor1 = static_cast<int16_t>(f.vendor1);
  record.m_vendor2 = static_cast<int16_t>(f.vendor2);
  record.m_vendor3 = static_cast<int16_t>(f.vendor3);
  m_lastPointEvent = record;
  return record;
}

// Builds the proximity record and keeps it for the point records that follow.
ZTabletProximityEvent HVApplication::proximityEventWithEvent(const HVInputEvent& event) {
  ZAssertMainThread();
  const HVTabletFields& f = event.tablet;
  zLog(kTag, this, 3, "TBL PX: vID %lld, tID %lld, pID %lld, dID %lld, stID %lld",
       static_cast<long long>(f.vendorID), static_cast<long long>(f.tabletID),
       static_cast<long long>(f.pointerID), static_cast<long long>(f.deviceID),
       static_cast<long long>(f.systemTabletID));
  zLog(kTag, this, 3, "TBL PX: vpt %lld, pSN %lld, uID %lld, cap %lld",
       static_cast<long long>(f.vendorPointerType), static_cast<long long>(f.pointerSerialNumber),
       static_cast<long long>(f.uniqueID), static_cast<long long>(f.capabilityMask));
  zLog(kTag, this, 3, "TBL PX: ptype %lld, enter %lld", static_cast<long long>(f.pointerType),
       static_cast<long long>(f.enterProximity));
  ZTabletProximityEvent record;
  record.m_timestamp = currentTimeSince2001();
  record.m_enterProximity = f.enterProximity != 0;
  record.m_deviceID = static_cast<uint64_t>(f.deviceID);
  record.m_flags = kProximityFlags;
  record.m_pointerType = f.pointerType == kEraser ? 2 : 1;
  record.m_location = ZPoint{0, 0};
  record.m_vendorID = static_cast<uint16_t>(f.vendorID);
  // The identifiers are cut to their low 16 bits: 0x10357 is stored as 0x357.
  record.m_tabletID = static_cast<uint16_t>(f.tabletID);
  record.m_pointerID = static_cast<uint16_t>(f.pointerID);
  record.m_systemTabletID = static_cast<uint16_t>(f.systemTabletID);
  record.m_vendorPointerType = static_cast<uint16_t>(f.vendorPointerType);
  // Keeps 32 bits, so 0x1234567890 becomes 0x34567890, while the unique ID below keeps all its
  // bits.
  record.m_pointerSerialNumber = static_cast<uint32_t>(f.pointerSerialNumber);
  record.m_uniqueID = static_cast<uint64_t>(f.uniqueID);
  // Stored on leaving as well as on entering, so samples after either take their pointer type from
  // here.
  m_lastProximityEvent = record;
  return record;
}
