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

#include "gl/scene/objects/ZGLObject.h"

class ZArray;
class ZMutableArray;
class ZNumber;

enum ZGLRenderersHolderKey : uint32_t {
  kZGLHolderKeyChangeNotice = 1,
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

 private:
  ZSmartPtr<ZMutableArray> m_renderTrees;
  std::unordered_map<uint32_t, ZObject*> m_lookupColorTable;
};
