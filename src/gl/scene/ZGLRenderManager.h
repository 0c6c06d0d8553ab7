// The render manager: one per GPU drawing surface. It owns the surface's
// render-state manager, the list of render trees drawn each frame (kept by
// the renderers holder) with the root tree drawn last, and the tables of
// property transactions through which every scene change travels from the
// thread that makes it to the main thread that applies it.
//
// Write path: setProperty() and the animation operations queue an entry
// under the lock from any thread and post one commit to the main thread;
// the commit merges the queued entries into the working set; the next
// renderFrame() steps them and calls each object's applyProperty(). Readers
// (getProperty) see the newest queued value at once.
//
// Threading: renderFrame(), prepareFrame(), commitPendingChanges() and the
// layout pass run on the main thread. The property, structure and layout
// requests, setNeedsDisplay() and needsDisplay() may be called on any thread.
// One recursive lock guards the manager; objects' apply, value and layout
// operations are called with it held and may call back in; transaction
// observers are told after it is let go (callWithoutLock). The manager's lock is always taken before the objects' own.
// Nothing outside the scene is called with the lock held: what the scene
// tells other parts of the program from inside a frame, an apply or a
// layout goes through callWithoutLock(), because those parts take their own
// locks, which other threads hold while they call into the scene.
//
// Input from the host views goes through its part ZGLSceneInput, which
// owns the tracking, hover and gesture state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"
#include "gl/scene/ZGLPickingIds.h"
#include "gl/scene/ZGLSceneInput.h"
#include "gl/scene/ZGLTransactionQueue.h"
#include "gl/scene/math/ZGLAnimationCurve.h"

#include <pthread.h>

class ZArray;
class ZBitmap;
class ZFont;
class ZMutableArray;
class ZMutableDictionary;
class ZString;
class ZGLContext;
class ZGLEvent;
class ZGLHiLevelEvent;
class ZGLMouseEvent;
class ZGLMultiTouchEvent;
class ZGLObject;
class ZGLRenderTree;
class ZGLRenderersHolder;
class ZGLSceneObject;
class ZGLShaderRepo;
class ZGLStateManager;
class ZGLStateTransactionEntry;
class ZGLTabletEvent;
class ZGLVertexRepo;

class ZGLRenderManager : public ZObject {
  Z_DECLARE_CLASS(ZGLRenderManager, ZObject)

 public:
  ~ZGLRenderManager() override;

  // A manager bound to the context; a null context leaves it without a
  // state manager (property bookkeeping only).
  static void create(ZSmartPtr<ZGLRenderManager>& out, ZGLContext* context);
  void attachContext(ZGLContext* context);

  // One frame (main thread): steps the transactions and, unless nothing
  // asked for display, prepares and draws the trees. True when it drew.
  virtual bool renderFrame();
  virtual void prepareFrame();
  virtual void shutdown();

  // The main-thread commit: layout pass, then merge of the queued entries.
  void commitPendingChanges();
  // Posts one commit to the main thread unless one is pending.
  void requestFrame();
  // Runs the call on the main thread with the lock let go, in the order
  // queued: at the end of the frame or commit that queued it, or from one
  // post to the main thread, whichever comes first. Any thread; a stopped
  // manager drops the calls.
  void callWithoutLock(std::function<void()> call);
  // Runs the queued calls. Main thread, the lock not held.
  void runCallsWithoutLock();
  bool needsDisplay();
  void setNeedsDisplay();
  // Told, on the requesting thread and under the lock, whenever a frame is
  // requested or display is asked for: a host view wakes its display link.
  // It must not call back into the manager. Main thread.
  void setWorkHandler(std::function<void()> handler);
  bool continuousRendering();
  void setContinuousRendering(bool on);
  // Transactions are merged and still stepping (an animation runs): the
  // next frame has steps to take.
  bool hasActiveTransactions();
  // The root's frame-rate label (a notifier root only; false otherwise),
  // created on first use; renderFrame measures the rate only while shown.
  bool showsFrameRate();
  void setShowsFrameRate(bool shown);
  float framesPerSecond();

