/*
 * Runs the local windows that mirror a remote desktop's windows, one controller for each.
 * framebufferFetched() subscribes to the remote connection's events, which arrive on the main
 * thread and create, move, restack or remove controllers. A timer drives drawing: each tick hands
 * out the damaged region and lets every renderer view draw. Pointer and wheel input goes the other
 * way, through sendPointer() and sendScroll() to the connection. cleanup() stops the timer,
 * unsubscribes and clears the connection, whose null value then makes late events harmless.
 */
#include "viewer/multiwindow/HVCocoaMultiWindowViewer.h"
#include "foundation/ZThread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "app/control/HVServerConnectionController.h"
#include "app/ports/HVPlatformHelper.h"
#include "connection/HVRemoteConnection.h"
#include "connection/HVWindow.h"
#include "connection/MHVWindowOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLocalizedString.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowNotifyIcon.h"
#include "viewer/multiwindow/HVCocoaMultiWindowRendererView.h"
#include "viewer/view/HVGdkTexture.h"

Z_CLASS_NAME_DEF(HVCocoaMultiWindowViewer);

namespace {

const char kTag[] = "CocoaMultiWindowViewer";
// The display link's period: one tick per refresh of a 60 Hz display.
constexpr unsigned kDisplayLinkMilliseconds = 16;

ZSmartPtr<ZString> string(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// Adds the style once per process. Without a display nothing is marked as installed, so the next
// viewer tries again. A window becomes transparent by carrying the CSS class named in the rule.
void installTransparentStyle() {
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  "window.wz-transparent-window { background: transparent; }", -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps its own reference to the provider, so the local one can go.
  g_object_unref(provider);
}

}  // namespace

// Measures the first monitor only. The height is its bottom edge in display coordinates, so a
// monitor 1080 high that starts at y = 200 gives 1280. Without a display or a monitor the default
// values are returned.
HVMultiWindowScreen HVMultiWindowScreen::current() {
  ZAssertMainThread();
  HVMultiWindowScreen screen;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return screen;
  GListModel* monitors = gdk_display_get_monitors(display);
  if (!monitors || g_list_model_get_n_items(monitors) == 0) return screen;
  // g_list_model_get_item() returns a new reference, which is given back once the geometry is
  // read.
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  g_object_unref(monitor);
  screen.height = geometry.y + geometry.height;
  return screen;
}

HVCocoaMultiWindowViewer::HVCocoaMultiWindowViewer(HVServerConnectionController* connection)
    : m_connection(connection) {
  // The mutex is recursive so that code running under the lock, such as a tick or addWindow(), can
  // call methods that take it again on the same thread.
  initRecursiveMutex(&m_mutex);
  installTransparentStyle();
  startDisplayLink();
}

void HVCocoaMultiWindowViewer::create(ZSmartPtr<HVCocoaMultiWindowViewer>& out,
                                      HVServerConnectionController* connection) {
  ZAssertMainThread();
  // The out pointer is set before the connection is told, so the viewer already has an owner when
  // attachViewer() receives it.
  out = ZSmartPtr<HVCocoaMultiWindowViewer>(new HVCocoaMultiWindowViewer(connection));
  if (connection) {
    connection->setViewerFocused(true);
    connection->attachViewer(out.get());
  }
}

HVCocoaMultiWindowViewer::~HVCocoaMultiWindowViewer() {
  zLog(kTag, this, 3, "~HVCocoaMultiWindowViewer");
  // The timer's callback holds the viewer without a count.
  stopDisplayLink();
  unbindEvents();
  for (auto& controller : m_controllers) controller->cleanup();
  if (m_cursor) g_object_unref(m_cursor);
  pthread_mutex_destroy(&m_mutex);
}

// ---- Display link ----

void HVCocoaMultiWindowViewer::startDisplayLink() {
  if (m_displayLink) return;
  // The returned id is kept to remove the timer later. Zero means that no timer is running, which
  // both the start and the stop method test.
  m_displayLink = g_timeout_add(kDisplayLinkMilliseconds, &displayLinkFired, this);
  if (!m_displayLink) zLog(kTag, this, 2, "g_timeout_add(), code %d.", 0);
}

void HVCocoaMultiWindowViewer::stopDisplayLink() {
  if (!m_displayLink) return;
  g_source_remove(m_displayLink);
  m_displayLink = 0;
}

int HVCocoaMultiWindowViewer::displayLinkFired(void* data) {
  auto* self = static_cast<HVCocoaMultiWindowViewer*>(data);
  // The tick may be the one that ends the viewer's last window's life.
  ZSmartPtr<HVCocoaMultiWindowViewer> hold(self);
  ++self->m_ticks;
  self->callRender();
  // This is right even if the tick called stopDisplayLink(): GLib does not dispatch a source again
  // once it has been removed.
  return G_SOURCE_CONTINUE;
}

// One tick over all windows, in one of two modes. The loops walk m_controllers itself, and a
// recursive lock does not keep this same thread from changing it, so nothing called from
// renderFrame() may add or remove windows.
void HVCocoaMultiWindowViewer::callRender() {
  ZAssertMainThread();
  ZLockGuard guard(&m_mutex);
  if (!m_connection || m_controllers.empty()) return;
  // With windows that have their own surfaces there is no shared damage to hand out, and each view
  // is simply asked to draw.
  if (m_ownSurfaces) {
    for (auto& controller : m_controllers)
      if (HVCocoaMultiWindowRendererView* view = controller->rendererView()) view->renderFrame();
    return;
  }
  // Every window shows its part of the one desktop framebuffer: the
  // changed region is taken once, from this viewer's own damage, and given
  // to each window's layer.
  HVWindow* first = m_controllers.front()->hvWindow();
  ZSmartPtr<RFBFramebuffer> framebuffer;
  if (first) first->frameBuffer(framebuffer);
  if (!framebuffer) return;
  ZIntRect dirty{};
  // The damage is read and cleared under one hold of the lock, so an update made under that lock
  // cannot fall between the two steps and be lost.
  first->lockSharedLayer();
  // Until the framebuffer is validated its damage is left in place for a later tick. The region
  // stays empty, but the views still get their tick.
  if (framebuffer->isValidated()) {
    dirty = m_damage.damage(framebuffer.get());
    m_damage.clear(framebuffer.get());
  }
  first->unlockSharedLayer();
  for (auto& controller : m_controllers) {
    // Every window gets the same region, before its own view draws, so that the change can be part
    // of this tick.
    if (HVWindow* window = controller->hvWindow()) window->addDirtyRect(dirty);
    if (HVCocoaMultiWindowRendererView* view = controller->rendererView()) view->renderFrame();
  }
}

// ---- HVViewer ----

void HVCocoaMultiWindowViewer::cleanup() {
  ZAssertMainThread();
  zLog(kTag, this, 3, "cleanup.");
  stopDisplayLink();
  unbindEvents();
  std::vector<ZSmartPtr<HVCocoaMultiWindowController>> controllers;
  {
    ZLockGuard guard(&m_mutex);
    // The controllers are cleaned up from a copy and outside the lock, so their cleanup may change
    // the list or drop the last other reference to a controller.
    controllers = m_controllers;
  }
  for (auto& controller : controllers) controller->cleanup();
  if (m_connection) m_connection->detachViewer();
  m_connection = nullptr;
}

// This viewer gives no screenshot: the result is always null.
void HVCocoaMultiWindowViewer::screenshot(ZSmartPtr<ZMutableData>& out, int32_t, int32_t) {
  ZAssertMainThread();
  out = nullptr;
}

void HVCocoaMultiWindowViewer::initialize(bool) {
  ZAssertMainThread();
}

void HVCocoaMultiWindowViewer::updateCursor(ZObject* image, int64_t hotX, int64_t hotY, double,
                                            int64_t, int64_t) {
  ZAssertMainThread();
  // Without an image the present cursor stays.
  if (image) setCursorImage(image, hotX, hotY);
}

// Subscribes to the remote connection's events. A connection that does not offer window operations
// still delivers cursor changes, but no window or icon events.
void HVCocoaMultiWindowViewer::framebufferFetched() {
  ZAssertMainThread();
  if (!m_connection) return;
  m_connection->remoteConnection(m_remote);
  if (!m_remote) return;
  m_remote->cursorChangedList().add(newPostedSelector(this, &HVCocoaMultiWindowViewer::cursorChanged));
  // The old operations object is unsubscribed before it is replaced, since afterwards there would
  // be no pointer left to do it with.
  unbindWindowOperations();
  m_windowOperations = zCast<MHVWindowOperations>(m_remote.get());
  MHVWindowOperations* ops = m_windowOperations.get();
  if (!ops) return;
  using Self = HVCocoaMultiWindowViewer;
  ops->windowCreatedList().add(newPostedSelector(this, &Self::windowCreated));
  ops->windowMovedList().add(newPostedSelector(this, &Self::windowMoved));
  ops->windowShowStateChangedList().add(newPostedSelector(this, &Self::windowShowStateChanged));
  ops->windowTitleChangedList().add(newPostedSelector(this, &Self::windowTitleChanged));
  ops->windowIconChangedList().add(newPostedSelector(this, &Self::windowIconChanged));
  ops->notifyIconCreatedList().add(newPostedSelector(this, &Self::notifyIconCreated));
  ops->notifyIconUpdatedList().add(newPostedSelector(this, &Self::notifyIconUpdated));
  ops->notifyIconDeletedList().add(newPostedSelector(this, &Self::notifyIconDeleted));
  ops->zOrderChangedList().add(newPostedSelector(this, &Self::zOrderChanged));
  ops->windowDestroyedList().add(newPostedSelector(this, &Self::windowDestroyed));
  ops->monitoringEndedList().add(newPostedSelector(this, &Self::monitoringEnded));
}

// Mirrors the subscriptions made in framebufferFetched(): a list added there needs its removal
// here, or it would keep a selector to this viewer after its end.
void HVCocoaMultiWindowViewer::unbindWindowOperations() {
  MHVWindowOperations* ops = m_windowOperations.get();
  if (!ops) return;
  ops->windowCreatedList().removeFromSelectorList(this);
  ops->windowMovedList().removeFromSelectorList(this);
  ops->windowShowStateChangedList().removeFromSelectorList(this);
  ops->windowTitleChangedList().removeFromSelectorList(this);
  ops->windowIconChangedList().removeFromSelectorList(this);
  ops->notifyIconCreatedList().removeFromSelectorList(this);
  ops->notifyIconUpdatedList().removeFromSelectorList(this);
  ops->notifyIconDeletedList().removeFromSelectorList(this);
  ops->zOrderChangedList().removeFromSelectorList(this);
  ops->windowDestroyedList().removeFromSelectorList(this);
  ops->monitoringEndedList().removeFromSelectorList(this);
}

void HVCocoaMultiWindowViewer::unbindEvents() {
  if (m_remote) m_remote->cursorChangedList().removeFromSelectorList(this);
  unbindWindowOperations();
}

// Drawing stops at once, but the windows stay until cleanup(); here the connection is only told
// that the viewer was closed.
void HVCocoaMultiWindowViewer::close() {
  ZAssertMainThread();
  stopDisplayLink();
  if (m_connection) m_connection->viewerWindowClosed();
}

void HVCocoaMultiWindowViewer::activate() {
  ZAssertMainThread();
  // The application comes forward with its front-most window.
  for (auto& controller : m_controllers) {
    GtkWidget* window = controller->existingWindow();
    if (window && gtk_widget_get_visible(window)) {
      HVCocoaMultiWindowController::presentWindow(window);
      return;
    }
  }
}

void HVCocoaMultiWindowViewer::applicationDeactivated() {
  ZAssertMainThread();
  m_clickedOverWindow = false;
}

void HVCocoaMultiWindowViewer::activated(ZObject*, ZNotification*) {
  ZAssertMainThread();
  if (m_connection) m_connection->viewerActivated();
}

void HVCocoaMultiWindowViewer::deactivated(ZObject*, ZNotification*) {
  ZAssertMainThread();
  if (m_connection) m_connection->viewerDeactivated();
}

// ---- Locator ----

void HVCocoaMultiWindowViewer::windowWithNumber(ZSmartPtr<MHVMultiWindowMouse>& out,
                                                int64_t number) {
  ZAssertMainThread();
  out = nullptr;
  // Zero and negative numbers match no window, so a controller that reports such a number cannot
  // be found by it.
  if (number <= 0) return;
  for (auto& controller : m_controllers)
    if (controller->windowNumber() == number) {
      out = controller.get();
      return;
    }
}

void HVCocoaMultiWindowViewer::windowUnderPointer(ZSmartPtr<MHVMultiWindowMouse>& out) {
  ZAssertMainThread();
  out = nullptr;
  double x = 0;
  double y = 0;
  if (!HVCocoaMultiWindowController::pointerOnScreen(x, y)) return;
  auto contains = [&](HVCocoaMultiWindowController* controller) {
    return controller->containsScreenPoint(x, y);
  };
  // Front-most first, as the server last ordered them.
  for (uint32_t id : m_zOrder) {
    ZSmartPtr<HVCocoaMultiWindowController> controller;
    // The server's order may name windows that have no controller here; they are passed over.
    controllerForId(controller, id);
    if (controller && contains(controller.get())) {
      out = controller.get();
      return;
    }
  }
  // Windows missing from the server's order are tried next, the newest first.
  for (auto it = m_controllers.rbegin(); it != m_controllers.rend(); ++it)
    if (contains(it->get())) {
      out = it->get();
      return;
    }
}

// ---- Pointer, order, cursor ----

void HVCocoaMultiWindowViewer::sendPointer(uint8_t mask, int64_t x, int64_t y) {
  ZAssertMainThread();
  m_buttonMask = mask;
  if (m_connection) m_connection->sendPointerEvent(mask, x, y, true);
}

void HVCocoaMultiWindowViewer::sendScroll(int64_t x, int64_t y, uint8_t precise, float dx,
                                          float dy) {
  ZAssertMainThread();
  if (m_connection) m_connection->sendScrollEvent(x, y, precise, dx, dy);
}

// Raises the windows from back to front, so that the front-most is raised last and ends on top:
// the order 3, 7, 9 raises 9, then 7, then 3. Only the active window's controller gets true.
void HVCocoaMultiWindowViewer::syncZOrder() {
  ZAssertMainThread();
  // Raising a window can lead back here, for example when a view shows its window. The flag turns
  // the nested call away, and the outer loop finishes the order.
  if (m_syncingZOrder) return;
  m_syncingZOrder = true;
  // A copy, so that a new order arriving during the loop does not disturb the iterators.
  const std::vector<uint32_t> order = m_zOrder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    ZSmartPtr<HVCocoaMultiWindowController> controller;
    controllerForId(controller, *it);
    if (controller) controller->bringWindowToFront(*it == m_activeWindowId);
  }
  m_syncingZOrder = false;
}

