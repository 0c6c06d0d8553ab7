// The view that fills one local window of the multi-window viewer: a GTK GL
// area (the toolkit's host view) with a session renderer of its own whose
// scene shows one remote window's layer. It draws when the viewer's display
// link asks, applies a host frame that waited for the renderer, sets the
// remote cursor over itself, and turns pointer moves and wheel events into
// remote coordinates for the viewer. Buttons are not handled here: the
// application object routes them to the window's controller. Logs under
// "MultiWindowRendererViewOpenGL".
//
// GTK draws a GL area only in a mapped window, so the view shows its window
// as soon as the renderer is ready to draw (every layer has content), just
// before that first frame.
//
// Threading: main thread only. It holds the renderer and the HVWindow; the
// viewer is borrowed until cleanup().
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "platform/appkit/opengl/ZGLHostView.h"

class HVCocoaMultiWindowViewer;
class HVGLRenderer;
class HVWindow;
class ZBitmap;
class ZString;
typedef struct _GdkCursor GdkCursor;

class HVCocoaMultiWindowRendererView : public ZGLHostView {
  Z_DECLARE_CLASS(HVCocoaMultiWindowRendererView, ZGLHostView)

 public:
  // A view of the frame's size (points) put into the window as its child.
  // Null, after the viewer's rendererViewFailed(), when the display cannot
  // make an OpenGL context.
  static void create(ZSmartPtr<HVCocoaMultiWindowRendererView>& out, const ZRect& frame,
                     const ZIntRect& rendererFrame, const ZIntRect& windowRect,
                     HVCocoaMultiWindowViewer* viewer, HVWindow* window, GtkWidget* gtkWindow);
  ~HVCocoaMultiWindowRendererView() override;

  void setRendererFrame(const ZIntRect& rendererFrame, const ZIntRect& windowRect,
                        float windowScale);
  // One display-link tick: draws when the window's renderer is ready, or
  // applies a waiting host frame instead.
  void renderFrame();
  void changeHostWindow();
  void cleanup();
  void updateContentScale();
  void showConnectionInfoPanel(ZBitmap* icon, ZString* title, ZString* subtitle,
                               ZString* details);
  GdkCursor* cursor() const { return m_cursor; }
  void setCursor(GdkCursor* cursor);
  HVGLRenderer* renderer() const { return m_renderer.get(); }

  // ---- Input (the GTK handlers end here) ----
  // (x, y): the pointer in the view, points from its top-left corner.
  void mouseMoved(double x, double y);
  // Deltas as GTK gives them (y growing downwards; lines unless precise).
  void scrollWheel(double x, double y, double dx, double dy, bool precise);
  // The wheel deltas the server gets: y upwards, lines times 10 unless
  // precise; false when both are too small to send.
  static bool scrollDeltas(double dx, double dy, bool precise, float& outX, float& outY);
  // A point of the view on the screen in remote pixels.
  ZIntPoint convertEventLocation(double x, double y);

  bool isOpaque() const { return m_isViewOpaque; }
  bool isWindowShown() const { return m_isWindowShown; }
  uint64_t sceneFramesDrawn() const { return m_sceneFrames; }

 protected:
  void setupGLState() override;
  bool renderScene() override;
  void areaResized() override;

 private:
  friend struct HVCocoaMultiWindowRendererViewGtk;
  HVCocoaMultiWindowRendererView(HVCocoaMultiWindowViewer* viewer, HVWindow* window,
                                 GtkWidget* gtkWindow);
  void createRenderer();
  void applyViewport();
  void showWindow();

  HVCocoaMultiWindowViewer* m_viewer;
  ZSmartPtr<HVWindow> m_window;
  ZSmartPtr<HVGLRenderer> m_renderer;
  GtkWidget* m_gtkWindow;
  GdkCursor* m_cursor = nullptr;
  ZIntRect m_rendererFrame;
  ZIntRect m_windowRect;
  float m_windowScale = 1.0f;
  bool m_sceneReady = false;
  bool m_isWindowShown = false;
  bool m_isPlacedAfterShow = false;
  bool m_isViewOpaque = true;
  bool m_connectionInfoInited = false;
  uint64_t m_sceneFrames = 0;
};