  void renderTrees(ZSmartPtr<ZArray>& out);
  void addRenderTree(ZGLRenderTree* tree);
  void removeRenderTree(ZGLRenderTree* tree);
  void removeAllRenderTrees();
  ZGLRenderTree* rootRenderer() const { return m_rootRenderer.get(); }
  // The view rectangle trees without a target of their own draw into: the
  // notifier root's view rectangle, else the root tree's frame.
  ZRect rootViewRect() const;
  ZGLRenderersHolder* renderersHolder() const { return m_renderersHolder.get(); }
  ZGLStateManager* stateManager() const { return m_stateManager.get(); }
  ZGLShaderRepo* shaderRepo() const { return m_shaderRepo.get(); }
  ZGLVertexRepo* vertexRepo() const { return m_vertexRepo.get(); }
  ZGLContext* context() const { return m_context.get(); }

  float contentScale();
  void setContentScale(float scale);
  float secondScale();
  void setSecondScale(float scale);
  float thirdScale();
  void setThirdScale(float scale);

  void beginDeferring(bool suspendLayout);
  void endDeferring(bool resumeLayout);
  bool isDeferring();
  void setTransactionsEnabled(bool enabled);
  bool transactionsEnabled();
  void setImmediateMode(bool on);
  bool isImmediateMode() const { return m_immediateMode; }
  bool isStopped();
  void setDebugLogging(bool on);
  float frameDelta() const { return m_frameDelta; }
  bool renderingContextReady();
  void setRenderingContextReady(bool ready);

  // Property transactions. Keys of 200 and above are refused with
  // kZResultInvalidArguments; a stopped manager ignores everything.
  int32_t setProperty(ZGLObject* object, ZObject* value, uint32_t key);
  int32_t animateProperty(ZGLObject* object, ZObject* from, ZObject* to, uint32_t key,
                          bool startFromCurrent, float duration, float delay, bool replaceRunning);
  int32_t animatePropertyWithCurve(ZGLObject* object, ZObject* from, ZObject* to, uint32_t key,
                                   bool startFromCurrent, float duration, float delay,
                                   bool replaceRunning, const ZGLAnimationCurve& curve);
  int32_t retargetPropertyAnimation(ZGLObject* object, ZObject* from, ZObject* to, uint32_t key,
                                    bool startFromCurrent, float duration, float delay,
                                    const ZGLAnimationCurve& curve);
  // Applies at once, under the lock, past the tables.
  int32_t setPropertyLocked(ZGLObject* object, ZObject* value, uint32_t key);
  // Keeps a GPU resource alive until the main thread steps a release holder.
  void scheduleResourceRelease(ZObject* resource);
  // The manager's recursive lock, for objects whose own locks must be taken
  // after it (a tiled sprite reading pixels another thread writes).
  pthread_mutex_t* mutex() { return &m_lock; }

