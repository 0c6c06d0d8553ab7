/*
 * Draws one of several models of the same object, chosen by how large it appears on screen. The
 * levels arrive as a property; on each prepare the bounding box is projected to a size,
 * levelForSize turns that into an index, and the model found there becomes the current one.
 */
#include "gl/scene/objects/ZGLLODObject.h"

#include <algorithm>
#include <cmath>

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLLODObject);

ZGLLODObject::ZGLLODObject() = default;

ZGLLODObject::~ZGLLODObject() { releaseLevels(); }

void ZGLLODObject::create(ZSmartPtr<ZGLLODObject>& out, ZGLRenderManager* manager) {
  out = new ZGLLODObject;
  out->attach(manager);
}

void ZGLLODObject::releaseLevels() {
  // The levels own vertex buffers: the manager frees them on the rendering
  // side.
  if (m_levels) releaseResource(ZSmartPtr<ZObject>(m_levels.get()));
  m_levels = nullptr;
}

bool ZGLLODObject::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLKeyDetailLevels) return ZGLPolyObject::applyProperty(value, key);
  auto* levels = zCast<ZArray>(value);
  // Setting the same array again must not release it, since its models are still in use. The test
  // is by identity, not content.
  if (levels != m_levels.get()) {
    releaseLevels();
    m_levels = levels;
  }
  return true;
}

void ZGLLODObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyDetailLevels)
    out = m_levels.get();
  else
    ZGLPolyObject::propertyValue(out, key);
}

void ZGLLODObject::setLevels(ZArray* levels) {
  setProperty(levels, kZGLKeyDetailLevels);
  // The first level serves as the model until prepare selects one; a null or empty array clears
  // the model.
  ZGLModel* first = levels && levels->count() != 0
                        ? zCast<ZGLModel>(levels->objectAtIndexUnretained(0))
                        : nullptr;
  setModelObject(first);
}

void ZGLLODObject::levels(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyDetailLevels);
  out = zCast<ZArray>(value.get());
}

ZGLMatrix4 ZGLLODObject::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLPolyObject::prepare(info);
  selectLevel(info);
  return world;
}

// Measures the box by two of its diagonals in the window and takes the longer, because a diagonal
// seen end on shrinks to almost nothing. Depth does not count, only x and y.
double ZGLLODObject::projectedSize(const ZGLPrepareInfo* info) const {
  ZGLMatrix4 projected, m;
  ZGLMatrix4::multiply(projected, info->projection, info->accumulatedMatrix);
  ZGLMatrix4::multiply(m, projected, localTransform());
  const ZGLBBox& box = boundingBox();
  const double w = info->visibleRect[2], h = info->visibleRect[3];
  auto window = [&](double x, double y, double z) {
    ZGLVector4 v{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1.0f};
    ZGLMatrix4::project(m, v, w, h);
    return v;
  };
  auto distance = [](const ZGLVector4& p, const ZGLVector4& q) {
    return std::hypot(static_cast<double>(p.x) - q.x, static_cast<double>(p.y) - q.y);
  };
  const ZGLVector4 a = window(box.x, box.y, box.z);
  const ZGLVector4 b = window(box.x + box.width, box.y + box.height, box.z + box.depth);
  const ZGLVector4 c = window(box.x + box.width, box.y, box.z);
  const ZGLVector4 d = window(box.x, box.y + box.height, box.z + box.depth);
  return std::max(distance(a, b), distance(c, d));
}

// Scans from the last level down for a threshold above the size. With thresholds 100 and 50 at
// indices 1 and 2, size 30 gives 2 and size 120 gives 0. Level 0 is the fallback, so its threshold
// is never read, and stopping at 1 keeps the unsigned k from wrapping.
uint64_t ZGLLODObject::levelForSize(const ZArray* levels, double size) {
  const uint64_t n = levels ? levels->count() : 0;
  if (n <= 1) return 0;
  for (uint64_t k = n - 1; k >= 1; --k) {
    auto* level = zCast<ZGLModel>(levels->objectAtIndexUnretained(k));
    if (level && level->detailThreshold() > size) return k == n - 1 ? k : k + 1;
  }
  return 0;
}

// Answers the chosen index, or -1 when there are no levels or the entry is no model; the current
// model then stays.
int64_t ZGLLODObject::selectLevel(ZGLPrepareInfo* info) {
  if (!info || !m_levels || m_levels->count() == 0) return -1;
  const uint64_t index = levelForSize(m_levels.get(), projectedSize(info));
  auto* level = zCast<ZGLModel>(m_levels->objectAtIndexUnretained(index));
  if (!level) return -1;
  if (level != model()) {
    ZGLRenderManager* manager = renderManager();
    // The level is prepared before it becomes the model, and only when the choice changes.
    level->prepare(manager ? manager->stateManager() : nullptr);
    setModelMember(level);
  }
  return static_cast<int64_t>(index);
}
