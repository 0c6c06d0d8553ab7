/*
 * Keeps one framebuffer object and at most one renderbuffer in step with the texture drawn into.
 * configure() makes the names and has to come before attachTexture(), which hooks up the colour
 * texture and gives the renderbuffer storage once a size is known. The context stamp taken in
 * configure() later decides whether the names may still be deleted.
 */
#include "gl/backends/opengl/ZGLOpenGLFrameBuffer.h"

#include <epoxy/gl.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "gl/backends/opengl/ZGLOpenGLTexture.h"

Z_CLASS_NAME_DEF(ZGLOpenGLFrameBuffer);

namespace {

const ZClassRegistration gRegistration(ZGLOpenGLFrameBuffer::kClassName,
                                       ZGLFrameBuffer::kClassName,
                                       &ZGLOpenGLFrameBuffer::createInstance);

void deleteRenderBuffer(uint32_t& name) {
  if (name != 0) glDeleteRenderbuffers(1, &name);
  name = 0;
}

}  // namespace

ZGLOpenGLFrameBuffer::ZGLOpenGLFrameBuffer() = default;

ZGLOpenGLFrameBuffer::~ZGLOpenGLFrameBuffer() { releaseGPUResources(); }

ZObject* ZGLOpenGLFrameBuffer::createInstance() { return new ZGLOpenGLFrameBuffer; }

void ZGLOpenGLFrameBuffer::releaseGPUResources() {
  // After a context loss the names are only forgotten: they went with the old context, and the
  // same numbers could belong to other objects in the new one.
  if (m_stamp.objectsAlive(this)) {
    if (m_frameBufferName != 0) glDeleteFramebuffers(1, &m_frameBufferName);
    deleteRenderBuffer(m_depthRenderBuffer);
    deleteRenderBuffer(m_stencilRenderBuffer);
  }
  m_frameBufferName = 0;
  m_depthRenderBuffer = 0;
  m_stencilRenderBuffer = 0;
  // Forgetting the size makes the next attachTexture() allocate storage for the new renderbuffer,
  // even for a texture of the same size as before.
  m_storageSize = ZIntSize();
}

int32_t ZGLOpenGLFrameBuffer::configure(bool hasDepth, bool hasStencil) {
  ZGLFrameBuffer::configure(hasDepth, hasStencil);
  releaseGPUResources();
  glGenFramebuffers(1, &m_frameBufferName);
  // Depth takes precedence: with both flags set only the depth name is generated, and
  // attachTexture() gives it a packed format.
  if (hasDepth)
    glGenRenderbuffers(1, &m_depthRenderBuffer);
  else if (hasStencil)
    glGenRenderbuffers(1, &m_stencilRenderBuffer);
  m_stamp.stamp(this);
  return 0;
}

int32_t ZGLOpenGLFrameBuffer::attachTexture(ZGLTexture* texture) {
  auto* openGLTexture = zCast<ZGLOpenGLTexture>(texture);
  if (!openGLTexture) return kZResultFail;
  GLint previousFrameBuffer = 0;
  GLint previousRenderBuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFrameBuffer);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderBuffer);

  glBindFramebuffer(GL_FRAMEBUFFER, m_frameBufferName);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         openGLTexture->textureName(), 0);
  ZIntSize size = texture->size();
  // The renderbuffer stays attached to the framebuffer object between calls, so going from one 256
  // × 256 texture to another replaces just the colour attachment.
  if (size.width != m_storageSize.width || size.height != m_storageSize.height) {
    uint32_t renderBuffer = 0;
    GLenum storage = 0;
    GLenum attachment = 0;
    if (m_depthRenderBuffer != 0 && hasStencil()) {
      // Depth and stencil share one buffer: drivers need them packed.
      renderBuffer = m_depthRenderBuffer;
      storage = GL_DEPTH24_STENCIL8;
      attachment = GL_DEPTH_STENCIL_ATTACHMENT;
    } else if (m_depthRenderBuffer != 0) {
      renderBuffer = m_depthRenderBuffer;
      storage = GL_DEPTH_COMPONENT24;
      attachment = GL_DEPTH_ATTACHMENT;
    } else if (m_stencilRenderBuffer != 0) {
      renderBuffer = m_stencilRenderBuffer;
      storage = GL_STENCIL_INDEX8;
      attachment = GL_STENCIL_ATTACHMENT;
    }
    // Still 0 when neither depth nor stencil was configured; the target then has colour only.
    if (renderBuffer != 0) {
      glBindRenderbuffer(GL_RENDERBUFFER, renderBuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, storage, static_cast<GLsizei>(size.width),
                            static_cast<GLsizei>(size.height));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderBuffer);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFrameBuffer));
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderBuffer));
  m_storageSize = size;
  return 0;
}
