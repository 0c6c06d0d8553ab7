/*
 * Supplies the GLSL texts of four picture effects and makes them available to the scene through
 * the class registry. While the program starts, a static initialiser registers a factory function
 * under the names of this class and its base. A creator made by that factory adds the whole effect
 * table to the shader repository it is given. The creator holds no state of its own; the texts and
 * the table are constants.
 */
#include "session_renderer/gl/HVGLOpenGLShaderCreator.h"

#include <iterator>

#include "foundation/ZClassFactory.h"
#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(HVGLOpenGLShaderCreator);

namespace {

const char kPictureVertex[] = R"(precision highp float;precision lowp int;
uniform mat4 u_mvpMatrix;
attribute highp vec2 a_vertex;
attribute highp vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
  v_texCoord = a_texCoord;
  gl_Position = u_mvpMatrix * vec4(a_vertex.x, a_vertex.y, 0.0, 1.0);
}
)";

// The remote picture's alpha is not its own: the sprite's alpha replaces it.
const char kNormalFragment[] = R"(precision highp float;precision lowp int;
uniform sampler2D u_map_0;
uniform float u_alpha;
varying vec2 v_texCoord;
void main() {
  gl_FragColor = vec4(texture2D(u_map_0, v_texCoord).rgb, u_alpha);
}
)";

// Declares no u_alpha: the result is the texture's colour and alpha unchanged.
const char kAlphaFragment[] = R"(precision highp float;precision lowp int;
uniform sampler2D u_map_0;
varying vec2 v_texCoord;
void main() {
  gl_FragColor = texture2D(u_map_0, v_texCoord);
}
)";

// u_color carries the margins (xy) and the half-point texture shift (zw).
const char kShadowVertex[] = R"(precision highp float;precision lowp int;
uniform mat4 u_mvpMatrix;
uniform mat4 u_pMatrix;
uniform vec4 u_color;
attribute highp vec4 a_vertex;
attribute highp vec4 a_texCoord;
varying vec2 v_texCoord;
void main() {
  v_texCoord = a_texCoord.xy + a_texCoord.zw * u_color.zw;
  gl_Position = u_mvpMatrix * vec4(a_vertex.x, a_vertex.y, 0.0, 1.0) +
                u_pMatrix * vec4(a_vertex.z * u_color.x, a_vertex.w * u_color.y, 0.0, 0.0);
}
)";

// Scales all four channels together, as premultiplied colour needs.
const char kShadowFragment[] = R"(precision highp float;precision lowp int;
uniform sampler2D u_map_0;
uniform float u_alpha;
varying vec2 v_texCoord;
void main() {
  gl_FragColor = texture2D(u_map_0, v_texCoord) * u_alpha;
}
)";

// Texture coordinates must run from 0 to 1 across the picture, because the fragment text cuts the
// disc by their distance from (0.5, 0.5). Its coverage is doubled and clamped: at 0.485 it is 2 *
// 0.5 = 1, and it reaches 0 at 0.5, the picture's edge.
const char kFaceVertex[] = R"(precision highp float;precision lowp int;
uniform mat4 u_mvpMatrix;
attribute highp vec3 a_vertex;
attribute highp vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
  v_texCoord = a_texCoord;
  gl_Position = u_mvpMatrix * vec4(a_vertex, 1.0);
}
)";

// smoothstep needs its first edge below the second: the falling edge of
// the disc is one minus a rising one.
const char kFaceFragment[] = R"(#define RADIUS 0.485
#define BORDER 0.015
#define EXTENDER 0.015
precision highp float;precision lowp int;
uniform sampler2D u_map_0;
uniform float u_alpha;
varying vec2 v_texCoord;
const vec2 HALF = vec2(0.5, 0.5);
const vec4 COLOR = vec4(0.498, 0.498, 0.498, 1.0);
void main() {
  vec2 c = v_texCoord - HALF;
  float l = length(c);
  float a = 1.0 - smoothstep(RADIUS - EXTENDER, RADIUS + EXTENDER, l);
  float b = smoothstep(RADIUS - 2.0 * BORDER, RADIUS, l) - smoothstep(RADIUS, RADIUS + BORDER, l);
  vec4 color = mix(vec4(texture2D(u_map_0, v_texCoord).rgb, 1.0), COLOR, clamp(2.0 * b, 0.0, 1.0));
  gl_FragColor = color * clamp(2.0 * a, 0.0, 1.0) * u_alpha;
}
)";

// The two texts of a row must declare v_texCoord alike, or the program does not link. The vertex
// text also fixes the layout the geometry must have: a_vertex has two components for the picture
// effects, four for the shadow and three for the face.
const ZGLShaderCreator::SourceTexts kEffects[] = {
    {kHVGLEffectNormal, kPictureVertex, kNormalFragment},
    {kHVGLEffectAlpha, kPictureVertex, kAlphaFragment},
    {kHVGLEffectShadow, kShadowVertex, kShadowFragment},
    {kHVGLEffectFace, kFaceVertex, kFaceFragment},
};

ZObject* createShaderCreator() { return new HVGLOpenGLShaderCreator(); }

// The value is never read; initialising it runs the registration before main. In a static library
// this happens only if the linker takes this object file in.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(HVGLOpenGLShaderCreator::kClassName,
                                   ZGLShaderCreator::kClassName, &createShaderCreator, 1);
  return true;
}();

}  // namespace

HVGLOpenGLShaderCreator::HVGLOpenGLShaderCreator() = default;

void HVGLOpenGLShaderCreator::registerEffects(ZGLShaderRepo* repo) {
  // The count comes from the array itself, so a new row needs no change here.
  addSourceEffects(repo, kEffects, std::size(kEffects));
}

int32_t HVGLOpenGLShaderCreator::backendType() const { return kZGLBackendOpenGL; }
