/*
 * Draws a tree of scene objects, either straight into the view or into a texture that is then
 * drawn as a sprite. Settings travel as keyed properties, which applyProperty() turns into the
 * members the passes read. prepareFrame() must come before renderFrame(): it computes matrices,
 * culls, and marks nodes in m_drawnThisFrame, and the render pass draws only marked ones. Picking
 * runs both passes with the picking flag set and reads object ids back as colours. Size and scale
 * changes only set m_targetDirty; a later prepare pass that needs the texture makes it anew.
 */
#include "gl/scene/objects/ZGLRenderTree.h"

#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLFloatArrayValue.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"
#include "gl/scene/objects/ZGLVertexRepo.h"

Z_CLASS_NAME_DEF(ZGLRenderTree);

namespace {

// Null while the object has no manager; callers then skip the work that needs the backend.
ZGLStateManager* stateManagerOf(const ZGLObject* object) {
  ZGLRenderManager* manager = object->renderManager();
  return manager ? manager->stateManager() : nullptr;
}

// Used for culling only, with depth from -1 to 1 whatever the backend's own matrices look like,
// because computeFrustumPlanes() reads its planes in that convention.
ZGLMatrix4 standardOrthographic(const ZRect& r) {
  return ZGLMatrix4::makeOrthographic(
      static_cast<float>(r.origin.x), static_cast<float>(r.origin.x + r.size.width),
      static_cast<float>(r.origin.y), static_cast<float>(r.origin.y + r.size.height), -1.0f, 1.0f);
}

// Asks the cache for the node that a walk reaches next. Between two nodes
// the render pass hands a draw to the driver, which pushes the nodes out of
// the cache: fetched ahead, the next one is there when its turn comes. The
// span is a sprite's, the common node, and the line after it, where its own
// children list usually sits.
void prefetchNode(const ZObject* node) {
  constexpr size_t kLine = 64;
  const char* bytes = reinterpret_cast<const char*>(node);
  // A prefetch is only a hint and does not fault, so the span may run past the end of a node
  // smaller than a sprite.
  for (size_t at = 0; at < sizeof(ZGLSprite) + kLine; at += kLine) __builtin_prefetch(bytes + at);
}

// The last element has no successor: with a count of 3, index 2 asks for nothing.
void prefetchNext(const ZMutableArray* list, uint64_t i, uint64_t count) {
  if (i + 1 < count) prefetchNode(list->objectAtIndexUnretained(i + 1));
}

}  // namespace

ZGLRenderTree::ZGLRenderTree()
    : m_drawingProjection(ZGLMatrix4::makeIdentity()),
      m_cullingProjection(ZGLMatrix4::makeIdentity()) {}

// The manager gets the frame buffer to release; without a manager the tree just drops its
// reference.
ZGLRenderTree::~ZGLRenderTree() {
  if (m_frameBuffer) {
    if (ZGLRenderManager* manager = renderManager())
      manager->scheduleResourceRelease(m_frameBuffer.get());
    m_frameBuffer = nullptr;
  }
}

void ZGLRenderTree::create(ZSmartPtr<ZGLRenderTree>& out, ZGLRenderManager* manager) {
  out = new ZGLRenderTree();
  out->attach(manager);
}

void ZGLRenderTree::setRenderManager(ZGLRenderManager* manager) {
  ZGLObject::setRenderManager(manager);
  if (manager) applyContentScale(manager->contentScale());
}

void ZGLRenderTree::attach(ZGLRenderManager* manager) { setRenderManager(manager); }

void ZGLRenderTree::setBool(bool value, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, value);
  setProperty(n.get(), key);
}

bool ZGLRenderTree::boolValue(uint32_t key) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, key);
  auto* n = zCast<ZNumber>(value.get());
  return n && n->boolValue();
}

