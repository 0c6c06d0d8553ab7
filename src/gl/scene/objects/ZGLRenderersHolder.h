// The render manager's list of render trees (property 3, drawn in order)
// and the scene's table from picking identifiers to objects (property 4).
// Applying property 1 tells the manager's frame-sync listeners.
//
// Threading: the properties travel through the render manager like any
// scene object's; applyProperty() and objectForIdentifier() run on the main
// thread under the manager's lock.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gl/scene/objects/ZGLObject.h"

class ZArray;
class ZMutableArray;
class ZNumber;

enum ZGLRenderersHolderKey : uint32_t {
  kZGLHolderKeyChangeNotice = 1,
  kZGLHolderKeyHiLevelEvent = 2,
  kZGLHolderKeyRenderTrees = 3,
  kZGLHolderKeyLookupEntry = 4,
};

// One change of the picking table: the object for an identifier, or none
// to remove the identifier.
class ZGLLookupColorTableEntry : public ZObject {
  Z_DECLARE_CLASS(ZGLLookupColorTableEntry, ZObject)

 public:
  static void create(ZSmartPtr<ZGLLookupColorTableEntry>& out, uint32_t identifier,
                     ZObject* object);
  ZNumber* identifier() const { return m_identifier.get(); }
  ZObject* mappedObject() const { return m_object; }

 private:
  ZSmartPtr<ZNumber> m_identifier;
  ZObject* m_object = nullptr;  // not held: the table maps to plain pointers
};

// A tree's whole picking picture: RGBA bytes, rows as the state manager
// reads them.
class ZGLColorPickingCache : public ZObject {
  Z_DECLARE_CLASS(ZGLColorPickingCache, ZObject)

 public:
  // Null when the size is not positive or too large to hold.
  static void create(ZSmartPtr<ZGLColorPickingCache>& out, int64_t width, int64_t height);
  uint8_t* pixels() { return m_pixels.data(); }
  const uint8_t* pixels() const { return m_pixels.data(); }
  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }

 private:
  std::vector<uint8_t> m_pixels;
  int64_t m_width = 0;
  int64_t m_height = 0;
};

class ZGLHiLevelEvent;

class ZGLRenderersHolder : public ZGLObject {
  Z_DECLARE_CLASS(ZGLRenderersHolder, ZGLObject)

 public:
  ZGLRenderersHolder();
  ~ZGLRenderersHolder() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;

  // Key 3 through the manager.
  void renderTrees(ZSmartPtr<ZArray>& out) const;
  ZMutableArray* renderTreesNow() const { return m_renderTrees.get(); }
  void setLookupEntry(uint32_t identifier, ZObject* object);
  void removeLookupEntry(uint32_t identifier);
  ZObject* objectForIdentifier(uint32_t identifier) const;
  // Offers the event to the trees from the topmost down by colour picking;
  // an event no tree finds an object for goes to the manager's
  // unhandled-event listeners.
  void dispatchHiLevelEvent(ZGLHiLevelEvent* event);

 private:
  ZSmartPtr<ZMutableArray> m_renderTrees;
  std::unordered_map<uint32_t, ZObject*> m_lookupColorTable;
};
