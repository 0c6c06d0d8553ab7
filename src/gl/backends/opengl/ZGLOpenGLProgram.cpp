/*
 * Builds a GLSL vertex and fragment text into one linked GL program, then serves draws with it. A
 * build resets the sampler and uniform caches and, when the link succeeds, fills the attribute
 * location table that bindAttribute reads later. The uniform setters write to whichever program is
 * current, so use() must come before them, while looking up a location needs only a built program.
 * The context stamp taken at each build decides whether the old name is deleted or merely
 * forgotten.
 */
#include "gl/backends/opengl/ZGLOpenGLProgram.h"

#include "gl/backends/opengl/ZGLOpenGLStateManager.h"

#include <epoxy/gl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/ZClassFactory.h"
#include "foundation/ZDebug.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "gl/backends/opengl/ZGLOpenGLTexture.h"

Z_CLASS_NAME_DEF(ZGLOpenGLProgram);

namespace {

// Static registration lets the class factory make this program by name, so no other code has to
// mention the type.
const ZClassRegistration gRegistration(ZGLOpenGLProgram::kClassName, ZGLProgram::kClassName,
                                       &ZGLOpenGLProgram::createInstance);

// GLSL names of the attribute kinds; set 0 also answers to "<name>_0",
// sets 1 and 2 only to "<name>_1" and "<name>_2".
const char* const kAttributeNames[kZGLAttributeKindCount] = {
    "a_vertex",  "a_normal",   "a_texCoord", "a_globalCoord",   "a_globalTexCoord",
    "a_diffuse", "a_specular", "a_ambient",  "a_borderDiffuse", "a_borderSpecular",
    "a_borderAmbient",
};

// The legacy words of the toolkit's texts in GLSL 1.50 terms.
const char kVertexPrelude[] =
    "#version 150\n"
    "#define attribute in\n"
    "#define varying out\n"
    "#define texture2D texture\n"
    "#define texture2DRect texture\n";
// The same word maps differently per stage: varying is an output in the vertex text and an input
// here. GLSL 1.50 core has no gl_FragColor, so a declared output takes its place.
const char kFragmentPrelude[] =
    "#version 150\n"
    "#define varying in\n"
    "out vec4 fragColor;\n"
    "#define gl_FragColor fragColor\n"
    "#define texture2D texture\n"
    "#define texture2DRect texture\n";

// Only white space may stand before #version for the text to count as naming its version. The cast
// matters because isspace is undefined for negative char values.
bool namesItsVersion(const char* text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return std::strncmp(text, "#version", 8) == 0;
}

// The log is passed as an argument to "%s", never as the format itself, since a driver's log may
// contain percent signs.
void printLog(const std::vector<char>& log) {
  ZSmartPtr<ZString> format;
  ZString::stringWithUTF8String(format, "%s");
  debugPrintfString(format, log.data());
}

}  // namespace

// Until a program links, each attribute reads as absent (-1). 0xFF lies outside the accepted units
// 0 to 3, so the first texture set at a cached location is sure to reach GL.
ZGLOpenGLProgram::ZGLOpenGLProgram() {
  for (int32_t& location : m_attributeLocations) location = -1;
  for (uint8_t& unit : m_samplerUnits) unit = 0xFF;
}

ZGLOpenGLProgram::~ZGLOpenGLProgram() { deleteProgram(); }

ZObject* ZGLOpenGLProgram::createInstance() { return new ZGLOpenGLProgram; }

void ZGLOpenGLProgram::releaseGPUResources() { deleteProgram(); }

// Clearing the name makes a second call harmless, so the destructor may follow
// releaseGPUResources. After a reported loss the number may already belong to an object of the new
// context, hence the stamp check.
void ZGLOpenGLProgram::deleteProgram() {
  if (m_programName != 0 && m_stamp.objectsAlive(this)) glDeleteProgram(m_programName);
  m_programName = 0;
}