// Returns true for the keys handled here and leaves the others to the sprite. A null value or one
// of the wrong type resets the setting: identity projection, clear background, flags off, render
// scale 1, clear mask 0.
bool ZGLRenderTree::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyProjection: {
      ZGLStateManager* sm = stateManagerOf(this);
      if (auto* transform = zCast<ZGLTransformValue>(value)) {
        // A ready matrix serves both drawing and culling; the rectangle and the six floats below
        // give the backend's matrix for drawing and a standard one for culling.
        m_drawingProjection = m_cullingProjection = transform->matrix();
      } else if (auto* rect = zCast<ZGLRectValue>(value)) {
        if (sm) sm->makeRectProjection(m_drawingProjection, rect->rect());
        m_cullingProjection = standardOrthographic(rect->rect());
      } else if (auto* six = zCast<ZGLFloatArrayValue>(value); six && six->count() == 6) {
        const float* v = six->values();
        if (sm) sm->makeOrthographic(m_drawingProjection, v[0], v[1], v[2], v[3], v[4], v[5]);
        m_cullingProjection = ZGLMatrix4::makeOrthographic(v[0], v[1], v[2], v[3], v[4], v[5]);
      } else {
        m_drawingProjection = m_cullingProjection = ZGLMatrix4::makeIdentity();
      }
      return true;
    }
    case kZGLKeyBackground: {
      auto* color = zCast<ZColor>(value);
      if (color)
        color->floatComponents(m_background);
      else
        m_background[0] = m_background[1] = m_background[2] = m_background[3] = 0.0f;
      return true;
    }
    case kZGLKeyClipToBounds:
    case kZGLKeyOwnTarget:
    case kZGLKeyAcceptsEvents: {
      // The three flags share one conversion; the conditional below picks the member that is
      // assigned.
      auto* n = zCast<ZNumber>(value);
      const bool on = n && n->boolValue();
      (key == kZGLKeyClipToBounds ? m_clipToBounds
       : key == kZGLKeyOwnTarget  ? m_ownTarget
                                  : m_acceptsTreeEvents) = on;
      return true;
    }
    case kZGLKeyRenderScale: {
      auto* n = zCast<ZNumber>(value);
      applyRenderScale(n ? n->floatValue() : 1.0f);
      return true;
    }
    case kZGLKeyClearMask: {
      auto* n = zCast<ZNumber>(value);
      m_clearMask = n ? n->intValue() : 0;
      return true;
    }
    case kZGLKeyCapture:
      // Setting the key is itself the request, so the value is ignored and the capture runs at
      // once.
      capture();
      return true;
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

// Reads the members back, so the projection comes out as a matrix even if it was set as a
// rectangle or six floats. A capture has no value to return.
void ZGLRenderTree::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyProjection: {
      ZSmartPtr<ZGLTransformValue> v;
      ZGLTransformValue::create(v, m_drawingProjection);
      out = v.get();
      return;
    }
    case kZGLKeyBackground: {
      ZSmartPtr<ZColor> c;
      ZColor::colorWithFloats(c, m_background[0], m_background[1], m_background[2],
                              m_background[3]);
      out = c.get();
      return;
    }
    case kZGLKeyClipToBounds:
    case kZGLKeyOwnTarget:
    case kZGLKeyAcceptsEvents: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, key == kZGLKeyClipToBounds ? m_clipToBounds
                                 : key == kZGLKeyOwnTarget  ? m_ownTarget
                                                            : m_acceptsTreeEvents);
      out = n.get();
      return;
    }
    case kZGLKeyRenderScale: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithFloat(n, m_renderScale);
      out = n.get();
      return;
    }
    case kZGLKeyClearMask: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, m_clearMask);
      out = n.get();
      return;
    }
    case kZGLKeyCapture:
      out = nullptr;
      return;
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void ZGLRenderTree::applyRenderScale(float scale) {
  // An unchanged scale must not mark the target, or the texture would be made anew for nothing.
  if (scale == m_renderScale) return;
  m_renderScale = scale;
  m_targetDirty = true;
}

void ZGLRenderTree::setBoundingRect(const ZRect& rect) {
  ZGLSprite::setBoundingRect(rect);
  // The texture's size comes from the frame, so it is out of date even when the projection does
  // not follow the bounds.
  m_targetDirty = true;
  if (!m_projectionFollowsBounds) return;
  if (ZGLStateManager* sm = stateManagerOf(this)) sm->makeRectProjection(m_drawingProjection, rect);
  m_cullingProjection = standardOrthographic(rect);
}

void ZGLRenderTree::setDepthBuffer(bool on) {
  if (on == m_depthBuffer) return;
  // Depth and stencil are chosen in configure(), which runs only when prepareTarget() makes a
  // frame buffer, so the old one has to go.
  m_frameBuffer = nullptr;
  m_depthBuffer = on;
  m_targetDirty = true;
}

