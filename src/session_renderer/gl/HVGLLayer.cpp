/*
 * Gives a session layer record its scene-side object and holds what the kinds of layer share: the
 * holder's rectangle, the shadow sprite and the arithmetic that places a frame. forRecord picks
 * the kind from the record's class and leaves the object with the record, so later calls get the
 * same one. A new holder rectangle marks the record's frame as changed, and update then moves the
 * shadow to the place frameInHolder works out. applyFrame does the same job for a sprite, with the
 * rotation added.
 */
#include "session_renderer/gl/HVGLLayer.h"

#include "foundation/ZLockGuard.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/math/ZGLMatrix4.h"
#include "session_renderer/gl/HVGLFrameBufferSceneLayer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/gl/HVGLVideoAlphaSceneLayer.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "session_renderer/layers/HVGLSharedFrameBufferLayer.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"

Z_CLASS_NAME_DEF(HVGLLayer);

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kHalfTurn = 3.14159265f;

// T(c) x R(a) x T(-c): a turn about c.
ZGLMatrix4 turnAbout(float a, float cx, float cy) {
  // The factors act on a point from right to left: c moves to the origin, stays there through the
  // turn and moves back, so c keeps its place. With c = (40, 5) the steps give (0, 0), (0, 0) and
  // (40, 5).
  ZGLMatrix4 there = ZGLMatrix4::makeTranslation(cx, cy, 0.0f);
  ZGLMatrix4 back = ZGLMatrix4::makeTranslation(-cx, -cy, 0.0f);
  ZGLMatrix4 turned, out;
  ZGLMatrix4::multiply(turned, there, ZGLMatrix4::makeRotationZ(a));
  ZGLMatrix4::multiply(out, turned, back);
  return out;
}

}  // namespace

HVGLLayer::HVGLLayer(HVPLayer* record) : m_record(record) {}

HVGLLayer::~HVGLLayer() = default;

void HVGLLayer::forRecord(ZSmartPtr<HVGLLayer>& out, HVPLayer* record) {
  out = nullptr;
  if (record == nullptr) return;
  ZSmartPtr<ZObject> side;
  record->sceneSide(side);
  if (!side) {
    ZSmartPtr<HVGLLayer> made;
    if (auto* shared = zCast<HVGLSharedFrameBufferLayer>(record))
      made = new HVGLFrameBufferSceneLayer(record, shared->owner());
    else if (zCast<HVGLFrameBufferLayer>(record))
      made = new HVGLFrameBufferSceneLayer(record, nullptr);
    else if (auto* alpha = zCast<HVGLVideoAlphaLayer>(record))
      made = new HVGLVideoAlphaSceneLayer(alpha);
    else if (auto* video = zCast<HVGLVideoLayer>(record))
      made = new HVGLVideoSceneLayer(video);
    if (!made) return;
    // The answer is read from side, which the record fills in, and not from made: this may run on
    // several threads, and callers have to share the one object the record keeps.
    record->adoptSceneSide(made.get(), side);
  }
  out = zCast<HVGLLayer>(side.get());
}

void HVGLLayer::applyPendingNow(ZGLRenderManager* manager, ZGLObject* object, uint32_t key) {
  if (!manager || !object) return;
  ZSmartPtr<ZObject> value;
  // The value is fetched before the cancel, which drops it from the queue. Without the cancel the
  // next frame would apply it a second time, over anything set directly in between.
  manager->pendingProperty(value, object, key);
  if (!value) return;
  manager->cancelPropertyTransactions(object, key);
  object->applyProperty(value.get(), key);
}

void HVGLLayer::update(uint32_t* mask) {
  (void)mask;
  // Reads the changed mark without clearing it, so this has to run while the mark is still set;
  // otherwise the shadow stays at the old frame.
  if (m_shadowSprite && m_record->frameRectChanged())
    m_shadowSprite->setBoundingRect(frameInHolder(m_holderRect));
}

