// The abstract GPU form of one effect's shader code; backends implement it
// and the state manager's program factories make it. Not registered: its
// effect releases and rebuilds it.
//
// The load forms take the effect's code objects (source texts as ZString,
// function names, uniform tables); each backend builds from the forms it
// knows and answers the others with success and no effect, or with
// kZResultNotImplemented, which is the base's answer.
//
// Drawing: use, the uniform setters, the vertex buffer's attribute set-up,
// beginDraw, the draw, endDraw, optionally unuse. Every setter ignores a
// location below 0.
//
// Results: kZResultOK, kZResultInvalidArguments (a texture unit the backend
// lacks, or no uniform), kZResultNotImplemented.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "gl/scene/ZGLUniformLocation.h"
#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLTexture;

class ZGLProgram : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLProgram, ZGLPlatformObject)

 public:
  // 0: a program keeps nothing across a suspension; its effect builds a new
  // one (releaseGPUResources drops the compiled objects).
  int32_t suspend() override;
  int32_t restore() override;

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
  // Builds again over the same object from the same kind of code.
  virtual int32_t reloadFromSources(ZObject* vertexSource, ZObject* fragmentSource);
  virtual int32_t reloadFromByteCode(ZObject* vertexCode, ZObject* pixelCode, ZObject* uniforms);
  virtual int32_t reloadFromSource(ZObject* source);
  virtual int32_t reloadFromFunctionNames(ZObject* vertexFunction, ZObject* fragmentFunction,
                                          ZObject* uniforms);

  // Makes the program current / no program current afterwards.
  virtual int32_t use() = 0;
  virtual int32_t unuse() = 0;
  // Hooks just before and right after a draw; 0 in the base.
  virtual int32_t beginDraw();
  virtual int32_t endDraw();
  // 0; nothing calls it.
  virtual int32_t reserved();

  // Location -1 when the program has no such uniform.
  virtual ZGLUniformLocation uniformLocation(const char* name) = 0;
  virtual int32_t setUniformMatrix4(const ZGLUniformLocation& location,
                                    const float values[16]) = 0;
  virtual int32_t setUniformMatrix3(const ZGLUniformLocation& location,
                                    const float values[9]) = 0;
  virtual int32_t setUniformVector4(const ZGLUniformLocation& location,
                                    const float values[4]) = 0;
  virtual int32_t setUniformVector4Array(const ZGLUniformLocation& location,
                                         const float* values, int32_t count) = 0;
  virtual int32_t setUniformVector2(const ZGLUniformLocation& location,
                                    const float values[2]) = 0;
  virtual int32_t setUniformVector2Array(const ZGLUniformLocation& location,
                                         const float* values, int32_t count) = 0;
  virtual int32_t setUniformInt(const ZGLUniformLocation& location, int32_t value) = 0;
  virtual int32_t setUniformFloat(const ZGLUniformLocation& location, float value) = 0;
  virtual int32_t setUniformFloatArray(const ZGLUniformLocation& location, const float* values,
                                       int32_t count) = 0;
  // Binds the texture for the sampler at the location through the unit.
  virtual int32_t setUniformTexture(const ZGLUniformLocation& location, ZGLTexture* texture,
                                    uint8_t unit) = 0;

 protected:
  ZGLProgram();
};
