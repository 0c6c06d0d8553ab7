/*
 * Keeps a texture's entry in its state manager in step with its attachment and its lifetime; the
 * setters here only store codes and make no GPU call.
 */
#include "gl/scene/gpu/ZGLTexture.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLTexture);

ZGLTexture::ZGLTexture() = default;

ZGLTexture::~ZGLTexture() {
  if (ZGLStateManager* manager = stateManager()) manager->unregisterTexture(this);
}

void ZGLTexture::setStateManager(ZGLStateManager* stateManager) {
  // Has to run before the base call, which replaces the manager that stateManager() answers.
  if (ZGLStateManager* previous = this->stateManager()) previous->unregisterTexture(this);
  ZGLPlatformObject::setStateManager(stateManager);
  if (stateManager) stateManager->registerTexture(this);
}

void ZGLTexture::setPixelFormat(int32_t pixelFormat) { m_pixelFormat = pixelFormat; }

bool ZGLTexture::supportsFeature() const { return false; }

void ZGLTexture::setFilter(int32_t filter) { m_filter = filter; }
