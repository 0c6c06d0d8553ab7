/*
 * Places, draws and hit tests a textured quad. Setters such as setFrame() and setAlpha() go
 * through properties, and applyProperty() turns the applied values into members. prepare() works
 * out the world matrix and offset, keeps them for render() and the Now forms, and publishes copies
 * as properties, which the event side's hit tests and window conversions read. So prepare() has to
 * run before render(), and before a hit test can see a new placement. Both hit test paths end in
 * the private hitTest(), which checks alpha, then frame, then mask.
 */
#include "gl/scene/objects/ZGLSprite.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/math/ZGLVector4.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLSprite);

namespace {

// The point goes in with z 0 and w 1, so that the matrix's translation applies to it. Coordinates
// are narrowed to float here.
ZGLVector4 mapPoint(const ZGLMatrix4& m, double x, double y) {
  ZGLVector4 v{static_cast<float>(x), static_cast<float>(y), 0.0f, 1.0f};
  ZGLMatrix4::transformPoint(m, v);
  return v;
}

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

ZRect rectOf(const ZGLBBox& box) { return ZRect{{box.x, box.y}, {box.width, box.height}}; }

}  // namespace

// Until the first prepare() publishes something, the event side sees an identity matrix and a zero
// offset.
ZGLSprite::ZGLSprite() : m_publishedWorldMatrix(ZGLMatrix4::makeIdentity()) {
  m_unionChildBounds = false;
}

ZGLSprite::~ZGLSprite() = default;

void ZGLSprite::create(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager) {
  out = new ZGLSprite();
  out->attach(manager);
}

void ZGLSprite::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setModel(2);
  setEffect(3);
}

// Writes an applied value into its member. A null or a value of another type resets the member
// instead of keeping the old one: empty frame, alpha 0, identity matrix, zero offset, no mask.
// Keys not handled here go to the base class.
bool ZGLSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyFrame: {
      auto* rect = zCast<ZGLRectValue>(value);
      setBoundingRect(rect ? rect->rect() : ZRect());
      return true;
    }
    case kZGLKeyAlpha: {
      auto* number = zCast<ZNumber>(value);
      applyAlpha(number ? number->floatValue() : 0.0f);
      return true;
    }
    case kZGLKeyWorldTransform: {
      auto* transform = zCast<ZGLTransformValue>(value);
      m_publishedWorldMatrix = transform ? transform->matrix() : ZGLMatrix4::makeIdentity();
      return true;
    }
    case kZGLKeyOffset: {
      auto* point = zCast<ZGLZPointValue>(value);
      m_publishedOffset = point ? point->point() : ZPoint();
      return true;
    }
    case kZGLKeyHitMask: {
      auto* mask = zCast<ZBitmap>(value);
      // Only formats with the alpha in the fourth byte can be read as a mask.
      m_hitMask = mask && (mask->format() == 0 || mask->format() == 2) ? mask : nullptr;
      return true;
    }
    default:
      return ZGLTexturedObject::applyProperty(value, key);
  }
}

// The reverse of applyProperty(): wraps the members in new value objects. The hit mask is the
// exception, as the bitmap itself is handed out and not a copy.
void ZGLSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyFrame: {
      ZSmartPtr<ZGLRectValue> v;
      ZGLRectValue::create(v, rectOf(boundingBox()));
      out = v.get();
      return;
    }
    case kZGLKeyAlpha: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithFloat(n, m_alpha);
      out = n.get();
      return;
    }
    case kZGLKeyWorldTransform: {
      ZSmartPtr<ZGLTransformValue> v;
      ZGLTransformValue::create(v, m_publishedWorldMatrix);
      out = v.get();
      return;
    }
    case kZGLKeyOffset: {
      ZSmartPtr<ZGLZPointValue> v;
      ZGLZPointValue::create(v, m_publishedOffset);
      out = v.get();
      return;
    }
    case kZGLKeyHitMask:
      out = m_hitMask.get();
      return;
    default:
      ZGLTexturedObject::propertyValue(out, key);
  }
}

// The frame is stored as a flat box: {{10, 20}, {30, 40}} becomes x 10, y 20, width 30, height 40,
// with z and depth 0.
void ZGLSprite::setBoundingRect(const ZRect& rect) {
  setBoundingBoxMember(ZGLBBox{rect.origin.x, rect.origin.y, 0, rect.size.width,
                               rect.size.height, 0});
}

