/*
 * Draws a bitmap as a grid of tiles, each with its own texture and model, so that it may exceed
 * the GL's texture limit. Changes of bitmap, size or window mark the grid dirty; prepare()
 * rebuilds it once canRebuild() agrees, and render() draws what exists. updateTiles() uploads only
 * a changed region. Textures, models and m_tileRects share one index, row by row from the bottom
 * left. The subclasses supply tileRect(), from grid to bitmap pixels, and tileMatrix(), from grid
 * to sprite space: one scales a window of the bitmap, the other stretches a source rect over its
 * box.
 */
#include "gl/scene/objects/ZGLTiledSprite.h"

#include <algorithm>
#include <limits>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/ZGLZIntSizeValue.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLTiledSpriteBase);
Z_CLASS_NAME_DEF(ZGLTiledSprite);
Z_CLASS_NAME_DEF(ZGLTiledSprite2);

namespace {

const char kTag[] = "ZGLTiledSprite";
constexpr int32_t kPrimitiveTriangles = 4;
constexpr int32_t kFloatsPerVertex = 6;

// A null value or one of another type gives an empty size, which applyProperty() then refuses as a
// tile size.
ZIntSize sizeOf(ZObject* value) {
  auto* size = zCast<ZGLZIntSizeValue>(value);
  return size ? size->size() : ZIntSize{};
}

// ⌈length / tile⌉ without overflow; tile > 0.
int64_t tilesFor(int64_t length, int64_t tile) {
  if (length <= 0) return 0;
  // For a length of 1000 and tiles of 256 this is 3 with 232 left over, so 4 tiles.
  return length / tile + (length % tile != 0 ? 1 : 0);
}

// Pins the end to the largest int64_t when the sum overflows, so a huge rect still compares as
// reaching past the bitmap. That is right only for lengths of 0 or more, which is what the callers
// pass.
int64_t saturatingEnd(int64_t origin, int64_t length) {
  int64_t end = 0;
  if (__builtin_add_overflow(origin, length, &end)) return std::numeric_limits<int64_t>::max();
  return end;
}

}  // namespace

// ---- pixel access ------------------------------------------------------------

class ZGLTiledSpriteBase::PixelAccess {
 public:
  // Locks the manager, then the pixel owner's mutex, then the bitmap. Other code that takes more
  // than one of these has to keep the same order, or two threads can wait for each other.
  PixelAccess(const ZGLTiledSpriteBase& sprite, ZBitmap* bitmap)
      : m_manager(sprite.renderManager()), m_mutex(sprite.m_pixelMutex), m_bitmap(bitmap) {
    if (m_manager) pthread_mutex_lock(m_manager->mutex());
    if (m_mutex) pthread_mutex_lock(m_mutex);
    m_bitmap->lock();
  }
  // Unlocks in the reverse order. The mutex pointer was copied on construction, so the one locked
  // is the one unlocked even if setPixelOwner() has changed the sprite's since.
  ~PixelAccess() {
    m_bitmap->unlock();
    if (m_mutex) pthread_mutex_unlock(m_mutex);
    if (m_manager) pthread_mutex_unlock(m_manager->mutex());
  }
  PixelAccess(const PixelAccess&) = delete;
  PixelAccess& operator=(const PixelAccess&) = delete;

 private:
  // A strong reference: the manager's mutex has to exist until the destructor has unlocked it.
  ZSmartPtr<ZGLRenderManager> m_manager;
  pthread_mutex_t* m_mutex;
  ZSmartPtr<ZBitmap> m_bitmap;
};

// ---- shared grid -------------------------------------------------------------

ZGLTiledSpriteBase::ZGLTiledSpriteBase() = default;

ZGLTiledSpriteBase::~ZGLTiledSpriteBase() { releaseTiles(); }

