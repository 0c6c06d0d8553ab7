// The controller's pen tablet input and the trackpad scroll that a server
// taking gestures receives as a raw gesture.
#include "app/control/HVServerConnectionController.h"
#include "connection/MHVAppleGestures.h"
#include "connection/MHVTabletEvents.h"
#include "foundation/ZResult.h"
#include "foundation/ZThread.h"

// The result says whether the scroll counts as taken: true when it was sent or dropped while
// observing, false when there is no gesture interface or the send fails.
bool HVServerConnectionController::appleScrollWheel(const int16_t lineDeltas[3],
                                                    const int32_t fixedDeltas[3],
                                                    const int32_t pointDeltas[3], int32_t phase,
                                                    int32_t momentumPhase, int32_t scrollCount,
                                                    int32_t flags, uint16_t x, uint16_t y) {
  ZAssertMainThread();
  // As every gesture: taken (and dropped) while observing.
  if (!isControlling()) return true;
  // Tested after the control check, so an observing session answers true even without a gesture
  // interface.
  if (!m_appleGestures) return false;
  // The order is fixed: fixed-point deltas at 0 to 2, point deltas at 3 to 5, then phase, momentum
  // phase, count, flags, and x and y at 10 and 11.
  const int32_t values[12] = {fixedDeltas[0],
                              fixedDeltas[1],
                              fixedDeltas[2],
                              pointDeltas[0],
                              pointDeltas[1],
                              pointDeltas[2],
                              phase,
                              momentumPhase,
                              scrollCount,
                              flags,
                              x,
                              y};
  // The third line delta travels unsigned with its 16 bits unchanged, so -1 is passed as 65535.
  return m_appleGestures->sendGestureKind11(lineDeltas[0], lineDeltas[1],
                                            static_cast<uint16_t>(lineDeltas[2]),
                                            values) == kZResultOK;
}

bool HVServerConnectionController::tabletPoint(const ZTabletPointEvent& event) {
  ZAssertMainThread();
  // Unlike the scroll above, a pen event while observing is reported as not taken.
  if (!isControlling() || !m_tabletEvents) return false;
  return m_tabletEvents->sendTabletPoint(event) == kZResultOK;
}

bool HVServerConnectionController::sendTabletEvent(const ZTabletProximityEvent& event) {
  ZAssertMainThread();
  if (!isControlling() || !m_tabletEvents) return false;
  return m_tabletEvents->sendTabletProximity(event) == kZResultOK;
}
