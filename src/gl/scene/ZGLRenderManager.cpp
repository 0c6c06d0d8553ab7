/*
 * Drives the frames of a set of render trees and one root drawn after them. Changes ask for a
 * commit through requestFrame; commitPendingChanges then runs layout and merges the transactions
 * on the main thread, and renderFrame advances them, prepares the trees and draws. m_lock is
 * recursive, so locked methods can call one another, but it is let go before trees are prepared or
 * drawn. Work that must run outside the lock is queued with callWithoutLock. After shutdown,
 * drawing, commits and tree edits return early.
 */
#include "gl/scene/ZGLRenderManager.h"

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZResult.h"
#include "foundation/ZSelector.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLShaderCreator.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/scene/objects/ZGLSceneObject.h"
#include "gl/scene/objects/ZGLVertexRepo.h"

Z_CLASS_NAME_DEF(ZGLRenderManager);

namespace {

double monotonicSeconds() { return static_cast<double>(monotonicNanoseconds()) * 1e-9; }

enum { kAppend, kRemove, kRemoveAll };

}  // namespace

// Recursive because locked methods nest: endDeferring calls requestFrame and setScale calls
// renderTrees, and each takes the lock again.
ZGLRenderManager::ZGLRenderManager() { initRecursiveMutex(&m_lock); }

ZGLRenderManager::~ZGLRenderManager() {
  // Members are destroyed only after this body, so without this call the transactions would be let
  // go when the mutex is already gone.
  m_transactions.releaseAll();
  pthread_mutex_destroy(&m_lock);
}

void ZGLRenderManager::create(ZSmartPtr<ZGLRenderManager>& out, ZGLContext* context) {
  out = new ZGLRenderManager();
  out->initialize(context);
}

void ZGLRenderManager::initialize(ZGLContext* context) {
  m_stopped = false;
  m_needsDisplay = true;
  m_skippedLastFrame = false;
  m_layoutEnabled = true;
  m_renderersHolder = new ZGLRenderersHolder();
  m_renderersHolder->setRenderManager(this);
  m_transactionsEnabled = true;
  m_immediateMode = false;
  // The shader repository must exist before attachContext, which has the shader creators register
  // their effects in it.
  ZGLShaderRepo::create(m_shaderRepo);
  ZGLVertexRepo::create(m_vertexRepo);
  attachContext(context);
  m_renderingContextReady = true;
  m_debugLogging = false;
}

void ZGLRenderManager::attachContext(ZGLContext* context) {
  // Without a context neither a state manager nor a root is made, and drawFrame returns false
  // until one is attached.
  if (!context) return;
  m_context = context;
  ZGLStateManager::createForBackend(m_stateManager, context);
  const int32_t backend = context->params().backend;
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  if (factory) {
    const uint64_t count = factory->implementationCount(ZClassFactory::kCompareAddress,
                                                         ZGLShaderCreator::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
      ZSmartPtr<ZObject> object;
      factory->createImplementation(object, ZClassFactory::kCompareAddress,
                                    ZGLShaderCreator::kClassName, i);
      auto* creator = zCast<ZGLShaderCreator>(object.get());
      // Every registered creator is instantiated, but only those for the context's backend add
      // effects; the others are dropped at the end of the round.
      if (creator && creator->backendType() == backend) creator->registerEffects(m_shaderRepo.get());
    }
  }
  // The widgets register the notifier renderer; without it the root is a
  // plain tree.
  ZSmartPtr<ZObject> root;
  if (factory)
    factory->createImplementation(root, ZClassFactory::kCompareCharacters, "ZGLNotifierRenderer",
                                  0);
  ZSmartPtr<ZGLRenderTree> tree(zCast<ZGLRenderTree>(root.get()));
  const bool plain = !tree;
  if (plain) tree = new ZGLRenderTree();
  tree->attach(this);
  // Drawn after every other tree: a plain root must not clear their picture.
  if (plain) tree->setClearMask(0);
  m_rootRenderer = tree;
}

ZRect ZGLRenderManager::rootViewRect() const {
  if (!m_rootRenderer) return ZRect();
  // A root that implements MGLRootRenderer knows its view; a plain tree answers with its own frame
  // instead.
  if (auto* root = zCast<MGLRootRenderer>(m_rootRenderer.get())) return root->viewRect();
  return m_rootRenderer->frameNow();
}

bool ZGLRenderManager::showsFrameRate() {
  ZLockGuard guard(&m_lock);
  auto* root = zCast<MGLRootRenderer>(m_rootRenderer.get());
  // A plain root has no frame rate label, so the answer is false and the setter below has no
  // effect.
  return root && root->showsFrameRate();
}

