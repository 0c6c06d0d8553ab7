// Small raw-GL helpers for the OpenGL backend's tests: a program of the
// test's own that shows a texture over the whole target, so that uploads
// are read back through the EGL test context, and a few GL queries.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wztest {

inline GLuint compileTestProgram(const char* fragmentBody) {
  // Four corners from the vertex number: a triangle strip over the target.
  const char* vertex =
      "#version 150\n"
      "void main() {\n"
      "  vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;\n"
      "  gl_Position = vec4(p, 0.0, 1.0);\n"
      "}\n";
  std::string fragment = std::string("#version 150\nout vec4 color;\n") + fragmentBody;
  const char* fragmentText = fragment.c_str();
  GLuint program = glCreateProgram();
  const char* texts[2] = {vertex, fragmentText};
  GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 2; ++i) {
    GLuint shader = glCreateShader(kinds[i]);
    glShaderSource(shader, 1, &texts[i], nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok) << texts[i];
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_TRUE(linked);
  return program;
}

// Draws the texture bound to unit 0 (target 2-D) with one program over the
// whole bound target: "fetch" copies texel (x, y) to pixel (x, y); "sample"
// samples at the pixel centre with the target spanning [0, 1].
class TextureShower {
 public:
  TextureShower() {
    m_fetch = compileTestProgram(
        "uniform sampler2D map;\n"
        "void main() { color = texelFetch(map, ivec2(gl_FragCoord.xy), 0); }\n");
    m_sample = compileTestProgram(
        "uniform sampler2D map;\nuniform vec2 scale;\n"
        "void main() { color = texture(map, gl_FragCoord.xy * scale); }\n");
    glGenVertexArrays(1, &m_vertexArray);
  }
  ~TextureShower() {
    glDeleteProgram(m_fetch);
    glDeleteProgram(m_sample);
    glDeleteVertexArrays(1, &m_vertexArray);
  }

  void fetch(GLuint texture) { draw(m_fetch, texture, 0, 0); }
  void sample(GLuint texture, int targetWidth, int targetHeight) {
    draw(m_sample, texture, targetWidth, targetHeight);
  }

 private:
  void draw(GLuint program, GLuint texture, int width, int height) {
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "map"), 0);
    if (width > 0) glUniform2f(glGetUniformLocation(program, "scale"), 1.0f / width, 1.0f / height);
    glBindVertexArray(m_vertexArray);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
  }

  GLuint m_fetch = 0;
  GLuint m_sample = 0;
  GLuint m_vertexArray = 0;
};

// 0xAABBGGRR, as EGLTestContext::pixel answers.
inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

// Each channel within tolerance.
inline bool near(uint32_t actual, uint32_t expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = static_cast<int>(actual >> shift & 0xff);
    int e = static_cast<int>(expected >> shift & 0xff);
    if (a - e > tolerance || e - a > tolerance) return false;
  }
  return true;
}

}  // namespace wztest
