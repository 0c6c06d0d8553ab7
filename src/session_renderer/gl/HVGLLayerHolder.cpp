/*
 * Keeps a list of layer records in the scene and passes holder-wide settings on to their GL sides.
 * The property setters hand values to setProperty; applyProperty receives them and acts on
 * m_layerList, the applied list. replaceLayers swaps that list and, with it, the sprites and
 * shadows among the children. For a frame, anyLayerNeedsUpdate is asked first and updateLayers
 * follows. The lead display index and order key are properties too, taken from the record with the
 * smallest order key whenever a layer is added or removed.
 */
#include "session_renderer/gl/HVGLLayerHolder.h"

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLObject.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "session_renderer/gl/HVGLLayer.h"
#include "session_renderer/gl/HVGLShadowSprite.h"
#include "session_renderer/layers/HVPLayer.h"

Z_CLASS_NAME_DEF(HVGLLayerHolder);

namespace {

// The GL side of the list's i-th record, or null.
void sideAt(ZSmartPtr<HVGLLayer>& out, const ZArray* layers, uint64_t i) {
  // An item that is no layer record becomes null in the cast, and forRecord answers null for it,
  // so callers skip such items. Looking up a side can also make it, if the record had none.
  HVGLLayer::forRecord(out, zCast<HVPLayer>(layers->objectAtIndexUnretained(i)));
}

void removeChildNow(ZGLSceneObject* parent, ZGLSceneObject* child) {
  // Null arguments are allowed, because a layer may have no shadow to take out. A child that is
  // not in the list is left alone, so removing twice does no harm.
  if (!parent || !child || !parent->childrenNow()) return;
  const uint64_t index = parent->childrenNow()->indexOfObject(child);
  // The end of the range is exclusive: index 3 is removed as the range 3 to 4.
  if (index != ZNotFound) parent->removeChildrenInRange(index, index + 1);
}

}  // namespace

// The list exists from the start, and replaceLayers puts an empty one in place of null, so the
// loops over m_layerList need no null check.
HVGLLayerHolder::HVGLLayerHolder() { ZMutableArray::create(m_layerList); }

HVGLLayerHolder::~HVGLLayerHolder() = default;

void HVGLLayerHolder::create(ZSmartPtr<HVGLLayerHolder>& out, ZGLRenderManager* manager) {
  out = ZSmartPtr<HVGLLayerHolder>(new HVGLLayerHolder());
  out->setRenderManager(manager);
}

void HVGLLayerHolder::setRenderManager(ZGLRenderManager* manager) {
  ZGLObject::setRenderManager(manager);
}

bool HVGLLayerHolder::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kHVGLKeyScreenRect: {
      auto* rect = zCast<ZGLZIntRectValue>(value);
      // A null or foreign value resets the rectangle to an empty one. It is stored as well as
      // passed on, because replaceLayers gives it to layers that join later.
      m_remoteScreenRect = rect ? rect->rect() : ZIntRect{};
      for (uint64_t i = 0; i < m_layerList->count(); ++i) {
        ZSmartPtr<HVGLLayer> side;
        sideAt(side, m_layerList.get(), i);
        if (side) side->setHolderRect(m_remoteScreenRect);
      }
      return true;
    }
    case kHVGLKeyLayers:
      replaceLayers(zCast<ZArray>(value));
      return true;
    case kHVGLKeyLayersUseAlpha: {
      auto* number = zCast<ZNumber>(value);
      // A missing value counts as false.
      const bool useAlpha = number && number->boolValue();
      for (uint64_t i = 0; i < m_layerList->count(); ++i) {
        ZSmartPtr<HVGLLayer> side;
        sideAt(side, m_layerList.get(), i);
        if (side) side->setUsesAlpha(useAlpha);
      }
      return true;
    }
    case kHVGLKeyShadowBitmap:
      m_shadowBitmap = zCast<ZBitmap>(value);
      for (uint64_t i = 0; i < m_layerList->count(); ++i) {
        ZSmartPtr<HVGLLayer> side;
        sideAt(side, m_layerList.get(), i);
        if (side) side->setShadowBitmap(m_shadowBitmap.get());
      }
      return true;
    case kHVGLKeyShadowsVisible: {
      auto* number = zCast<ZNumber>(value);
      m_shadowsVisible = number && number->boolValue();
      for (uint64_t i = 0; i < m_layerList->count(); ++i) {
        ZSmartPtr<HVGLLayer> side;
        sideAt(side, m_layerList.get(), i);
        if (side) side->setShadowVisible(m_shadowsVisible);
      }
      return true;
    }
    case kHVGLKeyLeadDisplayIndex: {
      auto* number = zCast<ZNumber>(value);
      // -1 stands for no lead display, the same answer leadDisplayIndex gives when it finds no
      // number.
      m_leadDisplayIndex = number ? number->intValue() : -1;
      return true;
    }
    case kHVGLKeyLeadOrderKey: {
      auto* number = zCast<ZNumber>(value);
      // The largest value stands in when there is no key, so any real key compares as smaller or
      // equal.
      m_leadOrderKey = number ? number->longLongValue() : INT64_MAX;
      return true;
    }
    default:
      return ZGLSceneObject::applyProperty(value, key);
  }
}

