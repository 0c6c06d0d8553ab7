/*
 * Places and turns its children from three points that its origins report during a frame. Each
 * origin carries a tag that tells originMoved which point it brings; prepare restarts the count,
 * and the third report builds the matrix and shows the projection.
 */
#include "gl/scene/objects/ZGLDirectedProjection.h"

#include <utility>

#include "foundation/ZArray.h"
#include "gl/scene/ZGLProjectionMath.h"

Z_CLASS_NAME_DEF(ZGLDirectedProjection);

namespace {

enum : int32_t { kAnchorTag = 0, kStartTag = 1, kEndTag = 2 };

}  // namespace

ZGLDirectedProjection::ZGLDirectedProjection() = default;

ZGLDirectedProjection::~ZGLDirectedProjection() {
  // The origins are reference counted and may outlive this object, so they must stop reporting to
  // it first.
  if (m_startOrigin) m_startOrigin->removePositionObservers(this);
  if (m_endOrigin) m_endOrigin->removePositionObservers(this);
}

void ZGLDirectedProjection::create(ZSmartPtr<ZGLDirectedProjection>& out,
                                   ZGLRenderManager* manager) {
  out = new ZGLDirectedProjection();
  out->attach(manager);
}

void ZGLDirectedProjection::setRenderManager(ZGLRenderManager* manager) {
  ZGLProjection::setRenderManager(manager);
  origin()->m_tag = kAnchorTag;
  for (auto [member, tag] : {std::pair{&m_startOrigin, kStartTag}, {&m_endOrigin, kEndTag}}) {
    // On a change of manager the old origins must be silenced before they are replaced, or their
    // reports would still be counted.
    if (*member) (*member)->removePositionObservers(this);
    ZGLProjectionOrigin::create(*member, manager);
    (*member)->m_tag = tag;
    (*member)->addPositionObserver(newSelector(this, &ZGLDirectedProjection::originMoved));
  }
}

ZGLMatrix4 ZGLDirectedProjection::prepare(ZGLPrepareInfo* info) {
  m_reportCount = 0;
  return ZGLProjection::prepare(info);
}

// Counts reports, not distinct origins, so each origin should report once per frame.
void ZGLDirectedProjection::originMoved(ZGLProjectionOrigin* origin, ZPoint point) {
  if (!origin || childrenNow()->count() == 0) return;
  ++m_reportCount;
  switch (origin->m_tag) {
    case kAnchorTag:
      m_anchorPoint = point;
      break;
    case kStartTag:
      m_startPoint = point;
      break;
    case kEndTag:
      m_endPoint = point;
      break;
    default:
      break;
  }
  // Reports after the third in one frame change the points, not the matrix.
  if (m_reportCount != 3) return;
  // With start (10, 10) and end (10, 20) the children's x axis turns onto +y; under the default
  // rounding an anchor of (30.4, 40.6) becomes (30, 41).
  setLocalTransformMember(zglDirectedProjectionMatrix(
      static_cast<float>(m_anchorPoint.x), static_cast<float>(m_anchorPoint.y),
      static_cast<float>(m_startPoint.x), static_cast<float>(m_startPoint.y),
      static_cast<float>(m_endPoint.x), static_cast<float>(m_endPoint.y),
      static_cast<uint32_t>(m_roundingFlags)));
  // The base shows a projection when its origin reports; here the three
  // reports together place it.
  applyVisible(true);
}
