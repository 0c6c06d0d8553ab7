/*
 * Turns shader code into a GPU program and writes uniform values into it. An effect starts with a
 * number and perhaps code; prepare() then builds the program through a state manager, registers
 * the effect there and looks up the uniform locations that the setters use. Later steps reach the
 * manager through the program, so rebuilding, releasing and recreating work only on a prepared
 * effect. A new or reloaded program needs its locations looked up again. Effect keys pair a number
 * with defines, to be compared and hashed.
 */
#include "gl/scene/ZGLEffect.h"

#include <cstdio>
#include <string>

#include "foundation/ZDictionary.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/math/ZGLMatrix4.h"

Z_CLASS_NAME_DEF(ZGLEffect);
Z_CLASS_NAME_DEF(ZGLEffectKey);

namespace {

// The position of a name is its slot: resolveUniforms() stores the location of name i in slot i,
// and the setters pick the slot by its Uniform constant. A name out of step with the constants
// would send values to the wrong uniform.
const char* const kUniformNames[ZGLEffect::kUniformCount] = {
    "u_mvpMatrix",     "u_mvMatrix",       "u_mMatrix",        "u_pMatrix",
    "u_nMatrix",       "u_mnMatrix",       "u_color",          "u_borderColor",
    "u_borderThickness", "u_colorTransition", "u_highlightColor", "u_shiftTransition",
    "u_shift",         "u_alpha",          "u_pixelSize",      "u_time",
    "u_index",         "u_width",          "u_polygonOffset"};

// The search goes on behind the inserted text, so a replacement that contains the target is not
// replaced again. The target must not be empty, as an empty one is found at every position.
void replaceAll(std::string& text, const std::string& target, const std::string& replacement) {
  for (size_t at = text.find(target); at != std::string::npos;
       at = text.find(target, at + replacement.size()))
    text.replace(at, target.size(), replacement);
}

bool isDirectX(int32_t backend) {
  return backend == kZGLBackendDirectX9 || backend == kZGLBackendDirectX11;
}

// On these backends lost resources come back by building a new program; on DirectX the existing
// program is suspended and restored instead.
bool rebuildsWholePrograms(int32_t backend) {
  return backend == kZGLBackendOpenGL || backend == kZGLBackendMetal;
}

// The 3×3 normal matrix as nine column-major floats.
void normalMatrix3(float out[9], const ZGLMatrix4& matrix) {
  const ZGLMatrix4 n = ZGLMatrix4::normalMatrix(matrix);
  for (int i = 0; i < 9; ++i) out[i] = n.m[i];
}

}  // namespace

ZGLEffect::ZGLEffect() = default;

// The manager is reached through the program, so the effect has to unregister before it lets the
// program go.
ZGLEffect::~ZGLEffect() {
  if (m_program) {
    if (ZGLStateManager* manager = m_program->stateManager()) manager->unregisterEffect(this);
  }
  m_code = nullptr;
  m_program = nullptr;
}

void ZGLEffect::create(ZSmartPtr<ZGLEffect>& out, int32_t number) {
  out = new ZGLEffect();
  out->setNumber(number);
}

// The code object is shared with the caller, not copied; variantWithDefines() makes its own copy
// for that reason.
void ZGLEffect::create(ZSmartPtr<ZGLEffect>& out, int32_t number, ZGLEffectCode* code) {
  create(out, number);
  out->m_code = code;
}

const char* const* ZGLEffect::uniformNames() { return kUniformNames; }

void ZGLEffect::setNumber(int32_t number) { m_number = number; }

void ZGLEffect::clearUniforms() {
  for (auto& slot : m_uniforms) slot = ZGLUniformLocation();
  for (auto& slot : m_maps) slot = ZGLUniformLocation();
}

// Clearing first means that, without a program, no location of an earlier one stays behind.
void ZGLEffect::resolveUniforms() {
  clearUniforms();
  if (!m_program) return;
  for (int i = 0; i < kUniformCount; ++i) m_uniforms[i] = m_program->uniformLocation(kUniformNames[i]);
  for (int n = 0; n < kMapCount; ++n) {
    // Sixteen bytes hold the prefix of six characters, up to nine digits and the closing zero.
    char name[16];
    std::snprintf(name, sizeof name, "u_map_%d", n);
    m_maps[n] = m_program->uniformLocation(name);
  }
}

