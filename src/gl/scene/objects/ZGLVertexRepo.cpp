#include "gl/scene/objects/ZGLVertexRepo.h"

#include "gl/scene/ZGLModel.h"

Z_CLASS_NAME_DEF(ZGLVertexRepo);

void ZGLVertexRepo::create(ZSmartPtr<ZGLVertexRepo>& out) { out = new ZGLVertexRepo(); }

ZGLModel* ZGLVertexRepo::modelForId(uint32_t number) const {
  auto it = m_models.find(number);
  return it == m_models.end() ? nullptr : it->second.get();
}

void ZGLVertexRepo::registerModel(uint32_t number, ZGLModel* model) { m_models[number] = model; }