void ZGLSprite::setFrame(const ZRect& rect) {
  // Read before the property is set, so that the comparison below is with the size in force before
  // this call.
  const ZRect current = frame();
  ZSmartPtr<ZGLRectValue> value;
  ZGLRectValue::create(value, rect);
  setProperty(value.get(), kZGLKeyFrame);
  // Moving alone needs no layout. From {{0, 0}, {10, 10}} to {{5, 5}, {10, 10}} nothing is
  // requested, while a width of 11 asks for it.
  if (current.size.width != rect.size.width || current.size.height != rect.size.height) {
    requestLayout();
    invalidateLayoutBounds();
  }
}

void ZGLSprite::applyAlpha(float alpha) { m_alpha = alpha; }

void ZGLSprite::applyBitmap(ZBitmap* bitmap) {
  ZGLTexturedObject::applyBitmap(bitmap);
  // The bitmap's size feeds layout.
  invalidateLayoutBounds();
}

// Gives 0 x 0 when there is no bitmap, so callers need no separate check. The size is in pixels,
// unlike bitmapSizeInPoints().
void ZGLSprite::bitmapPixelSize(int32_t& width, int32_t& height) const {
  ZSmartPtr<ZBitmap> b;
  bitmap(b);
  width = height = 0;
  if (!b) return;
  width = static_cast<int32_t>(b->size().width);
  height = static_cast<int32_t>(b->size().height);
}

ZRect ZGLSprite::frame() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyFrame);
  auto* rect = zCast<ZGLRectValue>(value.get());
  return rect ? rect->rect() : ZRect();
}

ZRect ZGLSprite::frameNow() const { return rectOf(boundingBox()); }

float ZGLSprite::alpha() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyAlpha);
  auto* number = zCast<ZNumber>(value.get());
  // A read that yields no number counts as fully transparent.
  return number ? number->floatValue() : 0.0f;
}

void ZGLSprite::setAlpha(float alpha) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, alpha);
  setProperty(n.get(), kZGLKeyAlpha);
}

void ZGLSprite::animateAlphaFromTo(float from, float to, float duration, float delay) {
  ZSmartPtr<ZNumber> a, b;
  ZNumber::numberWithFloat(a, from);
  ZNumber::numberWithFloat(b, to);
  // Without a manager nothing can run the animation, so the alpha jumps straight to its end value,
  // and from, duration and delay are ignored.
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, a.get(), b.get(), kZGLKeyAlpha, false, duration, delay, false);
  else
    applyAlpha(to);
}

void ZGLSprite::animateAlpha(float to, float duration, float delay) {
  animateAlphaFromTo(alpha(), to, duration, delay);
}

void ZGLSprite::setAlphaRecursive(float value) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, value);
  setPropertyRecursive(n.get(), kZGLKeyAlpha);
}

void ZGLSprite::animateAlphaRecursive(float to, float duration, float delay) {
  ZSmartPtr<ZNumber> a, b;
  // The start value is this sprite's own alpha, handed on with the recursive call; the
  // descendants' alphas are not read here.
  ZNumber::numberWithFloat(a, alpha());
  ZNumber::numberWithFloat(b, to);
  animatePropertyRecursive(a.get(), b.get(), kZGLKeyAlpha, duration, delay);
}

void ZGLSprite::hitMaskValue(ZSmartPtr<ZBitmap>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyHitMask);
  out = zCast<ZBitmap>(value.get());
}

// The format is not checked here but in applyProperty(), so a mask of an unsuitable format shows
// up as no mask once it is applied.
void ZGLSprite::setHitMask(ZBitmap* mask) { setProperty(mask, kZGLKeyHitMask); }

ZGLBBox ZGLSprite::localBoundingBox() const {
  const ZRect f = frame();
  return ZGLBBox{f.origin.x, f.origin.y, 0, f.size.width, f.size.height, 0};
}

// Works from the members the last prepare() set, whereas localBoundingBox() reads the frame
// property. The offsets are added before the world matrix is applied, as in modelMatrix(). An
// empty box is returned untouched.
ZGLBBox ZGLSprite::worldBoundingBox() const {
  ZGLBBox box = boundingBox();
  if (box.isEmpty()) return box;
  box.x += m_accumulatedOffset.x - m_viewOrigin.x;
  box.y += m_accumulatedOffset.y - m_viewOrigin.y;
  return ZGLBBox::transform(box, worldMatrix());
}

