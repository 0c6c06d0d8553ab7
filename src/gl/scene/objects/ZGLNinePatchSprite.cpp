/*
 * Draws a picture cut into nine pieces by placing the same quad up to nine times, each time with
 * its own texture and matrix. Setting the bitmap array makes one texture slot per piece, prepare
 * stores the world and projection matrices, and render works out the layout from the texture sizes
 * and the current bounding box. Since nothing about the layout is kept, a new frame needs no
 * rebuilding. The slot index is the piece number throughout, so gaps are filled with ZNull rather
 * than left out.
 */
#include "gl/scene/objects/ZGLNinePatchSprite.h"

#include "foundation/ZNull.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLNinePatchSprite);

namespace {

constexpr int32_t kPrimitiveTriangles = 4;

}  // namespace

ZGLNinePatchSprite::ZGLNinePatchSprite() = default;

ZGLNinePatchSprite::~ZGLNinePatchSprite() { releasePatchTextures(); }

void ZGLNinePatchSprite::create(ZSmartPtr<ZGLNinePatchSprite>& out, ZGLRenderManager* manager) {
  out = new ZGLNinePatchSprite;
  out->attach(manager);
}

bool ZGLNinePatchSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyPatchBitmaps:
      applyPatchBitmaps(zCast<ZArray>(value));
      return true;
    // Swallowed so that the base class makes no texture from a bitmap this sprite never draws.
    case kZGLKeyBitmap:
      return true;
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void ZGLNinePatchSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyPatchBitmaps) {
    // Returns the array as it was set, not the textures made from it.
    out = m_patchBitmaps.get();
    return;
  }
  ZGLSprite::propertyValue(out, key);
}

void ZGLNinePatchSprite::patchBitmaps(ZSmartPtr<ZArray>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyPatchBitmaps);
  out = zCast<ZArray>(value.get());
}

void ZGLNinePatchSprite::setPatchBitmaps(ZArray* bitmaps) {
  setProperty(bitmaps, kZGLKeyPatchBitmaps);
}

void ZGLNinePatchSprite::releasePatchTextures() {
  if (!m_patchTextures) return;
  // ZNull slots fail the cast and are skipped. The emptied list itself is kept, so
  // applyPatchBitmaps can fill it again.
  for (uint64_t i = 0; i < m_patchTextures->count(); ++i)
    if (auto* texture = zCast<ZGLTexture>(m_patchTextures->objectAtIndexUnretained(i)))
      releaseResource(ZSmartPtr<ZObject>(texture));
  m_patchTextures->removeAllObjects();
}

void ZGLNinePatchSprite::applyPatchBitmaps(ZArray* bitmaps) {
  // The old textures go first, because the loop below appends and relies on an empty list for slot
  // i to be piece i.
  releasePatchTextures();
  m_patchBitmaps = bitmaps;
  if (!bitmaps) {
    m_patchTextures = nullptr;
    return;
  }
  if (!m_patchTextures) ZMutableArray::create(m_patchTextures);
  ZGLRenderManager* manager = renderManager();
  // Without a manager or state manager no texture can be made, and all nine slots become ZNull.
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  ZSmartPtr<ZNull> none;
  ZNull::null(none);
  // Fills nine slots whatever the array's length: with four bitmaps, slots 4 to 8 hold ZNull, and
  // entries past the ninth are ignored.
  for (uint64_t i = 0; i < kPatchCount; ++i) {
    auto* bitmap = i < bitmaps->count() ? zCast<ZBitmap>(bitmaps->objectAtIndexUnretained(i))
                                        : nullptr;
    ZSmartPtr<ZGLTexture> texture;
    if (bitmap && stateManager)
      stateManager->newTextureWithBitmap(texture, bitmap, textureFilter());
    if (texture)
      m_patchTextures->addObject(texture.get());
    else
      m_patchTextures->addObject(none.get());
  }
}

void ZGLNinePatchSprite::applyTextureFilter(int32_t filter) {
  ZGLSprite::applyTextureFilter(filter);
  // Only textures that already exist need this; those made later are given the current filter when
  // they are created. The list is null while no bitmaps are set, hence the test inside the loop
  // condition.
  for (uint64_t i = 0; m_patchTextures && i < m_patchTextures->count(); ++i)
    if (auto* texture = zCast<ZGLTexture>(m_patchTextures->objectAtIndexUnretained(i)))
      texture->setFilter(filter);
}

