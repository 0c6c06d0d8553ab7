#include "platform/appkit/opengl/ZGLHostView.h"

#include <gtk/gtk.h>

#include "foundation/ZLog.h"
#include "foundation/ZThread.h"
#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "platform/appkit/ZMainThreadLoop.h"

Z_CLASS_NAME_DEF(ZGLHostView);

// The GTK signal and tick handlers, with GTK's own types.
struct ZGLHostViewGtk {
  static gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    return static_cast<ZGLHostView*>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void tickRemoved(gpointer data) { static_cast<ZGLHostView*>(data)->m_tickId = 0; }
  static gboolean render(GtkGLArea*, GdkGLContext*, gpointer data) {
    return static_cast<ZGLHostView*>(data)->render();
  }
  static void realize(GtkWidget* widget, gpointer data) {
    auto* view = static_cast<ZGLHostView*>(data);
    gtk_gl_area_make_current(GTK_GL_AREA(widget));
    if (GError* error = gtk_gl_area_get_error(GTK_GL_AREA(widget))) {
      zLog("GLHostView", view, 1, "no OpenGL context: %s", error->message);
      return;
    }
    // A fresh context: everything is drawn again.
    view->m_manager->setNeedsDisplay();
  }
  static void unrealize(GtkWidget* widget, gpointer data) {
    auto* view = static_cast<ZGLHostView*>(data);
    view->stopTicking();
    gtk_gl_area_make_current(GTK_GL_AREA(widget));
    // The context goes with the widget: its GPU objects are gone.
    view->m_context->noteContextLost();
    if (ZGLStateManager* states = view->m_manager->stateManager()) states->reset();
  }
};

ZGLHostView::~ZGLHostView() {
  stopTicking();
  if (m_area) {
    g_signal_handlers_disconnect_by_data(m_area, this);
    if (gtk_widget_get_realized(m_area)) gtk_gl_area_make_current(GTK_GL_AREA(m_area));
  }
  if (m_manager) m_manager->shutdown();
  if (m_window) gtk_window_destroy(GTK_WINDOW(m_window));
  if (m_area) g_object_unref(m_area);
}

void ZGLHostView::create(ZSmartPtr<ZGLHostView>& out) {
  ZAssertMainThread();
  out = new ZGLHostView();
  ZGLHostView* view = out.get();
  ZGLContextParams params;
  ZGLOpenGLContext::create(view->m_context, params);
  ZGLRenderManager::create(view->m_manager, view->m_context.get());
  view->m_area = gtk_gl_area_new();
  g_object_ref_sink(view->m_area);
  GtkGLArea* area = GTK_GL_AREA(view->m_area);
  gtk_gl_area_set_required_version(area, 3, 2);
  gtk_gl_area_set_auto_render(area, FALSE);
  gtk_gl_area_set_has_depth_buffer(area, FALSE);
  gtk_widget_set_hexpand(view->m_area, TRUE);
  gtk_widget_set_vexpand(view->m_area, TRUE);
  g_signal_connect(view->m_area, "render", G_CALLBACK(ZGLHostViewGtk::render), view);
  g_signal_connect_after(view->m_area, "realize", G_CALLBACK(ZGLHostViewGtk::realize), view);
  g_signal_connect(view->m_area, "unrealize", G_CALLBACK(ZGLHostViewGtk::unrealize), view);
  view->m_manager->setWorkHandler([view] { view->wake(); });
}

GtkWidget* ZGLHostView::showInWindow(const char* title, int width, int height) {
  ZAssertMainThread();
  if (!m_window) {
    m_window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(m_window), m_area);
  }
  gtk_window_set_title(GTK_WINDOW(m_window), title);
  gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
  gtk_window_present(GTK_WINDOW(m_window));
  startTicking();
  return m_window;
}

const char* ZGLHostView::glError() const {
  GError* error = m_area ? gtk_gl_area_get_error(GTK_GL_AREA(m_area)) : nullptr;
  return error ? error->message : nullptr;
}

void ZGLHostView::wake() {
  // Requests made while a frame draws are seen when it ends.
  if (ZMainThreadLoop::isMainThread() && m_rendering) return;
  // One post at most until it has run, however often work arrives.
  if (m_wakePending.exchange(true)) return;
  ++m_wakePosts;
  ZSmartPtr<ZGLHostView> self(this);
  ZMainThreadLoop::perform(
      [self] {
        self->m_wakePending = false;
        self->startTicking();
      },
      false, ZMainThreadLoop::kCommonModes);
}

void ZGLHostView::startTicking() {
  if (m_tickId != 0 || !m_area) return;
  m_tickId = gtk_widget_add_tick_callback(m_area, ZGLHostViewGtk::tick, this,
                                          ZGLHostViewGtk::tickRemoved);
}

void ZGLHostView::stopTicking() {
  if (m_tickId == 0) return;
  const unsigned id = m_tickId;
  m_tickId = 0;
  gtk_widget_remove_tick_callback(m_area, id);
}

bool ZGLHostView::tick() {
  m_manager->commitPendingChanges();
  if (m_renderQueued) return true;
  if (m_manager->needsDisplay() || m_manager->continuousRendering()) {
    m_renderQueued = true;
    gtk_gl_area_queue_render(GTK_GL_AREA(m_area));
    return true;
  }
  // Idle: the clock stops until the next wake.
  return false;
}

bool ZGLHostView::render() {
  m_renderQueued = false;
  if (gtk_gl_area_get_error(GTK_GL_AREA(m_area))) return false;
  ZGLStateManager* states = m_manager->stateManager();
  if (!states) return false;
  const int scale = gtk_widget_get_scale_factor(m_area);
  const int width = gtk_widget_get_width(m_area) * scale;
  const int height = gtk_widget_get_height(m_area) * scale;
  m_rendering = true;
  m_manager->commitPendingChanges();
  if (ZGLRenderTree* root = m_manager->rootRenderer())
    root->setFrame(ZRect{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
  states->setViewport(0, 0, width, height);
  states->setBlendMode(2);
  // The buffer GTK gives may hold any earlier picture: draw all of it.
  m_manager->setNeedsDisplay();
  m_manager->renderFrame();
  m_rendering = false;
  ++m_frames;
  if (m_manager->needsDisplay()) startTicking();
  return true;
}