  // The newest queued value of the key, else the object's applied value.
  void getProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key);
  template <class T>
  void getProperty(ZSmartPtr<T>& out, const ZGLObject* object, uint32_t key) {
    ZSmartPtr<ZObject> value;
    getProperty(value, object, key);
    out = zCast<T>(value.get());
  }
  // The newest queued value only; null when none.
  void pendingProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key);
  template <class T>
  void pendingProperty(ZSmartPtr<T>& out, const ZGLObject* object, uint32_t key) {
    ZSmartPtr<ZObject> value;
    pendingProperty(value, object, key);
    out = zCast<T>(value.get());
  }
  // The applied value, past the tables; null once stopped.
  void appliedProperty(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key);
  template <class T>
  void appliedProperty(ZSmartPtr<T>& out, const ZGLObject* object, uint32_t key) {
    ZSmartPtr<ZObject> value;
    appliedProperty(value, object, key);
    out = zCast<T>(value.get());
  }

  bool isPropertyAnimating(const ZGLObject* object, uint32_t key);
  void endPropertyAnimations(ZGLObject* object, uint32_t key, int32_t mode);
  void endPropertyAnimationsNow(ZGLObject* object, uint32_t key, int32_t mode);
  void cancelPropertyTransactions(ZGLObject* object, uint32_t key);
  // The frame's step and the commit's merge (main thread).
  void advanceTransactions();
  void mergeMainTransactions();

  // Children lists through transactions, and the parent they will give.
  void addChildTransaction(ZGLSceneObject* parent, ZGLSceneObject* child);
  void addChildrenTransaction(ZGLSceneObject* parent, ZArray* children);
  void removeChildTransaction(ZGLSceneObject* parent, ZGLSceneObject* child);
  void removeAllChildrenTransaction(ZGLSceneObject* parent);
  void pendingParent(ZSmartPtr<ZGLSceneObject>& out, const ZGLSceneObject* object);
  // Asks for the object's layout hook to run in the next commit.
  void setNeedsLayout(ZGLSceneObject* object);

  // The single entry through which input reaches the scene: main thread,
  // between frames. Handlers, hover notices and the listeners below are
  // called without the lock; property reads made on the way take it one
  // read at a time. Objects removed from the scene (judged through the
  // pending-aware parents) get nothing more: at the start of every dispatch
  // a removed gesture target gets an ended copy of its gesture's last event,
  // a removed hovered object its leave notice, a removed tracking object is
  // released. A stopped manager ignores events.
  void dispatchEvent(ZGLEvent* event);

  // The object that follows the pointer between a press and its release:
  // every mouse and pen event goes to it. Setting it tells the previous one
  // (trackingObjectChanged, even when it is set again), then, when the new
  // value is null, runs trackingReleasedListeners. Main thread.
  void setTrackingObject(ZGLSceneObject* object);
  ZGLSceneObject* trackingObject() const { return m_input.trackingObject(); }
  // The object that last took a pointer move and has not been told the
  // pointer left it. Main thread.
  ZGLSceneObject* hoveredObject() const { return m_input.hoveredObject(); }
  // High-level event class name (ZString) -> the object that took the
  // current gesture of that class. Main thread.
  ZMutableDictionary* gestureTargets() const { return m_input.gestureTargets(); }

  // Told when the renderers holder's change notice is applied (main thread,
  // under the lock).
  ZSelectorList<>& frameSyncListeners() { return m_frameSyncListeners; }
  // Told about high-level events no tree found an object for (main thread,
  // without the lock, after the frame that applied the event).
  ZSelectorList<ZGLHiLevelEvent*>& unhandledEventListeners() { return m_unhandledEventListeners; }
  // Run in order each time the tracking object is set to null (main
  // thread, without the lock).
  ZSelectorList<>& trackingReleasedListeners() { return m_input.trackingReleasedListeners(); }
  // Run in order with (previous, next), either possibly null, each time the
  // hovered object changes, before the new one is stored (main thread,
  // without the lock).
  ZSelectorList<ZGLSceneObject*, ZGLSceneObject*>& hoverChangedListeners() {
    return m_input.hoverChangedListeners();
  }

  // Text metrics in pixels, from any thread. Without a bitmap they run on
  // the manager's shared 1 x 1 measuring bitmap under the lock; a caller's
  // bitmap is used without it. A bitmap without a drawing interface
  // measures zero.
  ZSize measureText(const ZString* text, const ZFont* font, ZBitmap* bitmap = nullptr);
  ZSize measureTextInSize(const ZString* text, const ZFont* font, int32_t breakMode,
                          ZBitmap* bitmap, double maxWidth, double maxHeight);
  ZRect textBounds(const ZString* text, const ZFont* font, ZBitmap* bitmap = nullptr);
  void glyphAdvances(const ZString* text, const ZFont* font, std::vector<double>& advances,
                     ZBitmap* bitmap = nullptr);
  // The font at its size times factorA times factorB: the same font when the
  // product is exactly 1, null for a null font. Any thread.
  static void scaledFont(ZSmartPtr<ZFont>& out, ZFont* font, float factorA, float factorB);
  // Whether fontA is fontB scaled by the factors (same name and style, size
  // within 0.1); two null fonts are the same. Any thread.
  static bool isSameScaledFont(const ZFont* fontA, const ZFont* fontB, float factorA,
                               float factorB);

  // Picking identifiers: 24-bit numbers drawn as flat colours (red the low
  // byte) so that a pixel read back names its object. Allocation and release
  // run under the lock from any thread; identifiers come from the top of the
  // highest free run. Exhausted ranges give 0, which names no object.
  void allocatePickingIds(ZGLObject* object, uint32_t count, std::vector<uint32_t>& ids);
  // Unmaps and frees them; 0 is skipped. Nothing on a stopped manager.
  void releasePickingIds(const std::vector<uint32_t>& ids);
  // pixel: red, green, blue, alpha bytes.
  static uint32_t pickingIdFromPixel(const uint8_t* pixel);
  // The object the picking table maps the pixel's identifier to, not held;
  // main thread.
  ZGLObject* objectForPixel(const uint8_t* pixel, uint32_t* idOut);
  static void pickingColorForId(uint32_t id, float rgba[4]);

  using PickingIdRange = ZGLPickingIds::Range;
  std::vector<PickingIdRange> freePickingIdRanges();
  // Puts a run back into disjoint ranges sorted by start, merging it with
  // the ranges it touches.
  static void returnPickingIdRun(std::vector<PickingIdRange>& ranges, uint64_t start,
                                 uint64_t count);

 private:
  ZGLRenderManager();
  void initialize(ZGLContext* context);
  // Frames and animations run on the monotonic clock.
  static double now();
  bool isDisplayedTree(ZGLRenderTree* tree) const;
  // renderFrame() before the queued calls run.
  bool drawFrame();
  void collectTrees(std::vector<ZSmartPtr<ZGLRenderTree>>& out);
  void measureFrameRate(double now);
  // Queues the entry (held by the queue) and asks for a commit unless it
  // waits for the end of deferring. Under the lock.
  int32_t queue(ZSmartPtr<ZGLStateTransactionEntry>& entry);
  bool lookup(ZSmartPtr<ZObject>& out, const ZGLObject* object, uint32_t key);
  void editRenderTrees(int action, ZGLRenderTree* tree);
  void editChildren(ZGLSceneObject* parent, int action, ZObject* item);
  void setScale(int which, float scale);
  float scale(int which);
  void runLayoutPass();

  pthread_mutex_t m_lock;
  bool m_stopped = false;
  bool m_needsDisplay = true;
  bool m_skippedLastFrame = false;
  bool m_layoutEnabled = true;
  double m_lastFrameTime = 0.0;
  bool m_hasFrameTime = false;
  double m_fpsWindowStart = 0.0;
  int32_t m_frameCount = 0;
  float m_framesPerSecond = 0.0f;
  float m_frameDelta = 0.0f;
  bool m_continuousRendering = false;
  bool m_continuousThisFrame = false;
  ZSmartPtr<ZGLRenderersHolder> m_renderersHolder;
  bool m_transactionsEnabled = true;
  bool m_immediateMode = false;

  // The queued property entries in their stages; guarded by the lock.
  ZGLTransactionQueue m_transactions;
  bool m_deferring = false;
  bool m_layoutNeeded = false;
  bool m_frameRequested = false;
  std::function<void()> m_workHandler;
  std::vector<std::function<void()>> m_callsWithoutLock;
  bool m_callsPosted = false;

  ZSmartPtr<ZGLVertexRepo> m_vertexRepo;
  ZSmartPtr<ZGLShaderRepo> m_shaderRepo;
  ZSelectorList<> m_frameSyncListeners;
  ZSelectorList<ZGLHiLevelEvent*> m_unhandledEventListeners;
  ZSmartPtr<ZMutableArray> m_deferredLayoutObjects;
  ZSmartPtr<ZGLRenderTree> m_rootRenderer;
  ZSmartPtr<ZGLContext> m_context;
  ZSmartPtr<ZGLStateManager> m_stateManager;
  bool m_renderingContextReady = true;
  bool m_debugLogging = false;
  ZSmartPtr<ZBitmap> m_measuringBitmap;
  // The free identifier runs; guarded by the lock.
  ZGLPickingIds m_pickingIds;
  // Input from the host views: dispatch, tracking, hover and gestures.
  ZGLSceneInput m_input{*this};
};