void HVCocoaMultiWindowViewer::updateCursorUnderMouse() {
  ZAssertMainThread();
  if (!m_cursor) return;
  ZSmartPtr<MHVMultiWindowMouse> under;
  windowUnderPointer(under);
  // GTK shows a widget's cursor whenever the pointer is over it: each view
  // has the cursor already, so this only makes sure the one under the
  // pointer does.
  if (auto* controller = static_cast<HVCocoaMultiWindowController*>(under.get()))
    if (HVCocoaMultiWindowRendererView* view = controller->rendererView()) view->setCursor(m_cursor);
}

// Makes a GTK cursor from the remote image and gives it to every view. A failure before the new
// cursor exists leaves the old one in use.
void HVCocoaMultiWindowViewer::setCursorImage(ZObject* image, int64_t hotX, int64_t hotY) {
  ZAssertMainThread();
  if (!m_connection) return;
  auto* bitmap = zCast<ZBitmap>(image);
  if (!bitmap) return;
  ZSmartPtr<ZBitmap> shown(bitmap);
  // The image is in remote pixels and is brought to local size: at scale 2 an image of 33 by 32
  // becomes 16 by 16, with fractions cut. The hot spot is divided in the same way, from (7, 4) to
  // (3, 2), so that it stays on the same spot of the picture.
  if (m_scale != 1.0f) {
    const ZIntSize size = bitmap->size();
    const auto width = static_cast<int64_t>(static_cast<float>(size.width) / m_scale);
    const auto height = static_cast<int64_t>(static_cast<float>(size.height) / m_scale);
    ZSmartPtr<ZBitmapGeneric> scaled;
    ZBitmapGeneric::create(scaled, bitmap->format());
    if (!scaled || scaled->setSize(width, height) != kZResultOK) return;
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, scaled.get());
    if (canvas)
      canvas->drawBitmapInRect(bitmap, ZIntRect{{0, 0}, size}, ZIntRect{{0, 0}, {width, height}});
    shown = scaled.get();
  }
  GdkTexture* texture = hvGdkTextureOfBitmap(shown.get());
  if (!texture) return;
  GdkCursor* cursor = gdk_cursor_new_from_texture(
      texture, static_cast<int>(static_cast<float>(hotX) / m_scale),
      static_cast<int>(static_cast<float>(hotY) / m_scale), nullptr);
  // The cursor holds its own reference to the texture.
  g_object_unref(texture);
  // Views that still show the old cursor hold their own references, so it can be let go before
  // they are given the new one.
  if (m_cursor) g_object_unref(m_cursor);
  m_cursor = cursor;
  for (auto& controller : m_controllers)
    if (HVCocoaMultiWindowRendererView* view = controller->rendererView()) view->setCursor(cursor);
}

