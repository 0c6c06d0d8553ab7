/*
 * Checks the repository's contents through its public calls: the geometry of the built-in models,
 * then the derivation of keyed variants. Each test fills its own repository, so the exact counts
 * don't depend on the order in which the tests run.
 */
#include "gl/scene/objects/ZGLVertexRepo.h"

#include <gtest/gtest.h>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLSphereModel.h"

TEST(ZGLVertexRepoTest, BuiltInModelsByNumber) {
  ZSmartPtr<ZGLVertexRepo> repo;
  ZGLVertexRepo::create(repo);
  EXPECT_EQ(repo->count(), 4u);
  // The cube's 24 vertices are six faces of four. The sphere's 1054 are 33 × 30 + 64, the same
  // pattern as 9 × 6 + 16 for the variant of eight in the next test.
  struct Case {
    int32_t number, stride, vertices, indices;
  } cases[] = {{2, 5, 4, 6}, {3, 5, 4, 6}, {4, 6, 24, 36}, {5, 8, 1054, 5760}};
  for (const Case& c : cases) {
    ZGLModel* model = repo->modelForNumber(c.number);
    ASSERT_TRUE(model) << c.number;
    EXPECT_EQ(model->modelNumber(), c.number);
    EXPECT_EQ(model->layout().stride, c.stride) << c.number;
    EXPECT_EQ(model->vertexCount(), c.vertices) << c.number;
    EXPECT_EQ(model->indexCount(), c.indices) << c.number;
  }
  EXPECT_EQ(repo->modelForNumber(1), nullptr);

  // The sprites' quad has v flipped; model 3 has v = y.
  const float* quad = repo->modelForNumber(2)->values();
  const float* upright = repo->modelForNumber(3)->values();
  for (int v = 0; v < 4; ++v) {
    // In a vertex of five floats, index 1 is y and index 4 is v.
    EXPECT_EQ(quad[v * 5 + 4], 1 - quad[v * 5 + 1]) << v;
    EXPECT_EQ(upright[v * 5 + 4], upright[v * 5 + 1]) << v;
  }
  EXPECT_EQ(repo->modelForNumber(2)->bounds().width, 1);

  // Every cube face's normal points out of the face it belongs to.
  const ZGLModel* cube = repo->modelForNumber(4);
  for (int v = 0; v < 24; ++v) {
    const float* p = cube->values() + v * 6;
    for (int axis = 0; axis < 3; ++axis) {
      // A positive normal component requires the vertex to lie at 1 on that axis, a negative one
      // at 0; zero components demand nothing.
      if (p[3 + axis] > 0) EXPECT_EQ(p[axis], 1) << v;
      if (p[3 + axis] < 0) EXPECT_EQ(p[axis], 0) << v;
    }
  }
  EXPECT_EQ(cube->bounds().depth, 1);

  ZSmartPtr<ZGLVertexRepo> empty;
  ZGLVertexRepo::createEmpty(empty);
  EXPECT_EQ(empty->count(), 0u);
}

TEST(ZGLVertexRepoTest, KeyedVariantsAreDerivedOnce) {
  ZSmartPtr<ZGLVertexRepo> repo;
  ZGLVertexRepo::create(repo);
  ZSmartPtr<ZNumber> eight;
  ZNumber::numberWithInt(eight, 8);
  ZSmartPtr<ZGLModelKey> key, sameKey, bare, missing;
  ZGLModelKey::create(key, 5, eight);
  ZGLModelKey::create(sameKey, 5, eight);
  ZGLModelKey::create(bare, 5, nullptr);
  ZGLModelKey::create(missing, 42, eight);

  ZGLModel* variant = repo->modelForKey(key);
  ASSERT_TRUE(variant);
  EXPECT_TRUE(zCast<ZGLSphereModel>(variant));
  EXPECT_EQ(variant->vertexCount(), 9 * 6 + 16);
  // sameKey is a separate object with equal contents, so getting the same pointer shows that keys
  // match by value and no second model is derived.
  EXPECT_EQ(repo->modelForKey(sameKey), variant);
  EXPECT_EQ(repo->count(), 5u);
  // Without a parameter only what is stored counts.
  EXPECT_EQ(repo->modelForKey(bare), nullptr);
  EXPECT_EQ(repo->modelForKey(missing), nullptr);
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, 4);
  EXPECT_EQ(repo->modelForKey(number), repo->modelForNumber(4));

  repo->removeAllModels();
  EXPECT_EQ(repo->count(), 0u);
  // Clearing removed the base sphere too, so the key that worked before has nothing left to derive
  // from.
  EXPECT_EQ(repo->modelForKey(key), nullptr);
}