void HVGLLayerHolder::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kHVGLKeyScreenRect: {
      ZSmartPtr<ZGLZIntRectValue> v;
      ZGLZIntRectValue::create(v, m_remoteScreenRect);
      out = v.get();
      return;
    }
    case kHVGLKeyLayers:
      // The list itself goes out, not a copy. Code that wants a different list has to build a new
      // one, as addLayer and removeLayer do; changing this one would alter m_layerList without
      // moving any sprite.
      out = m_layerList.get();
      return;
    case kHVGLKeyLeadDisplayIndex: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithLongLong(n, m_leadDisplayIndex);
      out = n.get();
      return;
    }
    case kHVGLKeyLeadOrderKey: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithLongLong(n, m_leadOrderKey);
      out = n.get();
      return;
    }
    default:
      ZGLSceneObject::propertyValue(out, key);
  }
}

// Takes out everything of the old list before adding the new one. A layer in both lists is removed
// and added again, so the sprites among the children follow the new list's order. The record's
// sprite and shadow objects survive this, since its GL side keeps them.
void HVGLLayerHolder::replaceLayers(ZArray* layers) {
  ZGLRenderManager* manager = renderManager();
  // The container joins the children before the first layer's sprite and stays there over later
  // swaps, so that shadows lie beneath the layers and not between them.
  if (!m_shadowContainer) {
    ZGLSceneObject::create(m_shadowContainer, manager);
    addChildNow(m_shadowContainer.get());
  }
  for (uint64_t i = 0; i < m_layerList->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, m_layerList.get(), i);
    if (!side) continue;
    side->setHolder(nullptr);
    // The layer must stop calling this holder's handler once it leaves; the second loop installs
    // the handler again on layers that remain.
    side->setContentHandler(nullptr);
    ZSmartPtr<ZGLSprite> sprite;
    // createSprite answers the sprite made earlier, which is how the child to remove is found.
    side->createSprite(sprite, manager);
    removeChildNow(this, sprite.get());
    ZSmartPtr<HVGLShadowSprite> shadow;
    side->shadowSprite(shadow);
    removeChildNow(m_shadowContainer.get(), shadow.get());
  }
  ZSmartPtr<ZMutableArray> list;
  // The items are copied into a list of the holder's own, so later changes to the caller's array
  // do not reach it.
  if (layers)
    ZMutableArray::arrayWithArray(list, layers);
  else
    ZMutableArray::create(list);
  m_layerList = list;
  for (uint64_t i = 0; i < m_layerList->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, m_layerList.get(), i);
    if (!side) continue;
    ZSmartPtr<ZGLSprite> sprite;
    side->createSprite(sprite, manager);
    if (sprite) addChildNow(sprite.get());
    ZSmartPtr<HVGLShadowSprite> shadow;
    side->shadowSprite(shadow);
    if (shadow) m_shadowContainer->addChildNow(shadow.get());
    side->setHolder(this);
    // The shadow has to exist before its bitmap and visibility are set, as the layer ignores both
    // without one. A rectangle that differs from the layer's last also marks its frame, so the
    // next update places it in this holder.
    side->setHolderRect(m_remoteScreenRect);
    side->setShadowBitmap(m_shadowBitmap.get());
    side->setShadowVisible(m_shadowsVisible);
    side->setContentHandler(m_contentHandler);
  }
}

void HVGLLayerHolder::layers(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLKeyLayers);
  out = zCast<ZArray>(value.get());
}

void HVGLLayerHolder::setLayersProperty(ZMutableArray* layers) {
  setProperty(layers, kHVGLKeyLayers);
}

// Works on a copy of the current list, so the scene changes when the property is applied and not
// here. There is no check for duplicates: a layer added twice is in the list twice.
void HVGLLayerHolder::addLayer(HVPLayer* layer) {
  if (layer == nullptr) return;
  ZSmartPtr<ZArray> current;
  layers(current);
  ZSmartPtr<ZMutableArray> copy;
  if (current)
    ZMutableArray::arrayWithArray(copy, current.get());
  else
    ZMutableArray::create(copy);
  copy->addObject(layer);
  setLayersProperty(copy.get());
  recomputeLead(copy.get());
}

void HVGLLayerHolder::removeLayer(HVPLayer* layer) {
  ZSmartPtr<ZArray> current;
  layers(current);
  ZSmartPtr<ZMutableArray> kept;
  ZMutableArray::create(kept);
  for (uint64_t i = 0; current && i < current->count(); ++i) {
    ZObject* item = current->objectAtIndexUnretained(i);
    // Drops all items equal to layer, not just the first. A null layer matches nothing, and the
    // same items are set again.
    if (item && layer && item->isEqual(layer)) continue;
    kept->addObject(item);
  }
  setLayersProperty(kept.get());
  recomputeLead(kept.get());
}

void HVGLLayerHolder::removeAllLayers() {
  ZSmartPtr<ZMutableArray> none;
  ZMutableArray::create(none);
  setLayersProperty(none.get());
}

