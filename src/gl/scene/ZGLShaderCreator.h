// What a render manager asks of each implementation registered under
// "ZGLShaderCreator" when it gets its context: its backend number, and,
// when that is the context's, to add its effects to the manager's
// repository.
//
// Threading: main thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLShaderRepo;

class ZGLShaderCreator : public ZObject {
  Z_DECLARE_CLASS(ZGLShaderCreator, ZObject)

 public:
  virtual int32_t backendType() const = 0;
  virtual void registerEffects(ZGLShaderRepo* repo) = 0;
};
