// Where a program keeps one uniform, as its backend names it: OpenGL's
// uniform location, or Metal's byte offset (a texture's index) inside the
// uniform bytes of one stage. Plain record, copied by value.
//
// Threading: a value; any thread.
#pragma once

#include <cstdint>

struct ZGLUniformLocation {
  // -1: the program has no such uniform, and setters skip it.
  int32_t location = -1;
  int64_t reserved = 0;
  // Metal: 0 the vertex stage, 1 the fragment stage. OpenGL: 0.
  int32_t stage = 0;

  bool exists() const { return location >= 0; }
};