void ZGLTiledSpriteBase::releaseTiles() {
  // The textures and models own GPU objects: the manager frees them on the
  // rendering side.
  releaseResource(ZSmartPtr<ZObject>(m_tileTextures.get()));
  releaseResource(ZSmartPtr<ZObject>(m_tileModels.get()));
  // Both arrays go together, and rebuildTiles() creates them together, so a check of one for null
  // covers the other.
  m_tileTextures = nullptr;
  m_tileModels = nullptr;
}

void ZGLTiledSpriteBase::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
}

bool ZGLTiledSpriteBase::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyModel:
      // The tiles bring their own models.
      return true;
    case kZGLKeyTileSize: {
      const ZIntSize size = sizeOf(value);
      // A size of 0 or less has no grid (and would divide by zero).
      if (size.width <= 0 || size.height <= 0) {
        zLog(kTag, this, 1, "tile size %lld x %lld ignored", static_cast<long long>(size.width),
             static_cast<long long>(size.height));
        return true;
      }
      m_tileSize = size;
      // m_tileSize keeps the size asked for and is what the property reads back; m_gridTileSize is
      // the size in use, which rebuildTiles() may cut down to the texture limit.
      m_gridTileSize = size;
      m_tilesDirty = true;
      return true;
    }
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void ZGLTiledSpriteBase::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyTileSize) {
    ZSmartPtr<ZGLZIntSizeValue> v;
    ZGLZIntSizeValue::create(v, m_tileSize);
    out = v.get();
    return;
  }
  ZGLSprite::propertyValue(out, key);
}

ZIntSize ZGLTiledSpriteBase::tileSize() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyTileSize);
  return sizeOf(value.get());
}

void ZGLTiledSpriteBase::setTileSize(const ZIntSize& size) {
  ZSmartPtr<ZGLZIntSizeValue> v;
  ZGLZIntSizeValue::create(v, size);
  setProperty(v.get(), kZGLKeyTileSize);
}

// The mutex is kept as a bare pointer and locked on every later pixel access, so it must stay
// valid until it is replaced; null means there is no such lock to take.
void ZGLTiledSpriteBase::setPixelOwner(ZObject* owner, pthread_mutex_t* mutex) {
  m_pixelOwner = owner;
  m_pixelMutex = mutex;
}

void ZGLTiledSpriteBase::applyTextureFilter(int32_t filter) {
  ZGLSprite::applyTextureFilter(filter);
  // Before the first build there is nothing to change: rebuildTiles() gives new textures the
  // current filter itself.
  if (!m_tileTextures) return;
  for (uint64_t i = 0; i < m_tileTextures->count(); ++i)
    if (auto* texture = zCast<ZGLTexture>(m_tileTextures->objectAtIndexUnretained(i)))
      texture->setFilter(filter);
}

// Gives null for an index past the grid and before the first build, so callers test the result.
ZGLTexture* ZGLTiledSpriteBase::tileTexture(uint64_t index) const {
  if (!m_tileTextures || index >= m_tileTextures->count()) return nullptr;
  return zCast<ZGLTexture>(m_tileTextures->objectAtIndexUnretained(index));
}

ZIntRect ZGLTiledSpriteBase::tileBitmapRect(uint64_t index) const {
  return index < m_tileRects.size() ? m_tileRects[index] : ZIntRect{};
}

// Cuts a rect to the bitmap: {-10, 5} of 30 x 20 on a 100 x 15 bitmap becomes {0, 5} of 20 x 10.
// The result has either both sides above 0 or both at 0, which is why callers may test the width
// alone for emptiness.
ZIntRect ZGLTiledSpriteBase::clipToBitmap(const ZIntRect& rect, const ZIntSize& bitmapSize) {
  if (rect.size.width <= 0 || rect.size.height <= 0) return ZIntRect{};
  const int64_t left = std::max<int64_t>(rect.origin.x, 0);
  const int64_t top = std::max<int64_t>(rect.origin.y, 0);
  const int64_t right = std::min(saturatingEnd(rect.origin.x, rect.size.width), bitmapSize.width);
  const int64_t bottom =
      std::min(saturatingEnd(rect.origin.y, rect.size.height), bitmapSize.height);
  if (right <= left || bottom <= top) return ZIntRect{};
  return ZIntRect{{left, top}, {right - left, bottom - top}};
}

