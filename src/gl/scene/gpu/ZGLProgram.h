// The abstract GPU form of one effect's shader code; backends implement it
// and the state manager's program factories make it. Not registered: its
// effect releases and rebuilds it.
//
// The five load forms take the effect's code objects; each backend builds
// from the forms it knows and answers the others with success and no
// effect, or with kZResultNotImplemented, which is the base's answer.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLProgram : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLProgram, ZGLPlatformObject)

 public:
  // Vertex and fragment source text (the OpenGL form).
  virtual int32_t createFromSources(ZObject* vertexSource, ZObject* fragmentSource);
  // Compiled vertex and pixel code with their uniform table.
  virtual int32_t createFromByteCode(ZObject* vertexCode, ZObject* pixelCode, ZObject* uniforms);
  // One source holding both stages.
  virtual int32_t createFromSource(ZObject* source);
  // Vertex and fragment function names of the default shader library with
  // the uniform table (the Metal form).
  virtual int32_t createFromFunctionNames(ZObject* vertexFunction, ZObject* fragmentFunction,
                                          ZObject* uniforms);
  // The same from a library given as data.
  virtual int32_t createFromLibrary(ZObject* library, ZObject* vertexFunction,
                                    ZObject* fragmentFunction, ZObject* uniforms);

 protected:
  ZGLProgram();
};