// Makes an unprepared effect with the same number and a copy of the code, so the new defines do
// not touch this effect. Without code the variant has just the number; code that is not string
// based is copied, but the defines are not applied.
void ZGLEffect::variantWithDefines(ZSmartPtr<ZGLEffect>& out, ZDictionary* defines) const {
  create(out, m_number);
  if (!m_code) return;
  ZSmartPtr<ZObject> copied;
  m_code->copy(copied);
  ZSmartPtr<ZGLEffectCode> code(zCast<ZGLEffectCode>(copied.get()));
  if (auto* text = zCast<ZGLEffectStringBasedCode>(code.get())) {
    if (ZDictionary* old = text->defines()) {
      // The merge goes into a fresh dictionary because the old one may still be in use by the
      // original code. The old entries go in first and the new ones after them; null defines leave
      // just the old entries.
      ZSmartPtr<ZMutableDictionary> merged;
      ZMutableDictionary::dictionary(merged);
      merged->addEntriesFromDictionary(old);
      if (defines) merged->addEntriesFromDictionary(defines);
      text->setDefines(merged);
    } else {
      text->setDefines(defines);
    }
  }
  out->m_code = code;
}

// Puts the defines into a shader text and strips its precision qualifiers. The result is null when
// code or text is null.
void ZGLEffect::openGLSource(ZSmartPtr<ZString>& out, const ZGLEffectStringBasedCode* code,
                             ZString* text) {
  out = nullptr;
  if (code == nullptr || text == nullptr) return;
  ZSmartPtr<ZString> prefixed;
  code->applyDefines(prefixed, text);
  // The toolkit's texts carry precision qualifiers that desktop GLSL does
  // not take; the order matters ("precision highp float;" becomes
  // "precision float;" and then goes).
  std::string glsl = prefixed->stdString();
  // The spaces around each word keep longer names that contain it whole. For example, "uniform
  // lowp vec4 c;" becomes "uniform vec4 c;", and the single space put back keeps the neighbours
  // apart.
  for (const char* qualifier : {" lowp ", " highp ", " mediump "}) replaceAll(glsl, qualifier, " ");
  replaceAll(glsl, "precision int;", " ");
  replaceAll(glsl, "precision float;", " ");
  ZString::stringWithStdString(out, glsl);
}

// Null in out is the only sign of failure: no manager, no code, code the manager's backend does
// not support, or code of the wrong kind. Nothing in the effect changes, so callers can keep their
// old program until they have checked the new one.
void ZGLEffect::buildProgram(ZSmartPtr<ZGLProgram>& out, ZGLStateManager* stateManager) const {
  out = nullptr;
  if (stateManager == nullptr || !m_code || !m_code->supports(stateManager)) return;
  switch (stateManager->backendIndex()) {
    case kZGLBackendOpenGL: {
      auto* source = zCast<ZGLEffectTypedSourceCode>(m_code.get());
      if (source == nullptr) return;
      ZSmartPtr<ZString> vertex, fragment;
      openGLSource(vertex, source, source->vertexSource());
      openGLSource(fragment, source, source->fragmentSource());
      // The program stays whatever the compile says: a failed one shows as
      // uniforms that resolve to -1.
      stateManager->newProgramFromSources(out, vertex, fragment);
      return;
    }
    case kZGLBackendMetal: {
      if (auto* names = zCast<ZGLEffectTypedNames>(m_code.get()))
        stateManager->newProgramFromFunctionNames(out, names->vertexFunction(),
                                                  names->fragmentFunction(),
                                                  names->typedNames());
      return;
    }
    default:
      // The DirectX code kinds have no implementation here.
      return;
  }
}

// Can be called before each use, since it returns at once when a program is set. A null manager
// gives no program and so returns false before the manager is used.
bool ZGLEffect::prepare(ZGLStateManager* stateManager) {
  if (m_program) return true;
  ZSmartPtr<ZGLProgram> program;
  buildProgram(program, stateManager);
  if (!program) return false;
  // The program must be stored before the next two calls: resolveUniforms() reads it, and the
  // destructor needs it to find the manager and unregister.
  m_program = program;
  stateManager->registerEffect(this);
  resolveUniforms();
  return true;
}

