// What a render manager asks of each implementation registered under
// "ZGLShaderCreator" when it gets its context: its backend number, and,
// when that is the context's, to add its effects to the manager's
// repository. Each backend registers one creator (OpenGL 0, Metal 3),
// class name its own, interface "ZGLShaderCreator", priority 1.
//
// Threading: main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/ZObject.h"

class ZGLShaderRepo;

class ZGLShaderCreator : public ZObject {
  Z_DECLARE_CLASS(ZGLShaderCreator, ZObject)

 public:
  // Adds the creator's effects to the repository.
  virtual void registerEffects(ZGLShaderRepo* repo) = 0;
  // The backend number the creator serves (kZGLBackend*).
  virtual int32_t backendType() const = 0;

  // One effect of GLSL source texts, by its number.
  struct SourceTexts {
    int32_t number;
    const char* vertex;
    const char* fragment;
  };
  // Adds an effect made of each entry's texts to the repository.
  static void addSourceEffects(ZGLShaderRepo* repo, const SourceTexts* texts, size_t count);
};