void ZGLRenderTree::setStencilBuffer(bool on) {
  if (on == m_stencilBuffer) return;
  m_frameBuffer = nullptr;
  m_stencilBuffer = on;
  m_targetDirty = true;
}

// A nested tree always draws into its own texture, since its parent draws it as a sprite. For a
// root, a picking pass goes by the context's mode, and a normal pass by the property.
bool ZGLRenderTree::usesOwnTarget(bool picking) const {
  if (parent()) return true;
  if (picking) {
    ZGLRenderManager* manager = renderManager();
    ZGLContext* context = manager ? manager->context() : nullptr;
    return context && context->params().renderTargetMode != 1;
  }
  return m_ownTarget;
}

// Content scale only, without the render scale: at scale 2 a frame at x = 10 with width 100
// becomes 20 and 200.
ZRect ZGLRenderTree::pixelBounds() const {
  const ZRect f = frameNow();
  const double s = contentScaleNow();
  return ZRect{{f.origin.x * s, f.origin.y * s}, {f.size.width * s, f.size.height * s}};
}

bool ZGLRenderTree::acceptsEventsValue() const { return boolValue(kZGLKeyAcceptsEvents); }

void ZGLRenderTree::prepareTarget() {
  ZGLStateManager* sm = stateManagerOf(this);
  ZGLRenderManager* manager = renderManager();
  // Leaves m_targetDirty set, so a later pass tries again once there is a manager and a backend.
  if (!sm || !manager) return;
  if (!m_frameBuffer) {
    sm->createFrameBuffer(m_frameBuffer);
    if (m_frameBuffer) {
      m_frameBuffer->setStateManager(sm);
      m_frameBuffer->configure(m_depthBuffer, m_stencilBuffer);
    }
  }
  // Model and effect are filled in only where none is set, so ones chosen by the owner stay.
  if (!model() && manager->vertexRepo()) {
    ZGLModel* quad = manager->vertexRepo()->modelForNumber(sm->backendIndex() == 0 ? 3 : 2);
    // The member only: the tree's box is its frame, not the model's.
    setModelMember(quad);
    if (quad) quad->prepare(sm);
  }
  if (!effect() && manager->shaderRepo()) applyEffect(manager->shaderRepo()->effectForId(2));
  // render() computes its viewport from the same product, and the two must agree. A frame 100 wide
  // at content scale 2 and render scale 0.5 gives 100 pixels; fractions are cut off.
  const double s = static_cast<double>(contentScaleNow()) * m_renderScale;
  const ZRect f = frameNow();
  ZSmartPtr<ZGLTexture> target;
  sm->newTextureOfSize(target, textureFilter(),
                       ZIntSize{static_cast<int64_t>(f.size.width * s),
                                static_cast<int64_t>(f.size.height * s)});
  // A new texture replaces the old one on each call, so the frame buffer has to be pointed at it
  // again.
  setTextureMember(target.get());
  if (m_frameBuffer && target) m_frameBuffer->attachTexture(target.get());
  m_targetDirty = false;
}

ZRect ZGLRenderTree::viewportRect(bool picking) const {
  // A separate target covers just the tree's frame; otherwise the tree shares the root view and
  // draws into its whole rectangle.
  if (usesOwnTarget(picking)) return frameNow();
  ZGLRenderManager* manager = renderManager();
  return manager ? manager->rootViewRect() : frameNow();
}

// What every pass of the tree starts from: the viewport it draws into, the
// tree's own rectangle, its render scale and the backend's view matrix.
void ZGLRenderTree::fillRenderInfo(ZGLRenderInfo* info, bool picking) const {
  const ZRect viewport = viewportRect(picking);
  const ZRect visible = frameNow();
  info->picking = picking;
  info->viewport[0] = viewport.origin.x;
  info->viewport[1] = viewport.origin.y;
  info->viewport[2] = viewport.size.width;
  info->viewport[3] = viewport.size.height;
  info->visibleRect[0] = visible.origin.x;
  info->visibleRect[1] = visible.origin.y;
  info->visibleRect[2] = visible.size.width;
  info->visibleRect[3] = visible.size.height;
  info->scale = m_renderScale;
  if (ZGLStateManager* sm = stateManagerOf(this)) sm->makeViewMatrix(info->viewMatrix);
}