bool ZGLOpenGLProgram::compileStage(uint32_t shader, const ZString* text, bool vertex) {
  const char* source = text->UTF8String();
  const char* strings[2] = {vertex ? kVertexPrelude : kFragmentPrelude, source};
  // GL joins the strings in order, so the prelude's #version comes first, as GLSL requires. A text
  // with its own #version must go alone, or the directive would appear twice.
  if (namesItsVersion(source))
    glShaderSource(shader, 1, &strings[1], nullptr);
  else
    glShaderSource(shader, 2, strings, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return true;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero, so 0 or 1 means an empty log.
  if (length > 1) {
    std::vector<char> log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    printLog(log);
  }
  return false;
}

int32_t ZGLOpenGLProgram::createFromSources(ZObject* vertexSource, ZObject* fragmentSource) {
  auto* vertexText = zCast<ZString>(vertexSource);
  auto* fragmentText = zCast<ZString>(fragmentSource);
  // Checked before anything is deleted: a call with wrong arguments leaves the earlier program
  // usable.
  if (!vertexText || !fragmentText) return kZResultInvalidArguments;
  deleteProgram();
  m_programName = glCreateProgram();
  // Stamped on each build, so that a later deleteProgram compares against the context this name
  // came from.
  m_stamp.stamp(this);
  for (int32_t& location : m_attributeLocations) location = -1;

  GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
  GLuint fragment = glCreateShader(GL_FRAGMENT_SHADER);
  // Both stages compile, so that both logs show.
  bool compiled = compileStage(vertex, vertexText, true);
  // The call stands left of && so that a failed vertex stage cannot short-circuit it away.
  compiled = compileStage(fragment, fragmentText, false) && compiled;
  glAttachShader(m_programName, vertex);
  glAttachShader(m_programName, fragment);
  glLinkProgram(m_programName);
  // Linking resets uniform values and may move locations, so remembered values would wrongly
  // suppress the first writes to the new program.
  for (uint8_t& unit : m_samplerUnits) unit = 0xFF;
  for (CachedUniform& cached : m_uniformCache) cached.count = 0;
  GLint linked = GL_FALSE;
  glGetProgramiv(m_programName, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint length = 0;
    glGetProgramiv(m_programName, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
      std::vector<char> log(static_cast<size_t>(length), '\0');
      glGetProgramInfoLog(m_programName, length, nullptr, log.data());
      printLog(log);
    }
  }
  glValidateProgram(m_programName);
  // Attribute queries are an error on an unlinked program; after a failed link the table keeps the
  // -1 entries set above.
  if (linked) readAttributeLocations();
  // A shader that is still attached is only flagged for deletion. Detaching first frees both at
  // once, and the linked program keeps its own executable.
  glDetachShader(m_programName, vertex);
  glDetachShader(m_programName, fragment);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return compiled && linked ? 0 : kZResultFail;
}

// The table is indexed kind * kAttributeSets + set, so texture coordinates (kind 2) of set 1 land
// at 2 * 3 + 1 = 7. For set 0 the bare name wins and "_0" is tried only when it is missing.
void ZGLOpenGLProgram::readAttributeLocations() {
  char name[64];
  for (int32_t kind = 0; kind < kZGLAttributeKindCount; ++kind) {
    int32_t location = glGetAttribLocation(m_programName, kAttributeNames[kind]);
    if (location < 0) {
      std::snprintf(name, sizeof name, "%s_0", kAttributeNames[kind]);
      location = glGetAttribLocation(m_programName, name);
    }
    m_attributeLocations[kind * kAttributeSets] = location;
  }
  for (int32_t set = 1; set < kAttributeSets; ++set) {
    for (int32_t kind = 0; kind < kZGLAttributeKindCount; ++kind) {
      std::snprintf(name, sizeof name, "%s_%d", kAttributeNames[kind], set);
      m_attributeLocations[kind * kAttributeSets + set] = glGetAttribLocation(m_programName, name);
    }
  }
}

int32_t ZGLOpenGLProgram::createFromByteCode(ZObject*, ZObject*, ZObject*) { return 0; }

int32_t ZGLOpenGLProgram::createFromSource(ZObject*) { return 0; }

int32_t ZGLOpenGLProgram::createFromFunctionNames(ZObject*, ZObject*, ZObject*) { return 0; }

int32_t ZGLOpenGLProgram::reloadFromSources(ZObject* vertexSource, ZObject* fragmentSource) {
  return createFromSources(vertexSource, fragmentSource);
}

int32_t ZGLOpenGLProgram::use() {
  if (auto* manager = zCast<ZGLOpenGLStateManager>(stateManager()))
    manager->useProgramName(m_programName);
  else
    glUseProgram(m_programName);
  return 0;
}

int32_t ZGLOpenGLProgram::unuse() {
  // The attribute arrays are state of the vertex buffers' own vertex
  // arrays, set up again only when their program changes: nothing to undo.
  if (auto* manager = zCast<ZGLOpenGLStateManager>(stateManager()))
    manager->releaseProgramName();
  else
    glUseProgram(0);
  return 0;
}

ZGLUniformLocation ZGLOpenGLProgram::uniformLocation(const char* name) {
  ZGLUniformLocation location;
  // Without a program or a name, the location keeps its default of -1, which the value setters
  // skip and setUniformTexture rejects.
  if (m_programName != 0 && name) location.location = glGetUniformLocation(m_programName, name);
  return location;
}

int32_t ZGLOpenGLProgram::setUniformMatrix4(const ZGLUniformLocation& l, const float v[16]) {
  if (l.location >= 0) glUniformMatrix4fv(l.location, 1, GL_FALSE, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformMatrix3(const ZGLUniformLocation& l, const float v[9]) {
  if (l.location >= 0) glUniformMatrix3fv(l.location, 1, GL_FALSE, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformVector4(const ZGLUniformLocation& l, const float v[4]) {
  if (l.location >= 0) glUniform4fv(l.location, 1, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformVector4Array(const ZGLUniformLocation& l, const float* v,
                                                 int32_t count) {
  if (l.location >= 0 && count > 0) glUniform4fv(l.location, count, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformVector2(const ZGLUniformLocation& l, const float v[2]) {
  // The sign test must come first, because unchanged() uses the location as an array index and
  // checks only the upper bound. An absent uniform is no error.
  if (l.location < 0 || unchanged(l.location, v, 2)) return 0;
  glUniform2fv(l.location, 1, v);
  return 0;
}

// A false answer has already recorded the new value, so the caller must follow it with the GL
// write. With 0.5 stored at location 5, setting 0.5 again returns true, while 1.0 is stored and
// returns false. Locations from 32 up are not cached and are written each time. The count may be
// at most 2, the size of the stored values.
bool ZGLOpenGLProgram::unchanged(int32_t location, const float* values, int count) {
  // Uniform values are the program's own state: the same value again needs
  // no call (alpha and pixel size repeat from sprite to sprite).
  if (location >= kUniformCacheSize) return false;
  CachedUniform& cached = m_uniformCache[location];
  bool same = cached.count == count;
  for (int i = 0; same && i < count; ++i) same = cached.values[i] == values[i];
  if (same) return true;
  cached.count = count;
  for (int i = 0; i < count; ++i) cached.values[i] = values[i];
  return false;
}

int32_t ZGLOpenGLProgram::setUniformVector2Array(const ZGLUniformLocation& l, const float* v,
                                                 int32_t count) {
  if (l.location >= 0 && count > 0) glUniform2fv(l.location, count, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformInt(const ZGLUniformLocation& l, int32_t value) {
  if (l.location >= 0) glUniform1i(l.location, value);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformFloat(const ZGLUniformLocation& l, float value) {
  if (l.location < 0 || unchanged(l.location, &value, 1)) return 0;
  glUniform1f(l.location, value);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformFloatArray(const ZGLUniformLocation& l, const float* v,
                                               int32_t count) {
  if (l.location >= 0 && count > 0) glUniform1fv(l.location, count, v);
  return 0;
}

int32_t ZGLOpenGLProgram::setUniformTexture(const ZGLUniformLocation& l, ZGLTexture* texture,
                                            uint8_t unit) {
  auto* openGLTexture = zCast<ZGLOpenGLTexture>(texture);
  // Unlike the value setters, an absent sampler is reported as an error, and this happens before
  // any binding changes.
  if (unit > 3 || l.location < 0 || !openGLTexture) return kZResultInvalidArguments;
  if (auto* manager = zCast<ZGLOpenGLStateManager>(stateManager())) {
    // Texture bindings belong to the context rather than the program, so this is done on each
    // call, even when the sampler's unit is already right.
    manager->bindTextureToUnit(unit, openGLTexture->target(), openGLTexture->textureName());
  } else {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(openGLTexture->target(), openGLTexture->textureName());
  }
  // The sampler's unit is the program's own state: set it only on a change.
  if (l.location < kSamplerCacheSize && m_samplerUnits[l.location] == unit) return 0;
  glUniform1i(l.location, unit);
  if (l.location < kSamplerCacheSize) m_samplerUnits[l.location] = unit;
  return 0;
}

int32_t ZGLOpenGLProgram::attributeLocation(int32_t kind, int32_t set) const {
  if (kind < 0 || kind >= kZGLAttributeKindCount || set < 0 || set >= kAttributeSets) return -1;
  return m_attributeLocations[kind * kAttributeSets + set];
}

// Writes into the bound vertex array and captures the bound array buffer, so both must be bound
// beforehand. The stride is given in floats but the offset in bytes: stride 5 becomes 20 bytes,
// and offset 12 skips three floats.
bool ZGLOpenGLProgram::bindAttribute(int32_t kind, int32_t set, int32_t count, int32_t stride,
                                     uint32_t byteOffset) {
  int32_t location = attributeLocation(kind, set);
  if (location < 0) return false;
  if (location > m_maxAttribute) m_maxAttribute = location;
  glEnableVertexAttribArray(static_cast<GLuint>(location));
  glVertexAttribPointer(static_cast<GLuint>(location), count, GL_FLOAT, GL_FALSE,
                        stride * static_cast<GLsizei>(sizeof(float)),
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset)));
  return true;
}
