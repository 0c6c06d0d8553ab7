// The remote screen as a picture (HVGLRenderer's part for it): the layer
// holder alone, without the cursor or the overlays, drawn into a target of
// its own on the GPU and read back, rows top first.
//
// Threading: main thread, with the render manager's context current; it
// takes the manager's lock while it draws.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVGLLayerHolder;
class ZBitmap;
class ZGLRenderManager;

class HVGLLayerScreenshot {
 public:
  // Scaled to fit width x height, or at currentScale (capped at 1) for
  // (0, 0), over the background colour (RGBA, premultiplied). Null for a
  // remote screen with an empty side, a size below one pixel or when the
  // GPU cannot draw it.
  static void render(ZSmartPtr<ZBitmap>& out, ZGLRenderManager* manager, HVGLLayerHolder* holder,
                     double currentScale, const float background[4], int64_t width,
                     int64_t height);
};
