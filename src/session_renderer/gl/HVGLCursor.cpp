/*
 * Draws a textured quad so that the image's hot spot lands on a given remote position, at a size
 * the zoom does not change. Setters wrap their values and hand them to setProperty; applyProperty
 * later stores them in the fields that render reads. Placement is built in two steps that must
 * both come before render: updateDrawOffset turns the position into an offset, and prepare records
 * the parent's origin to add to it. The cursor is drawn but takes no part in picking or hit
 * testing.
 */
#include "session_renderer/gl/HVGLCursor.h"

#include <cmath>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLZIntPointValue.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(HVGLCursor);

namespace {

// Positions, hot spots and scales come from the remote computer: a value
// past what a float holds must not reach the matrix (the narrowing would
// be undefined), and none is worth drawing.
constexpr double kLargestCoordinate = 1.0e9;

// NaN fails the comparison too, so it is refused along with infinities and oversized values of
// either sign.
bool drawable(double v) { return std::fabs(v) <= kLargestCoordinate; }

}  // namespace

void HVGLCursor::create(ZSmartPtr<HVGLCursor>& out, ZGLRenderManager* manager) {
  out = new HVGLCursor();
  out->attach(manager);
}

HVGLCursor::~HVGLCursor() = default;

// A null value or one of another type resets the property: points go to (0, 0), but the scale goes
// to 1, since 0 would make the quad empty and hide the cursor.
bool HVGLCursor::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kHVGLCursorKeyHotSpot: {
      auto* p = zCast<ZGLZIntPointValue>(value);
      m_hotSpot = p ? p->point() : ZIntPoint{};
      return true;
    }
    case kHVGLCursorKeyScale: {
      auto* n = zCast<ZNumber>(value);
      m_cursorScale = n ? n->floatValue() : 1.0f;
      return true;
    }
    case kHVGLCursorKeyPosition: {
      auto* p = zCast<ZGLZPointValue>(value);
      m_position = p ? p->point() : ZPoint{};
      return true;
    }
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void HVGLCursor::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kHVGLCursorKeyHotSpot: {
      ZSmartPtr<ZGLZIntPointValue> v;
      ZGLZIntPointValue::create(v, m_hotSpot);
      out = v.get();
      return;
    }
    case kHVGLCursorKeyPosition: {
      ZSmartPtr<ZGLZPointValue> v;
      ZGLZPointValue::create(v, m_position);
      out = v.get();
      return;
    }
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void HVGLCursor::setHotSpot(int64_t x, int64_t y) {
  ZSmartPtr<ZGLZIntPointValue> v;
  ZGLZIntPointValue::create(v, ZIntPoint{x, y});
  setProperty(v.get(), kHVGLCursorKeyHotSpot);
}

void HVGLCursor::setScale(float scale) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, scale);
  setProperty(n.get(), kHVGLCursorKeyScale);
}

void HVGLCursor::setPosition(double x, double y) {
  ZSmartPtr<ZGLZPointValue> v;
  ZGLZPointValue::create(v, ZPoint{x, y});
  setProperty(v.get(), kHVGLCursorKeyPosition);
}

ZPoint HVGLCursor::position() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLCursorKeyPosition);
  auto* p = zCast<ZGLZPointValue>(value.get());
  return p ? p->point() : ZPoint{};
}

ZIntPoint HVGLCursor::hotSpot() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLCursorKeyHotSpot);
  auto* p = zCast<ZGLZIntPointValue>(value.get());
  return p ? p->point() : ZIntPoint{};
}

// On a screen 1080 high with a tree origin of (0, 0), position (100, 80) gives the offset (100,
// 1000). It reads position() rather than m_position, so a move still queued already counts.
void HVGLCursor::updateDrawOffset(double screenHeight, const ZPoint& treeOrigin) {
  if (!bitmapNow()) return;
  const ZPoint p = position();
  m_drawOffset = ZPoint{p.x - treeOrigin.x, screenHeight - p.y - treeOrigin.y};
}

// Without a parent sprite the offset handed down in info serves as the origin instead.
ZGLMatrix4 HVGLCursor::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  const auto* parentSprite = zCast<ZGLSprite>(parent());
  if (parentSprite) {
    const ZGLBBox& box = parentSprite->boundingBox();
    m_parentOrigin = ZPoint{box.x, box.y};
  } else {
    m_parentOrigin = ZPoint{info->offset[0], info->offset[1]};
  }
  return world;
}

void HVGLCursor::render(ZGLRenderInfo* info) {
  if (info->picking) return;
  ZGLTexture* tex = texture();
  ZGLModel* quad = model();
  ZGLEffect* fx = effect();
  if (!tex || !tex->hasImage() || !quad || !fx || !fx->program() || !quad->vertexBuffer())
    return;
  const double scale = m_cursorScale;
  // Sizes are cut to whole units: 10 pixels at scale 0.25 give 2, and a result below 1 becomes 0,
  // which draws nothing.
  const double w = std::trunc(static_cast<double>(tex->size().width) * scale);
  const double h = std::trunc(static_cast<double>(tex->size().height) * scale);
  const double x = m_parentOrigin.x + m_drawOffset.x - viewOrigin().x;
  const double y = m_parentOrigin.y + m_drawOffset.y - viewOrigin().y;
  const double hotX = static_cast<double>(m_hotSpot.x) * scale;
  // The hot spot counts down from the image's top, the quad up from its bottom. A 24-pixel-high
  // image at scale 2 with hot spot y 5 gives h = 48 and hotY = 38, leaving 10 units above the hot
  // spot.
  const double hotY = h - static_cast<double>(m_hotSpot.y) * scale;
  // Written as !(w > 0) so that a NaN size is rejected as well as zero and negative ones.
  if (!(w > 0) || !(h > 0) || !drawable(w) || !drawable(h) || !drawable(x) || !drawable(y) ||
      !drawable(hotX) || !drawable(hotY))
    return;
  ZGLMatrix4 m = worldMatrix();
  ZGLMatrix4::translate(m, static_cast<float>(x), static_cast<float>(y), 0.0f);
  // The cursor keeps its own size whatever the zoom: only the translation
  // of the zoomed placement is kept.
  m.m[0] = static_cast<float>(w);
  m.m[5] = static_cast<float>(h);
  // Subtracted after the zoomed placement, in drawn units, so the hot spot stays on the pointer at
  // any zoom.
  m.m[12] -= static_cast<float>(hotX);
  m.m[13] -= static_cast<float>(hotY);
  ZGLMatrix4 viewProjection, mvp;
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, m);
  // The cursor has no frame of its own: a pixel is measured on the quad
  // drawn.
  drawTextured(fx, mvp, alphaNow(), w, h, tex, quad->vertexBuffer());
}

// Every hit test refuses, so the cursor never claims the events aimed at the spot it covers.
bool HVGLCursor::hitTestPoint(const ZPoint&) { return false; }
bool HVGLCursor::hitTestPointNow(const ZPoint&) { return false; }
bool HVGLCursor::hitTestTouch(ZGLTouch*) { return false; }
bool HVGLCursor::hitTestMouse(ZGLMouseEvent*) { return false; }
bool HVGLCursor::hitTestTablet(ZGLTabletEvent*) { return false; }
bool HVGLCursor::hitTestHiLevel(ZGLHiLevelEvent*) { return false; }