bool ZGLTiledSpriteBase::canRebuild() const {
  return bitmapNow() != nullptr && m_tileSize.width > 0 && m_tileSize.height > 0;
}

ZGLMatrix4 ZGLTiledSpriteBase::prepare(ZGLPrepareInfo* info) {
  // While canRebuild() says no, the flag stays set and the old tiles stay drawable, so each later
  // prepare() tries again.
  if (m_tilesDirty && canRebuild()) rebuildTiles();
  return ZGLSprite::prepare(info);
}

// Expects the caller to hold a PixelAccess and the rect to be clipped to the bitmap, as the start
// address is computed without a check. A failure is also kept in m_uploadFailed, which is what
// updateTiles() reads, as the callers go on with the other tiles.
bool ZGLTiledSpriteBase::uploadTile(uint64_t index, const ZIntRect& rect, ZBitmap* bitmap) {
  ZGLTexture* texture = tileTexture(index);
  uint8_t* pixels = bitmap->pixels();
  // A tile with nothing to upload, such as one outside the bitmap, counts as success.
  if (!texture || !pixels || rect.size.width <= 0 || rect.size.height <= 0) return true;
  const int64_t rowBytes = bitmap->rowBytes();
  const int32_t bpp = bitmap->bytesPerPixel();
  // The tile's rows lie rowBytes apart inside the larger bitmap, so the upload needs that stride
  // as well as the start. With 4096 bytes a row and 4 a pixel, a tile at (256, 128) starts at 128
  // * 4096 + 256 * 4 = 525312.
  const uint8_t* start = pixels + rect.origin.y * rowBytes + rect.origin.x * bpp;
  const int32_t format = bitmap->pixelFormat();
  // A texture of the same size and format is overwritten in place: no new
  // storage on every upload.
  if (texture->hasImage() && texture->size().width == rect.size.width && texture->size().height == rect.size.height &&
      texture->updateRegion(start, ZIntRect{{0, 0}, rect.size}, format,
                            static_cast<uint64_t>(rowBytes), bitmap->isFlipped()) == 0)
    return true;
  // Reached when the size differs, when there is no image yet, or when the update in place was
  // turned down with a nonzero result.
  if (texture->uploadPixels(start, rect.size, format, static_cast<uint64_t>(rowBytes),
                            bitmap->isFlipped()) == 0)
    return true;
  m_uploadFailed = true;
  return false;
}

