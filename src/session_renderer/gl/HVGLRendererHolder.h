// What a session's protocol client sees as its renderer: one per
// connection, made through the class registry under "MHVPRenderer". It owns
// the session renderers and decides which one shows which layer: every
// layer in the first renderer (single mode, one session window), or one
// renderer per layer (one window per remote application window). It tells
// its owners when it makes or drops a renderer and when layers came, so
// that they open, show or close windows.
//
// Registration: "HVGLRendererHolder" heads the "MHVPRenderer" chain
// (priority 1) wherever this library is linked; programs without GL fall
// back to the headless renderer registered behind it.
//
// Threading: the operations run on any thread (protocol threads call them);
// one recursive mutex serialises them, and is taken before a renderer's
// render manager lock. Observers subscribe on any thread and are always
// called on the main thread with no lock of the holder held, in the order
// the events happened: at once (after the operation has released the mutex)
// when the event happens on the main thread, otherwise from one post to the
// main thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"
#include "session_renderer/layers/MHVPRenderer.h"

class HVGLRenderer;
class ZArray;
class ZGLContext;
class ZLockGuard;
class ZMutableArray;

class HVGLRendererHolder : public ZObject, public MHVPRenderer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLRendererHolder, ZObject, MHVPRenderer)

 public:
  HVGLRendererHolder();
  ~HVGLRendererHolder() override;
  // The registry's creator.
  static ZObject* createInstance();

  // True: every layer goes to the first renderer; false: one renderer per
  // layer. Layers already placed stay where they are.
  bool stateFlag();
  void setStateFlag(bool singleRenderer);
  // Finds (or makes) the current renderer: 0 when there is one.
  int32_t contextStatus();
  // The current renderer's GPU context without making a renderer; null
  // when there is none.
  void gpuContext(ZSmartPtr<ZGLContext>& out);

  void addLayer(HVPLayer* layer) override;
  // Nothing without renderers or layers.
  void removeLayer(HVPLayer* layer) override;
  void removeAllLayers();
  void layers(ZSmartPtr<ZArray>& out) override;
  ZIntRect screenRect();
  // Stored and passed on to the renderers (with the first layer when none
  // is there yet).
  void setScreenRect(const ZIntRect& rect);
  // The project's names for the screen rectangle: the whole remote desktop.
  HVDesktopRect desktopRect() override;
  HVDesktopRect visibleRect() override { return desktopRect(); }
  void setVisibleRect(const HVDesktopRect& rect) override;

  // The renderers, the first one being the shared one in single mode.
  void renderers(ZSmartPtr<ZArray>& out);

  // Observers; the list takes over the callback. A renderer is passed as
  // its MHVPWindowedRenderer interface.
  using RendererObserver = ZSelectorBase<MHVPWindowedRenderer*>;
  using LayersObserver = ZSelectorBase<>;
  void addRendererAddedObserver(RendererObserver* observer);
  void addRendererRemovedObserver(RendererObserver* observer);
  void addLayersChangedObserver(LayersObserver* observer);
  // Removes every observer of the target from the three lists.
  void removeObservers(const ZObject* target);

 private:
  enum class NoticeKind { rendererAdded, rendererRemoved, layersChanged };
  struct Notice {
    NoticeKind kind;
    ZSmartPtr<HVGLRenderer> renderer;
  };

  // All with the mutex held.
  HVGLRenderer* currentRenderer(bool create);
  HVGLRenderer* createRenderer();
  HVGLRenderer* rendererHolding(HVPLayer* layer);
  static bool holdsLayer(HVGLRenderer* renderer, HVPLayer* layer);
  static bool hasNoLayers(HVGLRenderer* renderer);
  void passRectsOn();
  void dropRenderer(uint64_t index);
  void queueNotice(NoticeKind kind, HVGLRenderer* renderer);
  void removeLayerLocked(HVPLayer* layer);

  // Releases the guard, then delivers the queued notices when on the main
  // thread, or posts their delivery there.
  void finish(ZLockGuard& guard);
  // Main thread: delivers queued notices one by one without the mutex.
  void deliverNotices();
  template <class... Args>
  void deliver(ZSelectorList<Args...>& list, Args... args);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZMutableArray> m_renderers;
  ZSmartPtr<ZMutableArray> m_layers;
  ZIntRect m_screenRect;
  bool m_singleRenderer = true;
  ZSelectorList<MHVPWindowedRenderer*> m_rendererAddedObservers;
  ZSelectorList<> m_layersChangedObservers;
  ZSelectorList<MHVPWindowedRenderer*> m_rendererRemovedObservers;
  std::deque<Notice> m_notices;
  bool m_deliveryPosted = false;
  bool m_delivering = false;
};
