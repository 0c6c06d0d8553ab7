/*
 * Supplies the GLSL texts of the built-in effects and registers their creator with the class
 * factory during static initialisation. registerEffects then hands the whole table to the shader
 * repository. The texts use the older GLSL words and name no version, so they rely on the prelude
 * that ZGLOpenGLProgram puts before them. Their attribute names must match that class's name
 * table, or the attributes are not found.
 */
#include "gl/backends/opengl/ZGLOpenGLShadersCreator.h"

#include <iterator>

#include "foundation/ZClassFactory.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLOpenGLShadersCreator);

namespace {

const char kTexturingVertex[] = R"(precision highp float;
precision lowp int;
uniform mat4 u_mvpMatrix;
attribute highp vec3 a_vertex;
attribute highp vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
  v_texCoord = a_texCoord;
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

// For straight alpha: only alpha is scaled. A texel (1, 0.5, 0, 1) at u_alpha 0.5 gives (1, 0.5,
// 0, 0.5).
const char kTexturingFragment[] = R"(precision mediump float;
precision lowp int;
uniform sampler2D u_map_0;
uniform float u_alpha;
varying vec2 v_texCoord;
void main() {
  vec4 color = texture2D(u_map_0, v_texCoord);
  color.a *= u_alpha;
  gl_FragColor = color;
}
)";

// Premultiplied colour already contains its alpha, so all four channels scale together: (1, 0.5,
// 0, 1) at 0.5 gives (0.5, 0.25, 0, 0.5).
const char kPremultipliedFragment[] = R"(precision mediump float;
precision lowp int;
uniform sampler2D u_map_0;
uniform float u_alpha;
varying vec2 v_texCoord;
void main() {
  vec4 color = texture2D(u_map_0, v_texCoord);
  color *= u_alpha;
  gl_FragColor = color;
}
)";

const char kFillingVertex[] = R"(precision highp float;
precision lowp int;
uniform mat4 u_mvpMatrix;
attribute highp vec3 a_vertex;
void main() {
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

const char kFillingFragment[] = R"(precision mediump float;
precision lowp int;
uniform lowp vec4 u_color;
void main() {
  gl_FragColor = u_color;
}
)";

// The bare name a_diffuse is looked up as set 0, the same set as a_vertex.
const char kVertexColorVertex[] = R"(precision highp float;
precision lowp int;
uniform mat4 u_mvpMatrix;
attribute highp vec3 a_vertex;
attribute lowp vec4 a_diffuse;
varying lowp vec4 v_color;
void main() {
  v_color = a_diffuse;
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

const char kVertexColorFragment[] = R"(precision mediump float;
precision lowp int;
varying lowp vec4 v_color;
void main() {
  gl_FragColor = v_color;
}
)";

// The declarations and functions both wide-line kinds share. Positions are
// snapped to whole window pixels, moved along the screen-space normal by
// the side's width (u_width.x positive side, .z negative side) and taken
// back to clip space; colours are scaled per side (.y and .w).
#define WZ_LINE_COMMON                                                  \
  "uniform mat4 u_mvpMatrix;\n"                                         \
  "uniform vec2 u_pixelSize;\n"                                         \
  "uniform vec4 u_width;\n"                                             \
  "uniform vec4 u_polygonOffset;\n"                                     \
  "varying lowp vec4 v_color;\n"                                        \
  "const vec2 ONE = vec2(1.0, 1.0);\n"                                  \
  "const vec2 HALF = vec2(0.5, 0.5);\n"                                 \
  "vec4 emitColor(vec4 color, float offset) {\n"                        \
  "  return color * (offset > 0.0 ? u_width.y : u_width.w);\n"          \
  "}\n"                                                                 \
  "vec4 projectToScreen(vec3 p) {\n"                                    \
  "  vec4 r = u_mvpMatrix * vec4(p, 1.0);\n"                            \
  "  r.xy /= r.w;\n"                                                    \
  "  r.xy = floor(u_pixelSize * 0.5 * (r.xy + ONE) + HALF);\n"          \
  "  return r;\n"                                                       \
  "}\n"                                                                 \
  "vec4 toClip(vec4 pos) {\n"                                           \
  "  pos.xy = (pos.xy / u_pixelSize) * 2.0 - ONE;\n"                    \
  "  pos.xy *= pos.w;\n"                                                \
  "  return pos + u_polygonOffset;\n"                                   \
  "}\n"