// Tells the user why no view could be made and then closes the viewer, even if no platform helper
// was there to show the alert.
void HVCocoaMultiWindowViewer::rendererViewFailed(ZString* error) {
  ZAssertMainThread();
  zLog(kTag, this, 1, "renderer view error: %s.", error ? error->UTF8String() : "");
  ZSmartPtr<HVPlatformHelper> platform;
  HVPlatformHelper::instance(platform);
  if (platform) {
    ZSmartPtr<ZString> format;
    localizedString(format, "%@ Viewer Error", "Multi-window viewer - error title");
    // If the translation is missing, the English text is used. The placeholder is replaced by
    // hand, and a translation without one is shown as it is.
    std::string title = format ? format->stdString() : "%@ Viewer Error";
    if (const size_t at = title.find("%@"); at != std::string::npos)
      title.replace(at, 2, "Wendrow Client");
    ZSmartPtr<ZString> close;
    localizedString(close, "Close", "Multi-window viewer - error button");
    platform->runAlert(string(title.c_str()).get(), error, close.get(), string("").get(),
                       string("").get(), 0);
  }
  close();
}

// ---- Windows ----

void HVCocoaMultiWindowViewer::addWindow(HVWindow* window) {
  ZAssertMainThread();
  if (!window) return;
  ZLockGuard guard(&m_mutex);
  // The viewer has one scale for all windows, taken from the window added last. Cursor images are
  // sized by it.
  m_scale = window->scale();
  // Once a window with its own surface has been added this stays true, and callRender() no longer
  // hands out shared damage.
  m_ownSurfaces = m_ownSurfaces || window->hasOwnSurface();
  ZSmartPtr<HVCocoaMultiWindowController> controller(
      new HVCocoaMultiWindowController(window, this));
  // Called for its effect, not its result: the view asked for in the next line has to exist by
  // then.
  controller->window();
  if (m_cursor && controller->rendererView()) controller->rendererView()->setCursor(m_cursor);
  m_controllers.push_back(controller);
}

