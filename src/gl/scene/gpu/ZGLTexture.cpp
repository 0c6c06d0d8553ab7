#include "gl/scene/gpu/ZGLTexture.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLTexture);

ZGLTexture::ZGLTexture() = default;

ZGLTexture::~ZGLTexture() {
  if (ZGLStateManager* manager = stateManager()) manager->unregisterTexture(this);
}

void ZGLTexture::attach(ZGLStateManager* stateManager) {
  if (ZGLStateManager* previous = this->stateManager()) previous->unregisterTexture(this);
  ZGLPlatformObject::attach(stateManager);
  if (stateManager) stateManager->registerTexture(this);
}
