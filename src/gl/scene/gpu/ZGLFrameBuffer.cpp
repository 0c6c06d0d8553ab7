#include "gl/scene/gpu/ZGLFrameBuffer.h"

#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLFrameBuffer);

ZGLFrameBuffer::ZGLFrameBuffer() = default;

ZGLFrameBuffer::~ZGLFrameBuffer() {
  if (ZGLStateManager* manager = stateManager()) manager->unregisterFrameBuffer(this);
}

void ZGLFrameBuffer::attach(ZGLStateManager* stateManager) {
  if (ZGLStateManager* previous = this->stateManager()) previous->unregisterFrameBuffer(this);
  ZGLPlatformObject::attach(stateManager);
  if (stateManager) stateManager->registerFrameBuffer(this);
}
