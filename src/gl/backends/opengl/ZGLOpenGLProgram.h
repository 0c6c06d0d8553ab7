// The OpenGL program: compiles and links a GLSL vertex and fragment text,
// records where each vertex attribute of the toolkit's layouts lives in the
// linked program, and writes uniforms and texture units for its effect.
// Made by the OpenGL state manager through the class registry
// ("ZGLOpenGLProgram", interface "ZGLProgram").
//
// Texts written for GLSL ES 1.0 / GLSL 1.20 (attribute, varying,
// gl_FragColor, texture2D, texture2DRect) compile under a per-stage prelude
// that maps those words onto GLSL 1.50; a text that names its own #version
// compiles as given. Compile and link logs go to the debug print; a program
// that failed keeps its object (its uniforms resolve to -1) and the build
// answers kZResultFail.
//
// Threading: rendering thread, with the OpenGL context current.
#pragma once

#include <cstdint>

#include "gl/backends/opengl/ZGLOpenGLObjects.h"
#include "gl/scene/gpu/ZGLProgram.h"

class ZString;

// Attribute kinds, in the order of the vertex layout's counts.
enum : int32_t {
  kZGLAttributePosition = 0,
  kZGLAttributeNormal,
  kZGLAttributeTexCoord,
  kZGLAttributeGlobalCoord,
  kZGLAttributeGlobalTexCoord,
  kZGLAttributeDiffuse,
  kZGLAttributeSpecular,
  kZGLAttributeAmbient,
  kZGLAttributeBorderDiffuse,
  kZGLAttributeBorderSpecular,
  kZGLAttributeBorderAmbient,
  kZGLAttributeKindCount,
};

class ZGLOpenGLProgram : public ZGLProgram {
  Z_DECLARE_CLASS(ZGLOpenGLProgram, ZGLProgram)

 public:
  // Attribute sets per vertex (see ZGLVertexLayout).
  static constexpr int32_t kAttributeSets = 3;

  ZGLOpenGLProgram();
  ~ZGLOpenGLProgram() override;
  static ZObject* createInstance();

  void releaseGPUResources() override;
  // The two texts as ZString; replaces a program built before (deleting it
  // unless the context was reported lost). kZResultInvalidArguments for
  // anything but two strings, kZResultFail when a stage does not compile
  // or the program does not link.
  int32_t createFromSources(ZObject* vertexSource, ZObject* fragmentSource) override;
  // Forms of other backends: 0, nothing built.
  int32_t createFromByteCode(ZObject* vertexCode, ZObject* pixelCode, ZObject* uniforms) override;
  int32_t createFromSource(ZObject* source) override;
  int32_t createFromFunctionNames(ZObject* vertexFunction, ZObject* fragmentFunction,
                                  ZObject* uniforms) override;
  // createFromSources.
  int32_t reloadFromSources(ZObject* vertexSource, ZObject* fragmentSource) override;
  int32_t use() override;
  // Disables the attribute arrays 0 to the highest one this program enabled.
  int32_t unuse() override;
  ZGLUniformLocation uniformLocation(const char* name) override;
  int32_t setUniformMatrix4(const ZGLUniformLocation& location, const float values[16]) override;
  int32_t setUniformMatrix3(const ZGLUniformLocation& location, const float values[9]) override;
  int32_t setUniformVector4(const ZGLUniformLocation& location, const float values[4]) override;
  int32_t setUniformVector4Array(const ZGLUniformLocation& location, const float* values,
                                 int32_t count) override;
  int32_t setUniformVector2(const ZGLUniformLocation& location, const float values[2]) override;
  int32_t setUniformVector2Array(const ZGLUniformLocation& location, const float* values,
                                 int32_t count) override;
  int32_t setUniformInt(const ZGLUniformLocation& location, int32_t value) override;
  int32_t setUniformFloat(const ZGLUniformLocation& location, float value) override;
  int32_t setUniformFloatArray(const ZGLUniformLocation& location, const float* values,
                               int32_t count) override;
  // Units 0 to 3; kZResultInvalidArguments for another unit, no uniform or
  // a texture of another backend.
  int32_t setUniformTexture(const ZGLUniformLocation& location, ZGLTexture* texture,
                            uint8_t unit) override;

  // For the vertex buffer's attribute set-up: points the attribute of a
  // kind (kZGLAttribute*) and set at count floats, stride floats apart,
  // starting byteOffset bytes into the bound vertex buffer; false (nothing
  // done) when the program has no such attribute.
  bool bindAttribute(int32_t kind, int32_t set, int32_t count, int32_t stride,
                     uint32_t byteOffset);
  // -1 when absent.
  int32_t attributeLocation(int32_t kind, int32_t set) const;
  uint32_t programName() const { return m_programName; }

 private:
  void deleteProgram();
  bool compileStage(uint32_t shader, const ZString* text, bool vertex);
  void readAttributeLocations();

  uint32_t m_programName = 0;
  int32_t m_maxAttribute = 0;
  // The unit each low sampler location was last set to (0xFF unknown);
  // forgotten whenever the program is linked again.
  static constexpr int32_t kSamplerCacheSize = 16;
  uint8_t m_samplerUnits[kSamplerCacheSize];
  // The last float or two-float value of each low uniform location (count
  // 0: unknown); forgotten whenever the program is linked again.
  struct CachedUniform {
    int count = 0;
    float values[2] = {0, 0};
  };
  static constexpr int32_t kUniformCacheSize = 32;
  CachedUniform m_uniformCache[kUniformCacheSize];
  bool unchanged(int32_t location, const float* values, int count);
  int32_t m_attributeLocations[kZGLAttributeKindCount * kAttributeSets];
  ZGLOpenGLContextStamp m_stamp;
};
