/*
 * Collects dirty rectangles into one region per sprite and uploads it into the tiles on request.
 * The public setters box their values and go through setProperty; applyProperty then hands the key
 * to applyRegionKey, which changes the region or runs uploadCollected, and passes other keys to
 * the base class. Both sprite classes share these helpers and differ in base class and key
 * numbers. A rebuild that succeeds sends all tiles, so it also empties the region.
 */
#include "gl/scene/objects/ZGLUpdatableTiledSprite.h"

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLZIntRectValue.h"

Z_CLASS_NAME_DEF(ZGLUpdatableTiledSprite);
Z_CLASS_NAME_DEF(ZGLUpdatableTiledSprite2);

namespace {

// A value that is not a number reads as false.
bool boolOf(ZObject* value) {
  auto* number = zCast<ZNumber>(value);
  return number ? number->boolValue() : false;
}

void boolValue(ZSmartPtr<ZObject>& out, bool flag) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, flag);
  out = n.get();
}

void setBool(ZGLObject* object, bool flag, uint32_t key) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, flag);
  object->setProperty(n.get(), key);
}

// The rectangle travels as a boxed property value, so it joins the region only when applyProperty
// receives it, in order with the other changes.
void setRect(ZGLObject* object, const ZIntRect& rect, uint32_t key) {
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, rect);
  object->setProperty(v.get(), key);
}

bool getBool(const ZGLObject* object, uint32_t key) {
  ZSmartPtr<ZObject> value;
  object->getProperty(value, key);
  return boolOf(value.get());
}

// The collected region into the tiles; a grid due for rebuilding is rebuilt
// even when nothing was marked, so a new bitmap shows after one update.
bool uploadCollected(ZGLTiledSpriteBase* sprite, ZGLTileDirtyRegion& region) {
  if (!region.dirty && !sprite->tilesDirty()) return false;
  // Copied first, because clear() zeroes the rectangle that updateTiles needs.
  const ZIntRect rect = region.rect;
  region.clear();
  return sprite->updateTiles(rect);
}

// Applies one of the three keys; false for any other.
bool applyRegionKey(ZGLTiledSpriteBase* sprite, ZGLTileDirtyRegion& region, ZObject* value,
                    uint32_t key, uint32_t update, uint32_t flag, uint32_t add) {
  // The keys come in as parameters because the classes number them differently: 25 runs the update
  // in one and sets the user flag in the other.
  if (key == update) {
    uploadCollected(sprite, region);
  } else if (key == flag) {
    region.userFlag = boolOf(value);
  } else if (key == add) {
    // A value of another type adds nothing, yet the key still counts as handled and does not reach
    // the base class.
    if (auto* rect = zCast<ZGLZIntRectValue>(value)) region.add(rect->rect());
  } else {
    return false;
  }
  return true;
}

}  // namespace

void ZGLTileDirtyRegion::add(const ZIntRect& r) {
  // An empty rectangle has no pixels to send, but its origin could still stretch the union.
  if (r.size.width <= 0 || r.size.height <= 0) return;
  // The first rectangle replaces the cleared one instead of joining it, since a union with a zero
  // origin could reach back to (0, 0).
  rect = dirty && rect.size.width > 0 && rect.size.height > 0 ? rect.unionRect(r) : r;
  dirty = true;
}

// ---- ZGLUpdatableTiledSprite -------------------------------------------------

void ZGLUpdatableTiledSprite::create(ZSmartPtr<ZGLUpdatableTiledSprite>& out,
                                     ZGLRenderManager* manager) {
  // The caller's pointer holds the new object before attach runs on it.
  out = new ZGLUpdatableTiledSprite();
  out->attach(manager);
}

bool ZGLUpdatableTiledSprite::applyProperty(ZObject* value, uint32_t key) {
  // The region's keys are tried first; the base class sees a key only when applyRegionKey answers
  // false.
  return applyRegionKey(this, m_region, value, key, kZGLKeyUpdateTiles, kZGLKeyUserFlag,
                        kZGLKeyAddDirtyRect) ||
         ZGLTiledSprite::applyProperty(value, key);
}

// Updating and adding a rectangle are commands with no state to read back, so their keys answer
// null.
void ZGLUpdatableTiledSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyUserFlag)
    boolValue(out, m_region.userFlag);
  else if (key == kZGLKeyUpdateTiles || key == kZGLKeyAddDirtyRect)
    out = nullptr;
  else
    ZGLTiledSprite::propertyValue(out, key);
}

void ZGLUpdatableTiledSprite::rebuildTiles() {
  ZGLTiledSprite::rebuildTiles();
  // The mark still being set means that the base class did not build the grid, so the region is
  // kept for a later update.
  if (!tilesDirty()) m_region.clear();
}

// No value is needed: the key alone starts the update.
void ZGLUpdatableTiledSprite::requestTileUpdate() { setProperty(nullptr, kZGLKeyUpdateTiles); }
bool ZGLUpdatableTiledSprite::userFlagValue() const { return getBool(this, kZGLKeyUserFlag); }
void ZGLUpdatableTiledSprite::setUserFlag(bool flag) { setBool(this, flag, kZGLKeyUserFlag); }
void ZGLUpdatableTiledSprite::addDirtyRect(const ZIntRect& rect) {
  setRect(this, rect, kZGLKeyAddDirtyRect);
}

// Skips the property path and uploads at once, so rectangles whose transaction is not yet applied
// are not included.
bool ZGLUpdatableTiledSprite::uploadDirtyRegion() { return uploadCollected(this, m_region); }

// ---- ZGLUpdatableTiledSprite2 ------------------------------------------------

void ZGLUpdatableTiledSprite2::create(ZSmartPtr<ZGLUpdatableTiledSprite2>& out,
                                      ZGLRenderManager* manager) {
  out = new ZGLUpdatableTiledSprite2();
  out->attach(manager);
}

bool ZGLUpdatableTiledSprite2::applyProperty(ZObject* value, uint32_t key) {
  // These are keys 24 to 26, and 24 means the source size in ZGLTiledSprite, so the two sets must
  // not be mixed.
  return applyRegionKey(this, m_region, value, key, kZGLKeyUpdateTiles2, kZGLKeyUserFlag2,
                        kZGLKeyAddDirtyRect2) ||
         ZGLTiledSprite2::applyProperty(value, key);
}

void ZGLUpdatableTiledSprite2::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyUserFlag2)
    boolValue(out, m_region.userFlag);
  else if (key == kZGLKeyUpdateTiles2 || key == kZGLKeyAddDirtyRect2)
    out = nullptr;
  else
    ZGLTiledSprite2::propertyValue(out, key);
}

void ZGLUpdatableTiledSprite2::rebuildTiles() {
  ZGLTiledSprite2::rebuildTiles();
  // As in the other class, only a grid that was really built makes the collected region needless.
  if (!tilesDirty()) m_region.clear();
}

void ZGLUpdatableTiledSprite2::requestTileUpdate() { setProperty(nullptr, kZGLKeyUpdateTiles2); }
bool ZGLUpdatableTiledSprite2::userFlagValue() const { return getBool(this, kZGLKeyUserFlag2); }
void ZGLUpdatableTiledSprite2::setUserFlag(bool flag) { setBool(this, flag, kZGLKeyUserFlag2); }
void ZGLUpdatableTiledSprite2::addDirtyRect(const ZIntRect& rect) {
  setRect(this, rect, kZGLKeyAddDirtyRect2);
}

bool ZGLUpdatableTiledSprite2::uploadDirtyRegion() { return uploadCollected(this, m_region); }
