#include "gl/scene/ZGLShaderRepo.h"

#include "gl/scene/gpu/ZGLEffect.h"

Z_CLASS_NAME_DEF(ZGLShaderRepo);

void ZGLShaderRepo::create(ZSmartPtr<ZGLShaderRepo>& out) { out = new ZGLShaderRepo(); }

ZGLEffect* ZGLShaderRepo::effectForId(uint32_t number) const {
  auto it = m_effects.find(number);
  return it == m_effects.end() ? nullptr : it->second.get();
}

void ZGLShaderRepo::registerEffect(uint32_t number, ZGLEffect* effect) {
  m_effects[number] = effect;
}
