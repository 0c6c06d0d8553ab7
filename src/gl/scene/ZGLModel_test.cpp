/*
 * Checks the vertex layout record, the models built from plain arrays, lines and strips, the model
 * keys, and the way a prepared model deals with its vertex buffer. The geometry tests need no
 * graphics at all: they compare the generated values and indices with tables. The buffer tests
 * share a fixture whose recording manager logs calls by name and returns scripted results. They
 * clear that log just before the step they measure, so that the counts cover that step alone.
 */
#include "gl/scene/ZGLModel.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "support/gl/RecordingStateManager.h"

namespace {

ZGLVertexLayout layoutOf(int32_t stride, int32_t positions) {
  // Kind 7 differs from the default kind of 1, so a test can tell that a model kept the layout it
  // was given.
  ZGLVertexLayout layout = ZGLVertexLayout::init(7);
  layout.stride = stride;
  layout.vertexCount = positions;
  return layout;
}

// Points of four floats; the fourth is the builders' side marker.
std::vector<float> points(int n) {
  std::vector<float> v;
  // x equals the point's number, so an output vertex reveals which point it came from. The
  // builders write 1 or -1 as the marker, so a 99 left in the output would show that it was not
  // set.
  for (int i = 0; i < n; ++i) v.insert(v.end(), {float(i), float(10 * i), 0, 99});
  return v;
}

}  // namespace

TEST(ZGLVertexLayoutTest, InitialisersClearTheRecord) {
  const ZGLVertexLayout a = ZGLVertexLayout::initDefault();
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.stride, 0);
  EXPECT_EQ(a.setCount, 1);
  EXPECT_EQ(a.setGap, 0);
  EXPECT_EQ(a.vertexStream, 0);
  EXPECT_EQ(ZGLVertexLayout::init(5).kind, 5);

  // The positions take floats 0 to 2, the texture coordinates 3 and 4, and the colours start at 5.
  // Normals have a count of 0 and take no room.
  ZGLVertexLayout l = ZGLVertexLayout::init(2);
  l.stride = 9;
  l.vertexCount = 3;
  l.texCoordCount = 2;
  l.diffuseCount = 4;
  l.setGap = 1;
  EXPECT_EQ(l.attributeOffset(0, 0), 0);
  EXPECT_EQ(l.attributeOffset(2, 0), 3);
  EXPECT_EQ(l.attributeOffset(5, 0), 5);
  // Set 1 starts after set 0's nine floats and the gap.
  EXPECT_EQ(l.attributeOffset(0, 1), 10);
}

