/*
 * Covers a frame with copies of a texture at its own pixel size by building one indexed mesh of
 * tiles and drawing it in a single call. Bitmap and frame changes only set a flag; the next
 * prepare rebuilds the mesh from the bounding box and texture size and clears the flag once a new
 * mesh is in place. While the flag is set, render draws nothing, so prepare must come before
 * render. The mesh takes the place of the sprite's model, which is why outside changes to the
 * model are swallowed.
 */
#include "gl/scene/objects/ZGLMosaicSprite.h"

#include <cmath>
#include <vector>

#include "foundation/ZLog.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLMosaicSprite);

namespace {

const char kTag[] = "ZGLMosaicSprite";
// Three position floats followed by two texture coordinates.
constexpr int32_t kFloatsPerVertex = 5;
// A tiny texture over a huge frame must not make an unbounded mesh.
constexpr double kMaxTiles = 65536;

}  // namespace

ZGLMosaicSprite::ZGLMosaicSprite() = default;

ZGLMosaicSprite::~ZGLMosaicSprite() = default;

void ZGLMosaicSprite::create(ZSmartPtr<ZGLMosaicSprite>& out, ZGLRenderManager* manager) {
  out = new ZGLMosaicSprite;
  out->attach(manager);
}

void ZGLMosaicSprite::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  // No model is requested here, so model() stays null and render draws nothing until the first
  // mesh is built.
  setEffect(3);
}

bool ZGLMosaicSprite::applyProperty(ZObject* value, uint32_t key) {
  // Reported as handled without reaching the base class, which would otherwise replace the tile
  // mesh with the requested model.
  if (key == kZGLKeyModel) return true;
  return ZGLSprite::applyProperty(value, key);
}

void ZGLMosaicSprite::applyBitmap(ZBitmap* bitmap) {
  ZGLSprite::applyBitmap(bitmap);
  // The tile size comes from the texture, so any bitmap change marks the mesh, even one to a
  // bitmap of the same size.
  m_needsMesh = true;
}

void ZGLMosaicSprite::setBoundingRect(const ZRect& rect) {
  ZGLSprite::setBoundingRect(rect);
  m_needsMesh = true;
}

ZGLMatrix4 ZGLMosaicSprite::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  if (m_needsMesh) buildMesh();
  return world;
}

void ZGLMosaicSprite::buildMesh() {
  const ZGLBBox& f = boundingBox();
  ZGLTexture* tex = texture();
  ZGLRenderManager* manager = renderManager();
  // Written as a negated comparison so that a NaN size is refused too. Returning here leaves the
  // flag set, and each later prepare tries again until there is a size and a texture.
  if (!(f.width > 0) || !(f.height > 0) || !tex || !manager) return;
  const double a = static_cast<double>(tex->size().width);
  const double b = static_cast<double>(tex->size().height);
  if (!(a > 0) || !(b > 0)) return;
  // Rounding up counts the partial tiles: 100 x 50 over 32 x 32 gives 4 columns and 2 rows. The
  // limit is checked on doubles, before the casts, so a huge frame can't overflow the integers.
  const double columnsD = std::ceil(f.width / a), rowsD = std::ceil(f.height / b);
  if (columnsD * rowsD > kMaxTiles) {
    zLog(kTag, this, 1, "%.0f x %.0f tiles refused", columnsD, rowsD);
    return;
  }
  const int64_t columns = static_cast<int64_t>(columnsD), rows = static_cast<int64_t>(rowsD);
  // What the whole tiles leave over, with fractions of the frame dropped: 100 - 3 * 32 = 4 wide
  // and 50 - 32 = 18 high. An exact multiple leaves a full tile.
  const double lastWidth = std::floor(f.width) - a * static_cast<double>(columns - 1);
  const double firstHeight = std::floor(f.height) - b * static_cast<double>(rows - 1);

  const size_t tiles = static_cast<size_t>(columns * rows);
  std::vector<float> values;
  std::vector<uint32_t> indices;
  values.reserve(tiles * 4 * kFloatsPerVertex);
  indices.reserve(tiles * 6);
  double y = 0;
  for (int64_t r = 0; r < rows; ++r) {
    // Row 0 is the bottom one, so the cut falls there and the whole tiles line up with the frame's
    // top.
    const double th = r == 0 ? firstHeight : b;
    double x = 0;
    for (int64_t c = 0; c < columns; ++c) {
      const double tw = c == columns - 1 ? lastWidth : a;
      // The share of the picture a tile shows: 4 / 32 = 0.125 across and 18 / 32 = 0.5625 down for
      // the cut tile of that example.
      const float u = static_cast<float>(tw / a), v = static_cast<float>(th / b);
      const float x0 = static_cast<float>(x), x1 = static_cast<float>(x + tw);
      const float y0 = static_cast<float>(y), y1 = static_cast<float>(y + th);
      // The picture's top-left at the tile's top-left.
      const float corners[4][kFloatsPerVertex] = {
          {x0, y0, 0, 0, v}, {x1, y0, 0, u, v}, {x1, y1, 0, u, 0}, {x0, y1, 0, 0, 0}};
      for (const auto& corner : corners) values.insert(values.end(), corner, corner + 5);
      // Neighbouring tiles share positions but not texture coordinates, so each tile owns four
      // vertices. With 4 columns, the tile at row 1, column 2 starts at vertex 24. At the tile
      // limit there are 262144 vertices, more than 16-bit indices could reach.
      const uint32_t k = static_cast<uint32_t>(4 * (r * columns + c));
      for (uint32_t i : {k, k + 1, k + 2, k + 2, k + 3, k}) indices.push_back(i);
      x += tw;
    }
    y += th;
  }

  ZGLVertexLayout layout = ZGLVertexLayout::init(1);
  layout.stride = kFloatsPerVertex;
  layout.vertexCount = 3;
  layout.texCoordCount = 2;
  ZSmartPtr<ZGLModel> mesh;
  ZGLModel::createWithVertices(mesh, values.data(), static_cast<int32_t>(values.size()),
                               indices.data(), static_cast<int32_t>(indices.size()), true,
                               layout);
  // On failure the previous mesh stays in place, but the flag stays set too, so it isn't drawn.
  if (!mesh) return;
  mesh->prepare(manager->stateManager());
  if (ZGLModel* old = model()) releaseResource(ZSmartPtr<ZObject>(old));
  setModelMember(mesh.get());
  m_needsMesh = false;
}

void ZGLMosaicSprite::render(ZGLRenderInfo* info) {
  ZGLTexture* tex = texture();
  ZGLModel* mesh = model();
  ZGLEffect* fx = effect();
  // A stale mesh would show the old frame or tile size.
  if (m_needsMesh || !tex || !tex->hasImage() || !mesh || !fx || !fx->program() ||
      !mesh->vertexBuffer())
    return;
  const ZGLBBox& f = boundingBox();
  // The mesh spans the frame's size from its corner; placed like any
  // sprite's quad.
  const ZPoint& offset = accumulatedOffset();
  // The scale is 1 because the vertices are already in frame units; scaling by the frame's size
  // would enlarge the tiles.
  const ZGLMatrix4 place = ZGLMatrix4::makeScaleTranslation(
      1.0f, 1.0f, 1.0f, static_cast<float>(f.x + offset.x - viewOrigin().x),
      static_cast<float>(f.y + offset.y - viewOrigin().y), 0.0f);
  ZGLMatrix4 modelView, viewProjection, mvp;
  ZGLMatrix4::multiply(modelView, worldMatrix(), place);
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  drawTextured(fx, mvp, alphaNow(), f.width, f.height, tex, mesh->vertexBuffer());
}
