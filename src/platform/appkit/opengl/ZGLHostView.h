// A GTK 4 host view: a GtkGLArea drawing a render manager's frames, with
// its own OpenGL context object. Auto-render is off: the area renders only
// when the manager has work (a requested frame or display asked for), and
// then always a whole frame, since GTK hands out a recycled buffer each
// time. The display link is a tick callback on the widget's frame clock,
// installed only while frames are wanted: a frame that leaves nothing to
// do removes it at once, so that the next wake draws at the next refresh
// and an idle view runs no source at all. Requests from other threads
// wake it through one main-thread post, never more than one pending;
// sources that make content on their own threads (pictures drawn by a
// connection) wake it through wakeHandler().
//
// The view keeps the root renderer sized to the area (its rectangle in
// points, the viewport in pixels, the content scale from the widget's
// scale factor), turns pointer, touch and pen input into scene events for
// the manager's dispatch, and can read its picture back. The scene has no
// key events: a view that takes keys adds its own key controller.
// Scene coordinates are points with the origin at the area's bottom-left
// corner, y upwards.
//
// Threading: everything on the main thread, except wake() and the handler
// wakeHandler() makes, which any thread may call (the manager calls wake()
// under its lock). The hooks run on the main thread with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "platform/appkit/opengl/ZGLTouchTracker.h"

typedef struct _GtkEventController GtkEventController;
typedef struct _GtkWidget GtkWidget;

class ZBitmap;
class ZGLEvent;
class ZGLOpenGLContext;
class ZGLRenderManager;
struct ZGLContextParams;

class ZGLHostView : public ZObject {
  Z_DECLARE_CLASS(ZGLHostView, ZObject)

 public:
  ~ZGLHostView() override;

  // A view with a manager bound to its context, with a depth buffer; the
  // area is not yet shown.
  static void create(ZSmartPtr<ZGLHostView>& out);
  // The same with the context's parameters; hasDepthBuffer decides the
  // area's depth buffer.
  static void create(ZSmartPtr<ZGLHostView>& out, const ZGLContextParams& params);

  ZGLRenderManager* renderManager() const { return m_manager.get(); }
  // The GtkGLArea (owned by the view).
  GtkWidget* widget() const { return m_area; }
  // Puts the area in a new top-level window of that size in points, gives
  // it the keyboard focus and shows it; the view owns the window and
  // destroys it with itself.
  GtkWidget* showInWindow(const char* title, int width, int height);

  // The display link and the switch together: stopped, no frame is drawn
  // until started again. The area's realization starts both.
  void startRendering();
  void stopRendering();
  // The switch alone: while it is off, frames GTK asks for (exposure,
  // resizing) draw nothing, but frames the manager asks for still draw.
  bool isUpdatingEnabled() const { return m_updatingEnabled; }
  void setIsUpdatingEnabled(bool enabled) { m_updatingEnabled = enabled; }
  bool isRenderingPaused() const { return !m_updatingEnabled; }
  void setIsRenderingPaused(bool paused) { m_updatingEnabled = !paused; }
  // The area's size in points.
  ZSize screenAreaSize() const;

  // Commits, draws a whole frame into the area's buffer and reads it back:
  // an RGBA32 bitmap of the viewport's size in pixels, rows bottom first
  // (marked flipped). kZResultNotReady before the area has a context.
  ZResult captureScreenshot(ZSmartPtr<ZBitmap>& out);

  // Any thread: the manager has work; the display link runs again.
  void wake();
  // A handler doing what wake() does, for any thread, that does nothing
  // once the view is gone: for sources that outlive the view or do not
  // know it. It never blocks and takes no lock but the main loop's.
  std::function<void()> wakeHandler();
  // Frames drawn so far, main-thread posts made by wakes, and sizings of
  // the root renderer.
  uint64_t framesRendered() const { return m_frames.load(); }
  uint64_t wakePosts() const;
  uint64_t rendererFrameUpdates() const { return m_frameUpdates; }
  // The frame clock runs (frames are wanted).
  bool isTicking() const { return m_tickId != 0; }
  // Why the area has no context, or null.
  const char* glError() const;
  // The view's own OpenGL context object.
  ZGLOpenGLContext* context() const { return m_context.get(); }

 protected:
  ZGLHostView();
  // Builds the context, the manager and the area; create() calls it, and so
  // must a subclass's creator.
  void initialize(const ZGLContextParams& params);
  // The same around a manager made elsewhere (a session renderer's), which
  // its owner attaches to context() itself.
  void initialize(const ZGLContextParams& params, ZGLRenderManager* manager);

  // Every scene event the view makes passes here; the base hands it to the
  // manager's dispatch.
  virtual void sendEvent(ZGLEvent* event);
  // Called once the area has a context, with it current. Nothing here.
  virtual void setupGLState() {}
  // Draws the scene into the bound buffer; true when it drew. The base
  // runs the manager's frame.
  virtual bool renderScene();
  // The area's size in points or its scale changed; called after the root
  // renderer was sized, possibly inside a frame. Nothing here.
  virtual void areaResized() {}
  // Asked after each frame and at each tick: content that no wake
  // announces still waits (an upload to try again). None here.
  virtual bool hasPendingContent() { return false; }

 private:
  // What wakes share with the view: the post in flight and the view while
  // it lives (main thread), so that a wake from another thread never
  // touches a view being destroyed.
  struct Waker {
    ZGLHostView* view = nullptr;
    std::atomic<bool> pending{false};
    std::atomic<uint64_t> posts{0};
    // Any thread: one main-thread post at most until it has run.
    static void post(const std::shared_ptr<Waker>& waker);
  };

  void startTicking();
  void stopTicking();
  // A wake, the manager or pending content asks for another frame.
  bool wantsFrame();
  bool tick();
  bool render();
  // Draws one whole frame into the bound buffer, sizing the root first
  // when the area's size or scale changed; false when it cannot draw.
  bool drawFrame();
  void updateRendererFrameIfChanged();
  void updateRendererFrame(int width, int height, int scale);
  // From the area's top-left corner to scene points.
  ZPoint scenePoint(double x, double y) const;

  friend struct ZGLHostViewGtk;

  ZSmartPtr<ZGLOpenGLContext> m_context;
  ZSmartPtr<ZGLRenderManager> m_manager;
  GtkWidget* m_area = nullptr;
  GtkWidget* m_window = nullptr;
  // Owned by the area.
  std::vector<GtkEventController*> m_controllers;
  unsigned m_tickId = 0;
  bool m_linkRunning = false;
  bool m_updatingEnabled = false;
  bool m_rendering = false;
  bool m_renderQueued = false;
  // A wake came since the last frame: the display link wants a frame.
  bool m_framePending = false;
  // The area's size in points and scale at the last sizing; zero at first.
  int m_oldWidth = 0;
  int m_oldHeight = 0;
  int m_oldScale = 0;
  uint64_t m_frameUpdates = 0;
  // Quick presses of the primary button at one place, the last included;
  // 0 when the last press turned into a drag or a long press.
  int m_clickCount = 0;
  // The pointer's last place in scene points, for scrolls, which carry none.
  ZPoint m_pointer;
  ZGLTouchTracker m_touches;
  std::shared_ptr<Waker> m_waker;
  std::atomic<uint64_t> m_frames{0};
};
