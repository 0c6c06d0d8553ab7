/*
 * Draws a textured bar as three quads whose caps keep their length while the middle stretches with
 * the width. Applying the caps and texture stops only stores them; setBoundingRect turns them into
 * vertices, so a change needs another call to it to show. For drawing, prepare must run before
 * render, because render reads the world and projection matrices that prepare stores. One draw
 * routine serves both the visible pass and the picking pass.
 */
#include "gl/widgets/ZGLBar.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/ZGLVectorValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLBar);

namespace {

// Three quads: start cap, middle, end cap.
constexpr uint32_t kBarIndices[] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4, 8, 9, 10, 10, 11, 8};

}  // namespace

ZGLBar::ZGLBar() = default;
ZGLBar::~ZGLBar() = default;

void ZGLBar::create(ZSmartPtr<ZGLBar>& out, ZGLRenderManager* manager) {
  out = new ZGLBar();
  out->attach(manager);
}

namespace {

// x, y, z, u, v; the vertices change with the geometry.
ZGLVertexLayout meshLayout() {
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  layout.stride = ZGLBar::kVertexStride;
  layout.vertexCount = 3;
  layout.texCoordCount = 2;
  layout.vertexStream = 1;
  return layout;
}

}  // namespace

void ZGLBar::makeMesh(int32_t vertexCount, const uint32_t* indices, int32_t indexCount) {
  const int32_t valueCount = vertexCount * kVertexStride;
  // With all vertices at the origin the triangles have no area, so nothing shows until
  // writeVertices supplies positions.
  std::vector<float> zeros(static_cast<size_t>(valueCount), 0.0f);
  ZSmartPtr<ZGLModel> mesh;
  ZGLModel::createWithVertices(mesh, zeros.data(), valueCount, indices, indexCount, false,
                               meshLayout());
  setModelObject(mesh.get());
}

void ZGLBar::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
  makeMesh(12, kBarIndices, static_cast<int32_t>(std::size(kBarIndices)));
}

bool ZGLBar::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLBarKeyTextureStops: {
      const auto* stops = zCast<ZGLVectorValue>(value);
      // A missing or foreign value sets all four stops to zero.
      const ZGLVector4 v = stops ? stops->vector() : ZGLVector4{0, 0, 0, 0};
      setTextureStopsNow(v.x, v.y, v.z, v.w);
      return true;
    }
    case kZGLBarKeyStartCap:
    case kZGLBarKeyEndCap: {
      // Both cap keys share this path; a null value makes the cap zero long.
      const auto* number = zCast<ZNumber>(value);
      (key == kZGLBarKeyStartCap ? m_startCap : m_endCap) = number ? number->floatValue() : 0.0f;
      return true;
    }
    default:
      return ZGLControl::applyProperty(value, key);
  }
}

void ZGLBar::setTextureStopsNow(float t0, float t1, float t2, float t3) {
  m_textureStops[0] = t0;
  m_textureStops[1] = t1;
  m_textureStops[2] = t2;
  m_textureStops[3] = t3;
}

void ZGLBar::setTextureStops(float t0, float t1, float t2, float t3) {
  ZSmartPtr<ZGLVectorValue> stops;
  ZGLVectorValue::create(stops, ZGLVector4{t0, t1, t2, t3});
  setProperty(stops.get(), kZGLBarKeyTextureStops);
}

void ZGLBar::setStartCap(float length) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, length);
  setProperty(number.get(), kZGLBarKeyStartCap);
}

void ZGLBar::setEndCap(float length) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, length);
  setProperty(number.get(), kZGLBarKeyEndCap);
}

void ZGLBar::setBoundingRect(const ZRect& rect) {
  ZGLControl::setBoundingRect(rect);
  // Without a texture the mesh keeps its old vertices, so a texture that arrives later needs
  // another call here.
  if (!texture()) return;
  const auto W = static_cast<float>(rect.size.width), H = static_cast<float>(rect.size.height);
  const float a = m_startCap, b = m_endCap;
  const float* t = m_textureStops;
  // Positions are relative to the box corner, which render adds, so moving the bar without
  // resizing it leaves these values unchanged. With W = 100, a = 10 and b = 20 the quads cover x
  // from 0 to 10, 10 to 80 and 80 to 100, with u from 0 to t[0], t[1] to t[2] and t[3] to 1. Quads
  // don't share vertices at the joins, because u may jump there.
  const float values[12 * kVertexStride] = {
      0,     0, 0, 0,    1,  //
      a,     0, 0, t[0], 1,  //
      a,     H, 0, t[0], 0,  //
      0,     H, 0, 0,    0,  //
      a,     0, 0, t[1], 1,  //
      W - b, 0, 0, t[2], 1,  //
      W - b, H, 0, t[2], 0,  //
      a,     H, 0, t[1], 0,  //
      W - b, 0, 0, t[3], 1,  //
      W,     0, 0, 1,    1,  //
      W,     H, 0, 1,    0,  //
      W - b, H, 0, t[3], 0,  //
  };
  writeVertices(values, static_cast<int32_t>(std::size(values)));
}