// The connection is told about the first window once in the viewer's life, however many windows
// follow.
void HVCocoaMultiWindowViewer::noteWindowCreated() {
  ZAssertMainThread();
  if (m_firstWindowShown) return;
  m_firstWindowShown = true;
  if (m_connection) m_connection->firstWindowShown();
}

// An unknown window is ignored. Otherwise the controller is cleaned up first and then leaves the
// list; the local pointer keeps it alive through both steps.
void HVCocoaMultiWindowViewer::removeWindow(HVWindow* window) {
  ZAssertMainThread();
  ZLockGuard guard(&m_mutex);
  ZSmartPtr<HVCocoaMultiWindowController> controller;
  controllerForWindow(controller, window);
  if (!controller) return;
  controller->cleanup();
  // The search cannot fail, since the controller was just found in this same list under the same
  // lock.
  m_controllers.erase(std::find(m_controllers.begin(), m_controllers.end(), controller));
  // The pointer may now be over a window that was covered before, so the cursor is set again,
  // provided some visible window is left.
  for (auto& other : m_controllers) {
    GtkWidget* local = other->existingWindow();
    if (local && gtk_widget_get_visible(local)) {
      updateCursorUnderMouse();
      break;
    }
  }
}

void HVCocoaMultiWindowViewer::controllerForWindow(ZSmartPtr<HVCocoaMultiWindowController>& out,
                                                   HVWindow* window) {
  ZAssertMainThread();
  out = nullptr;
  // Windows are matched by id, not by pointer, so another object with the same id finds the same
  // controller.
  if (window) controllerForId(out, window->windowId());
}

