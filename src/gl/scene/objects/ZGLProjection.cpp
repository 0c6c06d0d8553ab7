/*
 * Carries a point from one scene tree to another. During its own prepare, an origin projects its
 * local (0, 0, 0) to window coordinates and calls its observers; the projection that made it then
 * takes the point as its translation and shows itself. Preparing the projection hides it again, so
 * each showing needs a new report.
 */
#include "gl/scene/objects/ZGLProjection.h"

#include <cmath>

#include "foundation/ZArray.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLProjectionOrigin);
Z_CLASS_NAME_DEF(ZGLProjection);

void ZGLProjectionOrigin::create(ZSmartPtr<ZGLProjectionOrigin>& out,
                                 ZGLRenderManager* manager) {
  out = new ZGLProjectionOrigin();
  out->attach(manager);
}

// Every path returns the same world matrix; the early returns only skip the report. A picking pass
// does not report, so it moves nothing.
ZGLMatrix4 ZGLProjectionOrigin::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4 m;
  ZGLMatrix4::multiply(m, info->accumulatedMatrix, localTransform());
  if (info->picking || m_positionObservers.empty()) return m;
  ZGLMatrix4 projected;
  ZGLMatrix4::multiply(projected, info->projection, m);
  ZGLVector4 v{0, 0, 0, 1};
  ZGLMatrix4::project(projected, v, info->viewport[2], info->viewport[3]);
  // project() is given the viewport's size alone, so its corner is added here.
  const double x = v.x + info->viewport[0];
  const double y = v.y + info->viewport[1];
  if (m_onlyWhenVisible) {
    // The rectangle is widened by 0.0001 on each side, so a point on the edge is not lost to float
    // rounding.
    const double* r = info->visibleRect;
    const bool inside = r[0] <= x + 0.0001 && r[0] + r[2] >= x - 0.0001 &&
                        r[1] <= y + 0.0001 && r[1] + r[3] >= y - 0.0001;
    if (!inside) return m;
  }
  m_positionObservers.invoke(this, ZPoint{x, y});
  return m;
}

void ZGLProjectionOrigin::addPositionObserver(PositionObserver* observer) {
  m_positionObservers.add(observer);
}

void ZGLProjectionOrigin::removePositionObservers(const ZObject* target) {
  m_positionObservers.removeFromSelectorList(target);
}

ZGLProjection::ZGLProjection() { applyVisible(false); }

ZGLProjection::~ZGLProjection() {
  // The origin may outlive the projection in the other tree, and must not call back into it.
  if (m_origin) m_origin->removePositionObservers(this);
}

void ZGLProjection::create(ZSmartPtr<ZGLProjection>& out, ZGLRenderManager* manager) {
  out = new ZGLProjection();
  out->attach(manager);
}

void ZGLProjection::setRenderManager(ZGLRenderManager* manager) {
  ZGLSceneObject::setRenderManager(manager);
  createOrigin();
  // Runs on each manager change, so createOrigin() has to leave a valid origin; the callback goes
  // onto that new one.
  m_origin->addPositionObserver(newSelector(this, &ZGLProjection::originMoved));
}

void ZGLProjection::createOrigin() {
  if (m_origin) m_origin->removePositionObservers(this);
  ZGLProjectionOrigin::create(m_origin, renderManager());
}

ZGLMatrix4 ZGLProjection::prepare(ZGLPrepareInfo* info) {
  applyVisible(false);
  return ZGLSceneObject::prepare(info);
}

void ZGLProjection::originMoved(ZGLProjectionOrigin*, ZPoint point) {
  // With no children there is nothing to place, and the projection stays hidden.
  if (childrenNow()->count() == 0) return;
  // Half away from zero, as the placement of text on whole pixels expects.
  const double x = (m_roundingFlags & 1) ? std::round(point.x) : point.x;
  const double y = (m_roundingFlags & 2) ? std::round(point.y) : point.y;
  setLocalTransformMember(ZGLMatrix4::makeTranslation(static_cast<float>(x), static_cast<float>(y), 0));
  applyVisible(true);
}