// Makes the grid in three steps: settle the tile size and count, match the number of textures to
// it, then give each tile a new model, its bitmap rect and its pixels. It returns early without a
// bitmap or state manager and leaves the dirty flag as it was.
void ZGLTiledSpriteBase::rebuildTiles() {
  ZBitmap* bitmap = bitmapNow();
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  if (!bitmap || !stateManager || m_tileSize.width <= 0 || m_tileSize.height <= 0) return;
  // Cleared before the checks below, so a grid that is refused is logged once and not on every
  // prepare(); it is tried again when something marks the tiles dirty.
  m_tilesDirty = false;
  // Starts again from the size asked for, so that cuts from earlier builds don't add up.
  m_gridTileSize = m_tileSize;
  // A texture past the GL's limit would stay empty.
  if (const int32_t limit = stateManager->maxTextureSize(); limit > 0) {
    // The limit is in pixels but tiles are in grid units: with a limit of 4096 and 2 pixels a
    // unit, a tile may be 2048 units at most. The lower bound of 1 keeps the tile size from
    // reaching 0, by which tilesFor() would divide.
    const double scale = pixelsPerTileUnit();
    const int64_t most =
        scale > 1.0 ? std::max<int64_t>(static_cast<int64_t>(limit / scale), 1) : limit;
    m_gridTileSize.width = std::min(m_gridTileSize.width, most);
    m_gridTileSize.height = std::min(m_gridTileSize.height, most);
  }
  const int64_t width = std::max<int64_t>(m_sourceSize.width, 0);
  const int64_t height = std::max<int64_t>(m_sourceSize.height, 0);
  const int64_t tw = m_gridTileSize.width, th = m_gridTileSize.height;
  const int64_t columns = tilesFor(width, tw), rows = tilesFor(height, th);
  // Each side is checked first so that the product is only computed from two bounded numbers. On
  // refusal the previous tiles stay as they are.
  if (columns > kMaxTiles || rows > kMaxTiles || columns * rows > kMaxTiles) {
    zLog(kTag, this, 1, "%lld x %lld tiles refused", static_cast<long long>(columns),
         static_cast<long long>(rows));
    return;
  }
  m_tileColumns = static_cast<int32_t>(columns);
  m_tileRows = static_cast<int32_t>(rows);
  const uint64_t count = static_cast<uint64_t>(columns * rows);

  const int32_t n = m_subdivision;
  // Each tile is a mesh of n x n cells with n + 1 points a side. For n = 1 that is 4 vertices of 6
  // floats and 6 indices.
  std::vector<float> vertices(static_cast<size_t>((n + 1) * (n + 1) * kFloatsPerVertex));
  std::vector<uint32_t> indices(static_cast<size_t>(n * n * 6));
  ZGLVertexLayout layout = ZGLVertexLayout::initDefault();
  // The six floats are position, place within the tile's texture and place within the whole
  // sprite, two each, in the order the loop below writes them.
  layout.stride = kFloatsPerVertex;
  layout.vertexCount = 2;
  layout.texCoordCount = 2;
  layout.globalTexCoordCount = 2;

  if (!m_tileTextures) {
    ZMutableArray::create(m_tileTextures);
    ZMutableArray::create(m_tileModels);
  }
  while (m_tileTextures->count() > count) m_tileTextures->removeLastObject();
  // Textures left from the last grid are kept and only the difference is made, so uploadTile() can
  // overwrite those of unchanged size in place.
  while (m_tileTextures->count() < count) {
    ZSmartPtr<ZGLTexture> texture;
    stateManager->newTexture(texture, textureFilter());
    if (!texture) {
      zLog(kTag, this, 1, "no texture for a tile");
      m_tileColumns = m_tileRows = 0;
      // With no models render() draws no tile, even though some textures exist.
      m_tileModels->removeAllObjects();
      return;
    }
    m_tileTextures->addObject(texture.get());
  }
  m_tileModels->removeAllObjects();
  m_tileRects.assign(count, ZIntRect{});

  size_t k = 0;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i);
      const uint32_t c = a + static_cast<uint32_t>(n) + 1;
      // Two triangles per cell, with a and a + 1 on one row of points and c and c + 1 on the next.
      // For n = 1 the indices are 0, 1, 3, 3, 2, 0. They don't depend on the tile, so one list
      // serves the whole grid.
      for (uint32_t v : {a, a + 1, c + 1, c + 1, c, a}) indices[k++] = v;
    }
  }

  // Held until the method returns, so that code using the same locks can't change the pixels
  // between two tiles.
  PixelAccess access(*this, bitmap);
  // The last column takes what the full ones leave: for a width of 1000 and tiles of 256, 1000 - 3
  // * 256 = 232.
  const int64_t lastWidth = width - (columns - 1) * tw;
  // Rows are counted from the bottom here, while the bitmap is cut from its top, so the short row
  // is the first one. For a height of 600 and tiles of 256 it is 600 - 2 * 256 = 88 high.
  const int64_t firstHeight = height - (rows - 1) * th;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  int64_t y0 = 0;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t tileHeight = r == 0 ? firstHeight : th;
    int64_t x0 = 0;
    for (int64_t c = 0; c < columns; ++c) {
      const int64_t tileWidth = c == columns - 1 ? lastWidth : tw;
      size_t at = 0;
      for (int32_t i = 0; i <= n; ++i) {
        for (int32_t col = 0; col <= n; ++col) {
          const float px = static_cast<float>(x0) + static_cast<float>(col * tileWidth) / n;
          const float py = static_cast<float>(y0) + static_cast<float>(i * tileHeight) / n;
          vertices[at++] = px;
          vertices[at++] = py;
          vertices[at++] = static_cast<float>(col) / n;
          // Runs against the y position: the lowest points (i = 0) get 1, the end of the tile's
          // pixel rows.
          vertices[at++] = static_cast<float>(n - i) / n;
          // Neither divisor can be 0, since a width or height of 0 gives no columns or no rows and
          // the loops don't run.
          vertices[at++] = px / fw;
          vertices[at++] = py / fh;
        }
      }
      ZSmartPtr<ZGLModel> model;
      ZGLModel::createWithVertices(model, vertices.data(), static_cast<int32_t>(vertices.size()),
                                   indices.data(), static_cast<int32_t>(indices.size()), false,
                                   layout);
      if (model) {
        model->prepare(stateManager);
        m_tileModels->addObject(model.get());
      }
      const uint64_t index = static_cast<uint64_t>(r * columns + c);
      // Turns the row over for the bitmap: with 3 rows of 256, row 0 starts at bitmap row 512 and
      // row 2 at 0.
      const ZIntRect rect = tileRect(x0, (rows - 1 - r) * th);
      m_tileRects[index] = rect;
      uploadTile(index, rect, bitmap);
      x0 += tileWidth;
    }
    y0 += tileHeight;
  }
}

