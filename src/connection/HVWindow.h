// One remote top-level window of a session that shows remote applications
// as local windows: its id, title, icon, frame, show state, margins, scale
// and the layer that draws its pixels. The protocol's remote-application
// handler writes it from the server's window orders, the graphics pipeline
// maps surfaces and presents pictures into it, and the multi-window viewer
// reads it and attaches one renderer (the host window) to it.
//
// Threading: any thread; every operation takes the window's recursive
// mutex. Calls into the attached renderer and the layers are made under it
// (they lock only themselves and never call back), except lockShared() and
// unlockShared(), whose layer lock outlives the call.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPRenderer.h"

class RFBFramebuffer;
class ZArray;
class ZBitmap;
class ZString;

// Remote show states.
enum : int32_t {
  kHVWindowHidden = 0,
  kHVWindowMinimized = 2,
  kHVWindowMaximized = 3,
  kHVWindowShown = 5,
};

struct HVWindowMargins {
  int32_t left = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t top = 0;
};

class HVWindow : public ZObject {
  Z_DECLARE_CLASS(HVWindow, ZObject)

 public:
  // The window's layer is a video layer with alpha over framebuffer when
  // useVideoLayer is set, else a frame-buffer layer over framebuffer when
  // ownFramebuffer is set, else a layer sharing sharedLayer (a frame-buffer
  // layer). Null when what the chosen layer needs is missing. The scale is
  // at least 1.
  static void create(ZSmartPtr<HVWindow>& out, uint32_t windowId, RFBFramebuffer* framebuffer,
                     HVPLayer* sharedLayer, bool ownFramebuffer, bool useVideoLayer,
                     float scale);
  ~HVWindow() override;

  uint32_t windowId();
  float scale();
  bool hasOwnFramebuffer();
  void layer(ZSmartPtr<HVPLayer>& out);
  // The framebuffer the window's layer draws from; null when none.
  void framebuffer(ZSmartPtr<RFBFramebuffer>& out);

  void title(ZSmartPtr<ZString>& out);
  void setTitle(ZString* title);
  ZIntRect frame();
  // Also moves the saved normal frame while a restore waits for the end of
  // a move.
  void setFrame(const ZIntRect& frame);
  int32_t showState();
  // Answers whether the frame returned to the saved normal frame.
  bool setShowState(int32_t state);
  int32_t topmost();
  void setTopmost(int32_t topmost);
  void icon(ZSmartPtr<ZBitmap>& out);
  void setIcon(ZBitmap* icon);
  HVWindowMargins margins();
  void setMargins(const HVWindowMargins& margins);
  // Any margin is positive.
  bool hasMargins();
  // The remote desktop's size; (0, 0) while the server has not told it.
  ZIntSize desktopSize();
  void setDesktopSize(const ZIntSize& size);
  std::vector<ZIntRect> visibleRects();
  void setVisibleRects(const std::vector<ZIntRect>& rects);

  // The host window: the renderer that shows this window, or null.
  void hostWindow(ZSmartPtr<MHVPWindowedRenderer>& out);
  void setHostWindow(MHVPWindowedRenderer* host);
  ZIntRect hostFrame();

  // The remote side starts (true) or ends a move or resize; answers whether
  // a deferred restore of the normal frame happened.
  bool setMoving(bool moving);
  void setSurfaceMapped(bool mapped);
  // Decoded pictures of the window's surface (an array of media samples),
  // presented in order; kept until a host window exists.
  void presentSamples(ZArray* samples);
  void setRendererGeometry(const ZIntRect& rect);
  // Answers and clears the mark that the local stacking order must follow.
  bool takeZOrderDirty();

  // Draw hand-shake with the host window.
  bool moveHost(const ZIntRect& hostFrame);
  bool beginDraw(bool* first);
  bool finishHostChange();

  void invalidate(const std::vector<ZIntRect>& region);
  void lockShared();
  void unlockShared();

  // Operations above under the names the viewers and the RDP code use.
  bool hasOwnSurface() { return hasOwnFramebuffer(); }
  void frameBuffer(ZSmartPtr<RFBFramebuffer>& out) { framebuffer(out); }
  int32_t kind() { return topmost(); }
  void setPopup(bool popup) { setTopmost(popup ? 1 : 0); }
  void attachRenderer(MHVPWindowedRenderer* renderer) { setHostWindow(renderer); }
  bool setHostFrame(const ZIntRect& frame) { return moveHost(frame); }
  bool prepareRender(bool* hostFrameChanged) { return beginDraw(hostFrameChanged); }
  bool takePendingHostFrame() { return finishHostChange(); }
  bool takeJustShown() { return takeZOrderDirty(); }
  bool setMoveSizing(bool moving) { return setMoving(moving); }
  // The region of the framebuffer the window shows: the layer shows that
  // region of its picture, placed at (0, 0) in a host screen of its size.
  void setWindowRect(const ZIntRect& rect);
  void presentVideoSamples(ZArray* samples) { presentSamples(samples); }
  void addDirtyRect(const ZIntRect& rect) { invalidate(std::vector<ZIntRect>{rect}); }
  void lockSharedLayer() { lockShared(); }
  void unlockSharedLayer() { unlockShared(); }

 private:
  HVWindow(uint32_t windowId, HVPLayer* layer, bool ownFramebuffer, float scale);
  bool hostReady();

  pthread_mutex_t m_mutex;
  uint32_t m_windowId;
  ZSmartPtr<MHVPWindowedRenderer> m_hostWindow;
  ZSmartPtr<HVPLayer> m_layer;
  // The layer whose lock lockShared() takes: the first layer of a window
  // without its own framebuffer, null otherwise. Set once at creation and
  // read without the mutex.
  const ZSmartPtr<HVPLayer> m_sharedLayer;
  ZSmartPtr<ZString> m_title;
  ZIntRect m_frame;
  ZIntRect m_savedFrame;
  int32_t m_showState = kHVWindowHidden;
  int32_t m_topmost = 0;
  ZSmartPtr<ZBitmap> m_icon;
  bool m_ownFramebuffer;
  ZIntRect m_hostFrame;
  uint8_t m_drawState = 2;
  bool m_surfaceMapped = false;
  ZSmartPtr<ZArray> m_pendingSamples;
  ZIntRect m_hostGeometry;
  std::vector<ZIntRect> m_visibleRects;
  HVWindowMargins m_margins;
  ZIntSize m_desktopSize{0, 0};
  float m_scale;
  bool m_moving = false;
  bool m_restorePending = false;
  bool m_zOrderDirty = true;
};

// One icon of the remote notification area of such a session.
class HVNotifyIcon : public ZObject {
  Z_DECLARE_CLASS(HVNotifyIcon, ZObject)

 public:
  static void create(ZSmartPtr<HVNotifyIcon>& out, uint32_t windowId, uint32_t iconId);

  uint32_t windowId();
  uint32_t iconId();
  // Null while the remote side sent no picture.
  void icon(ZSmartPtr<ZBitmap>& out);
  void setIcon(ZBitmap* icon);

 private:
  HVNotifyIcon(uint32_t windowId, uint32_t iconId);

  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  uint32_t m_windowId;
  uint32_t m_iconId;
  ZSmartPtr<ZBitmap> m_icon;
};