// x runs from 1 to 4, y from -1 to 5 and z from -2 to 3, which gives the corner (1, -1, -2) and
// the sizes 3, 6 and 5. Axes beyond the position count stay 0. With stride 2 the same six floats
// are three points.
TEST(ZGLModelTest, BoundsFollowThePositionCount) {
  // Two vertices of stride 3.
  const float values[] = {1, 5, -2, 4, -1, 3};
  struct Case {
    int32_t stride, positions;
    bool compute;
    ZGLBBox expected;
  } cases[] = {
      {3, 3, true, {1, -1, -2, 3, 6, 5}},
      {3, 2, true, {1, -1, 0, 3, 6, 0}},
      // One position component: only x is measured.
      {3, 1, true, {1, 0, 0, 3, 0, 0}},
      {3, 3, false, {}},
      // Two-dimensional points give no box even when asked.
      {2, 2, true, {}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZGLModel> model;
    ZGLModel::createWithVertices(model, values, 6, nullptr, 0, c.compute,
                                 layoutOf(c.stride, c.positions));
    const ZGLBBox& b = model->bounds();
    EXPECT_EQ(b.x, c.expected.x) << c.stride << "/" << c.positions;
    EXPECT_EQ(b.y, c.expected.y) << c.stride << "/" << c.positions;
    EXPECT_EQ(b.z, c.expected.z) << c.stride << "/" << c.positions;
    EXPECT_EQ(b.width, c.expected.width) << c.stride << "/" << c.positions;
    EXPECT_EQ(b.height, c.expected.height) << c.stride << "/" << c.positions;
    EXPECT_EQ(b.depth, c.expected.depth) << c.stride << "/" << c.positions;
  }
}

// A count of 0 gives null arrays even when the pointers passed in are not null. Otherwise the
// model holds its own copy of the values, and a copied model holds another.
TEST(ZGLModelTest, EmptyArraysAndCopies) {
  const float values[] = {1, 2, 3, 4, 5, 6};
  const uint32_t indices[] = {0, 1, 1};
  ZSmartPtr<ZGLModel> empty;
  ZGLModel::createWithVertices(empty, values, 0, indices, 0, true, layoutOf(3, 3));
  EXPECT_EQ(empty->values(), nullptr);
  EXPECT_EQ(empty->indices(), nullptr);
  EXPECT_TRUE(empty->bounds().isEmpty());

  ZSmartPtr<ZGLModel> flat;
  ZGLModel::createWithVertices(flat, values, 6, indices, 3, false, layoutOf(3, 3));
  EXPECT_NE(flat->values(), values);
  ZSmartPtr<ZGLModel> copy;
  flat->copyModel(copy);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->values(), flat->values());
  EXPECT_EQ(copy->valueCount(), 6);
  EXPECT_EQ(copy->indexCount(), 3);
  EXPECT_EQ(copy->indices()[2], 1u);
  EXPECT_EQ(copy->layout().kind, 7);
  // The source had no box, so the copy computes none.
  EXPECT_TRUE(copy->bounds().isEmpty());

  ZSmartPtr<ZGLModel> boxed;
  ZGLModel::createWithVertices(boxed, values, 6, nullptr, 0, true, layoutOf(3, 3));
  ZSmartPtr<ZGLModel> derived;
  boxed->createWithParameter(derived, nullptr);
  ASSERT_TRUE(derived);
  // x runs from 1 to 4, so the derived model has a box like its source.
  EXPECT_EQ(derived->bounds().width, 3);
}

// A pair of points a, b is written as a b a b a with the markers 1 1 -1 -1 1. Two sets with no gap
// make the second set start one vertex further on, so that each indexed vertex also sees the other
// end of its line. The fifth vertex is there just to be that partner for the fourth: 4 and 9 do
// not occur among the indices.
TEST(ZGLModelTest, LinesWriteFiveVerticesAndSixIndicesAPair) {
  const std::vector<float> p = points(5);
  ZSmartPtr<ZGLModel> lines;
  ZGLModel::createLines(lines, p.data(), static_cast<int32_t>(p.size()), nullptr, 0,
                        layoutOf(4, 3));
  ASSERT_TRUE(lines);
  // The fifth point has no partner.
  ASSERT_EQ(lines->vertexCount(), 10);
  ASSERT_EQ(lines->indexCount(), 12);
  const int32_t sources[] = {0, 1, 0, 1, 0, 2, 3, 2, 3, 2};
  const float markers[] = {1, 1, -1, -1, 1, 1, 1, -1, -1, 1};
  for (int v = 0; v < 10; ++v) {
    EXPECT_EQ(lines->values()[v * 4], float(sources[v])) << v;
    EXPECT_EQ(lines->values()[v * 4 + 3], markers[v]) << v;
  }
  const uint32_t expected[] = {0, 2, 1, 2, 3, 1, 5, 7, 6, 7, 8, 6};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(lines->indices()[i], expected[i]) << i;
  EXPECT_EQ(lines->layout().setCount, 2);
  EXPECT_EQ(lines->layout().setGap, 0);
  EXPECT_TRUE(lines->bounds().isEmpty());

  // Indices select the points.
  const uint32_t pick[] = {4, 1};
  ZGLModel::createLines(lines, p.data(), static_cast<int32_t>(p.size()), pick, 2, layoutOf(4, 3));
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->values()[0], 4);
  // The five points have the indices 0 to 4, so 5 is the first one refused. The output still holds
  // the model from the call above, so the check also shows that a refusal empties it.
  EXPECT_EQ(lines->values()[4], 1);
  // An index past the points or a stride without room for the marker.
  const uint32_t bad[] = {0, 5};
  ZGLModel::createLines(lines, p.data(), static_cast<int32_t>(p.size()), bad, 2, layoutOf(4, 3));
  EXPECT_FALSE(lines);
  ZGLModel::createLines(lines, p.data(), 6, nullptr, 0, layoutOf(3, 3));
  EXPECT_FALSE(lines);
}

