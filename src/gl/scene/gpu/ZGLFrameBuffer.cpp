#include "gl/scene/gpu/ZGLFrameBuffer.h"

#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"

Z_CLASS_NAME_DEF(ZGLFrameBuffer);

ZGLFrameBuffer::ZGLFrameBuffer() = default;

ZGLFrameBuffer::~ZGLFrameBuffer() {
  if (ZGLStateManager* manager = stateManager()) manager->unregisterFrameBuffer(this);
}

void ZGLFrameBuffer::create(ZSmartPtr<ZGLFrameBuffer>& out, ZGLStateManager* stateManager,
                            bool hasDepth, bool hasStencil) {
  out = nullptr;
  if (!stateManager) return;
  stateManager->createFrameBuffer(out);
  if (!out) return;
  out->setStateManager(stateManager);
  out->configure(hasDepth, hasStencil);
}

void ZGLFrameBuffer::setStateManager(ZGLStateManager* stateManager) {
  if (ZGLStateManager* previous = this->stateManager()) previous->unregisterFrameBuffer(this);
  ZGLPlatformObject::setStateManager(stateManager);
  if (stateManager) stateManager->registerFrameBuffer(this);
}

int32_t ZGLFrameBuffer::suspend() {
  releaseGPUResources();
  return 0;
}

int32_t ZGLFrameBuffer::restore() {
  configure(m_hasDepth, m_hasStencil);
  if (m_texture) attachTexture(m_texture);
  return 0;
}

int32_t ZGLFrameBuffer::configure(bool hasDepth, bool hasStencil) {
  m_hasDepth = hasDepth;
  m_hasStencil = hasStencil;
  return 0;
}

int32_t ZGLFrameBuffer::detachTexture(ZGLTexture*) { return 0; }

int32_t ZGLFrameBuffer::setTexture(ZGLTexture* texture) {
  if (m_texture) {
    int32_t result = detachTexture(m_texture);
    if (result < 0) return result;
  }
  m_texture = texture;
  return texture ? attachTexture(texture) : 0;
}
