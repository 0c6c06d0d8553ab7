// The session's own effects for the OpenGL backend, added to a render
// manager's shader repository when it attaches an OpenGL context: 9 normal
// (a remote picture drawn opaque at the sprite's alpha), 10 alpha (the
// picture's own alpha), 11 shadow (the shadow frame, margins through the
// view-projection alone) and 12 face (a picture cut to a disc with a grey
// ring). Registered in the class registry as "HVGLOpenGLShaderCreator", an
// implementation of "ZGLShaderCreator".
//
// Threading: main thread (the render manager's context attachment).
#pragma once

#include <cstdint>

#include "gl/scene/ZGLShaderCreator.h"

enum HVGLSessionEffect : int32_t {
  kHVGLEffectNormal = 9,
  kHVGLEffectAlpha = 10,
  kHVGLEffectShadow = 11,
  kHVGLEffectFace = 12,
};

class HVGLOpenGLShaderCreator : public ZGLShaderCreator {
  Z_DECLARE_CLASS(HVGLOpenGLShaderCreator, ZGLShaderCreator)

 public:
  HVGLOpenGLShaderCreator();

  // Effects 9, 10, 11 and 12 in this order.
  void registerEffects(ZGLShaderRepo* repo) override;
  // The OpenGL backend number, 0.
  int32_t backendType() const override;
};