ZGLLayoutBounds ZGLSprite::computeLayoutBounds() {
  ZGLLayoutBounds bounds = ZGLTexturedObject::computeLayoutBounds();
  // Each missing dimension is filled on its own from the bitmap. Bounds of 0 x 30 with a bitmap of
  // 51 x 25 points give 51 x 30.
  if (bounds.width == 0 || bounds.height == 0) {
    int32_t w = 0, h = 0;
    bitmapSizeInPoints(w, h);
    if (bounds.width == 0 && w != 0) bounds.width = w;
    if (bounds.height == 0 && h != 0) bounds.height = h;
  }
  return bounds;
}

// Combines the ancestors' matrix with the local transform and stores the result twice: in members
// for the rendering side, and as properties for the event side. Without a manager only the members
// are set.
ZGLMatrix4 ZGLSprite::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4 world;
  ZGLMatrix4::multiply(world, info->accumulatedMatrix, localTransform());
  setWorldMatrixMember(world);
  setProjectionMatrixMember(info->projection);
  m_accumulatedOffset = ZPoint{info->offset[0], info->offset[1]};
  m_viewOrigin = ZPoint{info->viewport[0], info->viewport[1]};
  ZGLRenderManager* manager = renderManager();
  // Publishing the same values again changes nothing the event side sees.
  const bool same = ZGLMatrix4::isEqual(world, m_publishedWorldMatrix) &&
                    m_accumulatedOffset.x == m_publishedOffset.x &&
                    m_accumulatedOffset.y == m_publishedOffset.y;
  // When either value has changed both are set again, so the event side is given the matrix and
  // the offset of the same pass.
  if (manager && !same) {
    ZSmartPtr<ZGLTransformValue> transform;
    ZGLTransformValue::create(transform, world);
    manager->setPropertyLocked(this, transform.get(), kZGLKeyWorldTransform);
    ZSmartPtr<ZGLZPointValue> offset;
    ZGLZPointValue::create(offset, m_accumulatedOffset);
    manager->setPropertyLocked(this, offset.get(), kZGLKeyOffset);
  }
  return world;
}

// Scales the unit quad to the frame and moves it to the frame's corner. With frame {{10, 20}, {30,
// 40}}, offset (100, 50) and view origin (0, 0), the quad's (0, 0) lands on (110, 70) and its (1,
// 1) on (140, 110). The world matrix is applied on top in render().
ZGLMatrix4 ZGLSprite::modelMatrix() const {
  const ZGLBBox& f = boundingBox();
  return ZGLMatrix4::makeScaleTranslation(
      static_cast<float>(f.width), static_cast<float>(f.height), 1.0f,
      static_cast<float>(f.x + m_accumulatedOffset.x - m_viewOrigin.x),
      static_cast<float>(f.y + m_accumulatedOffset.y - m_viewOrigin.y), 0.0f);
}

void ZGLSprite::render(ZGLRenderInfo* info) {
  ZGLTexture* tex = texture();
  ZGLModel* quad = model();
  // The picking pass draws the quad flat in the colour of the sprite's
  // first identifier, so that the pixel read back names it.
  const bool picking = info->picking;
  ZGLEffect* fx = picking ? pickingEffect() : effect();
  if (!quad || !fx || !fx->program() || !quad->vertexBuffer()) return;
  // Only the normal pass needs an image. The picking pass fills the quad with one colour, so a
  // sprite without a texture can still be picked.
  if (!picking && (!tex || !tex->hasImage())) return;
  const ZGLBBox& f = boundingBox();
  ZGLMatrix4 modelView, viewProjection, mvp;
  // The world and projection matrices are those stored by the last prepare(); only the view matrix
  // comes with info.
  ZGLMatrix4::multiply(modelView, worldMatrix(), modelMatrix());
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  if (!picking) {
    drawTextured(fx, mvp, m_alpha, f.width, f.height, tex, quad->vertexBuffer());
    return;
  }
  fx->program()->use();
  fx->setMVPMatrix(mvp);
  float colour[4];
  // A sprite with no identifiers is drawn in the colour for id 0.
  ZGLRenderManager::pickingColorForId(pickingIds().empty() ? 0 : pickingIds().front(), colour);
  fx->setColor(colour);
  drawTriangles(fx, quad->vertexBuffer());
}

