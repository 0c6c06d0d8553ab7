#include "gl/scene/gpu/ZGLModel.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLModel);

ZGLModel::ZGLModel() = default;

ZGLModel::~ZGLModel() {
  if (m_stateManager) m_stateManager->unregisterModel(this);
}

void ZGLModel::attach(ZGLStateManager* stateManager) {
  if (m_stateManager) m_stateManager->unregisterModel(this);
  m_stateManager = stateManager;
  if (stateManager) stateManager->registerModel(this);
}
