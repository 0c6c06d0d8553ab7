// The OpenGL frame buffer: a framebuffer object drawing into an OpenGL
// texture, with a depth, a stencil or a combined depth-and-stencil
// renderbuffer of the texture's size as configured. Attaching never changes
// the current frame buffer or renderbuffer; storage is given again only
// when the texture's size changes. Made by the OpenGL state manager through
// the class registry ("ZGLOpenGLFrameBuffer", interface "ZGLFrameBuffer").
//
// Threading: rendering thread, with the OpenGL context current.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/backends/opengl/MGLOpenGLRenderTarget.h"
#include "gl/backends/opengl/ZGLOpenGLObjects.h"
#include "gl/scene/gpu/ZGLFrameBuffer.h"

// The state manager binds it through MGLOpenGLRenderTarget.
class ZGLOpenGLFrameBuffer : public ZGLFrameBuffer, public MGLOpenGLRenderTarget {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZGLOpenGLFrameBuffer, ZGLFrameBuffer, MGLOpenGLRenderTarget)

 public:
  ZGLOpenGLFrameBuffer();
  ~ZGLOpenGLFrameBuffer() override;
  static ZObject* createInstance();

  void releaseGPUResources() override;
  // Replaces the GL objects: a framebuffer and the renderbuffers the flags
  // ask for (one combined renderbuffer for both), without storage yet.
  int32_t configure(bool hasDepth, bool hasStencil) override;
  // kZResultFail for a null texture or one of another backend.
  int32_t attachTexture(ZGLTexture* texture) override;

  uint32_t frameBufferName() const { return m_frameBufferName; }
  uint32_t glFrameBufferName() const override { return m_frameBufferName; }

 private:
  uint32_t m_frameBufferName = 0;
  // The depth renderbuffer; with stencil too, the combined one.
  uint32_t m_depthRenderBuffer = 0;
  // Only when there is no depth.
  uint32_t m_stencilRenderBuffer = 0;
  ZIntSize m_storageSize;
  ZGLOpenGLContextStamp m_stamp;
};
