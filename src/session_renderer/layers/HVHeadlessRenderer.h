// The session renderer of a session that runs without a window: it keeps
// the connection's layers and rectangles and draws nothing. Sessions run on
// it until a window shows them, and tests read the layers' framebuffers
// through it.
//
// Threading: any thread; every operation takes the renderer's own mutex. No
// callbacks.
#pragma once

#include <pthread.h>

#include <vector>

#include "session_renderer/layers/MHVPRenderer.h"
#include "foundation/ZObject.h"
#include "session_renderer/layers/HVPLayer.h"

class HVHeadlessRenderer : public ZObject, public MHVPWindowedRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVHeadlessRenderer, ZObject, MHVPWindowedRenderer,
                                  MHVPRenderer)

 public:
  HVHeadlessRenderer();
  ~HVHeadlessRenderer() override;
  // The registry's creator: the fallback implementation of "MHVPRenderer".
  static ZObject* createInstance();

  // The screen rectangle when set, else the bounding rectangle of the
  // layers' rectangles.
  HVDesktopRect desktopRect() override;
  // Adding a layer twice keeps one entry.
  void addLayer(HVPLayer* layer) override;
  void removeLayer(HVPLayer* layer) override;
  void layers(ZSmartPtr<ZArray>& out) override;
  // The desktop rectangle until a visible rectangle is set.
  HVDesktopRect visibleRect() override;
  void setVisibleRect(const HVDesktopRect& rect) override;

  // The screen rectangle, once set, is the desktop rectangle.
  void setScreenRect(const HVDesktopRect& rect) override;
  void setLayersUseAlpha(bool useAlpha) override;
  void enterWindowedMode() override;
  // True without layers.
  bool allLayersHaveContent() override;

  std::vector<ZSmartPtr<HVPLayer>> layers();
  bool layersUseAlpha();
  bool isWindowed();

 private:
  pthread_mutex_t m_mutex;
  std::vector<ZSmartPtr<HVPLayer>> m_layers;
  bool m_hasVisibleRect = false;
  HVDesktopRect m_visibleRect;
  bool m_hasScreenRect = false;
  HVDesktopRect m_screenRect;
  bool m_layersUseAlpha = false;
  bool m_windowed = false;
};