void ZGLRenderTree::fillPrepareInfo(ZGLPrepareInfo* info, bool picking) const {
  fillRenderInfo(info, picking);
  // The tree's own transform is where the matrices of its children start from.
  info->accumulatedMatrix = localTransform();
  info->projection = m_drawingProjection;
}

bool ZGLRenderTree::prepareFrame(float frameTime) {
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  fillPrepareInfo(info.get(), false);
  info->frameTime = frameTime;
  prepare(info.get());
  // True if a node asked for another frame; prepareChild() passes such requests up from the copies
  // made for children.
  return info->needsFrame;
}

ZGLMatrix4 ZGLRenderTree::prepare(ZGLPrepareInfo* info) {
  // Comes first because it may set the texture, model and effect of this very sprite. A tree that
  // draws straight into the view has no quad to prepare and hands back the matrix it was given.
  prepareTree(info);
  if (parent() || m_ownTarget) return ZGLSprite::prepare(info);
  return info->accumulatedMatrix;
}

// A point is inside when each of x, y and z lies between -w and w, so every plane is the matrix's
// last row plus or minus one of the other rows, positive on the inner side. The matrix is stored
// by columns. For an orthographic range of 0 to 200 in x, the first plane is (-0.01, 0, 0, 2),
// normalized to (-1, 0, 0, 200): positive while x < 200.
void ZGLRenderTree::computeFrustumPlanes() {
  const float* m = m_cullingProjection.m;
  auto row = [m](int r, int c) { return m[c * 4 + r]; };
  const int rows[6] = {0, 0, 1, 1, 2, 2};
  const float signs[6] = {-1, 1, 1, -1, -1, 1};
  for (int p = 0; p < 6; ++p) {
    float plane[4];
    for (int c = 0; c < 4; ++c) plane[c] = row(3, c) + signs[p] * row(rows[p], c);
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // A plane without a direction stays undivided, which avoids a division by zero.
    for (int c = 0; c < 4; ++c) m_frustumPlanes[p][c] = length > 0 ? plane[c] / length : plane[c];
  }
}

// Reports a node as outside only if all eight corners lie behind the same plane. A box past a
// corner of the frustum may therefore be kept, which costs a draw but loses nothing visible. With
// the plane (-1, 0, 0, 200), a box from x = 210 to 220 gives -10 to -20 and is dropped.
bool ZGLRenderTree::outsideFrustum(ZGLSceneObject* node) const {
  const ZGLBBox box = node->worldBoundingBox();
  // An empty box says nothing about where the node is, so the node is kept.
  if (box.isEmpty()) return false;
  ZGLVector4 corners[8];
  box.corners(corners);
  for (const auto& plane : m_frustumPlanes) {
    bool allBehind = true;
    for (const ZGLVector4& c : corners) {
      if (plane[0] * c.x + plane[1] * c.y + plane[2] * c.z + plane[3] > 0) {
        allBehind = false;
        break;
      }
    }
    if (allBehind) return true;
  }
  return false;
}

void ZGLRenderTree::prepareTree(ZGLPrepareInfo* info) {
  if (parent() || m_ownTarget) {
    if (m_targetDirty) prepareTarget();
  } else if (info->picking && m_targetDirty && usesOwnTarget(true)) {
    prepareTarget();
  }
  // Must precede the walk, which tests nodes against these planes.
  if (m_frustumCulling) computeFrustumPlanes();
  // The passes change no children lists (those change in the transaction
  // step): the arrays are walked in place, each held for the walk.
  ZSmartPtr<ZMutableArray> list(childrenNow());
  for (uint64_t i = 0, n = 0; i < (n = list->count()); ++i) {
    prefetchNext(list.get(), i, n);
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      prepareChild(child, info);
  }
}

