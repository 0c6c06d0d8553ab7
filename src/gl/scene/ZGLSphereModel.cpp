/*
 * Builds a unit sphere as one vertex array and one index array. create() checks the counts and
 * calls build(), which writes the inner rings from top to bottom, then the top pole vertices, then
 * the bottom ones. The triangles are formed from those positions, so the order of the vertices and
 * the index arithmetic must change together.
 */
#include "gl/scene/ZGLSphereModel.h"

#include <cmath>
#include <numbers>

#include "foundation/ZNumber.h"

Z_CLASS_NAME_DEF(ZGLSphereModel);

namespace {

constexpr int32_t kFloatsPerVertex = 8;

ZGLVertexLayout sphereLayout() {
  ZGLVertexLayout layout = ZGLVertexLayout::init(5);
  // The stride is the sum of the three parts below: 3 + 3 + 2 = 8.
  layout.stride = kFloatsPerVertex;
  layout.vertexCount = 3;
  layout.normalCount = 3;
  layout.texCoordCount = 2;
  return layout;
}

}  // namespace

ZGLSphereModel::ZGLSphereModel() : ZGLModel(sphereLayout()) {}

void ZGLSphereModel::create(ZSmartPtr<ZGLSphereModel>& out, int32_t segments, int32_t rings) {
  out = nullptr;
  if (segments < 1 || segments > kMaxCount || rings < 3 || rings > kMaxCount) return;
  out = new ZGLSphereModel();
  out->build(segments, rings);
}

void ZGLSphereModel::createWithParameter(ZSmartPtr<ZGLModel>& out, ZObject* parameter) const {
  const ZNumber* number = zCast<ZNumber>(parameter);
  ZSmartPtr<ZGLSphereModel> sphere;
  create(sphere, number ? number->intValue() : kDefaultCount);
  out = sphere.get();
}

void ZGLSphereModel::build(int32_t segments, int32_t rings) {
  const double pi = std::numbers::pi;
  const size_t S = static_cast<size_t>(segments);
  const size_t K = static_cast<size_t>(rings);
  // One vertex more than segments, for the seam. With 4 segments and 3 rings, R is 5, P is 5,
  // vertexTotal is 13 and indexTotal is 24, that is 8 triangles.
  const size_t R = S + 1;
  const size_t P = R * (K - 2);
  const size_t vertexTotal = P + 2 * S;
  const size_t indexTotal = 6 * S * (K - 2);

  float* values =
      static_cast<float*>(zAlloc(vertexTotal * kFloatsPerVertex * sizeof(float)));
  auto put = [values](size_t vertex, double x, double y, double z, double u, double v) {
    float* p = values + vertex * kFloatsPerVertex;
    p[0] = p[3] = static_cast<float>(x);
    p[1] = p[4] = static_cast<float>(y);
    p[2] = p[5] = static_cast<float>(z);
    p[6] = static_cast<float>(u);
    p[7] = static_cast<float>(v);
  };
  auto uOf = [values](size_t vertex) { return static_cast<double>(values[vertex * 8 + 6]); };

  for (size_t k = 1; k + 1 < K; ++k) {
    const double phi = static_cast<double>(k) * pi / static_cast<double>(K - 1);
    // Equals 1 - phi / pi: 1 towards the top pole, 0.5 at the equator.
    const double v = 0.5 - std::asin(-std::cos(phi)) / pi;
    for (size_t j = 0; j <= S; ++j) {
      const double theta = 2 * pi * static_cast<double>(j) / static_cast<double>(S);
      const double x = std::cos(theta) * std::sin(phi);
      const double y = std::cos(phi);
      const double z = -std::sin(theta) * std::sin(phi);
      // Equals j / S. The last vertex is set to exactly 1 because atan2 jumps between pi and -pi
      // at the seam.
      const double u = j < S ? std::atan2(-z, -x) / (-2 * pi) + 0.5 : 1.0;
      put((k - 1) * R + j, x, y, z, u, v);
    }
  }
  // Needs at least 3 rings to stay non-negative. With exactly 3 it is 0, and the single inner ring
  // serves both poles.
  const size_t lastRing = (K - 3) * R;
  for (size_t j = 0; j < S; ++j) {
    // Each pole vertex takes the middle u of its segment: with 4 segments the first gets (0 +
    // 0.25) / 2 = 0.125.
    put(P + j, 0, 1, 0, (uOf(j) + uOf(j + 1)) / 2, 1);
    put(P + S + j, 0, -1, 0, (uOf(lastRing + j) + uOf(lastRing + j + 1)) / 2, 0);
  }

  uint32_t* indices = static_cast<uint32_t*>(zAlloc(indexTotal * sizeof(uint32_t)));
  uint32_t* out = indices;
  auto triangle = [&out](size_t a, size_t b, size_t c) {
    *out++ = static_cast<uint32_t>(a);
    *out++ = static_cast<uint32_t>(b);
    *out++ = static_cast<uint32_t>(c);
  };
  // Joins neighbouring inner rings, K - 3 bands in all; with 3 rings there are none.
  for (size_t k = 0; k + 4 <= K; ++k) {
    for (size_t j = 0; j < S; ++j) {
      const size_t h = k * R + j, l = (k + 1) * R + j;
      triangle(h, l + 1, h + 1);
      triangle(h, l, l + 1);
    }
  }
  for (size_t j = 0; j < S; ++j) {
    triangle(P + j, j, j + 1);
    // The ring vertices are swapped compared with the top fan, so both fans wind counter-clockwise
    // seen from outside, like the bands.
    triangle(P + S + j, lastRing + j + 1, lastRing + j);
  }

  setVertices(values, static_cast<int32_t>(vertexTotal * kFloatsPerVertex), false);
  setIndices(indices, static_cast<int32_t>(indexTotal));
}