// Takes the list as an argument because the one just set may not have reached m_layerList yet. An
// empty list, or one without records, leaves the lead values as they were.
void HVGLLayerHolder::recomputeLead(const ZArray* layers) {
  if (!layers || layers->count() == 0) return;
  bool found = false;
  uint64_t bestKey = 0;
  int32_t bestIndex = -1;
  for (uint64_t i = 0; i < layers->count(); ++i) {
    auto* record = zCast<HVPLayer>(layers->objectAtIndexUnretained(i));
    if (!record) continue;
    // Both values are read under one lock, so that the key and the index belong to the same state
    // of the record.
    record->lock();
    const uint64_t key = record->orderKey();
    const int32_t index = record->displayIndex();
    record->unlock();
    // found marks the first record, since no key value is reserved for "none". The strict
    // comparison lets the earlier record win a tie: keys 7, 3, 3 on displays 0, 1, 2 give key 3
    // and display 1.
    if (!found || key < bestKey) {
      found = true;
      bestKey = key;
      bestIndex = index;
    }
  }
  if (!found) return;
  ZSmartPtr<ZNumber> index, key;
  ZNumber::numberWithLongLong(index, bestIndex);
  ZNumber::numberWithLongLong(key, static_cast<int64_t>(bestKey));
  setProperty(index.get(), kHVGLKeyLeadDisplayIndex);
  setProperty(key.get(), kHVGLKeyLeadOrderKey);
}

ZIntRect HVGLLayerHolder::screenRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLKeyScreenRect);
  auto* rect = zCast<ZGLZIntRectValue>(value.get());
  return rect ? rect->rect() : ZIntRect{};
}

void HVGLLayerHolder::setScreenRect(const ZIntRect& rect) {
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, rect);
  setProperty(v.get(), kHVGLKeyScreenRect);
}

void HVGLLayerHolder::setLayersUseAlpha(bool useAlpha) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, useAlpha);
  setProperty(n.get(), kHVGLKeyLayersUseAlpha);
}

void HVGLLayerHolder::setShadowBitmap(ZBitmap* bitmap) {
  setProperty(bitmap, kHVGLKeyShadowBitmap);
}

void HVGLLayerHolder::setShadowsVisible(bool visible) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, visible);
  setProperty(n.get(), kHVGLKeyShadowsVisible);
}

int32_t HVGLLayerHolder::leadDisplayIndex() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLKeyLeadDisplayIndex);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : -1;
}

int64_t HVGLLayerHolder::leadOrderKey() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kHVGLKeyLeadOrderKey);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->longLongValue() : INT64_MAX;
}

bool HVGLLayerHolder::anyLayerNeedsUpdate() const {
  ZSmartPtr<ZArray> list;
  layers(list);
  // Every layer is asked: the question is what marks a layer's upload
  // pending for the update that follows.
  bool any = false;
  for (uint64_t i = 0; list && i < list->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, list.get(), i);
    if (side && side->needsUpdate()) any = true;
  }
  return any;
}

bool HVGLLayerHolder::contentOfAll(const ZArray* layers) {
  // An empty list counts as having no content, so a holder without layers is not reported as ready
  // to show.
  if (!layers || layers->count() == 0) return false;
  for (uint64_t i = 0; i < layers->count(); ++i) {
    auto* record = zCast<HVPLayer>(layers->objectAtIndexUnretained(i));
    ZSmartPtr<HVGLLayer> side;
    HVGLLayer::forRecord(side, record);
    // Records without a GL side answer for themselves; an item that is no record at all makes the
    // whole answer false.
    const bool content = side ? side->hasContent() : (record && record->hasContent());
    if (!content) return false;
  }
  return true;
}

bool HVGLLayerHolder::allLayersHaveContent() const {
  ZSmartPtr<ZArray> list;
  layers(list);
  return contentOfAll(list.get());
}

bool HVGLLayerHolder::allAppliedLayersHaveContent() const {
  // Asks the applied list, the one whose sprites are among the children, where
  // allLayersHaveContent goes through the property.
  return contentOfAll(m_layerList.get());
}

void HVGLLayerHolder::updateLayers(uint32_t* mask) {
  for (uint64_t i = 0; i < m_layerList->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, m_layerList.get(), i);
    // The layers share one mask and add to it, so the caller gets the layouts needed by all of
    // them together.
    if (side) side->update(mask);
  }
}

void HVGLLayerHolder::setLayerFiltering(bool smooth) {
  for (uint64_t i = 0; i < m_layerList->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, m_layerList.get(), i);
    if (side) side->setTextureFilter(smooth ? 1 : 0);
  }
}

void HVGLLayerHolder::setContentHandler(std::function<void()> handler) {
  // Takes effect at once, not through a property. The handler is kept so that replaceLayers can
  // install it on layers that join later; a null one stops the calls.
  m_contentHandler = std::move(handler);
  for (uint64_t i = 0; i < m_layerList->count(); ++i) {
    ZSmartPtr<HVGLLayer> side;
    sideAt(side, m_layerList.get(), i);
    if (side) side->setContentHandler(m_contentHandler);
  }
}
