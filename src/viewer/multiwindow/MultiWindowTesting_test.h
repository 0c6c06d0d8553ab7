// Test helpers for the multi-window viewer: a protocol connection that
// offers remote application windows and journals what reaches it, the real
// per-connection controller running over it, remote windows with pictures
// of their own, and GTK on the window tests' private X server with a window
// manager (support/GtkWindowTesting.h). Test code only.
//
// Threading: the test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/HVWindow.h"
#include "connection/MHVWindowOperations.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZNumber.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "support/GtkWindowTesting.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

namespace multiwindowtest {

using Journal = std::vector<std::string>;

// Takes the records marked "test.multiwindow"; offers remote application
// windows and journals the pointer, scroll and window commands it gets.
class WindowRemote : public connectiontest::InertConnection, public MHVWindowOperations {
  Z_DECLARE_CLASS_WITH_INTERFACES(WindowRemote, connectiontest::InertConnection,
                                  MHVWindowOperations)

 public:
  static inline WindowRemote* last = nullptr;

  WindowRemote() { last = this; }
  ~WindowRemote() override {
    if (last == this) last = nullptr;
  }

  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.multiwindow"));
  }
  ZResult sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, bool) override {
    journal.push_back("pointer " + std::to_string(buttons) + " " + std::to_string(x) + " " +
                      std::to_string(y));
    return kZResultOK;
  }
  ZResult sendScroll(int64_t x, int64_t y, uint32_t flags, float dx, float dy) override {
    journal.push_back("scroll " + std::to_string(x) + " " + std::to_string(y) + " " +
                      std::to_string(flags) + " " + std::to_string(static_cast<int>(dx)) + " " +
                      std::to_string(static_cast<int>(dy)));
    return kZResultOK;
  }

  bool isMultiWindowAvailable() override { return true; }
  WindowList& windowCreatedList() override { return created; }
  WindowList& windowMovedList() override { return moved; }
  WindowList& windowShowStateChangedList() override { return showState; }
  WindowList& windowTitleChangedList() override { return title; }
  WindowList& windowIconChangedList() override { return icon; }
  IconList& notifyIconCreatedList() override { return iconCreated; }
  IconList& notifyIconUpdatedList() override { return iconUpdated; }
  IconList& notifyIconDeletedList() override { return iconDeleted; }
  ZOrderList& zOrderChangedList() override { return zOrder; }
  WindowList& windowDestroyedList() override { return destroyed; }
  EndedList& monitoringEndedList() override { return ended; }
  void sendSystemCommand(HVWindow* window) override {
    journal.push_back("system command " + std::to_string(window->windowId()));
  }
  void activateWindow(HVWindow* window, bool active) override {
    journal.push_back("activate " + std::to_string(window->windowId()) + " " +
                      std::to_string(active));
  }
  void notifyIconClicked(HVNotifyIcon* item, int32_t button) override {
    journal.push_back("icon " + std::to_string(item->windowId()) + " " + std::to_string(button));
  }

  // Reports the order, front-most first.
  void reportZOrder(const std::vector<uint32_t>& ids, uint32_t active) {
    ZSmartPtr<ZMutableArray> order;
    ZMutableArray::create(order);
    for (uint32_t id : ids) {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInteger(n, id);
      order->addObject(n.get());
    }
    zOrder.invoke(order.get(), active);
  }

  Journal journal;
  WindowList created, moved, showState, title, icon, destroyed;
  IconList iconCreated, iconUpdated, iconDeleted;
  ZOrderList zOrder;
  EndedList ended;
};
inline const char WindowRemote::kClassName[] = "MultiWindowTestRemote";

inline ZObject* createWindowRemote() { return new WindowRemote; }

inline void registerWindowRemote() {
  static const bool registered = [] {
    ZSmartPtr<ZClassFactory> registry;
    ZClassFactory::sharedInstance(registry);
    registry->registerImplementation(WindowRemote::kClassName, HVRemoteConnection::kClassName,
                                     &createWindowRemote, 0);
    return true;
  }();
  (void)registered;
}

// Runs what was posted to the main thread.
inline void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

// The real controller in its running state over a WindowRemote.
struct RunningSession {
  RunningSession() {
    registerWindowRemote();
    delegate = new controltest::FakeDelegate;
    ZSmartPtr<RFBServerSettings> record;
    RFBServerSettings::createForConnectionType(record, hvKey("RFB"), hvKey("Test"),
                                               hvKey("multiwindow.test"), nullptr);
    EXPECT_EQ(record->setBoolForKey(true, hvKey("test.multiwindow")), kZResultOK);
    controller = new HVServerConnectionController(delegate, delegate, record);
    controller->establish(false, false, false);
    remote = WindowRemote::last;
    if (!remote) return;
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
  }

  ZSmartPtr<controltest::FakeDelegate> delegate;
  ZSmartPtr<HVServerConnectionController> controller;
  WindowRemote* remote = nullptr;
};

// A remote window with a framebuffer of its own, of the frame's size,
// filled with one colour (0xRRGGBB) and complete.
inline ZSmartPtr<HVWindow> ownWindow(uint32_t id, const ZIntRect& frame, float scale,
                                     uint32_t rgb) {
  ZSmartPtr<RFBFramebuffer> fb(new RFBFramebuffer(0));
  fb->setInternalFormat(kZBitmapFormatRGBA32);
  EXPECT_EQ(fb->setPhysicalSize(static_cast<uint64_t>(frame.size.width),
                                static_cast<uint64_t>(frame.size.height)),
            kZResultOK);
  const uint32_t pixel = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
  fb->fillRectColor(&pixel, ZIntRect{{0, 0}, frame.size});
  ZSmartPtr<HVWindow> window;
  HVWindow::create(window, id, fb.get(), nullptr, true, false, scale);
  // A new layer waits for a complete picture, drawn as the connection
  // would: the whole surface changed.
  fb->setValidated(true);
  fb->addDirtyRect(ZIntRect{{0, 0}, frame.size});
  window->setFrame(frame);
  window->setShowState(kHVWindowShown);
  return window;
}

// A remote window showing its part of a shared desktop framebuffer.
struct SharedDesktop {
  SharedDesktop(int64_t width, int64_t height) {
    fb = new RFBFramebuffer(0);
    fb->setInternalFormat(kZBitmapFormatRGBA32);
    EXPECT_EQ(fb->setPhysicalSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height)),
              kZResultOK);
    HVGLFrameBufferLayer::create(layer, fb.get());
    size = ZIntSize{width, height};
  }
  ZSmartPtr<HVWindow> window(uint32_t id, const ZIntRect& frame, float scale = 1.0f) {
    ZSmartPtr<HVWindow> w;
    HVWindow::create(w, id, fb.get(), layer.get(), false, false, scale);
    w->setDesktopSize(size);
    w->setFrame(frame);
    return w;
  }
  ZSmartPtr<RFBFramebuffer> fb;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  ZIntSize size;
};

// What the multi-window tests need of their display: the private X server,
// openbox, xdotool.
inline bool desktopAvailable() {
  return wztest::XvfbServer::available() && wztest::WindowManager::available() &&
         wztest::XdotoolInput::available();
}

// GTK on the window tests' private X server, managed by openbox from the
// start; the windows hold GL views, which GTK draws with GL as the
// program does.
inline bool startDesktop() {
  return gtkwindowtest::startDisplay({.cairo = false, .windowManager = true});
}

}  // namespace multiwindowtest