// Uploads the tiles that a region of the bitmap, in its pixels, touches. True means that at least
// one tile was touched and no upload failed; false also covers an empty region and a grid that
// can't be built yet.
bool ZGLTiledSpriteBase::updateTiles(const ZIntRect& region) {
  // uploadTile() only ever sets this flag, so each update has to clear it first.
  m_uploadFailed = false;
  if (m_tilesDirty || !m_tileTextures) {
    if (!canRebuild()) return false;
    // A rebuild uploads every tile, so the region plays no part on this path.
    rebuildTiles();
    return !m_tilesDirty && m_tileTextures && m_tileTextures->count() != 0 && !m_uploadFailed;
  }
  ZBitmap* bitmap = bitmapNow();
  if (!bitmap) return false;
  PixelAccess access(*this, bitmap);
  const ZIntSize size = bitmap->size();
  const ZIntRect dirty = clipToBitmap(region, size);
  uint8_t* pixels = bitmap->pixels();
  if (dirty.size.width == 0 || !pixels) return false;
  const int64_t rowBytes = bitmap->rowBytes();
  const int32_t bpp = bitmap->bytesPerPixel();
  const int32_t format = bitmap->pixelFormat();
  bool uploaded = false;
  for (uint64_t i = 0; i < m_tileRects.size(); ++i) {
    // The bitmap may have shrunk since the grid was made.
    const ZIntRect rect = clipToBitmap(m_tileRects[i], size);
    if (rect.size.width == 0) continue;
    const ZIntRect overlap = dirty.intersection(rect);
    if (overlap.size.width == 0) continue;
    ZGLTexture* texture = tileTexture(i);
    if (!texture) continue;
    uploaded = true;
    // A partial update needs storage that matches the tile's present rect; otherwise the whole
    // tile is uploaded below.
    if (texture->hasImage() && texture->size().width == rect.size.width && texture->size().height == rect.size.height) {
      const uint8_t* start = pixels + overlap.origin.y * rowBytes + overlap.origin.x * bpp;
      // The source address is counted from the bitmap's corner, the target from the tile's: for a
      // tile at (256, 0) an overlap at (300, 20) lands at (44, 20) in the texture.
      const ZIntRect inTile{{overlap.origin.x - rect.origin.x, overlap.origin.y - rect.origin.y},
                            overlap.size};
      if (texture->updateRegion(start, inTile, format, static_cast<uint64_t>(rowBytes),
                                bitmap->isFlipped()) == 0)
        continue;
    }
    uploadTile(i, rect, bitmap);
  }
  return uploaded && !m_uploadFailed;
}