// Set 0 is the end being placed and set 1 the other end; w carries the side. From (10, 10) towards
// (20, 10) with both w at 1 and u_width.x 2, the normal is (0, 1) and the point moves to (10, 12).
// With the other end's w at -1 the direction flips and it moves to (10, 8). Snapping on an 8 pixel
// axis takes 0.1 to floor(4 * 1.1 + 0.5) = 4, which is 0 again in clip terms. Multiplying by w
// there cancels the GPU's own divide.
const char kLinesVertex[] =
    "precision highp float;\n"
    "precision lowp int;\n"
    "attribute highp vec4 a_vertex_0;\n"
    "attribute highp vec4 a_diffuse_0;\n"
    "attribute highp vec4 a_vertex_1;\n" WZ_LINE_COMMON
    "vec4 emitSeparatedVertex(vec3 first, vec3 second, float offset1, float offset2) {\n"
    "  vec4 firstPos = projectToScreen(first);\n"
    "  vec4 secondPos = projectToScreen(second);\n"
    "  vec2 delta = (secondPos.xy - firstPos.xy) * offset1 * offset2;\n"
    "  vec2 normal = normalize(vec2(-delta.y, delta.x));\n"
    "  float dist = offset1 * (offset1 > 0.0 ? u_width.x : u_width.z);\n"
    "  firstPos.xy = normal * dist + firstPos.xy;\n"
    "  return toClip(firstPos);\n"
    "}\n"
    "void main() {\n"
    "  v_color = emitColor(a_diffuse_0, a_vertex_0.w);\n"
    "  gl_Position = emitSeparatedVertex(a_vertex_0.xyz, a_vertex_1.xyz, a_vertex_0.w,\n"
    "                                    a_vertex_1.w);\n"
    "}\n";

// Set 1 is the current point, sets 0 and 2 its neighbours. A neighbour equal to the point gives a
// zero normal, and the other segment's normal then decides alone, so strip ends can repeat their
// point. For a right-angle turn with normals (0, 1) and (-1, 0), the bisector's cosine is 0.707,
// so width 2 becomes 2.83 and the point moves by (-2, 2). Below a dot product of -0.5 the second
// normal is negated, which keeps the miter within twice the width.
const char kLineStripVertex[] =
    "precision highp float;\n"
    "precision lowp int;\n"
    "attribute highp vec4 a_vertex_0;\n"
    "attribute highp vec4 a_vertex_1;\n"
    "attribute highp vec4 a_diffuse_1;\n"
    "attribute highp vec4 a_vertex_2;\n" WZ_LINE_COMMON
    "vec2 safeNormalize(vec2 v) {\n"
    "  float l = length(v);\n"
    "  return v / (l > 0.0 ? l : 1.0);\n"
    "}\n"
    "vec4 emitStripVertex(vec3 prev, vec3 cur, vec3 next, float offset) {\n"
    "  vec4 prevPos = projectToScreen(prev);\n"
    "  vec4 curPos = projectToScreen(cur);\n"
    "  vec4 nextPos = projectToScreen(next);\n"
    "  vec2 segIn = curPos.xy - prevPos.xy;\n"
    "  vec2 segOut = nextPos.xy - curPos.xy;\n"
    "  vec2 normalIn = safeNormalize(vec2(-segIn.y, segIn.x));\n"
    "  vec2 normalOut = safeNormalize(vec2(-segOut.y, segOut.x));\n"
    "  vec2 normal = normalIn == vec2(0.0, 0.0) ? normalOut : normalIn;\n"
    // The bisector of the two normals; the width divided by its cosine
    // keeps the strip's thickness at a joint (a miter).
    "  vec2 dir = normalize(normalIn + (dot(normalIn, normalOut) < -0.5 ? -normalOut : "
    "normalOut));\n"
    "  float dist = offset * (offset > 0.0 ? u_width.x : u_width.z) / dot(dir, normal);\n"
    "  curPos.xy = dir * dist + curPos.xy;\n"
    "  return toClip(curPos);\n"
    "}\n"
    "void main() {\n"
    "  v_color = emitColor(a_diffuse_1, a_vertex_1.w);\n"
    "  gl_Position = emitStripVertex(a_vertex_0.xyz, a_vertex_1.xyz, a_vertex_2.xyz,\n"
    "                                a_vertex_1.w);\n"
    "}\n";

#undef WZ_LINE_COMMON

// Serves both line effects, since their vertex stages have already scaled the colour.
const char kLinesFragment[] = R"(precision highp float;
precision lowp int;
varying lowp vec4 v_color;
void main() {
  gl_FragColor = v_color;
}
)";

// Pairs each effect with its two texts. The texturing effects share a vertex text and the line
// effects a fragment text, so an edit there changes both.
const ZGLShaderCreator::SourceTexts kEffects[] = {
    {kZGLEffectTexturing, kTexturingVertex, kTexturingFragment},
    {kZGLEffectTexturingPremultiplied, kTexturingVertex, kPremultipliedFragment},
    {kZGLEffectFilling, kFillingVertex, kFillingFragment},
    {kZGLEffectVertexColor, kVertexColorVertex, kVertexColorFragment},
    {kZGLEffectLines, kLinesVertex, kLinesFragment},
    {kZGLEffectLineStrip, kLineStripVertex, kLinesFragment},
};

ZObject* createShadersCreator() { return new ZGLOpenGLShadersCreator(); }

// Only the initialiser's side effect matters: it runs during static initialisation and registers
// the creator, and nothing reads the value.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(ZGLOpenGLShadersCreator::kClassName,
                                   ZGLShaderCreator::kClassName, &createShadersCreator, 1);
  return true;
}();

}  // namespace

ZGLOpenGLShadersCreator::ZGLOpenGLShadersCreator() = default;

void ZGLOpenGLShadersCreator::registerEffects(ZGLShaderRepo* repo) {
  // The count comes from the array itself, so a new row in the table needs no change here.
  addSourceEffects(repo, kEffects, std::size(kEffects));
}

int32_t ZGLOpenGLShadersCreator::backendType() const { return kZGLBackendOpenGL; }