void HVGLLayer::setHolder(ZGLSceneObject* holder) {
  ZLockGuard guard(m_record->mutex());
  m_holder = holder;
}

void HVGLLayer::setHolderRect(const ZIntRect& rect) {
  const ZIntRect& was = m_holderRect;
  // An equal rectangle returns before the mark below, so handing over the same screen again causes
  // no new placement.
  if (rect.origin.x == was.origin.x && rect.origin.y == was.origin.y &&
      rect.size.width == was.size.width && rect.size.height == was.size.height)
    return;
  m_holderRect = rect;
  // The connection's thread resizes the record before the holder hears of
  // the new screen: a frame placed in between sits in the old rectangle.
  m_record->markFrameRectChanged();
}

void HVGLLayer::shadowSprite(ZSmartPtr<HVGLShadowSprite>& out) {
  // Without a render manager no shadow is made and out becomes null, so callers have to check it.
  if (!m_shadowSprite && m_renderManager) {
    HVGLShadowSprite::create(m_shadowSprite, m_renderManager);
    m_shadowSprite->setAcceptsEvents(false);
  }
  out = m_shadowSprite;
}

void HVGLLayer::setShadowBitmap(ZBitmap* bitmap) {
  // A bitmap that comes before the shadow exists is dropped, not kept for later; the holder
  // therefore calls shadowSprite first.
  if (m_shadowSprite) m_shadowSprite->setBitmap(bitmap);
}

void HVGLLayer::setShadowVisible(bool visible) {
  if (m_shadowSprite) m_shadowSprite->setVisible(visible);
}

ZRect HVGLLayer::frameInHolder(const ZIntRect& holderRect) {
  const ZIntRect frame = m_record->frameRect();
  // The far y edge of the holder is the zero line of the bottom-up result. Holder (100, 50) of 800
  // x 600 and frame (110, 70) of 200 x 100: holderTop is 650, x is 10 and y is 650 - 170 = 480.
  const int64_t holderTop = holderRect.origin.y + holderRect.size.height;
  return ZRect{{static_cast<double>(frame.origin.x - holderRect.origin.x),
                static_cast<double>(holderTop - (frame.origin.y + frame.size.height))},
               {static_cast<double>(frame.size.width), static_cast<double>(frame.size.height)}};
}

void HVGLLayer::applyFrame(ZGLSprite* sprite, const ZRect& r, int32_t rotation) {
  if (sprite == nullptr) return;
  // The transform goes into the sprite at once, past the transactions.
  auto setTransform = [sprite](const ZGLMatrix4& m) {
    ZSmartPtr<ZGLTransformValue> value;
    ZGLTransformValue::create(value, m);
    sprite->applyProperty(value.get(), kZGLKeyTransform);
  };
  ZRect placed = r;
  switch (rotation) {
    case 0:
      // Identity is set explicitly, since the sprite may still carry the turn of an earlier
      // rotation.
      setTransform(ZGLMatrix4::makeIdentity());
      break;
    case 1:
    case 2: {
      // A quarter turn swaps width and height.
      placed = ZRect{{r.origin.y, -r.origin.x}, {r.size.height, r.size.width}};
      const float cx = static_cast<float>(placed.origin.x + placed.size.width / 2);
      const float cy = static_cast<float>(placed.origin.y + placed.size.height / 2);
      setTransform(turnAbout(rotation == 1 ? kQuarterTurn : -kQuarterTurn, cx, cy));
      break;
    }
    case 3: {
      placed = ZRect{{-r.origin.x, -r.origin.y}, r.size};
      const float cx = static_cast<float>(placed.origin.x + placed.size.width / 2);
      const float cy = static_cast<float>(placed.origin.y + placed.size.height / 2);
      setTransform(turnAbout(kHalfTurn, cx, cy));
      break;
    }
    default:
      // Any other rotation code keeps the transform the sprite already has; the sprite still gets
      // r as its rectangle.
      break;
  }
  sprite->setBoundingRect(placed);
}
