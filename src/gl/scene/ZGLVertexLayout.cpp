/*
 * Builds empty vertex layouts and computes where an attribute lies within a vertex.
 */
#include "gl/scene/ZGLVertexLayout.h"

#include <cstring>

ZGLVertexLayout ZGLVertexLayout::initDefault() { return init(1); }

ZGLVertexLayout ZGLVertexLayout::init(int32_t kind) {
  ZGLVertexLayout layout;
  // Clears reserved and padding bytes too, as the record is stored whole. The stride stays 0 until
  // the caller sets it.
  std::memset(&layout, 0, sizeof layout);
  layout.setCount = 1;
  layout.kind = kind;
  return layout;
}

int32_t ZGLVertexLayout::attributeCount(int k) const {
  // The order here defines the attribute numbers and must match the count fields.
  static constexpr int32_t ZGLVertexLayout::* kCounts[kAttributeKinds] = {
      &ZGLVertexLayout::vertexCount,         &ZGLVertexLayout::normalCount,
      &ZGLVertexLayout::texCoordCount,       &ZGLVertexLayout::globalCoordCount,
      &ZGLVertexLayout::globalTexCoordCount, &ZGLVertexLayout::diffuseCount,
      &ZGLVertexLayout::specularCount,       &ZGLVertexLayout::ambientCount,
      &ZGLVertexLayout::borderDiffuseCount,  &ZGLVertexLayout::borderSpecularCount,
      &ZGLVertexLayout::borderAmbientCount};
  if (k < 0 || k >= kAttributeKinds) return 0;
  return this->*kCounts[k];
}

int32_t ZGLVertexLayout::attributeOffset(int k, int s) const {
  int32_t setLength = 0;
  for (int i = 0; i < kAttributeKinds; ++i) setLength += attributeCount(i);
  // With counts 3, 3, 2 and a gap of 1, attribute 2 of set 1 starts at 1 * (8 + 1) + 3 + 3 = 15.
  int32_t offset = s * (setLength + setGap);
  for (int i = 0; i < k; ++i) offset += attributeCount(i);
  return offset;
}