// Reloads the existing program object in place from the current code, so others who hold that
// program keep a valid pointer. It fails on an effect that was not prepared and on incomplete
// code.
int32_t ZGLEffect::rebuild() {
  ZGLStateManager* manager = m_program ? m_program->stateManager() : nullptr;
  if (!m_code || !m_code->isComplete() || manager == nullptr) return kZResultFail;
  int32_t result = kZResultFail;
  switch (manager->backendIndex()) {
    case kZGLBackendOpenGL: {
      auto* source = zCast<ZGLEffectTypedSourceCode>(m_code.get());
      if (source == nullptr) return kZResultFail;
      ZSmartPtr<ZString> vertex, fragment;
      openGLSource(vertex, source, source->vertexSource());
      openGLSource(fragment, source, source->fragmentSource());
      result = m_program->reloadFromSources(vertex, fragment);
      break;
    }
    case kZGLBackendMetal: {
      auto* names = zCast<ZGLEffectTypedNames>(m_code.get());
      if (names == nullptr) return kZResultFail;
      result = m_program->reloadFromFunctionNames(names->vertexFunction(),
                                                  names->fragmentFunction(), names->typedNames());
      break;
    }
    default:
      return kZResultFail;
  }
  // A reload can move the uniforms, so the locations are looked up again; after a failure the
  // earlier ones are left as they are.
  if (result == kZResultOK) resolveUniforms();
  return result;
}

// Frees the GPU side but keeps the program object, because recreateGPUResources() finds the
// manager through it.
int32_t ZGLEffect::releaseGPUResources() {
  ZGLStateManager* manager = m_program ? m_program->stateManager() : nullptr;
  if (manager == nullptr) return kZResultFail;
  const int32_t backend = manager->backendIndex();
  if (isDirectX(backend)) return m_program->suspend();
  if (!rebuildsWholePrograms(backend)) return kZResultFail;
  m_program->releaseGPUResources();
  return kZResultOK;
}

int32_t ZGLEffect::recreateGPUResources() {
  ZGLStateManager* manager = m_program ? m_program->stateManager() : nullptr;
  if (manager == nullptr) return kZResultFail;
  const int32_t backend = manager->backendIndex();
  if (isDirectX(backend)) return m_program->restore();
  if (!rebuildsWholePrograms(backend)) return kZResultFail;
  // The old program holds the last reference to the manager the new one is
  // built with.
  ZSmartPtr<ZGLStateManager> keep(manager);
  ZSmartPtr<ZGLProgram> program;
  // The new program goes into a local first, so a failed build leaves the effect with its old
  // program. The effect is already registered with this manager from prepare() and is not
  // registered again.
  buildProgram(program, manager);
  if (!program) return kZResultFail;
  m_program = program;
  resolveUniforms();
  return kZResultOK;
}

// The program stays set after this, so prepare() still returns true at once and does not build a
// new one.
void ZGLEffect::releaseProgram() {
  if (m_program) m_program->releaseGPUResources();
}

// Writes only when there is a program and its shader has the uniform. False therefore means that
// nothing was written, which is normal for shaders that do without this value. The other typed
// setters follow the same rule.
bool ZGLEffect::setMatrix4(Uniform slot, const ZGLMatrix4& matrix) {
  if (!m_program || !m_uniforms[slot].exists()) return false;
  m_program->setUniformMatrix4(m_uniforms[slot], matrix.m);
  return true;
}

bool ZGLEffect::setMatrix3(Uniform slot, const float matrix[9]) {
  if (!m_program || !m_uniforms[slot].exists()) return false;
  m_program->setUniformMatrix3(m_uniforms[slot], matrix);
  return true;
}

bool ZGLEffect::setVector4(Uniform slot, const float values[4]) {
  if (!m_program || !m_uniforms[slot].exists()) return false;
  m_program->setUniformVector4(m_uniforms[slot], values);
  return true;
}

bool ZGLEffect::setFloat(Uniform slot, float value) {
  if (!m_program || !m_uniforms[slot].exists()) return false;
  m_program->setUniformFloat(m_uniforms[slot], value);
  return true;
}

bool ZGLEffect::setMVPMatrix(const ZGLMatrix4& matrix) { return setMatrix4(kMVPMatrix, matrix); }

// Sets the model-view matrix and the normal matrix derived from it, unlike setMVMatrix(), which
// writes the matrix alone. The result is true if either uniform was written.
bool ZGLEffect::setModelViewMatrix(const ZGLMatrix4& matrix) {
  const bool wrote = setMatrix4(kMVMatrix, matrix);
  // The normal matrix is worked out only for shaders that use it, which spares the others the
  // cost.
  if (!m_program || !m_uniforms[kNMatrix].exists()) return wrote;
  float normal[9];
  normalMatrix3(normal, matrix);
  return setMatrix3(kNMatrix, normal);
}

// Does the same for the model matrix and its own normal matrix, held in a separate slot.
bool ZGLEffect::setModelMatrix(const ZGLMatrix4& matrix) {
  const bool wrote = setMatrix4(kMMatrix, matrix);
  if (!m_program || !m_uniforms[kMNMatrix].exists()) return wrote;
  float normal[9];
  normalMatrix3(normal, matrix);
  return setMatrix3(kMNMatrix, normal);
}

