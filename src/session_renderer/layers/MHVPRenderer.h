// The renderer delegate of a connection (the session renderer): what the
// connection framework and the protocol clients ask of it.
//
// Threading: any thread; implementations lock for themselves.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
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
  // The layers in the order they were added; null from a renderer that
  // keeps no list.
  virtual void layers(ZSmartPtr<ZArray>& out) { out = nullptr; }

  // The part of the remote desktop the user sees (the whole desktop unless
  // the viewer shows one area of it).
  virtual HVDesktopRect visibleRect() = 0;
  virtual void setVisibleRect(const HVDesktopRect& rect) = 0;
};

// A renderer that shows one remote application window: the window record
// attaches it and drives it through these operations.
class MHVPWindowedRenderer : public MHVPRenderer {
  Z_DECLARE_INTERFACE(MHVPWindowedRenderer)

 public:
  // The remote screen's rectangle the renderer shows.
  virtual void setScreenRect(const HVDesktopRect& rect) = 0;
  // Transparent background: a graphics surface is mapped to the window.
  virtual void setLayersUseAlpha(bool useAlpha) = 0;
  // The window has a framebuffer of its own.
  virtual void enterWindowedMode() = 0;
  // Every layer holds a complete picture; a new local frame waits for it.
  virtual bool allLayersHaveContent() = 0;
};