void ZGLRenderTree::prepareChild(ZGLSceneObject* node, ZGLPrepareInfo* info) {
  if (!node->isDisplayedNow()) {
    // The render pass looks at this flag alone and stops at an unmarked node, so the descendants'
    // older flags do no harm.
    node->m_drawnThisFrame = false;
    return;
  }
  // Prepared before the culling test, which asks for the node's world box.
  const ZGLMatrix4 world = node->prepare(info);
  if (node->m_cullable && m_frustumCulling && outsideFrustum(node)) {
    node->m_drawnThisFrame = false;
    return;
  }
  node->m_drawnThisFrame = true;
  // Sorted before the list is walked, so the prepare and render passes see the same order.
  if (node->m_sortChildrenByDepth) node->sortChildrenByDepth(info->accumulatedMatrix);
  // A render tree prepares its own children; a leaf has none to hand on,
  // and its list is left without a count taken.
  if (node->childrenNow()->count() == 0 || zCast<ZGLRenderTree>(node)) return;
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  ZSmartPtr<ZGLPrepareInfo> childInfo;
  // One copy serves all children of the node. Offsets add up along the path: sprites at (10, 5)
  // and (3, 4) give the children of the inner one (13, 9).
  ZGLPrepareInfo::copy(childInfo, *info);
  childInfo->accumulatedMatrix = world;
  if (auto* sprite = zCast<ZGLSprite>(node)) {
    const ZRect f = sprite->frameNow();
    childInfo->offset[0] += f.origin.x;
    childInfo->offset[1] += f.origin.y;
  }
  for (uint64_t i = 0, n = 0; i < (n = list->count()); ++i) {
    prefetchNext(list.get(), i, n);
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      prepareChild(child, childInfo.get());
  }
  // The copy is dropped after the walk, so a child's request for another frame would be lost
  // without this.
  info->needsFrame = info->needsFrame || childInfo->needsFrame;
}

void ZGLRenderTree::renderFrame() {
  ZSmartPtr<ZGLRenderInfo> info(new ZGLRenderInfo());
  fillRenderInfo(info.get(), false);
  render(info.get());
}

// With its own target, the tree draws its children into the texture and then, unless picking,
// draws that texture as a sprite. Otherwise it draws them straight into the current target.
void ZGLRenderTree::render(ZGLRenderInfo* info) {
  ZGLStateManager* sm = stateManagerOf(this);
  if (!sm) return;
  const double s = static_cast<double>(contentScaleNow()) * m_renderScale;
  const ZRect f = frameNow();
  if (usesOwnTarget(info->picking)) {
    sm->setFrameBuffer(m_frameBuffer.get());
    int32_t saved[4];
    sm->getViewport(saved[0], saved[1], saved[2], saved[3]);
    sm->setViewport(0, 0, static_cast<int32_t>(f.size.width * s),
                    static_cast<int32_t>(f.size.height * s));
    // White marks pixels that no object covers: they read back as id 16777215, the value pickAt()
    // also starts from.
    if (info->picking)
      sm->setClearColor(1, 1, 1, 1);
    else
      sm->setClearColor(m_background[0], m_background[1], m_background[2], m_background[3]);
    // Set before the clear, since a scissor rectangle left by another tree would cut it.
    sm->setScissorTest(false);
    sm->setDepthTest(m_depthBuffer);
    sm->setDepthWrite(m_depthWrite);
    sm->clear(static_cast<uint32_t>(m_clearMask));
    // The children draw without the outer view matrix. It is put back afterwards because the
    // sprite below and the nodes drawn next by the caller use the same info.
    const ZGLMatrix4 keptView = info->viewMatrix;
    info->viewMatrix = ZGLMatrix4::makeIdentity();
    renderChildren(info);
    sm->setViewport(saved[0], saved[1], saved[2], saved[3]);
    if (info->picking) {
      info->viewMatrix = keptView;
      // The tree that runs the picking pass reads its picture back from
      // this target: pickAt and capture unbind it after reading.
      if (parent()) sm->resetFrameBuffer();
      return;
    }
    // The texture must no longer be the target when it is drawn. Depth is switched off so that its
    // quad is neither tested against nor written to the depth buffer.
    sm->resetFrameBuffer();
    sm->setDepthTest(false);
    sm->setDepthWrite(false);
    info->viewMatrix = keptView;
    ZGLSprite::render(info);
    return;
  }
  if (info->picking)
    sm->setClearColor(1, 1, 1, 1);
  else if (m_clearMask & 1)
    sm->setClearColor(m_background[0], m_background[1], m_background[2], m_background[3]);
  // The scissor is in pixels and comes before the clear, which then stays within the tree's
  // bounds.
  if (m_clipToBounds) {
    const ZRect p = pixelBounds();
    sm->setScissorTest(true);
    sm->setScissorRect(
        ZIntRect{{static_cast<int64_t>(p.origin.x), static_cast<int64_t>(p.origin.y)},
                 {static_cast<int64_t>(p.size.width), static_cast<int64_t>(p.size.height)}});
  } else {
    sm->setScissorTest(false);
  }
  sm->setDepthTest(m_depthBuffer);
  sm->setDepthWrite(m_depthWrite);
  sm->clear(static_cast<uint32_t>(m_clearMask));
  renderChildren(info);
}