bool ZGLEffect::setMVMatrix(const ZGLMatrix4& matrix) { return setMatrix4(kMVMatrix, matrix); }
bool ZGLEffect::setMMatrix(const ZGLMatrix4& matrix) { return setMatrix4(kMMatrix, matrix); }
bool ZGLEffect::setPMatrix(const ZGLMatrix4& matrix) { return setMatrix4(kPMatrix, matrix); }
bool ZGLEffect::setNMatrix(const float matrix[9]) { return setMatrix3(kNMatrix, matrix); }
bool ZGLEffect::setMNMatrix(const float matrix[9]) { return setMatrix3(kMNMatrix, matrix); }
bool ZGLEffect::setColor(const float rgba[4]) { return setVector4(kColor, rgba); }
bool ZGLEffect::setBorderColor(const float rgba[4]) { return setVector4(kBorderColor, rgba); }
bool ZGLEffect::setBorderThickness(float value) { return setFloat(kBorderThickness, value); }
bool ZGLEffect::setColorTransition(float value) { return setFloat(kColorTransition, value); }
bool ZGLEffect::setHighlightColor(const float rgba[4]) { return setVector4(kHighlightColor, rgba); }
bool ZGLEffect::setShiftTransition(float value) { return setFloat(kShiftTransition, value); }
bool ZGLEffect::setShift(const float values[4]) { return setVector4(kShift, values); }
bool ZGLEffect::setAlpha(float value) { return setFloat(kAlpha, value); }
bool ZGLEffect::setTime(float value) { return setFloat(kTime, value); }
bool ZGLEffect::setIndex(float value) { return setFloat(kIndex, value); }
bool ZGLEffect::setWidth(const float values[4]) { return setVector4(kWidth, values); }
bool ZGLEffect::setPolygonOffset(const float values[4]) {
  return setVector4(kPolygonOffset, values);
}

// Checks the slot itself because this is the one uniform here written as a pair of floats, so
// there is no shared setter for it.
bool ZGLEffect::setPixelSize(const float size[2]) {
  if (!m_program || !m_uniforms[kPixelSize].exists()) return false;
  m_program->setUniformVector2(m_uniforms[kPixelSize], size);
  return true;
}

bool ZGLEffect::setTextureUnit(ZGLTexture* texture, uint32_t unit) {
  // The range test has to come first, as the unit is the index into the map slots. The unit is
  // unsigned, so a negative number passed in arrives as a huge one and is turned away too.
  if (unit >= kMapCount || !m_program || !m_maps[unit].exists()) return false;
  return m_program->setUniformTexture(m_maps[unit], texture, static_cast<uint8_t>(unit)) ==
         kZResultOK;
}

// Takes a location the caller looked up, outside the fixed slots; a negative one means the uniform
// was not found, and the call does nothing.
void ZGLEffect::setFloatAt(const ZGLUniformLocation& location, float value) {
  if (m_program && location.location >= 0) m_program->setUniformFloat(location, value);
}

ZGLEffectKey::ZGLEffectKey(int32_t number, ZDictionary* defines)
    : m_number(number), m_defines(defines) {}

ZGLEffectKey::~ZGLEffectKey() = default;

void ZGLEffectKey::create(ZSmartPtr<ZGLEffectKey>& out, int32_t number, ZDictionary* defines) {
  out = new ZGLEffectKey(number, defines);
}

// Null and empty defines count as the same, and both isEqual() and hash() build on this.
bool ZGLEffectKey::hasDefines() const { return m_defines && m_defines->count() > 0; }

bool ZGLEffectKey::isEqual(const ZObject* other) const {
  const ZGLEffectKey* key = zCast<ZGLEffectKey>(other);
  if (key == nullptr || key->m_number != m_number) return false;
  // Keys without defines are equal by number alone, so one with null defines matches one with an
  // empty dictionary.
  if (!hasDefines() && !key->hasDefines()) return true;
  // Here at least one side has entries, so a null on the other side means the keys differ.
  return m_defines && key->m_defines && m_defines->isEqual(key->m_defines.get());
}

// Equal keys must hash alike, so null and empty defines both give just the number: key 5 hashes to
// 5. With defines it is 5 * 31 + 22103 = 22258 plus the hash of the dictionary. Overflow wraps
// around, which is well defined for unsigned numbers.
uint64_t ZGLEffectKey::hash() const {
  // Widening through the signed type first gives a negative number the same 64-bit pattern each
  // time.
  const uint64_t number = static_cast<uint64_t>(static_cast<int64_t>(m_number));
  if (!hasDefines()) return number;
  return number * 31 + m_defines->hash() + 22103;
}
