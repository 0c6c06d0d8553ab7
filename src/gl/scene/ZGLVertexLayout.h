// How the floats of one vertex divide into attributes, and the number under
// which the vertex repository files the model (its kind). A plain 64-byte
// record, copied by value and stored whole in model files; all counts are
// in floats.
//
// Attributes follow the order of the count fields (position first, border
// ambient last; a count of 0 means absent). A vertex holds setCount sets of
// them: set k starts where set k - 1's attributes end plus setGap floats,
// and every set uses the same stride.
//
// Threading: a plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct ZGLVertexLayout {
  int32_t kind;
  int32_t stride;
  int32_t vertexCount;
  int32_t normalCount;
  int32_t texCoordCount;
  int32_t globalCoordCount;
  int32_t globalTexCoordCount;
  int32_t diffuseCount;
  int32_t specularCount;
  int32_t ambientCount;
  int32_t borderDiffuseCount;
  int32_t borderSpecularCount;
  int32_t borderAmbientCount;
  int32_t reserved;
  // 1: the backend uploads the array as one that changes often.
  uint8_t vertexStream;
  uint8_t indexStream;
  // Attribute sets per vertex, 1 to 3.
  uint8_t setCount;
  uint8_t padding;
  // Floats skipped after each set before the next begins.
  int32_t setGap;

  // Every count 0, one set, no gap, static arrays, kind 1.
  static ZGLVertexLayout initDefault();
  // The same with the given kind.
  static ZGLVertexLayout init(int32_t kind);

  // The number of attribute kinds, in the order of the count fields.
  static constexpr int kAttributeKinds = 11;
  static constexpr int kMaxSets = 3;
  // The count of attribute kind k (0 position … 10 border ambient).
  int32_t attributeCount(int k) const;
  // The float offset of attribute kind k in set s of a vertex.
  int32_t attributeOffset(int k, int s) const;
};

static_assert(sizeof(ZGLVertexLayout) == 64 && std::is_trivially_copyable_v<ZGLVertexLayout>);
static_assert(offsetof(ZGLVertexLayout, vertexStream) == 56 &&
              offsetof(ZGLVertexLayout, setGap) == 60);
