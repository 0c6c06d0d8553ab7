#include "gl/scene/gpu/ZGLEffect.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLEffect);

ZGLEffect::ZGLEffect() = default;

ZGLEffect::~ZGLEffect() {
  if (m_stateManager) m_stateManager->unregisterEffect(this);
}

void ZGLEffect::attach(ZGLStateManager* stateManager) {
  if (m_stateManager) m_stateManager->unregisterEffect(this);
  m_stateManager = stateManager;
  if (stateManager) stateManager->registerEffect(this);
}