void ZGLBar::writeVertices(const float* values, int32_t count) {
  ZGLModel* mesh = model();
  ZGLVertexBuffer* buffer = mesh ? mesh->vertexBuffer() : nullptr;
  if (!buffer) return;
  // Skips the upload when nothing changed. The counts are compared first, so memcmp never reads
  // beyond the mesh's values.
  if (mesh->valueCount() == count &&
      std::memcmp(mesh->values(), values, sizeof(float) * static_cast<size_t>(count)) == 0)
    return;
  // The model keeps its own copy for uploads after a context loss.
  mesh->setVerticesCopy(values, count, false);
  buffer->bind();
  buffer->updateVertices(values, 0, static_cast<uint32_t>(count));
}

bool ZGLBar::hasDrawingParts() const {
  ZGLTexture* tex = texture();
  ZGLModel* mesh = model();
  ZGLEffect* fx = effect();
  // The size must be positive because drawMesh divides by both sides.
  return tex && tex->hasImage() && tex->size().width > 0 && tex->size().height > 0 && mesh &&
         mesh->vertexBuffer() && fx && fx->program();
}

ZPoint ZGLBar::drawOffset() const {
  return ZPoint{accumulatedOffset().x - viewOrigin().x, accumulatedOffset().y - viewOrigin().y};
}

ZGLMatrix4 ZGLBar::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4 world;
  ZGLMatrix4::multiply(world, info->accumulatedMatrix, localTransform());
  setWorldMatrixMember(world);
  setProjectionMatrixMember(info->projection);
  // The member is set with or without a manager; the property is published only when there is one.
  if (ZGLRenderManager* manager = renderManager()) {
    ZSmartPtr<ZGLTransformValue> transform;
    ZGLTransformValue::create(transform, world);
    manager->setPropertyLocked(this, transform.get(), kZGLKeyWorldTransform);
  }
  return world;
}

void ZGLBar::render(ZGLRenderInfo* info) {
  if (!hasDrawingParts()) return;
  const ZGLBBox& box = boundingBox();
  // Moves the mesh, whose vertices start at zero, to the position of the box.
  const ZGLMatrix4 place = ZGLMatrix4::makeTranslation(static_cast<float>(box.x),
                                                       static_cast<float>(box.y), 0.0f);
  ZGLMatrix4 modelView;
  ZGLMatrix4::multiply(modelView, worldMatrix(), place);
  drawMesh(info, modelView);
}

void ZGLBar::drawMesh(ZGLRenderInfo* info, const ZGLMatrix4& modelView) {
  const bool picking = info->picking;
  ZGLEffect* fx = picking ? pickingEffect() : effect();
  ZGLModel* mesh = model();
  ZGLTexture* tex = texture();
  // render has checked the normal effect only, so the picking effect and its program still need
  // testing here.
  if (!fx || !fx->program() || !mesh || !mesh->vertexBuffer() || !tex) return;
  ZGLMatrix4 viewProjection, mvp;
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  ZGLProgram* program = fx->program();
  // GL uniform calls act on the program in use, so this must precede the effect's setters.
  program->use();
  fx->setMVPMatrix(mvp);
  if (picking) {
    float colour[4];
    // A bar without picking ids is drawn in the colour of id 0.
    ZGLRenderManager::pickingColorForId(pickingIds().empty() ? 0 : pickingIds().front(), colour);
    fx->setColor(colour);
  } else {
    fx->setAlpha(alphaNow());
    // The size of one texel in texture coordinates: a 256 × 64 texture gives 1/256 and 1/64.
    const float pixel[2] = {1.0f / static_cast<float>(tex->size().width),
                            1.0f / static_cast<float>(tex->size().height)};
    fx->setPixelSize(pixel);
    fx->setTextureUnit(tex, 0);
  }
  ZGLVertexBuffer* buffer = mesh->vertexBuffer();
  // GL attribute pointers refer to the buffer bound when they are set, so binding comes before
  // setupAttributes.
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  buffer->drawAll(kZGLPrimitiveTriangles);
  program->unuse();
}
