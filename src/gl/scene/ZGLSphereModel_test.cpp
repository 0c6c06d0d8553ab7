/*
 * Checks the meshes ZGLSphereModel builds and the counts it accepts. A shared helper tests what
 * must hold at the sizes it is given: vertex and index totals, indices in range, unit positions
 * equal to their normals, and texture coordinates within 0 to 1. The tests then pin exact numbers
 * for the smallest sphere, for counts taken from a parameter object, and for refused counts, which
 * leave the output pointer empty.
 */
#include "gl/scene/ZGLSphereModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

// A vertex is eight floats: position at 0 to 2, normal at 3 to 5, u at 6 and v at 7. A failed
// ASSERT leaves only this helper, so the calling test runs on.
void expectWellFormed(const ZGLModel* sphere, int32_t segments, int32_t rings) {
  // A ring repeats its first position at the end, so that u can reach 1 there while it is 0 at the
  // start.
  const int32_t ring = segments + 1;
  const int32_t vertices = sphere->vertexCount();
  ASSERT_EQ(vertices, ring * (rings - 2) + 2 * segments);
  // Two pole fans of segments triangles, plus two triangles per segment in each of the rings - 3
  // bands between them.
  ASSERT_EQ(sphere->indexCount(), 6 * segments * (rings - 2));
  for (int32_t i = 0; i < sphere->indexCount(); ++i)
    ASSERT_LT(sphere->indices()[i], uint32_t(vertices)) << i;
  const float* v = sphere->values();
  for (int32_t k = 0; k < rings - 2; ++k) {
    const float* first = v + (k * ring) * 8;
    const float* seam = v + (k * ring + segments) * 8;
    EXPECT_EQ(seam[6], 1.0f) << "ring " << k;
    EXPECT_EQ(first[6], 0.0f) << "ring " << k;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seam[c], first[c], 1e-6) << "ring " << k;
  }
  for (int32_t i = 0; i < vertices; ++i) {
    const float* p = v + i * 8;
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-6) << i;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c + 3], p[c]) << i;
    EXPECT_GE(p[6], 0.0f);
    EXPECT_LE(p[6], 1.0f);
  }
}

}  // namespace

TEST(ZGLSphereModelTest, SmallestSphereIsTwoPoleFans) {
  ZSmartPtr<ZGLSphereModel> sphere;
  ZGLSphereModel::create(sphere, 4, 3);
  ASSERT_TRUE(sphere);
  EXPECT_EQ(sphere->vertexCount(), 13);
  EXPECT_EQ(sphere->indexCount(), 24);
  expectWellFormed(sphere, 4, 3);
  const ZGLVertexLayout& l = sphere->layout();
  EXPECT_EQ(l.kind, 5);
  EXPECT_EQ(l.stride, 8);
  EXPECT_EQ(l.vertexCount, 3);
  EXPECT_EQ(l.normalCount, 3);
  EXPECT_EQ(l.texCoordCount, 2);
  // The one ring is the equator; the poles' u sits between their ring
  // neighbours, v is 1 at the north and 0 at the south.
  const float* v = sphere->values();
  EXPECT_NEAR(v[1], 0.0, 1e-7);
  EXPECT_NEAR(v[7], 0.5, 1e-7);
  // Ring vertices fill 0 to 4, so the north fan starts at 5 and the south at 9. The u values are
  // 0.5 / 4 = 0.125 and 3.5 / 4 = 0.875.
  const float* north = v + 5 * 8;
  EXPECT_EQ(north[1], 1.0f);
  EXPECT_NEAR(north[6], 0.125, 1e-7);
  EXPECT_EQ(north[7], 1.0f);
  const float* south = v + 9 * 8 + 3 * 8;
  EXPECT_EQ(south[1], -1.0f);
  EXPECT_NEAR(south[6], 0.875, 1e-7);
  EXPECT_EQ(south[7], 0.0f);
  // First north and last south triangles.
  const uint32_t* i = sphere->indices();
  EXPECT_EQ((std::vector<uint32_t>{i[0], i[1], i[2]}), (std::vector<uint32_t>{5, 0, 1}));
  EXPECT_EQ((std::vector<uint32_t>{i[21], i[22], i[23]}), (std::vector<uint32_t>{12, 4, 3}));
}

TEST(ZGLSphereModelTest, ParameterChoosesTheCounts) {
  ZSmartPtr<ZGLSphereModel> base;
  ZGLSphereModel::create(base, 4);
  ASSERT_TRUE(base);
  ZSmartPtr<ZNumber> six;
  ZNumber::numberWithInt(six, 6);
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "6");
  // Only the number sets the count: the string gives the same 32 as null, and the base's own 4
  // segments play no part.
  struct Case {
    ZObject* parameter;
    int32_t count;
  } cases[] = {{nullptr, 32}, {six, 6}, {text, 32}};
  for (const Case& c : cases) {
    ZSmartPtr<ZGLModel> model;
    base->createWithParameter(model, c.parameter);
    ASSERT_TRUE(model) << c.count;
    EXPECT_TRUE(zCast<ZGLSphereModel>(model.get()));
    expectWellFormed(model, c.count, c.count);
  }
  ZSmartPtr<ZGLModel> model;
  base->createWithParameter(model, nullptr);
  // 33 * 30 + 2 * 32 = 1054 vertices and 6 * 32 * 30 = 5760 indices.
  EXPECT_EQ(model->vertexCount(), 1054);
  EXPECT_EQ(model->indexCount(), 5760);
}

TEST(ZGLSphereModelTest, RefusesCountsOutsideTheRange) {
  // One count is out of range in each pair: rings below 3, segments at zero and below, rings just
  // past the maximum.
  const int32_t cases[][2] = {{4, 2}, {0, 3}, {-1, 8}, {8, ZGLSphereModel::kMaxCount + 1}};
  for (const auto& c : cases) {
    ZSmartPtr<ZGLSphereModel> sphere;
    ZGLSphereModel::create(sphere, c[0], c[1]);
    EXPECT_FALSE(sphere) << c[0] << "x" << c[1];
  }
  ZSmartPtr<ZGLSphereModel> base;
  ZGLSphereModel::create(base, 4);
  ZSmartPtr<ZNumber> huge;
  ZNumber::numberWithInt(huge, 1 << 30);
  ZSmartPtr<ZGLModel> model;
  base->createWithParameter(model, huge);
  EXPECT_FALSE(model);
}