// The points are written twice, with markers 1 and -1. Stride 4 plus gap 4 puts each further set 8
// floats, two vertices, ahead, so an index reads the previous, the current and the next point
// together. That is why there are four fewer indices than vertices. The open strip doubles its end
// points as their own neighbours; the closed one starts with point 2 and ends with 0 and 1, so its
// last indices return to point 0.
TEST(ZGLModelTest, LineStripsRepeatTheirEnds) {
  const std::vector<float> p = points(3);
  struct Case {
    bool closed;
    std::vector<int> sources;
  } cases[] = {
      {false, {0, 0, 0, 0, 1, 1, 2, 2, 2, 2}},
      {true, {2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZGLModel> strip;
    ZGLModel::createLineStrip(strip, p.data(), 12, nullptr, 0, c.closed, layoutOf(4, 3));
    ASSERT_TRUE(strip);
    const int32_t n = static_cast<int32_t>(c.sources.size());
    ASSERT_EQ(strip->vertexCount(), n);
    ASSERT_EQ(strip->indexCount(), n - 4);
    for (int v = 0; v < n; ++v) {
      EXPECT_EQ(strip->values()[v * 4], float(c.sources[v])) << c.closed << " " << v;
      EXPECT_EQ(strip->values()[v * 4 + 3], v % 2 ? -1.0f : 1.0f) << v;
    }
    for (int i = 0; i < n - 4; ++i) EXPECT_EQ(strip->indices()[i], uint32_t(i));
    EXPECT_EQ(strip->layout().setCount, 3);
    EXPECT_EQ(strip->layout().setGap, 4);
  }
  ZSmartPtr<ZGLModel> strip;
  // Four floats are a single point, too few for a strip.
  ZGLModel::createLineStrip(strip, p.data(), 4, nullptr, 0, false, layoutOf(4, 3));
  EXPECT_FALSE(strip);
}

// Without an object the hash is the number itself; with one it is 5 * 31 + 22103 = 22258 plus the
// object's hash. Objects compare by value, so two numbers made separately from 4 give equal keys
// with equal hashes. Comparing a and c both ways round covers the null object on either side.
TEST(ZGLModelTest, KeysCompareNumberAndObject) {
  ZSmartPtr<ZNumber> four, otherFour, five;
  ZNumber::numberWithInt(four, 4);
  ZNumber::numberWithInt(otherFour, 4);
  ZNumber::numberWithInt(five, 5);
  ZSmartPtr<ZGLModelKey> a, b, c, d, e;
  ZGLModelKey::create(a, 5, nullptr);
  ZGLModelKey::create(b, 5, nullptr);
  ZGLModelKey::create(c, 5, four);
  ZGLModelKey::create(d, 5, otherFour);
  ZGLModelKey::create(e, 5, five);
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_EQ(a->hash(), 5u);
  EXPECT_FALSE(a->isEqual(c));
  EXPECT_FALSE(c->isEqual(a));
  EXPECT_TRUE(c->isEqual(d));
  EXPECT_EQ(c->hash(), d->hash());
  EXPECT_EQ(c->hash(), 5u * 31 + four->hash() + 22103);
  EXPECT_FALSE(c->isEqual(e));
  EXPECT_FALSE(a->isEqual(four));
}

// Gives each test a manager with an empty history and a model of two vertices and three indices
// that has not been prepared yet.
class ZGLModelGPUTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingStateManager::create(m_manager);
    const float values[] = {0, 0, 0, 1, 1, 1};
    const uint32_t indices[] = {0, 1, 0};
    ZGLModel::createWithVertices(m_model, values, 6, indices, 3, true, layoutOf(3, 3));
  }

  // Declared before the model, so the fixture lets go of the model first, while it still holds the
  // manager.
  ZSmartPtr<RecordingStateManager> m_manager;
  ZSmartPtr<ZGLModel> m_model;
};