void ZGLRenderManager::setShowsFrameRate(bool shown) {
  ZLockGuard guard(&m_lock);
  if (auto* root = zCast<MGLRootRenderer>(m_rootRenderer.get())) root->setShowsFrameRate(shown);
}

float ZGLRenderManager::framesPerSecond() {
  ZLockGuard guard(&m_lock);
  return m_framesPerSecond;
}

// Averages over windows of just over a second. At 50 frames per second the frame 1.02 s after the
// window's start finds a count of 51, and 51 / 1.02 gives 50. That same frame opens the next
// window: the count restarts at 0 and is raised to 1 below.
void ZGLRenderManager::measureFrameRate(double t) {
  auto* root = zCast<MGLRootRenderer>(m_rootRenderer.get());
  if (!root || !root->frameRateLabelShownNow()) return;
  if (m_frameCount == 0) {
    m_fpsWindowStart = t;
  } else if (t - m_fpsWindowStart > 1.0) {
    m_framesPerSecond = static_cast<float>(m_frameCount / (t - m_fpsWindowStart));
    root->showFrameRate(m_framesPerSecond);
    m_frameCount = 0;
    m_fpsWindowStart = t;
  }
  ++m_frameCount;
}

double ZGLRenderManager::now() { return monotonicSeconds(); }

bool ZGLRenderManager::isStopped() {
  ZLockGuard guard(&m_lock);
  return m_stopped;
}

bool ZGLRenderManager::isDisplayedTree(ZGLRenderTree* tree) const {
  return tree && tree->visibleNow() && tree->layoutVisibleNow();
}

// The smart pointers in out keep each tree alive while the frame uses it, even if it is taken off
// the list meanwhile.
void ZGLRenderManager::collectTrees(std::vector<ZSmartPtr<ZGLRenderTree>>& out) {
  ZGLRenderersHolder* holder = m_renderersHolder.get();
  if (!holder) return;
  ZMutableArray* trees = holder->renderTreesNow();
  for (uint64_t i = 0; i < trees->count(); ++i) {
    auto* tree = zCast<ZGLRenderTree>(trees->objectAtIndexUnretained(i));
    if (isDisplayedTree(tree)) out.emplace_back(tree);
  }
}

bool ZGLRenderManager::renderFrame() {
  const bool drew = drawFrame();
  // Runs even when nothing was drawn, since advancing the transactions may have queued calls.
  runCallsWithoutLock();
  return drew;
}

bool ZGLRenderManager::drawFrame() {
  ZAssertMainThread();
  ZSmartPtr<ZGLStateManager> stateManager;
  {
    ZLockGuard guard(&m_lock);
    if (m_stopped || !m_stateManager) return false;
    // The local pointer keeps the state manager alive once the lock is let go, as shutdown may
    // clear the member.
    stateManager = m_stateManager;
    const double t = now();
    // The first frame and the first after a skipped one get a delta of 0. Otherwise a manager idle
    // for 5 s would hand its trees a step of 5 s on waking.
    if (!m_hasFrameTime || m_skippedLastFrame) {
      m_hasFrameTime = true;
      m_lastFrameTime = t;
      m_frameDelta = 0.0f;
    } else {
      measureFrameRate(t);
      m_frameDelta = static_cast<float>(t - m_lastFrameTime);
      m_lastFrameTime = t;
    }
    // Comes before the test for a skip, so transactions advance even in a frame that draws
    // nothing.
    advanceTransactions();
    if (!m_needsDisplay && !m_continuousThisFrame) {
      m_skippedLastFrame = true;
      return false;
    }
    // Cleared before preparing and drawing, so a setNeedsDisplay made during either survives and
    // brings another frame.
    m_needsDisplay = false;
    m_skippedLastFrame = false;
  }
  prepareFrame();
  if (stateManager->beginFrame(true, nullptr) == kZResultOK) {
    std::vector<ZSmartPtr<ZGLRenderTree>> trees;
    collectTrees(trees);
    for (auto& tree : trees) tree->renderFrame();
    if (m_rootRenderer && m_rootRenderer->visibleNow()) m_rootRenderer->renderFrame();
  }
  stateManager->endFrame();
  return true;
}

