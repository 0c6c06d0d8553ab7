// Pen tablet input for a session whose server takes it: pen samples and a
// pen entering or leaving proximity, with points in the remote screen's
// coordinates. The controller casts a connection to this interface by name
// and lets the viewer handle the pen itself when a call does not answer 0.
//
// Threading: every operation may be called from any thread. No callbacks.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

struct ZTabletPointEvent;
struct ZTabletProximityEvent;

class MHVTabletEvents : public MObject {
  Z_DECLARE_INTERFACE(MHVTabletEvents)

 public:
  // Each answers 0 when the record was sent; a failure when the session has
  // no input channel yet or its server takes no tablet input.
  virtual ZResult sendTabletPoint(const ZTabletPointEvent& event) = 0;
  virtual ZResult sendTabletProximity(const ZTabletProximityEvent& event) = 0;
  // The server takes tablet input.
  virtual bool isTabletAvailable() = 0;
};