void ZGLRenderTree::renderChildren(ZGLRenderInfo* info) {
  ZSmartPtr<ZMutableArray> list(childrenNow());
  for (uint64_t i = 0, n = 0; i < (n = list->count()); ++i) {
    prefetchNext(list.get(), i, n);
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      renderObject(child, info);
  }
}

void ZGLRenderTree::renderObject(ZGLSceneObject* node, ZGLRenderInfo* info) {
  // Skips the whole subtree, not just this node.
  if (!node->m_drawnThisFrame) return;
  if (!info->picking) {
    node->render(info);
  } else {
    auto* shaded = zCast<ZGLShadedObject>(node);
    // A shaded object without a picking effect has no id to draw and is passed over, but its
    // children still get their turn.
    if (!shaded || shaded->pickingEffect()) node->render(info);
  }
  // A nested tree has already drawn its children in its own render().
  if (node->childrenNow()->count() == 0 || zCast<ZGLRenderTree>(node)) return;
  ZSmartPtr<ZMutableArray> list(node->childrenNow());
  for (uint64_t i = 0, n = 0; i < (n = list->count()); ++i) {
    prefetchNext(list.get(), i, n);
    if (auto* child = zCast<ZGLSceneObject>(list->objectAtIndexUnretained(i)))
      renderObject(child, info);
  }
}

void ZGLRenderTree::setProjectionMatrix(const ZGLMatrix4& matrix) {
  ZSmartPtr<ZGLTransformValue> v;
  ZGLTransformValue::create(v, matrix);
  setProperty(v.get(), kZGLKeyProjection);
}

void ZGLRenderTree::setPerspectiveProjection(float fieldOfView, float aspect, float front,
                                             float back) {
  setProjectionMatrix(ZGLMatrix4::makePerspective(fieldOfView, aspect, front, back));
}

void ZGLRenderTree::setFrustumProjection(float left, float right, float bottom, float top,
                                         float front, float back) {
  setProjectionMatrix(ZGLMatrix4::makeFrustum(left, right, bottom, top, front, back));
}

// Keeps the six numbers instead of a matrix, so the backend can build its own from them. The order
// must match how applyProperty() and projectionValue() read them.
void ZGLRenderTree::setOrthographicProjection(float left, float right, float bottom, float top,
                                              float front, float back) {
  ZSmartPtr<ZGLFloatArrayValue> v;
  ZGLFloatArrayValue::create(v, 6);
  float* f = v->values();
  f[0] = left;
  f[1] = right;
  f[2] = bottom;
  f[3] = top;
  f[4] = front;
  f[5] = back;
  setProperty(v.get(), kZGLKeyProjection);
}

void ZGLRenderTree::setProjectionRect(const ZRect& rect) {
  ZSmartPtr<ZGLRectValue> v;
  ZGLRectValue::create(v, rect);
  setProperty(v.get(), kZGLKeyProjection);
}

// Works from the property's value and not from the member, repeating the conversion of
// applyProperty(). Identity if the value is of no known form, or if it needs a backend and there
// is none.
ZGLMatrix4 ZGLRenderTree::projectionValue() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyProjection);
  ZGLStateManager* sm = stateManagerOf(this);
  if (auto* transform = zCast<ZGLTransformValue>(value.get())) return transform->matrix();
  ZGLMatrix4 out = ZGLMatrix4::makeIdentity();
  if (auto* rect = zCast<ZGLRectValue>(value.get())) {
    if (sm) sm->makeRectProjection(out, rect->rect());
  } else if (auto* six = zCast<ZGLFloatArrayValue>(value.get()); six && six->count() == 6) {
    const float* v = six->values();
    if (sm) sm->makeOrthographic(out, v[0], v[1], v[2], v[3], v[4], v[5]);
  }
  return out;
}

void ZGLRenderTree::backgroundColor(ZSmartPtr<ZColor>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyBackground);
  out = zCast<ZColor>(value.get());
}