void ZGLRenderManager::prepareFrame() {
  ZAssertMainThread();
  std::vector<ZSmartPtr<ZGLRenderTree>> trees;
  collectTrees(trees);
  bool again = false;
  // The |= evaluates its right side each time, so every tree is prepared even when an earlier one
  // already asked for another frame. With || the later trees would miss their step.
  for (auto& tree : trees) again |= tree->prepareFrame(m_frameDelta);
  if (ZSmartPtr<ZGLRenderTree> root = m_rootRenderer) again |= root->prepareFrame(m_frameDelta);
  if (again) {
    ZLockGuard guard(&m_lock);
    m_needsDisplay = true;
  }
}

void ZGLRenderManager::shutdown() {
  // Dropped after the lock is let go: a call may hold the last count on
  // an object whose end takes other locks.
  std::vector<std::function<void()>> dropped;
  ZLockGuard guard(&m_lock);
  m_stopped = true;
  dropped.swap(m_callsWithoutLock);
  m_transactions.releaseAll();
  m_input.clear();
  // Left true on purpose of the stop: requestFrame returns early from now on and posts no further
  // commits.
  m_frameRequested = true;
  m_workHandler = nullptr;
  m_rootRenderer = nullptr;
  m_renderersHolder = nullptr;
  m_deferredLayoutObjects = nullptr;
  m_shaderRepo = nullptr;
  m_vertexRepo = nullptr;
  m_measuringBitmap = nullptr;
  if (m_stateManager) {
    m_stateManager->releaseResources();
    // The current frame buffer holds the state manager: drop it too.
    m_stateManager->reset();
    m_stateManager = nullptr;
  }
}

void ZGLRenderManager::commitPendingChanges() {
  ZAssertMainThread();
  {
    ZLockGuard guard(&m_lock);
    // A commit already posted may arrive after shutdown, which leaves m_frameRequested true, so
    // m_stopped has to be tested too.
    if (!m_frameRequested || m_stopped) return;
    // Cleared before the work, so that a change made by the layout pass can request a commit of
    // its own.
    m_frameRequested = false;
    // While layout is suspended m_layoutNeeded stays set, and the pass runs in the first commit
    // after layout is enabled again.
    if (m_layoutEnabled && m_layoutNeeded) {
      m_layoutNeeded = false;
      runLayoutPass();
    }
    mergeMainTransactions();
  }
  runCallsWithoutLock();
}

void ZGLRenderManager::callWithoutLock(std::function<void()> call) {
  if (!call) return;
  ZLockGuard guard(&m_lock);
  if (m_stopped) return;
  m_callsWithoutLock.push_back(std::move(call));
  // One post serves every call queued until runCallsWithoutLock finds the queue empty.
  if (m_callsPosted) return;
  m_callsPosted = true;
  // The frame that queued the call may be the last for a while: the post
  // makes sure it runs.
  ZSmartPtr<ZGLRenderManager> self(this);
  ZSmartPtr<ZSelector> run;
  codeSelector(run, [self] { self->runCallsWithoutLock(); });
  performOnMainThread(run.get(), false);
}

// Swaps the queue out under the lock and runs the batch outside it, in the order queued. A call
// may queue further calls; the loop picks them up in its next round.
void ZGLRenderManager::runCallsWithoutLock() {
  ZAssertMainThread();
  for (;;) {
    std::vector<std::function<void()>> calls;
    {
      ZLockGuard guard(&m_lock);
      calls.swap(m_callsWithoutLock);
      if (calls.empty()) {
        // Cleared under the same lock that saw the queue empty. A call queued from another thread
        // is thus either found by this loop or posts a new run; none is left waiting.
        m_callsPosted = false;
        return;
      }
    }
    for (auto& call : calls) call();
  }
}

void ZGLRenderManager::runLayoutPass() {
  ZSmartPtr<ZArray> trees;
  // Yields null once the holder is gone, hence the test of trees in the loop.
  renderTrees(trees);
  for (uint64_t i = 0; trees && i < trees->count(); ++i)
    if (auto* tree = zCast<ZGLSceneObject>(trees->objectAtIndexUnretained(i))) tree->layout();
  if (m_rootRenderer) m_rootRenderer->layout();
}

void ZGLRenderManager::requestFrame() {
  ZLockGuard guard(&m_lock);
  // Many changes before the next commit share a single post.
  if (m_frameRequested) return;
  m_frameRequested = true;
  // The handler runs with m_lock held, so it must not wait for another thread that needs the
  // manager.
  if (m_workHandler) m_workHandler();
  ZSmartPtr<ZSelector> commit;
  bindSelector(commit, this, &ZGLRenderManager::commitPendingChanges);
  performOnMainThread(commit.get(), false);
}

