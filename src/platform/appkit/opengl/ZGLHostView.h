// A GTK 4 host view: a GtkGLArea drawing a render manager's frames, with
// its own OpenGL context object. Auto-render is off: the area renders only
// when the manager has work (a requested frame or display asked for), and
// then always a whole frame, since GTK hands out a recycled buffer each
// time. The display link is a tick callback on the widget's frame clock,
// installed only while frames are wanted; requests from other threads wake
// it through one main-thread post, never more than one pending.
//
// Threading: everything on the main thread, except wake(), which any thread
// may call (the manager calls it under its lock). No callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/ZObject.h"

typedef struct _GtkWidget GtkWidget;

class ZGLOpenGLContext;
class ZGLRenderManager;

class ZGLHostView : public ZObject {
  Z_DECLARE_CLASS(ZGLHostView, ZObject)

 public:
  ~ZGLHostView() override;

  // A view with a manager bound to its context; the area is not yet shown.
  static void create(ZSmartPtr<ZGLHostView>& out);

  ZGLRenderManager* renderManager() const { return m_manager.get(); }
  // The GtkGLArea (owned by the view).
  GtkWidget* widget() const { return m_area; }
  // Puts the area in a new top-level window of that size in points and
  // shows it; the view owns the window and destroys it with itself.
  GtkWidget* showInWindow(const char* title, int width, int height);

  // Any thread: the manager has work; the display link runs again.
  void wake();
  // Frames drawn so far, and main-thread posts made by wake().
  uint64_t framesRendered() const { return m_frames.load(); }
  uint64_t wakePosts() const { return m_wakePosts.load(); }
  // Why the area has no context, or null.
  const char* glError() const;

 private:
  ZGLHostView() = default;
  void startTicking();
  void stopTicking();
  bool tick();
  bool render();

  friend struct ZGLHostViewGtk;

  ZSmartPtr<ZGLOpenGLContext> m_context;
  ZSmartPtr<ZGLRenderManager> m_manager;
  GtkWidget* m_area = nullptr;
  GtkWidget* m_window = nullptr;
  unsigned m_tickId = 0;
  bool m_rendering = false;
  bool m_renderQueued = false;
  std::atomic<bool> m_wakePending{false};
  std::atomic<uint64_t> m_frames{0};
  std::atomic<uint64_t> m_wakePosts{0};
};
