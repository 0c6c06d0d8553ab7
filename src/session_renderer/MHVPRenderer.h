// The renderer delegate of a connection (the session renderer): what the
// connection framework and the protocol clients ask of it.
//
// Threading: any thread; implementations lock for themselves.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class HVPLayer;

struct HVDesktopRect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;
};

class MHVPRenderer : public MObject {
  Z_DECLARE_INTERFACE(MHVPRenderer)

 public:
  // The current desktop rectangle.
  virtual HVDesktopRect desktopRect() = 0;

  // The layers the connection presents through the renderer; the renderer
  // retains a layer from addLayer to removeLayer.
  virtual void addLayer(HVPLayer* layer) = 0;
  virtual void removeLayer(HVPLayer* layer) = 0;

  // The part of the remote desktop the user sees (the whole desktop unless
  // the viewer shows one area of it).
  virtual HVDesktopRect visibleRect() = 0;
  virtual void setVisibleRect(const HVDesktopRect& rect) = 0;
};