bool ZGLRenderManager::needsDisplay() {
  ZLockGuard guard(&m_lock);
  return m_needsDisplay;
}

// Marks the picture as out of date without posting a commit; requestFrame is the call for queued
// changes.
void ZGLRenderManager::setNeedsDisplay() {
  ZLockGuard guard(&m_lock);
  m_needsDisplay = true;
  if (m_workHandler) m_workHandler();
}

void ZGLRenderManager::setWorkHandler(std::function<void()> handler) {
  ZLockGuard guard(&m_lock);
  m_workHandler = std::move(handler);
}

bool ZGLRenderManager::continuousRendering() {
  ZLockGuard guard(&m_lock);
  return m_continuousRendering;
}

bool ZGLRenderManager::hasActiveTransactions() {
  ZLockGuard guard(&m_lock);
  return m_transactions.isActive();
}

void ZGLRenderManager::setContinuousRendering(bool on) {
  ZLockGuard guard(&m_lock);
  m_continuousRendering = on;
}

// In immediate mode out is the holder's own list, not a copy, so later edits show through it.
// Otherwise the list is read as a property of the holder.
void ZGLRenderManager::renderTrees(ZSmartPtr<ZArray>& out) {
  ZLockGuard guard(&m_lock);
  if (!m_renderersHolder) {
    out = nullptr;
    return;
  }
  if (m_immediateMode) {
    out = m_renderersHolder->renderTreesNow();
    return;
  }
  getProperty(out, m_renderersHolder.get(), kZGLHolderKeyRenderTrees);
}

// Outside immediate mode the displayed list is left alone and a replacement is queued. With A and
// B displayed, adding C queues A, B, C; removing A next edits that queued list to B, C. Starting
// again from the displayed list would lose the first edit.
void ZGLRenderManager::editRenderTrees(int action, ZGLRenderTree* tree) {
  ZLockGuard guard(&m_lock);
  if (!m_renderersHolder || m_stopped) return;
  if (m_immediateMode) {
    ZMutableArray* trees = m_renderersHolder->renderTreesNow();
    if (action == kAppend)
      trees->addObject(tree);
    else if (action == kRemove)
      trees->removeObject(tree);
    else
      trees->removeAllObjects();
    return;
  }
  ZSmartPtr<ZMutableArray> pending;
  pendingProperty(pending, m_renderersHolder.get(), kZGLHolderKeyRenderTrees);
  if (pending) {
    // The queued list is edited in place: it has not been applied yet.
    if (action == kAppend)
      pending->addObject(tree);
    else if (action == kRemove)
      pending->removeObject(tree);
    else
      pending->removeAllObjects();
    return;
  }
  ZSmartPtr<ZMutableArray> list;
  // Removing all needs no copy of the displayed trees: an empty list replaces them.
  if (action == kRemoveAll)
    ZMutableArray::create(list);
  else
    ZMutableArray::arrayWithArray(list, m_renderersHolder->renderTreesNow());
  if (action == kAppend) list->addObject(tree);
  if (action == kRemove) list->removeObject(tree);
  setProperty(m_renderersHolder.get(), list.get(), kZGLHolderKeyRenderTrees);
}

void ZGLRenderManager::addRenderTree(ZGLRenderTree* tree) {
  if (tree) editRenderTrees(kAppend, tree);
}
void ZGLRenderManager::removeRenderTree(ZGLRenderTree* tree) {
  if (tree) editRenderTrees(kRemove, tree);
}
void ZGLRenderManager::removeAllRenderTrees() { editRenderTrees(kRemoveAll, nullptr); }

// which is 0 for the content scale, 1 for the bitmap scale (secondScale) and 2 for the font scale
// (thirdScale). The value goes to the context as well as the trees, because scale() reads the root
// first and falls back to the context's parameters.
void ZGLRenderManager::setScale(int which, float value) {
  ZLockGuard guard(&m_lock);
  if (m_context) {
    ZGLContextParams& params = m_context->params();
    (which == 0 ? params.contentScale : which == 1 ? params.secondScale : params.thirdScale) = value;
  }
  ZSmartPtr<ZArray> trees;
  renderTrees(trees);
  for (uint64_t i = 0; trees && i < trees->count(); ++i) {
    auto* tree = zCast<ZGLSceneObject>(trees->objectAtIndexUnretained(i));
    if (!tree) continue;
    if (which == 0) tree->setContentScaleRecursive(value);
    if (which == 1) tree->setBitmapScaleRecursive(value);
    if (which == 2) tree->setFontScaleRecursive(value);
  }
  if (ZGLRenderTree* root = m_rootRenderer.get()) {
    if (which == 0) root->setContentScaleRecursive(value);
    if (which == 1) root->setBitmapScaleRecursive(value);
    if (which == 2) root->setFontScaleRecursive(value);
  }
}

