// An effect: the toolkit's unit of shading. A kind number (2 texturing, 3
// premultiplied texturing, 4 solid colour, 5 colour per vertex, 6 wide
// lines, 7 wide line strips; others belong to their users), the code for
// one backend, the program built from it on first prepare, and the cached
// locations of a fixed set of named uniforms. Scene objects write uniforms
// only through the setters here; each writes nothing and answers false when
// the program lacks the uniform.
//
// After a build the effect is registered with the state manager, which
// releases, recreates, rebuilds and finally deletes its program with the
// GPU context.
//
// Owns: its code and its program.
//
// Threading: built, written and released on the rendering (main) thread;
// the last reference may be dropped elsewhere (unregistering is locked).
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "gl/scene/ZGLUniformLocation.h"

class ZDictionary;
class ZGLEffectCode;
class ZGLEffectStringBasedCode;
class ZGLProgram;
class ZGLStateManager;
class ZGLTexture;
class ZString;
struct ZGLMatrix4;

// Effect kind numbers of the toolkit.
enum : int32_t {
  kZGLEffectTexturing = 2,
  kZGLEffectTexturingPremultiplied = 3,
  kZGLEffectFilling = 4,
  kZGLEffectVertexColor = 5,
  kZGLEffectLines = 6,
  kZGLEffectLineStrip = 7,
};

class ZGLEffect : public ZObject {
  Z_DECLARE_CLASS(ZGLEffect, ZObject)

 public:
  // The uniform slots, in the order of uniformNames().
  enum Uniform : int {
    kMVPMatrix,
    kMVMatrix,
    kMMatrix,
    kPMatrix,
    kNMatrix,
    kMNMatrix,
    kColor,
    kBorderColor,
    kBorderThickness,
    kColorTransition,
    kHighlightColor,
    kShiftTransition,
    kShift,
    kAlpha,
    kPixelSize,
    kTime,
    kIndex,
    kWidth,
    kPolygonOffset,
    kUniformCount
  };
  static constexpr int kMapCount = 4;

  ~ZGLEffect() override;

  // No code yet.
  static void create(ZSmartPtr<ZGLEffect>& out, int32_t number);
  static void create(ZSmartPtr<ZGLEffect>& out, int32_t number, ZGLEffectCode* code);

  // "u_mvpMatrix" … "u_polygonOffset", indexed by Uniform.
  static const char* const* uniformNames();

  virtual void setNumber(int32_t number);
  // Every slot and map slot from the program (-1 for a name it lacks).
  virtual void resolveUniforms();
  // A new, unbuilt effect of the same number with a copy of the code whose
  // defines are the old ones overlaid by the given ones.
  virtual void variantWithDefines(ZSmartPtr<ZGLEffect>& out, ZDictionary* defines) const;

  // Builds the program when there is none, registers with the manager and
  // resolves the uniforms; true when a program exists afterwards. False for
  // a null manager, no code, or code the manager's backend cannot build.
  bool prepare(ZGLStateManager* stateManager);

  // Called by the state manager on every registered effect. Each answers -1
  // without a program or without the program's state manager.
  // Recompiles the existing program from the code; 0 on success.
  virtual int32_t rebuild();
  // Context going away: DirectX programs suspend (their result); OpenGL
  // and Metal programs drop their GPU objects (0); other backends -1.
  virtual int32_t releaseGPUResources();
  // Context back: DirectX programs restore; OpenGL and Metal build a new
  // program in place of the old (0, or -1 when none results).
  virtual int32_t recreateGPUResources();
  // Render-manager shutdown: the program drops its GPU objects.
  virtual void releaseProgram();

  // The setters: each writes only an existing uniform and answers whether
  // it exists.
  bool setMVPMatrix(const ZGLMatrix4& matrix);
  // u_mvMatrix and the normal matrix into u_nMatrix; true when either exists.
  bool setModelViewMatrix(const ZGLMatrix4& matrix);
  // u_mMatrix and the normal matrix into u_mnMatrix; true when either exists.
  bool setModelMatrix(const ZGLMatrix4& matrix);
  bool setMVMatrix(const ZGLMatrix4& matrix);
  bool setMMatrix(const ZGLMatrix4& matrix);
  bool setPMatrix(const ZGLMatrix4& matrix);
  // Nine floats, column by column.
  bool setNMatrix(const float matrix[9]);
  bool setMNMatrix(const float matrix[9]);
  bool setColor(const float rgba[4]);
  bool setBorderColor(const float rgba[4]);
  bool setBorderThickness(float value);
  bool setColorTransition(float value);
  bool setHighlightColor(const float rgba[4]);
  bool setShiftTransition(float value);
  bool setShift(const float values[4]);
  bool setAlpha(float value);
  bool setPixelSize(const float size[2]);
  bool setTime(float value);
  bool setIndex(float value);
  bool setWidth(const float values[4]);
  bool setPolygonOffset(const float values[4]);
  // u_map_<unit>; false for a unit above 3, a missing uniform, or when the
  // program refuses the texture.
  bool setTextureUnit(ZGLTexture* texture, uint32_t unit);
  // Writes only a location of 0 or more.
  void setFloatAt(const ZGLUniformLocation& location, float value);

  // The GLSL text as the OpenGL program receives it: defines prefixed,
  // precision qualifiers and statements stripped.
  static void openGLSource(ZSmartPtr<ZString>& out, const ZGLEffectStringBasedCode* code,
                           ZString* text);

  int32_t number() const { return m_number; }
  ZGLProgram* program() const { return m_program.get(); }
  ZGLEffectCode* code() const { return m_code.get(); }
  const ZGLUniformLocation& uniform(Uniform slot) const { return m_uniforms[slot]; }
  const ZGLUniformLocation& map(int unit) const { return m_maps[unit]; }

 protected:
  ZGLEffect();

 private:
  // A new program from the code for the manager's backend, or null.
  void buildProgram(ZSmartPtr<ZGLProgram>& out, ZGLStateManager* stateManager) const;
  void clearUniforms();
  bool setMatrix4(Uniform slot, const ZGLMatrix4& matrix);
  bool setMatrix3(Uniform slot, const float matrix[9]);
  bool setVector4(Uniform slot, const float values[4]);
  bool setFloat(Uniform slot, float value);

  ZSmartPtr<ZGLProgram> m_program;
  int32_t m_number = 0;
  ZGLUniformLocation m_uniforms[kUniformCount];
  ZGLUniformLocation m_maps[kMapCount];
  ZSmartPtr<ZGLEffectCode> m_code;
};

// The key of an effect variant in the shader repository: a kind number and
// the defines it was built with (null or empty for none).
class ZGLEffectKey : public ZObject {
  Z_DECLARE_CLASS(ZGLEffectKey, ZObject)

 public:
  static void create(ZSmartPtr<ZGLEffectKey>& out, int32_t number, ZDictionary* defines);
  ~ZGLEffectKey() override;

  int32_t number() const { return m_number; }
  ZDictionary* defines() const { return m_defines.get(); }

  // Equal numbers, and equal defines or none on either side (null and
  // empty alike).
  bool isEqual(const ZObject* other) const override;
  // The number without defines, else number × 31 + hash(defines) + 22103.
  uint64_t hash() const override;

 private:
  ZGLEffectKey(int32_t number, ZDictionary* defines);
  bool hasDefines() const;

  const int32_t m_number;
  const ZSmartPtr<ZDictionary> m_defines;
};
