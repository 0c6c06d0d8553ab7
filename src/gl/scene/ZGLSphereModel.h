// The toolkit's unit-sphere mesh: positions, normals equal to them and
// texture coordinates (8 floats a vertex, model number 5), built once from
// a segment and a ring count. Each inner ring repeats its first vertex at
// u = 1 for the texture seam; the poles are fans of their own vertices.
//
// Threading: as ZGLModel; the arrays do not change after construction.
#pragma once

#include <cstdint>

#include "gl/scene/ZGLModel.h"

class ZGLSphereModel : public ZGLModel {
  Z_DECLARE_CLASS(ZGLSphereModel, ZGLModel)

 public:
  // The segment and ring counts accepted: at least 1 segment and 3 rings,
  // at most kMaxCount of either (which keeps the arrays near 33 MB).
  static constexpr int32_t kMaxCount = 1024;
  static constexpr int32_t kDefaultCount = 32;

  // Null outside the accepted counts.
  static void create(ZSmartPtr<ZGLSphereModel>& out, int32_t segments, int32_t rings);
  static void create(ZSmartPtr<ZGLSphereModel>& out, int32_t count) { create(out, count, count); }

  // A sphere of n segments and n rings for a number n, of 32 for null or
  // anything else; null when n is outside the accepted counts.
  void createWithParameter(ZSmartPtr<ZGLModel>& out, ZObject* parameter) const override;

 private:
  ZGLSphereModel();
  void build(int32_t segments, int32_t rings);
};
