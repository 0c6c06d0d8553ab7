#include "gl/scene/objects/ZGLRenderersHolder.h"

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"

Z_CLASS_NAME_DEF(ZGLLookupColorTableEntry);
Z_CLASS_NAME_DEF(ZGLRenderersHolder);

void ZGLLookupColorTableEntry::create(ZSmartPtr<ZGLLookupColorTableEntry>& out,
                                      uint32_t identifier, ZObject* object) {
  out = new ZGLLookupColorTableEntry();
  ZNumber::numberWithUnsignedInt(out->m_identifier, identifier);
  out->m_object = object;
}

ZGLRenderersHolder::ZGLRenderersHolder() { ZMutableArray::create(m_renderTrees); }

ZGLRenderersHolder::~ZGLRenderersHolder() = default;

bool ZGLRenderersHolder::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLHolderKeyChangeNotice:
      if (ZGLRenderManager* manager = renderManager()) manager->frameSyncListeners().invoke();
      return true;
    case kZGLHolderKeyRenderTrees: {
      auto* list = zCast<ZArray>(value);
      if (!list) return true;
      ZSmartPtr<ZArray> hold(list);
      const uint64_t newCount = list->count();
      uint64_t i = 0;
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

void ZGLRenderersHolder::removeLookupEntry(uint32_t identifier) {
  setLookupEntry(identifier, nullptr);
}

ZObject* ZGLRenderersHolder::objectForIdentifier(uint32_t identifier) const {
  auto it = m_lookupColorTable.find(identifier);
  return it == m_lookupColorTable.end() ? nullptr : it->second;
}
