/*
 * Slides a sprite towards a requested offset and draws it there, independent of its parent's
 * transform. setPull stores a target limited by the bitmap's size, each prepare pass moves the
 * current offset one step towards it and asks for another frame while it travels, and render adds
 * that offset to the resting frame. Since a step depends on the frame time, the motion takes the
 * same time at any frame rate.
 */
#include "session_renderer/gl/HVGLDock.h"
#include "foundation/ZThread.h"

#include <cmath>
#include <cstdlib>

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(HVGLDock);

namespace {

// Below this a dock is where it is going.
constexpr double kSettled = 0.9;
// Dock sizes travelled per second.
constexpr double kSpeed = 4.0;

// trunc(|v|), saturated so that a huge pull cannot overflow.
int64_t truncatedMagnitude(double v) {
  // Converting a double outside the int64_t range is undefined, hence the check before the cast.
  // It is written as a negation so that NaN, which fails every comparison, saturates too.
  const double m = std::fabs(v);
  if (!(m < 9.0e18)) return INT64_MAX;
  return static_cast<int64_t>(m);
}

double stepAxis(double current, double target, int64_t size, double dt, bool& moving) {
  const double delta = target - current;
  // Snapping without setting moving is what ends the run of frames.
  if (std::fabs(delta) <= kSettled) return target;
  moving = true;
  const double step = dt * static_cast<double>(size) * kSpeed;
  // The step is cut off at the target: for a size of 40 and 0.1 s it is 16, so a pull of 30 goes
  // 0, 16, 30. The step that arrives still counts as moving, which costs one more frame.
  return delta > 0 ? std::fmin(current + step, target) : std::fmax(current - step, target);
}

}  // namespace

void HVGLDock::create(ZSmartPtr<HVGLDock>& out, ZGLRenderManager* manager) {
  ZAssertMainThread();
  out = new HVGLDock();
  out->attach(manager);
}

HVGLDock::~HVGLDock() = default;

ZIntSize HVGLDock::dockSize() const {
  ZAssertMainThread();
  int32_t w = 0, h = 0;
  scaledBitmapSize(w, h);
  return ZIntSize{w, h};
}

bool HVGLDock::setPull(const ZPoint& pull) {
  ZAssertMainThread();
  // The size is read at the time of the call. A target set before the bitmap is applied is held to
  // zero until the next pull.
  const ZIntSize size = dockSize();
  const int64_t px = truncatedMagnitude(pull.x);
  const int64_t py = truncatedMagnitude(pull.y);
  m_targetOffset = pull;
  if (px > size.width)
    m_targetOffset.x = pull.x > 0 ? static_cast<double>(size.width)
                                  : -static_cast<double>(size.width);
  if (py > size.height)
    m_targetOffset.y = pull.y > 0 ? static_cast<double>(size.height)
                                  : -static_cast<double>(size.height);
  // Both sides are whole numbers: for a size of 15 half is 7, so 7.9 does not pass and 8 does.
  return px > size.width / 2 || py > size.height / 2;
}

ZGLMatrix4 HVGLDock::prepare(ZGLPrepareInfo* info) {
  ZAssertMainThread();
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  const ZIntSize size = dockSize();
  bool moving = false;
  const double dt = info->frameTime;
  m_currentOffset.x = stepAxis(m_currentOffset.x, m_targetOffset.x, size.width, dt, moving);
  m_currentOffset.y = stepAxis(m_currentOffset.y, m_targetOffset.y, size.height, dt, moving);
  // Only ever set, not cleared, because other objects in the same pass may have asked for a frame.
  if (moving) info->needsFrame = true;
  return world;
}

void HVGLDock::render(ZGLRenderInfo* info) {
  ZAssertMainThread();
  if (info->picking) return;
  ZGLTexture* tex = texture();
  ZGLModel* quad = model();
  ZGLEffect* fx = effect();
  if (!tex || !tex->hasImage() || !quad || !fx || !fx->program() || !quad->vertexBuffer())
    return;
  // Less than a whole point on both axes counts as at rest, which also hides the dock right after
  // resetCurrentOffset.
  if (std::trunc(m_currentOffset.x) == 0 && std::trunc(m_currentOffset.y) == 0) return;
  // Placed in the view's coordinates: the parent's scroll and zoom do not
  // apply to a dock at the edge of the visible area.
  const ZGLBBox& f = boundingBox();
  // The offset is rounded to whole points, so a dock resting at x = 64 with an offset of -9.6 is
  // drawn at 54.
  const ZGLMatrix4 modelMatrix = ZGLMatrix4::makeScaleTranslation(
      static_cast<float>(f.width), static_cast<float>(f.height), 1.0f,
      static_cast<float>(std::round(m_currentOffset.x) + f.x),
      static_cast<float>(std::round(m_currentOffset.y) + f.y), 0.0f);
  ZGLMatrix4 viewProjection, mvp;
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelMatrix);
  drawTextured(fx, mvp, alphaNow(), f.width, f.height, tex, quad->vertexBuffer());
}

// This and the five tests below refuse whatever the position, so a dock that has slid over the
// screen does not catch input meant for it.
bool HVGLDock::hitTestPoint(const ZPoint&) {
  ZAssertMainThread();
  return false;
}
bool HVGLDock::hitTestPointNow(const ZPoint&) {
  ZAssertMainThread();
  return false;
}
bool HVGLDock::hitTestTouch(ZGLTouch*) {
  ZAssertMainThread();
  return false;
}
bool HVGLDock::hitTestMouse(ZGLMouseEvent*) {
  ZAssertMainThread();
  return false;
}
bool HVGLDock::hitTestTablet(ZGLTabletEvent*) {
  ZAssertMainThread();
  return false;
}
bool HVGLDock::hitTestHiLevel(ZGLHiLevelEvent*) {
  ZAssertMainThread();
  return false;
}