void HVCocoaMultiWindowViewer::controllerForId(ZSmartPtr<HVCocoaMultiWindowController>& out,
                                               uint32_t windowId) {
  ZAssertMainThread();
  out = nullptr;
  for (auto& controller : m_controllers)
    if (controller->windowID() == windowId) {
      out = controller;
      return;
    }
}

void HVCocoaMultiWindowViewer::notifyIcon(ZSmartPtr<HVCocoaMultiWindowNotifyIcon>& out,
                                          uint32_t iconId) {
  ZAssertMainThread();
  auto it = m_notifyIcons.find(iconId);
  // An unknown id gives null, which callers have to test.
  out = it == m_notifyIcons.end() ? nullptr : it->second;
}

// ---- Bound events (posted to the main thread) ----

void HVCocoaMultiWindowViewer::cursorChanged(HVRemoteConnection*, ZObject* image, int64_t hotX,
                                             int64_t hotY, double) {
  if (image) setCursorImage(image, hotX, hotY);
}

// Posted events can still arrive after cleanup(). The null connection then stops this handler and
// the others below from acting.
void HVCocoaMultiWindowViewer::windowCreated(HVWindow* window) {
  if (m_connection) addWindow(window);
}

// As in the three handlers that follow, the controller stays null after cleanup() or for an
// unknown window, and the event is dropped.
void HVCocoaMultiWindowViewer::windowMoved(HVWindow* window) {
  ZSmartPtr<HVCocoaMultiWindowController> controller;
  if (m_connection) controllerForWindow(controller, window);
  if (controller) controller->move();
}

