#include "gl/scene/gpu/ZGLPlatformObject.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLPlatformObject);

ZGLPlatformObject::ZGLPlatformObject() = default;

ZGLPlatformObject::~ZGLPlatformObject() = default;

void ZGLPlatformObject::setStateManager(ZGLStateManager* stateManager) {
  m_stateManager = stateManager;
}
