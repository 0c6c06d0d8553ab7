// The abstract render target: draws go into an attached texture, with depth
// and stencil buffers of its size when configured. Backends implement it
// (configure, attachTexture, the GPU handles); the state manager's
// createFrameBuffer makes it. It registers with its manager when given one
// and unregisters in its destructor, so the manager can suspend and restore
// every frame buffer.
//
// Results: kZResultOK, kZResultFail (attachTexture with no texture), or a
// backend's failure passed up unchanged.
//
// Threading: main thread only; the last reference may be dropped on another
// thread, and unregistering is locked.
#pragma once

#include <cstdint>

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLTexture;

class ZGLFrameBuffer : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLFrameBuffer, ZGLPlatformObject)

 public:
  ~ZGLFrameBuffer() override;

  // The backend's frame buffer from the manager's factory, given the manager
  // and configured; null when the backend makes none. A null manager makes
  // nothing either.
  static void create(ZSmartPtr<ZGLFrameBuffer>& out, ZGLStateManager* stateManager,
                     bool hasDepth, bool hasStencil);

  // Keeps the manager and registers with it; a previous manager's entry is
  // removed first.
  void setStateManager(ZGLStateManager* stateManager) override;
  // releaseGPUResources; 0.
  int32_t suspend() override;
  // configure with the stored flags, then attachTexture with the attached
  // texture when there is one; 0.
  int32_t restore() override;

  // Stores the two flags and drops the depth and stencil buffers; they are
  // made again when a texture is attached. Backends call the base first.
  virtual int32_t configure(bool hasDepth, bool hasStencil);
  // Makes the texture the colour target with depth and stencil buffers of
  // its size as configured; kZResultFail for a null texture.
  virtual int32_t attachTexture(ZGLTexture* texture) = 0;
  // Undoes attachTexture; 0 in the base.
  virtual int32_t detachTexture(ZGLTexture* texture);

  // Detaches the attached texture first (a negative result is answered at
  // once and nothing changes), keeps the new one and attaches it when it is
  // not null. The same texture again is detached and attached anew.
  int32_t setTexture(ZGLTexture* texture);
  ZGLTexture* texture() const { return m_texture.get(); }
  bool hasDepth() const { return m_hasDepth; }
  bool hasStencil() const { return m_hasStencil; }

 protected:
  ZGLFrameBuffer();

 private:
  ZSmartPtr<ZGLTexture> m_texture;
  bool m_hasDepth = false;
  bool m_hasStencil = false;
};