float ZGLRenderManager::scale(int which) {
  ZLockGuard guard(&m_lock);
  if (m_rootRenderer) {
    return which == 0   ? m_rootRenderer->contentScale()
           : which == 1 ? m_rootRenderer->bitmapScaleValue()
                        : m_rootRenderer->fontScaleValue();
  }
  // With neither root nor context, all three scales read as 1.
  if (!m_context) return 1.0f;
  const ZGLContextParams& params = m_context->params();
  return which == 0 ? params.contentScale : which == 1 ? params.secondScale : params.thirdScale;
}

float ZGLRenderManager::contentScale() { return scale(0); }
void ZGLRenderManager::setContentScale(float s) { setScale(0, s); }
float ZGLRenderManager::secondScale() { return scale(1); }
void ZGLRenderManager::setSecondScale(float s) { setScale(1, s); }
float ZGLRenderManager::thirdScale() { return scale(2); }
void ZGLRenderManager::setThirdScale(float s) { setScale(2, s); }

void ZGLRenderManager::beginDeferring(bool suspendLayout) {
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled) return;
  // Deferrals do not nest. A second begin closes the open one, moving its changes to the main
  // transactions, and starts afresh, so one endDeferring is enough however many begins came
  // before.
  endDeferring(suspendLayout);
  if (suspendLayout) m_layoutEnabled = false;
  m_deferring = true;
}

void ZGLRenderManager::endDeferring(bool resumeLayout) {
  ZLockGuard guard(&m_lock);
  // Without an open deferral nothing happens, and resumeLayout is ignored too.
  if (!m_transactionsEnabled || !m_deferring) return;
  const bool moved = m_transactions.moveRequestedToMain();
  m_deferring = false;
  // The moved changes need a commit like any other, or they would wait
  // for an unrelated change to ask for one.
  if (moved) requestFrame();
  if (m_deferredLayoutObjects && m_deferredLayoutObjects->count() != 0) {
    // Objects collected during the deferral get their layout flag only now, and m_layoutNeeded
    // makes the next commit with layout enabled visit them.
    for (uint64_t i = 0; i < m_deferredLayoutObjects->count(); ++i)
      if (auto* o = zCast<ZGLSceneObject>(m_deferredLayoutObjects->objectAtIndexUnretained(i)))
        o->setNeedsLayoutFlag();
    m_deferredLayoutObjects->removeAllObjects();
    m_layoutNeeded = true;
    requestFrame();
  }
  if (resumeLayout) {
    m_layoutEnabled = true;
    // Layout that fell due while suspended has no other commit to rely on, so one is requested
    // here.
    requestFrame();
  }
}

bool ZGLRenderManager::isDeferring() {
  ZLockGuard guard(&m_lock);
  return m_deferring;
}

void ZGLRenderManager::setTransactionsEnabled(bool enabled) {
  ZLockGuard guard(&m_lock);
  // Changes already queued are merged and advanced once before the switch goes off. Repeating the
  // call with false does nothing more.
  if (!enabled && m_transactionsEnabled) {
    mergeMainTransactions();
    advanceTransactions();
  }
  m_transactionsEnabled = enabled;
}

bool ZGLRenderManager::transactionsEnabled() {
  ZLockGuard guard(&m_lock);
  return m_transactionsEnabled;
}

void ZGLRenderManager::setImmediateMode(bool on) {
  ZLockGuard guard(&m_lock);
  // Decides whether tree edits and reads go straight to the holder's list or through its property.
  m_immediateMode = on;
}

void ZGLRenderManager::setDebugLogging(bool on) {
  ZLockGuard guard(&m_lock);
  m_debugLogging = on;
}

bool ZGLRenderManager::renderingContextReady() {
  ZLockGuard guard(&m_lock);
  return m_renderingContextReady;
}

void ZGLRenderManager::setRenderingContextReady(bool ready) {
  ZLockGuard guard(&m_lock);
  m_renderingContextReady = ready;
}

void ZGLRenderManager::setTrackingObject(ZGLSceneObject* object) {
  m_input.setTrackingObject(object);
}

void ZGLRenderManager::dispatchEvent(ZGLEvent* event) { m_input.dispatchEvent(event); }