void ZGLSprite::drawTextured(ZGLEffect* fx, const ZGLMatrix4& mvp, float alpha, double width,
                             double height, ZGLTexture* texture, ZGLVertexBuffer* buffer) const {
  // The program must be current before its values are set, since OpenGL uniform calls act on the
  // program in use.
  fx->program()->use();
  fx->setMVPMatrix(mvp);
  fx->setAlpha(alpha);
  const double scale = contentScaleNow();
  // One device pixel as a fraction of the quad: 100 points wide at content scale 2 is 200 pixels,
  // so the step is 0.005.
  const float pixel[2] = {static_cast<float>(1.0 / (width * scale)),
                          static_cast<float>(1.0 / (height * scale))};
  fx->setPixelSize(pixel);
  if (texture) fx->setTextureUnit(texture, 0);
  drawTriangles(fx, buffer);
}

void ZGLSprite::drawTriangles(ZGLEffect* fx, ZGLVertexBuffer* buffer) {
  ZGLProgram* program = fx->program();
  // The buffer is bound before the attributes are set up because OpenGL attribute pointers refer
  // to the buffer bound at that moment. The program is released at the end, so the next draw has
  // to call use() again.
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  program->beginDraw();
  buffer->drawAll(kZGLPrimitiveTriangles);
  program->endDraw();
  program->unuse();
}

void ZGLSprite::publishedPlacement(ZGLMatrix4& world, ZPoint& offset) const {
  ZGLRenderManager* manager = renderManager();
  if (!manager) {
    world = m_publishedWorldMatrix;
    offset = m_publishedOffset;
    return;
  }
  // What the two applied reads answer, under one lock and without the value
  // objects: hit tests make it once per object per event.
  ZLockGuard guard(manager->mutex());
  const bool stopped = manager->isStopped();
  // A stopped manager gives identity and zero, the same answers publishedWorldMatrix() and
  // publishedOffset() fall back to when their read yields no value.
  world = stopped ? ZGLMatrix4::makeIdentity() : m_publishedWorldMatrix;
  offset = stopped ? ZPoint() : m_publishedOffset;
}

ZGLMatrix4 ZGLSprite::publishedWorldMatrix() const {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return m_publishedWorldMatrix;
  ZSmartPtr<ZGLTransformValue> value;
  manager->appliedProperty(value, this, kZGLKeyWorldTransform);
  return value ? value->matrix() : ZGLMatrix4::makeIdentity();
}

ZPoint ZGLSprite::publishedOffset() const {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return m_publishedOffset;
  ZSmartPtr<ZGLZPointValue> value;
  manager->appliedProperty(value, this, kZGLKeyOffset);
  return value ? value->point() : ZPoint();
}

// Shared by the published and the Now path; the caller supplies a matching set of alpha, frame,
// matrix and offset. Only the mask and the scales are read from the object itself.
bool ZGLSprite::hitTest(const ZPoint& point, float alpha, bool animating, const ZRect& f,
                        const ZGLMatrix4& world, const ZPoint& offset) {
  if (alpha == 0.0f && !animating) return false;
  // A sprite without any size but with children is hit at every point. Without children it goes on
  // to the frame check below.
  if (f.size.width == 0 && f.size.height == 0) {
    ZSmartPtr<ZArray> kids;
    children(kids);
    if (kids && kids->count() != 0) return true;
  }
  // Most sprites sit untransformed: the identity is its own inverse.
  const bool identity = ZGLMatrix4::isEqual(world, ZGLMatrix4::makeIdentity());
  const ZGLVector4 local =
      mapPoint(identity ? world : ZGLMatrix4::inverse(world), point.x, point.y);
  // Undoes the placement: the inverse matrix came first, now the offset and the frame's corner are
  // taken off. The result is in points from that corner, and both edges count. For {{10, 20}, {30,
  // 40}} with no transform, (40, 60) gives (30, 40) and hits, while x = 40.1 gives 30.1 and
  // misses.
  const double x = local.x - offset.x - f.origin.x;
  const double y = local.y - offset.y - f.origin.y;
  if (x < 0 || y < 0 || x > f.size.width || y > f.size.height) return false;
  if (!m_hitMask) return true;
  ZSmartPtr<ZBitmap> mask(m_hitMask);
  // Converts points to mask pixels. With content scale 2 and bitmap scale 1, x = 5 falls on pixel
  // 10.
  const double ratio = contentScaleNow() / bitmapScaleNow();
  const int64_t px = roundHalfAway(x * ratio);
  const int64_t py = roundHalfAway(y * ratio);
  const ZIntSize size = mask->size();
  // Outside the mask counts as a hit.
  if (px < 0 || py < 0 || px >= size.width || py >= size.height) return true;
  mask->lock();
  // Local y grows upwards from the bottom edge while bitmap rows start at the top, hence the flip.
  // In a mask 10 rows high, y = 9.2 at ratio 1 rounds to 9 and reads row 0.
  const uint8_t* row = mask->rowPointer(size.height - 1 - py);
  // Four bytes to a pixel with alpha last, which the format check in applyProperty() ensures. Any
  // alpha above 0 is a hit; a null row is a miss.
  const bool opaque = row && row[px * 4 + 3] != 0;
  mask->unlock();
  return opaque;
}