void ZGLTiledSpriteBase::render(ZGLRenderInfo* info) {
  ZGLEffect* fx = effect();
  if (!m_tileModels || !fx || !fx->program()) return;
  const ZGLMatrix4 tiles = tileMatrix();
  ZGLMatrix4 modelView, viewProjection, mvp;
  // Vertices are in grid units, so tileMatrix() has to bring them into the sprite's space before
  // the world matrix applies.
  ZGLMatrix4::multiply(modelView, worldMatrix(), tiles);
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  ZGLProgram* program = fx->program();
  program->use();
  program->beginDraw();
  fx->setMVPMatrix(mvp);
  fx->setAlpha(alphaNow());
  // The two arrays can differ in length, for one after a build that ran out of textures, so only
  // indices present in both are drawn.
  const uint64_t count = std::min(m_tileModels->count(), m_tileTextures->count());
  for (uint64_t i = 0; i < count; ++i) {
    ZGLTexture* texture = tileTexture(i);
    auto* model = zCast<ZGLModel>(m_tileModels->objectAtIndexUnretained(i));
    // A tile that never received pixels shows nothing rather than another
    // tile's texture.
    if (!texture || !texture->hasImage() || !model || !model->vertexBuffer()) continue;
    fx->setTextureUnit(texture, 0);
    ZGLVertexBuffer* buffer = model->vertexBuffer();
    buffer->bind();
    buffer->setupAttributes(fx, 0);
    buffer->drawAll(kPrimitiveTriangles);
  }
  if (endsDraw()) {
    program->unuse();
    program->endDraw();
  }
}

// ---- ZGLTiledSprite ---------------------------------------------------------

void ZGLTiledSprite::create(ZSmartPtr<ZGLTiledSprite>& out, ZGLRenderManager* manager) {
  out = new ZGLTiledSprite();
  out->attach(manager);
}

bool ZGLTiledSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyPixelScale: {
      auto* number = zCast<ZNumber>(value);
      // A value that is no number gives 0, at which tileRect() yields empty rects and no tile gets
      // pixels.
      m_pixelScale = number ? number->doubleValue() : 0.0;
      return true;
    }
    case kZGLKeySourceSize:
      setSourceSizeMember(sizeOf(value));
      markTilesDirty();
      return true;
    default:
      return ZGLTiledSpriteBase::applyProperty(value, key);
  }
}

void ZGLTiledSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyPixelScale) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithDouble(n, m_pixelScale);
    out = n.get();
  } else if (key == kZGLKeySourceSize) {
    ZSmartPtr<ZGLZIntSizeValue> v;
    ZGLZIntSizeValue::create(v, sourceSizeNow());
    out = v.get();
  } else {
    ZGLTiledSpriteBase::propertyValue(out, key);
  }
}

// The source size is left alone: here it is a property of its own, unlike in ZGLTiledSprite2,
// where a new bitmap resets the source rect.
void ZGLTiledSprite::applyBitmap(ZBitmap* bitmap) {
  setBitmapMember(bitmap);
  markTilesDirty();
  invalidateLayoutBounds();
}

double ZGLTiledSprite::pixelScale() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyPixelScale);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->doubleValue() : 0.0;
}

void ZGLTiledSprite::setPixelScale(double scale) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithDouble(n, scale);
  setProperty(n.get(), kZGLKeyPixelScale);
}

ZIntSize ZGLTiledSprite::sourceSize() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeySourceSize);
  return sizeOf(value.get());
}