ZGLMatrix4 ZGLNinePatchSprite::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4 world;
  // Computed here instead of through ZGLSprite::prepare; the box's position goes into each piece's
  // matrix in render.
  ZGLMatrix4::multiply(world, info->accumulatedMatrix, localTransform());
  setWorldMatrixMember(world);
  setProjectionMatrixMember(info->projection);
  if (ZGLRenderManager* manager = renderManager()) {
    ZSmartPtr<ZGLTransformValue> transform;
    ZGLTransformValue::create(transform, world);
    manager->setPropertyLocked(this, transform.get(), kZGLKeyWorldTransform);
  }
  return world;
}

void ZGLNinePatchSprite::render(ZGLRenderInfo* info) {
  ZGLModel* quad = model();
  ZGLEffect* fx = effect();
  if (!m_patchTextures || !quad || !fx || !fx->program() || !quad->vertexBuffer()) return;
  // Piece sizes from the textures; a missing piece measures 0.
  double w[kPatchCount] = {}, h[kPatchCount] = {};
  ZGLTexture* textures[kPatchCount] = {};
  for (uint64_t i = 0; i < kPatchCount && i < m_patchTextures->count(); ++i) {
    textures[i] = zCast<ZGLTexture>(m_patchTextures->objectAtIndexUnretained(i));
    // The sizes stay 0 for a gap, so its neighbours grow into the space: without piece 0, piece 1
    // starts at the left edge and is wider by that corner's width.
    if (!textures[i]) continue;
    w[i] = static_cast<double>(textures[i]->size().width);
    h[i] = static_cast<double>(textures[i]->size().height);
  }
  const ZGLBBox& f = boundingBox();
  // For a box of 50 x 40 at (10, 10) and pieces of 4 x 3, piece 0 sits at (10, 47) in its own
  // size, piece 1 is 42 x 3 at (14, 47), and the centre is 42 x 34 at (14, 13).
  const double x = f.x, y = f.y, W = f.width, H = f.height;
  // Size and position per piece; rows of the picture run from the top, y
  // upwards.
  const double place[kPatchCount][4] = {
      {w[0], h[0], x, y + H - h[0]},
      {W - w[0] - w[2], h[1], x + w[0], y + H - h[1]},
      {w[2], h[2], x + W - w[2], y + H - h[2]},
      {w[3], H - h[0] - h[6], x, y + h[6]},
      {W - w[0] - w[2], H - h[0] - h[6], x + w[0], y + h[6]},
      {w[5], H - h[2] - h[8], x + W - w[5], y + h[8]},
      {w[6], h[6], x, y},
      {W - w[6] - w[8], h[7], x + w[6], y},
      {w[8], h[8], x + W - w[8], y},
  };
  // Corners first, then the edges and the centre.
  static constexpr int kOrder[kPatchCount] = {0, 2, 6, 8, 1, 3, 4, 5, 7};

  ZGLProgram* program = fx->program();
  // Program, alpha, buffer and attributes are the same for all pieces and are set once; the loop
  // changes only the matrix and the texture.
  program->use();
  fx->setAlpha(alphaNow());
  ZGLVertexBuffer* buffer = quad->vertexBuffer();
  // The buffer is bound before its attributes are set up, since GL attribute pointers refer to the
  // buffer bound at that moment.
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  ZGLMatrix4 viewProjection, viewProjectionWorld;
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(viewProjectionWorld, viewProjection, worldMatrix());
  for (int i : kOrder) {
    ZGLTexture* texture = textures[i];
    // A texture without an image is skipped as well, but unlike a gap it has already claimed its
    // measured space in the layout.
    if (!texture || !texture->hasImage()) continue;
    const double* p = place[i];
    // Scaling by the piece's size and then moving to its corner works for a quad one unit on a
    // side with its corner at the origin.
    const ZGLMatrix4 piece = ZGLMatrix4::makeScaleTranslation(
        static_cast<float>(p[0]), static_cast<float>(p[1]), 1.0f, static_cast<float>(p[2]),
        static_cast<float>(p[3]), 0.0f);
    ZGLMatrix4 mvp;
    ZGLMatrix4::multiply(mvp, viewProjectionWorld, piece);
    fx->setMVPMatrix(mvp);
    fx->setTextureUnit(texture, 0);
    buffer->drawAll(kPrimitiveTriangles);
  }
  // Released like every other drawable's, so no program outlives the draw.
  program->unuse();
}