TEST_F(ZGLModelGPUTest, PrepareUploadsOnceAndRegisters) {
  EXPECT_FALSE(m_model->prepare(nullptr));
  EXPECT_TRUE(m_model->prepare(m_manager));
  EXPECT_TRUE(m_model->prepare(m_manager));
  EXPECT_EQ(m_manager->countOf("createVertexBuffer"), 1u);
  EXPECT_EQ(m_manager->countOf("vb1.init"), 1u);
  // 6 and 3 are the model's value and index counts. As this is the last call recorded, the second
  // prepare added none after it.
  EXPECT_EQ(m_manager->calls().back(), "vb1.init(layout,true,6,true,3)");
  ASSERT_TRUE(m_model->vertexBuffer());

  // Registered: the manager's shutdown reaches the buffer.
  m_manager->clearCalls();
  m_manager->destroyGpuObjects();
  EXPECT_EQ(m_manager->countOf("vb1.releaseGPUResources"), 1u);
}

// When the buffer cannot be created, the model is left without one, and the calls that need it
// return a failure. It must not be registered either: the manager's later sweep finds nothing to
// release.
TEST_F(ZGLModelGPUTest, NoBufferNoRegistration) {
  m_manager->setResult("createVertexBuffer", -1);
  EXPECT_FALSE(m_model->prepare(m_manager));
  EXPECT_EQ(m_model->reupload(), kZResultFail);
  EXPECT_EQ(m_model->releaseGPUResources(), kZResultFail);
  EXPECT_EQ(m_model->recreateGPUResources(), kZResultFail);
  m_manager->setResult("createVertexBuffer", 0);
  m_manager->clearCalls();
  m_manager->releaseResources();
  EXPECT_EQ(m_manager->countOf("vb1.releaseGPUResources"), 0u);
}

// The one model passes through the backends in turn, so the buffer made in one round is the one
// the next starts with. OpenGL and Metal release it and create another; the DirectX path and the
// unknown backend 9 leave the same buffer in place.
TEST_F(ZGLModelGPUTest, ReleaseAndRecreateFollowTheBackend) {
  ASSERT_TRUE(m_model->prepare(m_manager));
  struct Case {
    int32_t backend;
    int32_t releaseResult, recreateResult;
    const char* releaseCall;
    const char* recreateCall;
  } cases[] = {
      {kZGLBackendOpenGL, 0, 0, "releaseGPUResources", "createVertexBuffer"},
      {kZGLBackendMetal, 0, 0, "releaseGPUResources", "createVertexBuffer"},
      // The DirectX paths answer the buffer's own suspend and restore.
      {kZGLBackendDirectX9, kZResultNotImplemented, kZResultNotImplemented, "suspend",
       "restore"},
      {9, kZResultFail, kZResultFail, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    m_manager->setResult("backendIndex", c.backend);
    // Pointer and label are read anew in each round because the round before may have replaced the
    // buffer, and before the release because the old buffer may be gone after the recreate.
    ZGLVertexBuffer* before = m_model->vertexBuffer();
    const std::string label = static_cast<RecordingVertexBuffer*>(before)->label();
    m_manager->clearCalls();
    EXPECT_EQ(m_model->releaseGPUResources(), c.releaseResult) << c.backend;
    if (c.releaseCall) EXPECT_EQ(m_manager->countOf(label + "." + c.releaseCall), 1u);
    EXPECT_EQ(m_model->recreateGPUResources(), c.recreateResult) << c.backend;
    if (c.recreateCall && c.recreateResult == 0) {
      EXPECT_EQ(m_manager->countOf(c.recreateCall), 1u);
      EXPECT_NE(m_model->vertexBuffer(), before);
    } else {
      EXPECT_EQ(m_model->vertexBuffer(), before);
    }
  }
}

// The scripted -5 must come back unchanged, which shows that reupload passes on the buffer's own
// result.
TEST_F(ZGLModelGPUTest, ReuploadHandsTheArraysToTheBuffer) {
  ASSERT_TRUE(m_model->prepare(m_manager));
  m_manager->setResult("vb1.reload", -5);
  EXPECT_EQ(m_model->reupload(), -5);
  EXPECT_EQ(m_manager->countOf("vb1.reload"), 1u);
}

TEST_F(ZGLModelGPUTest, DestructionUnregisters) {
  ASSERT_TRUE(m_model->prepare(m_manager));
  m_model = nullptr;
  // Cleared after the model is dropped, so that calls made by its destruction are not counted as
  // part of the sweep.
  m_manager->clearCalls();
  // A registry still listing the model would reach freed memory here.
  m_manager->releaseResources();
  EXPECT_EQ(m_manager->countOf("vb1.releaseGPUResources"), 0u);
}