void ZGLTiledSprite::setSourceSize(const ZIntSize& size) {
  ZSmartPtr<ZGLZIntSizeValue> v;
  ZGLZIntSizeValue::create(v, size);
  setProperty(v.get(), kZGLKeySourceSize);
}

// The window is in grid units, before the pixel scale. A limit of 0 or less on either side means
// no limit at all, since tileRect() applies it only when both are above 0.
void ZGLTiledSprite::setWindow(const ZIntPoint& origin, const ZIntSize& limit) {
  m_windowOrigin = origin;
  m_windowLimit = limit;
  markTilesDirty();
}

// Waits for a bitmap that fits the box at the present content scale, so that tiles aren't cut from
// one drawn for another size. The product is truncated: a box 33.4 wide at scale 2 wants 66
// pixels.
bool ZGLTiledSprite::canRebuild() const {
  if (!ZGLTiledSpriteBase::canRebuild()) return false;
  const ZIntSize size = bitmapNow()->size();
  const ZGLBBox& box = boundingBox();
  const float scale = contentScaleNow();
  return size.width == static_cast<int32_t>(box.width * scale) &&
         size.height == static_cast<int32_t>(box.height * scale);
}

// Moves the tile into the window, cuts it at the window's far edge, scales it to pixels and clips
// it to the bitmap. With a window at x = 10 that is 500 wide, tiles of 256 and a scale of 2, the
// tile at x = 256 starts at 266, is cut to 510 - 266 = 244, and covers pixels 532 to 1020. A tile
// past the window gets a width of 0 or less, which clipToBitmap() turns into an empty rect.
ZIntRect ZGLTiledSprite::tileRect(int64_t x, int64_t y) const {
  const int64_t left = x + m_windowOrigin.x, top = y + m_windowOrigin.y;
  int64_t w = gridTileSizeNow().width, h = gridTileSizeNow().height;
  if (m_windowLimit.width > 0 && m_windowLimit.height > 0) {
    if (left + w > m_windowOrigin.x + m_windowLimit.width)
      w = m_windowOrigin.x + m_windowLimit.width - left;
    if (top + h > m_windowOrigin.y + m_windowLimit.height)
      h = m_windowOrigin.y + m_windowLimit.height - top;
  }
  const double s = m_pixelScale;
  const ZIntRect scaled{{static_cast<int64_t>(static_cast<double>(left) * s),
                         static_cast<int64_t>(static_cast<double>(top) * s)},
                        {static_cast<int64_t>(static_cast<double>(w) * s),
                         static_cast<int64_t>(static_cast<double>(h) * s)}};
  ZBitmap* bitmap = bitmapNow();
  return clipToBitmap(scaled, bitmap ? bitmap->size() : ZIntSize{});
}

ZGLMatrix4 ZGLTiledSprite::tileMatrix() const {
  // Grid units are divided by the content scale: at 2, a tile of 256 covers 128 units of the
  // sprite. A scale of 0 or less counts as 1 to keep the division valid.
  const float scale = contentScaleNow() > 0 ? contentScaleNow() : 1.0f;
  const ZPoint& offset = accumulatedOffset();
  return ZGLMatrix4::makeScaleTranslation(
      1.0f / scale, 1.0f / scale, 1.0f, static_cast<float>(offset.x - viewOrigin().x),
      static_cast<float>(offset.y - viewOrigin().y), 0.0f);
}

// ---- ZGLTiledSprite2 --------------------------------------------------------

void ZGLTiledSprite2::create(ZSmartPtr<ZGLTiledSprite2>& out, ZGLRenderManager* manager) {
  out = new ZGLTiledSprite2();
  out->attach(manager);
}

bool ZGLTiledSprite2::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLKeySourceRect) return ZGLTiledSpriteBase::applyProperty(value, key);
  auto* rect = zCast<ZGLZIntRectValue>(value);
  // A null value or one of another type empties the source rect, and the next rebuild then makes
  // no tiles.
  setSourceRectNow(rect ? rect->rect() : ZIntRect{});
  return true;
}

