// Helpers the OpenGL resource classes share (internal to the backend).
//
// Threading: rendering thread, with the OpenGL context current.
#pragma once

#include <cstdint>

class ZGLPlatformObject;

// Remembers which generation of its manager's OpenGL context a resource's
// GPU objects were made in (ZGLOpenGLContext::noteContextLost). Replacing
// objects deletes the old ones only while that generation lasts; after a
// reported loss their names belong to nobody and are only forgotten. A
// manager without an OpenGL context reports no losses.
class ZGLOpenGLContextStamp {
 public:
  // The objects are being made now.
  void stamp(const ZGLPlatformObject* owner);
  // No loss has been reported since stamp.
  bool objectsAlive(const ZGLPlatformObject* owner) const;

 private:
  uint64_t m_generation = 0;
};

// The GL draw mode of a primitive kind (kZGLPrimitive*): points for any
// unknown kind.
uint32_t zglPrimitiveMode(int32_t kind);
