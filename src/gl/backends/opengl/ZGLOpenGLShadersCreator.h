// The OpenGL shader creator: adds the toolkit's effects 2 to 7 to a render
// manager's shader repository as pairs of GLSL texts, when the manager
// attaches an OpenGL context. The texts are written with precision
// qualifiers, which the effect strips before compiling. Registered in the
// class registry as "ZGLOpenGLShadersCreator", an implementation of
// "ZGLShaderCreator".
//
// Threading: main thread (the render manager's context attachment).
#pragma once

#include <cstdint>

#include "gl/scene/ZGLShaderCreator.h"

class ZGLOpenGLShadersCreator : public ZGLShaderCreator {
  Z_DECLARE_CLASS(ZGLOpenGLShadersCreator, ZGLShaderCreator)

 public:
  ZGLOpenGLShadersCreator();

  // Kinds 2, 3, 4, 5, 6, 7 in this order, each replacing an earlier effect
  // of its number.
  void registerEffects(ZGLShaderRepo* repo) override;
  // The OpenGL backend number, 0.
  int32_t backendType() const override;
};