void ZGLTiledSprite2::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key != kZGLKeySourceRect) {
    ZGLTiledSpriteBase::propertyValue(out, key);
    return;
  }
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, m_sourceRect);
  out = v.get();
}

void ZGLTiledSprite2::applyBitmap(ZBitmap* bitmap) {
  setBitmapMember(bitmap);
  markTilesDirty();
  // A new bitmap shows whole, so a source rect set earlier is lost; set the rect after the bitmap.
  m_sourceRect = bitmap ? ZIntRect{{0, 0}, bitmap->size()} : ZIntRect{};
  invalidateLayoutBounds();
}

ZIntRect ZGLTiledSprite2::sourceRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeySourceRect);
  auto* rect = zCast<ZGLZIntRectValue>(value.get());
  return rect ? rect->rect() : ZIntRect{};
}

void ZGLTiledSprite2::setSourceRect(const ZIntRect& rect) {
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, rect);
  setProperty(v.get(), kZGLKeySourceRect);
}

void ZGLTiledSprite2::setSourceRectNow(const ZIntRect& rect) {
  const bool same = rect.origin.x == m_sourceRect.origin.x &&
                    rect.origin.y == m_sourceRect.origin.y &&
                    rect.size.width == m_sourceRect.size.width &&
                    rect.size.height == m_sourceRect.size.height;
  m_sourceRect = rect;
  // Setting the same rect again keeps the tiles and saves uploading them all.
  if (!same) markTilesDirty();
}

void ZGLTiledSprite2::rebuildTiles() {
  // Has to come first: the base sizes its grid by the source size. tileMatrix() reads it too, so
  // the stretch fits the grid that was built and not a rect set since.
  setSourceSizeMember(m_sourceRect.size);
  ZGLTiledSpriteBase::rebuildTiles();
}

// Places the tile within the source rect and cuts it at the rect's far edge. For a rect at x = 100
// that is 300 wide and tiles of 256, the tile at x = 256 starts at 356 and is min(256, 400 - 356)
// = 44 wide, the width rebuildTiles() gives its last column.
ZIntRect ZGLTiledSprite2::tileRect(int64_t x, int64_t y) const {
  const int64_t left = saturatingEnd(m_sourceRect.origin.x, x);
  const int64_t top = saturatingEnd(m_sourceRect.origin.y, y);
  int64_t w = gridTileSizeNow().width, h = gridTileSizeNow().height;
  if (m_sourceRect.size.width >= 1 && m_sourceRect.size.height > 0) {
    const int64_t right = saturatingEnd(m_sourceRect.origin.x, m_sourceRect.size.width);
    const int64_t bottom = saturatingEnd(m_sourceRect.origin.y, m_sourceRect.size.height);
    w = std::min(w, right - left);
    h = std::min(h, bottom - top);
  }
  ZBitmap* bitmap = bitmapNow();
  return clipToBitmap(ZIntRect{{left, top}, {w, h}}, bitmap ? bitmap->size() : ZIntSize{});
}

// Stretches the source over the bounding box, each axis on its own: a source 300 wide in a box of
// 150 is scaled by 0.5. An empty source gives a scale of 0 in place of a division by zero.
ZGLMatrix4 ZGLTiledSprite2::tileMatrix() const {
  const ZGLBBox& f = boundingBox();
  const ZIntSize& source = sourceSizeNow();
  const float sx = source.width > 0 ? static_cast<float>(f.width / source.width) : 0.0f;
  const float sy = source.height > 0 ? static_cast<float>(f.height / source.height) : 0.0f;
  const ZPoint& offset = accumulatedOffset();
  return ZGLMatrix4::makeScaleTranslation(
      sx, sy, 1.0f, static_cast<float>(f.x + offset.x - viewOrigin().x),
      static_cast<float>(f.y + offset.y - viewOrigin().y), 0.0f);
}