void HVCocoaMultiWindowViewer::windowShowStateChanged(HVWindow* window) {
  ZSmartPtr<HVCocoaMultiWindowController> controller;
  if (m_connection) controllerForWindow(controller, window);
  if (controller) controller->changeShowState();
}

void HVCocoaMultiWindowViewer::windowTitleChanged(HVWindow* window) {
  ZSmartPtr<HVCocoaMultiWindowController> controller;
  if (m_connection) controllerForWindow(controller, window);
  if (controller) controller->changeTitle();
}

void HVCocoaMultiWindowViewer::windowIconChanged(HVWindow* window) {
  ZSmartPtr<HVCocoaMultiWindowController> controller;
  if (m_connection) controllerForWindow(controller, window);
  if (controller) controller->changeIcon();
}

void HVCocoaMultiWindowViewer::notifyIconCreated(HVNotifyIcon* icon) {
  if (!m_connection || !icon) return;
  // A second icon with the same id replaces the first. The new item reads its picture while it is
  // constructed.
  m_notifyIcons[icon->windowId()] = new HVCocoaMultiWindowNotifyIcon(icon, this);
}

void HVCocoaMultiWindowViewer::notifyIconUpdated(HVNotifyIcon* icon) {
  if (!m_connection || !icon) return;
  ZSmartPtr<HVCocoaMultiWindowNotifyIcon> item;
  // The icon passed in serves only to find the item by id; the picture is read from the icon the
  // item was created with.
  notifyIcon(item, icon->windowId());
  if (item) item->updateNotifyIcon();
}

void HVCocoaMultiWindowViewer::notifyIconDeleted(HVNotifyIcon* icon) {
  if (m_connection && icon) m_notifyIcons.erase(icon->windowId());
}

// Replaces the stored order, front-most window first, and applies it. A null list empties the
// order, and entries that are not numbers are left out.
void HVCocoaMultiWindowViewer::zOrderChanged(ZArray* order, uint32_t activeWindowId) {
  if (!m_connection) return;
  m_zOrder.clear();
  const uint64_t count = order ? order->count() : 0;
  for (uint64_t i = 0; i < count; ++i)
    if (auto* number = zCast<ZNumber>(order->objectAtIndexUnretained(i)))
      m_zOrder.push_back(number->unsignedIntValue());
  // Set before the call below, which compares each id with it to pick the window to make active.
  m_activeWindowId = activeWindowId;
  syncZOrder();
}

void HVCocoaMultiWindowViewer::windowDestroyed(HVWindow* window) {
  if (m_connection) removeWindow(window);
}

// When the server stops reporting its windows there is nothing left to mirror, so the whole viewer
// closes.
void HVCocoaMultiWindowViewer::monitoringEnded() {
  if (m_connection) close();
}
