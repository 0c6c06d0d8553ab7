/*
 * Draws a shadow ring around a rectangle from one small image. registerModel() puts the shared
 * ring geometry into the manager's repository, and attach() selects it by number together with the
 * effect. applyBitmap() derives the ring's width and the texture shifts from the image and the two
 * scales, and render() hands them to the effect with two matrices, one for the rectangle and one
 * for the ring's outward offset.
 */
#include "session_renderer/gl/HVGLShadowSprite.h"

#include <cmath>

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/scene/objects/ZGLVertexRepo.h"

Z_CLASS_NAME_DEF(HVGLShadowSprite);

namespace {

constexpr int32_t kEffectShadow = 11;

// x, y, ox, oy, u, v, du, dv: a unit-square corner, its outward direction,
// the image position it shows and the direction of its half-point shift.
const float kVertices[16 * 8] = {
    1, 1, 1,  1,  1,   0,   0,  0,   //
    1, 0, 1,  -1, 1,   1,   0,  0,   //
    0, 0, -1, -1, 0,   1,   0,  0,   //
    0, 1, -1, 1,  0,   0,   0,  0,   //
    1, 0, 0,  -1, 0.5, 1,   1,  0,   //
    0, 0, 0,  -1, 0.5, 1,   -1, 0,   //
    1, 1, 1,  0,  1,   0.5, 0,  -1,  //
    1, 0, 1,  0,  1,   0.5, 0,  1,   //
    1, 1, 0,  1,  0.5, 0,   1,  0,   //
    0, 1, 0,  1,  0.5, 0,   -1, 0,   //
    0, 0, -1, 0,  0,   0.5, 0,  1,   //
    0, 1, -1, 0,  0,   0.5, 0,  -1,  //
    1, 1, 0,  0,  0.5, 0.5, 1,  -1,  //
    0, 1, 0,  0,  0.5, 0.5, -1, -1,  //
    1, 0, 0,  0,  0.5, 0.5, 1,  1,   //
    0, 0, 0,  0,  0.5, 0.5, -1, 1,   //
};

// Four corner and four edge quads; no centre.
const uint32_t kIndices[48] = {7,  14, 4,  7,  4,  1,  14, 15, 5,  14, 5,  4,  15, 10, 2,  15,
                               2,  5,  6,  12, 14, 6,  14, 7,  13, 11, 10, 13, 10, 15, 0,  8,
                               12, 0,  12, 6,  8,  9,  13, 8,  13, 12, 9,  3,  11, 9,  11, 13};

// Rounded to the closest integer, halves away from zero.
float rounded(double v) { return static_cast<float>(std::round(v)); }

}  // namespace

void HVGLShadowSprite::create(ZSmartPtr<HVGLShadowSprite>& out, ZGLRenderManager* manager) {
  out = ZSmartPtr<HVGLShadowSprite>(new HVGLShadowSprite());
  out->attach(manager);
}

void HVGLShadowSprite::registerModel(ZGLRenderManager* manager) {
  if (manager == nullptr || manager->vertexRepo() == nullptr) return;
  // Each vertex is 8 floats: four for position and outward direction, four for image position and
  // shift direction. The 16 vertices make 128 floats, and the 48 indices make 16 triangles, two
  // for each of the 8 quads.
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  layout.kind = kModelNumber;
  layout.stride = 8;
  layout.vertexCount = 4;
  layout.texCoordCount = 4;
  ZSmartPtr<ZGLModel> model;
  ZGLModel::createWithVertices(model, kVertices, 16 * 8, kIndices, 48, false, layout);
  if (model) manager->vertexRepo()->registerModel(model.get());
}

void HVGLShadowSprite::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setModel(kModelNumber);
  setEffect(kEffectShadow);
}

void HVGLShadowSprite::applyBitmap(ZBitmap* bitmap) {
  ZGLSprite::applyBitmap(bitmap);
  // Without an image, or with a size or scale that is not above 0, the former margins stay;
  // render() draws nothing while there is no texture.
  if (!bitmap) return;
  const ZIntSize size = bitmap->size();
  const double scale = contentScaleNow();
  const double second = bitmapScaleNow();
  if (size.width <= 0 || size.height <= 0 || scale <= 0 || second <= 0) return;
  const double k = scale / second;
  // k is the number of image pixels to a point. One point is held back for the middle and the rest
  // is split between two sides: 48 pixels at scales 2 and 1 give k = 2 and (48 - 2) / 4 = 11.5,
  // rounded to 12.
  m_marginX = rounded((static_cast<double>(size.width) - k) / (2 * k));
  m_marginY = rounded((static_cast<double>(size.height) - k) / (2 * k));
  // The shift is half a point as a fraction of the image, from the content scale alone: 2 / (2 *
  // 48) = 1 / 48 here. It parts the two vertices that share the image's middle, to 0.5 plus and
  // minus the shift.
  m_texHalfX = static_cast<float>(scale / (2.0 * static_cast<double>(size.width)));
  m_texHalfY = static_cast<float>(scale / (2.0 * static_cast<double>(size.height)));
}

void HVGLShadowSprite::render(ZGLRenderInfo* info) {
  ZGLTexture* tex = texture();
  ZGLModel* frameModel = model();
  ZGLEffect* fx = effect();
  // The picking pass skips the shadow, so it is never drawn as something to hit.
  if (info->picking || !frameModel || !fx || !fx->program() || !frameModel->vertexBuffer())
    return;
  if (!tex || !tex->hasImage()) return;
  const ZGLBBox& f = boundingBox();
  // Stretches the model's unit square to the sprite's box and moves it to its place relative to
  // the view's origin.
  const ZGLMatrix4 modelMatrix = ZGLMatrix4::makeScaleTranslation(
      static_cast<float>(f.width), static_cast<float>(f.height), 1.0f,
      static_cast<float>(f.x + accumulatedOffset().x - viewOrigin().x),
      static_cast<float>(f.y + accumulatedOffset().y - viewOrigin().y), 0.0f);
  ZGLMatrix4 modelView, viewProjection, mvp;
  ZGLMatrix4::multiply(modelView, worldMatrix(), modelMatrix);
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  ZGLProgram* program = fx->program();
  program->use();
  fx->setMVPMatrix(mvp);
  // The margins go through the view-projection alone: they keep their width
  // in points whatever scales the layer.
  fx->setPMatrix(viewProjection);
  // The effect's colour slot carries these four numbers instead of a colour, so their order has to
  // match what the effect reads.
  const float margins[4] = {m_marginX, m_marginY, m_texHalfX, m_texHalfY};
  fx->setColor(margins);
  fx->setAlpha(alphaNow());
  fx->setTextureUnit(tex, 0);
  ZGLVertexBuffer* buffer = frameModel->vertexBuffer();
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  buffer->drawAll(kZGLPrimitiveTriangles);
  program->unuse();
}