void ZGLRenderTree::setBackgroundColor(ZColor* color) { setProperty(color, kZGLKeyBackground); }
bool ZGLRenderTree::clipToBoundsValue() const { return boolValue(kZGLKeyClipToBounds); }
void ZGLRenderTree::setClipToBounds(bool clip) { setBool(clip, kZGLKeyClipToBounds); }
bool ZGLRenderTree::ownTargetValue() const { return boolValue(kZGLKeyOwnTarget); }
void ZGLRenderTree::setOwnTarget(bool own) { setBool(own, kZGLKeyOwnTarget); }
void ZGLRenderTree::setAcceptsEventsValue(bool accepts) { setBool(accepts, kZGLKeyAcceptsEvents); }

float ZGLRenderTree::renderScaleValue() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyRenderScale);
  auto* n = zCast<ZNumber>(value.get());
  // The fallback must stay the same as in applyProperty().
  return n ? n->floatValue() : 1.0f;
}

void ZGLRenderTree::setRenderScale(float scale) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, scale);
  setProperty(n.get(), kZGLKeyRenderScale);
}

int32_t ZGLRenderTree::clearMaskValue() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyClearMask);
  auto* n = zCast<ZNumber>(value.get());
  return n ? n->intValue() : 0;
}

void ZGLRenderTree::setClearMask(int32_t mask) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, mask);
  setProperty(n.get(), kZGLKeyClearMask);
}

// Prepares again even right after a frame, since picking may need a target of its own. A root's
// target stays bound afterwards for the caller to read and then unbind.
void ZGLRenderTree::runPickingPass() {
  ZGLStateManager* sm = stateManagerOf(this);
  if (!sm) return;
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  fillPrepareInfo(info.get(), true);
  prepare(info.get());
  sm->beginFrame(false, nullptr);
  render(info.get());
  sm->endFrame();
}

// Returns true only if an object was hit. On a miss the tree handles the event itself but still
// returns false.
bool ZGLRenderTree::pickAt(ZGLHiLevelEvent* event) {
  if (!event || !acceptsEventsNow()) return false;
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* sm = stateManagerOf(this);
  if (!manager || !sm) return false;
  runPickingPass();
  const float scale = contentScaleNow();
  uint8_t pixel[4] = {255, 255, 255, 255};
  // Events come in points and pixels are read at content scale: x = 10.5 at scale 2 reads column
  // 21.
  sm->readPixels(static_cast<int32_t>(event->m_x * scale), static_cast<int32_t>(event->m_y * scale),
                 1, 1, pixel);
  ZGLContext* context = manager->context();
  // The same condition under which a root's picking pass used its own target, which is still bound
  // here.
  if (context && context->params().renderTargetMode != 1) sm->resetFrameBuffer();
  // Red is the lowest byte: the pixel (5, 1, 0) gives 5 + 256 = 261.
  event->m_colorId = pixel[2] * 65536u + pixel[1] * 256u + pixel[0];
  ZGLRenderersHolder* holder = manager->renderersHolder();
  auto* object = zCast<ZGLSceneObject>(holder ? holder->objectForIdentifier(event->m_colorId) : nullptr);
  if (object) {
    // Keeps the object alive while it handles the event, even if the handler removes it from the
    // tree.
    ZSmartPtr<ZGLSceneObject> hold(object);
    object->handleHiLevel(event);
  } else {
    handleHiLevel(event);
  }
  return object != nullptr;
}

void ZGLRenderTree::addCaptureObserver(CaptureObserver* observer) { m_captureObservers.add(observer); }

void ZGLRenderTree::requestCapture() { setProperty(nullptr, kZGLKeyCapture); }

void ZGLRenderTree::capture() {
  ZGLStateManager* sm = stateManagerOf(this);
  if (!sm || !acceptsEventsNow()) return;
  runPickingPass();
  int32_t x = 0, y = 0, width = 0, height = 0;
  sm->getViewport(x, y, width, height);
  ZSmartPtr<ZGLColorPickingCache> cache;
  // An empty viewport makes no cache, so nothing is read and no observer is called.
  if (width > 0 && height > 0) ZGLColorPickingCache::create(cache, width, height);
  if (cache) sm->readPixels(x, y, width, height, cache->pixels());
  // The picture may sit in the tree's own target, left bound for reading.
  sm->resetFrameBuffer();
  // The cache is released when this returns, so an observer that needs it longer must hold it.
  if (cache) m_captureObservers.invoke(this, cache.get());
}
