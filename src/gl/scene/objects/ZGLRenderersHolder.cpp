/*
 * Keeps the ordered list of render trees and the table that turns picking identifiers into
 * objects, and routes high-level events. Changes arrive as properties: the public setters wrap
 * their arguments and call setProperty(), and applyProperty() later updates the list or table, or
 * starts an event dispatch. Dispatch walks the trees from last to first, the reverse of drawing
 * order, and falls back to the manager's listeners. Neither the table nor its entries hold the
 * objects they name, so an object must be unmapped before it is destroyed.
 */
#include "gl/scene/objects/ZGLRenderersHolder.h"

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/objects/ZGLRenderTree.h"

Z_CLASS_NAME_DEF(ZGLLookupColorTableEntry);
Z_CLASS_NAME_DEF(ZGLRenderersHolder);
Z_CLASS_NAME_DEF(ZGLColorPickingCache);

void ZGLColorPickingCache::create(ZSmartPtr<ZGLColorPickingCache>& out, int64_t width,
                                  int64_t height) {
  out = nullptr;
  // A viewport is at most a few thousand pixels a side.
  constexpr int64_t kMaxSide = 1 << 15;
  // Checked before the multiplication: at the limit, 32768 × 32768 × 4 is 4294967296, which
  // int64_t holds. On refusal out stays null, so callers must test it.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
  out = new ZGLColorPickingCache();
  out->m_width = width;
  out->m_height = height;
  out->m_pixels.assign(static_cast<size_t>(width * height * 4), 0);
}

void ZGLLookupColorTableEntry::create(ZSmartPtr<ZGLLookupColorTableEntry>& out,
                                      uint32_t identifier, ZObject* object) {
  out = new ZGLLookupColorTableEntry();
  ZNumber::numberWithUnsignedInt(out->m_identifier, identifier);
  out->m_object = object;
}

// The list exists from construction on; the methods below use it without a null check.
ZGLRenderersHolder::ZGLRenderersHolder() { ZMutableArray::create(m_renderTrees); }

ZGLRenderersHolder::~ZGLRenderersHolder() = default;

// The holder's own keys return true even when the value has the wrong type; such a value is
// ignored and the state stays as it was.
bool ZGLRenderersHolder::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLHolderKeyChangeNotice:
      if (ZGLRenderManager* manager = renderManager()) manager->frameSyncListeners().invoke();
      return true;
    case kZGLHolderKeyHiLevelEvent:
      if (auto* event = zCast<ZGLHiLevelEvent>(value)) dispatchHiLevelEvent(event);
      return true;
    case kZGLHolderKeyRenderTrees: {
      auto* list = zCast<ZArray>(value);
      if (!list) return true;
      ZSmartPtr<ZArray> hold(list);
      const uint64_t newCount = list->count();
      uint64_t i = 0;
      // Each step either advances or removes one old tree, so the loop ends. From [a, b, c] to [a,
      // c, b]: a matches, b is removed, c now matches at index 1, and b is appended below. From
      // [a, b, c, d] to [a, b], the surplus loop drops d and c.
      while (i < newCount && i < m_renderTrees->count()) {
        if (m_renderTrees->objectAtIndexUnretained(i) == list->objectAtIndexUnretained(i))
          ++i;
        else
          m_renderTrees->removeObjectAtIndex(i);
      }
      while (m_renderTrees->count() > newCount) m_renderTrees->removeLastObject();
      for (; i < newCount; ++i) m_renderTrees->addObject(list->objectAtIndexUnretained(i));
      return true;
    }
    case kZGLHolderKeyLookupEntry: {
      auto* entry = zCast<ZGLLookupColorTableEntry>(value);
      if (!entry || !entry->identifier()) return true;
      const uint32_t id = entry->identifier()->unsignedIntValue();
      if (entry->mappedObject())
        m_lookupColorTable[id] = entry->mappedObject();
      else
        m_lookupColorTable.erase(id);
      return true;
    }
    default:
      return ZGLObject::applyProperty(value, key);
  }
}

// Hands out the live list, not a copy; the other keys read as null.
void ZGLRenderersHolder::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLHolderKeyRenderTrees)
    out = m_renderTrees.get();
  else
    out = nullptr;
}

void ZGLRenderersHolder::renderTrees(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLHolderKeyRenderTrees);
  out = zCast<ZArray>(value.get());
}

void ZGLRenderersHolder::setLookupEntry(uint32_t identifier, ZObject* object) {
  ZSmartPtr<ZGLLookupColorTableEntry> entry;
  ZGLLookupColorTableEntry::create(entry, identifier, object);
  setProperty(entry.get(), kZGLHolderKeyLookupEntry);
}

// A null object is the removal signal: applying the entry erases the identifier, and an unknown
// one is no error.
void ZGLRenderersHolder::removeLookupEntry(uint32_t identifier) {
  setLookupEntry(identifier, nullptr);
}

ZObject* ZGLRenderersHolder::objectForIdentifier(uint32_t identifier) const {
  auto it = m_lookupColorTable.find(identifier);
  return it == m_lookupColorTable.end() ? nullptr : it->second;
}

void ZGLRenderersHolder::dispatchHiLevelEvent(ZGLHiLevelEvent* event) {
  ZSmartPtr<ZArray> trees;
  // Walks a copy, so a handler that changes the tree list cannot shift the indices.
  ZArray::arrayWithArray(trees, m_renderTrees.get());
  bool found = false;
  for (uint64_t i = trees->count(); i-- > 0;) {
    auto* tree = zCast<ZGLRenderTree>(trees->objectAtIndexUnretained(i));
    if (!tree || !tree->acceptsEvents()) continue;
    // pickAt() stands first so that it runs for each tree offered; with found on the left, an
    // earlier hit would skip the call.
    found = tree->pickAt(event) || found;
    // The flag is read and reset per tree, so one tree's refusal does not carry over to the next.
    // A tree that leaves it false ends the walk.
    const bool unhandled = event->m_unhandled;
    event->m_unhandled = false;
    if (!unhandled) break;
  }
  if (found) return;
  // Applied under the manager's lock; the listeners are outside the scene.
  ZSmartPtr<ZGLRenderManager> manager(renderManager());
  if (!manager) return;
  // The lambda owns references to both manager and event, keeping them alive while the lock is
  // released.
  ZSmartPtr<ZGLHiLevelEvent> held(event);
  manager->callWithoutLock([manager, held] { manager->unhandledEventListeners().invoke(held.get()); });
}