bool ZGLSprite::hitTestPoint(const ZPoint& point) {
  // The animation matters only to a transparent sprite.
  const float a = alpha();
  const bool animating = a == 0.0f && isPropertyAnimating(kZGLKeyAlpha);
  // Leaves before the manager's lock is taken for the placement; hitTest() would give the same
  // answer.
  if (a == 0.0f && !animating) return false;
  ZGLMatrix4 world;
  ZPoint offset;
  publishedPlacement(world, offset);
  return hitTest(point, a, animating, frame(), world, offset);
}

bool ZGLSprite::hitTestTouch(ZGLTouch* touch) {
  return touch && hitTestPoint(touch->m_location);
}

bool ZGLSprite::hitTestMouse(ZGLMouseEvent* event) {
  return event && hitTestPoint(event->location());
}

bool ZGLSprite::hitTestTablet(ZGLTabletEvent* event) {
  return event && hitTestPoint(event->location());
}

bool ZGLSprite::hitTestHiLevel(ZGLHiLevelEvent* event) {
  if (!event) return false;
  return event->m_unlocated || hitTestPoint(event->location());
}

// Uses the matrix and offset of the last prepare() directly, so it needs neither the published
// copies nor the manager's lock for the placement.
bool ZGLSprite::hitTestPointNow(const ZPoint& point) {
  const bool animating = m_alpha == 0.0f && isPropertyAnimating(kZGLKeyAlpha);
  return hitTest(point, m_alpha, animating, frameNow(), worldMatrix(), m_accumulatedOffset);
}

// Adds the offset and the frame's corner first and then applies the world matrix;
// windowPointToLocal() undoes these steps in the opposite order.
ZPoint ZGLSprite::localPointToWindow(const ZPoint& point) const {
  const ZPoint offset = publishedOffset();
  const ZRect f = frame();
  const ZGLVector4 v = mapPoint(publishedWorldMatrix(), offset.x + f.origin.x + point.x,
                                offset.y + f.origin.y + point.y);
  return ZPoint{v.x, v.y};
}

ZPoint ZGLSprite::windowPointToLocal(const ZPoint& point) const {
  const ZPoint offset = publishedOffset();
  const ZRect f = frame();
  const ZGLVector4 v = mapPoint(ZGLMatrix4::inverse(publishedWorldMatrix()), point.x, point.y);
  return ZPoint{v.x - offset.x - f.origin.x, v.y - offset.y - f.origin.y};
}

ZPoint ZGLSprite::windowPointToPixel(const ZPoint& point) const {
  const ZPoint local = windowPointToLocal(point);
  const float scale = contentScale();
  // Pixels count from the top, local points from the bottom. With a height of 40 and scale 2,
  // local (1, 2) becomes (2, 76).
  return ZPoint{local.x * scale, (frame().size.height - local.y) * scale};
}

namespace {

// Maps two opposite corners and builds the rectangle between them, which is exact for matrices
// that translate, scale or mirror. The min and max keep the size from going negative when an axis
// is mirrored: corners at 40 and 10 give x 10 and width 30.
ZRect spanned(const ZGLMatrix4& world, const ZPoint& offset, const ZRect& f) {
  const ZGLVector4 a = mapPoint(world, offset.x + f.origin.x, offset.y + f.origin.y);
  const ZGLVector4 b = mapPoint(world, offset.x + f.origin.x + f.size.width,
                                offset.y + f.origin.y + f.size.height);
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return ZRect{{x, y}, {std::max(a.x, b.x) - x, std::max(a.y, b.y) - y}};
}

}  // namespace

ZRect ZGLSprite::frameInWindow() const {
  return spanned(publishedWorldMatrix(), publishedOffset(), frame());
}

ZRect ZGLSprite::frameInWindowNow() const {
  return spanned(worldMatrix(), m_accumulatedOffset, frameNow());
}
