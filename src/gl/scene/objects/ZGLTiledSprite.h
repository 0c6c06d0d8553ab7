// Sprites that show a bitmap as a grid of texture tiles, one texture and one
// small model per tile, drawn side by side with the premultiplied texturing
// effect. They show large pictures (a remote screen) that one texture could
// not hold, and let a changed region be uploaded into only the tiles it
// touches. No tile is larger than the GL's texture limit: the grid cuts the
// tile size to it.
//
// - ZGLTiledSprite shows a source area whose size is a property, takes the
//   bitmap's pixels at a settable scale and keeps its tiles in pixel units,
//   drawn scaled down by the content scale factor.
// - ZGLTiledSprite2 shows a source rectangle of its bitmap (the whole bitmap
//   by default) and stretches the grid over its frame.
//
// The grid is rebuilt lazily, on the next prepare after a bitmap, tile size
// or source change. Tile sizes of 0 or less are ignored, and every tile
// rectangle is cut to the bitmap, so no rectangle from a peer reads outside
// the pixels.
//
// Pixels and locks: the bitmap may be written by another thread (a protocol
// thread drawing a framebuffer). Whoever owns the pixels hands its mutex to
// setPixelOwner(); every read of the pixels then runs with, in this order,
// the render manager's lock, the owner's mutex and the bitmap's own lock.
// Writers take the owner's mutex around their writes and never take the
// manager's lock while holding it.
//
// Threading: setters and getters on any thread through the render manager;
// setPixelOwner, setSourceRectNow, rebuildTiles, updateTiles, prepare and
// render on the main thread. No callbacks.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZMutableArray;

enum ZGLTiledSpriteKey : uint32_t {
  kZGLKeyTileSize = 21,
  // ZGLTiledSprite.
  kZGLKeyPixelScale = 22,
  kZGLKeySourceSize = 24,
  // ZGLTiledSprite2.
  kZGLKeySourceRect = 23,
};

// What both variants share: the grid, its uploads and its drawing.
class ZGLTiledSpriteBase : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLTiledSpriteBase, ZGLSprite)

 public:
  // Large enough that a screen up to 8K is one texture: uploads then copy
  // whole rows of the bitmap, and a driver copying short tile rows one by
  // one runs far slower.
  static constexpr int64_t kDefaultTileSize = 8192;
  // More tiles than this are refused (the grid stays as it was): a source
  // size from a peer must not make millions of textures.
  static constexpr int64_t kMaxTiles = 16384;

  ~ZGLTiledSpriteBase() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The render manager and the premultiplied texturing effect; no model.
  void attach(ZGLRenderManager* manager) override;
  // Rebuilds the grid when due, then the sprite's own prepare.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  void applyTextureFilter(int32_t filter) override;

  // The bitmap rectangle of the tile whose top-left corner lies at (x, y)
  // of the grid (tile units, from the top of the source), cut to the bitmap.
  virtual ZIntRect tileRect(int64_t x, int64_t y) const = 0;
  // Makes the grid anew from the current sizes and uploads every tile.
  virtual void rebuildTiles();

  // Uploads the part of region (bitmap pixels) that each tile shows into
  // that tile's texture; rebuilds instead when the grid is due. Answers
  // whether anything was uploaded; false too when a tile refused its
  // pixels, so that the caller keeps the region to send again.
  bool updateTiles(const ZIntRect& region);

  // The rectangle cut to the bitmap's size (all zero when nothing is left),
  // in overflow-safe arithmetic.
  static ZIntRect clipToBitmap(const ZIntRect& rect, const ZIntSize& bitmapSize);

  // The mutex guarding the bitmap's pixels and the object that owns it
  // (kept alive while set); null for none.
  void setPixelOwner(ZObject* owner, pthread_mutex_t* mutex);

  ZIntSize tileSize() const;
  void setTileSize(const ZIntSize& size);

  // The current grid (main thread).
  int32_t tileColumns() const { return m_tileColumns; }
  int32_t tileRows() const { return m_tileRows; }
  const ZIntSize& tileSizeNow() const { return m_tileSize; }
  // The tile size the current grid is cut with: tileSizeNow within the
  // GL's texture limit.
  const ZIntSize& gridTileSizeNow() const { return m_gridTileSize; }
  const ZIntSize& sourceSizeNow() const { return m_sourceSize; }
  bool tilesDirty() const { return m_tilesDirty; }
  // Tile i's texture (row by row from the bottom row); null past the grid.
  ZGLTexture* tileTexture(uint64_t index) const;
  // The bitmap rectangle tile i was last given.
  ZIntRect tileBitmapRect(uint64_t index) const;
  int32_t subdivision() const { return m_subdivision; }
  // A tile refused its pixels during the last updateTiles.
  bool uploadFailedNow() const { return m_uploadFailed; }

 protected:
  ZGLTiledSpriteBase();
  // Whether the grid may be rebuilt now (bitmap present, sizes valid).
  virtual bool canRebuild() const;
  // Scale and translation from tile units to the sprite's space.
  virtual ZGLMatrix4 tileMatrix() const = 0;
  // The program is left current after the tiles (ZGLTiledSprite).
  virtual bool endsDraw() const { return true; }
  // Bitmap pixels per tile unit, to keep the tile textures within the GL's
  // limit.
  virtual double pixelsPerTileUnit() const { return 1.0; }

  void markTilesDirty() { m_tilesDirty = true; }
  void setSourceSizeMember(const ZIntSize& size) { m_sourceSize = size; }
  void setSubdivision(int32_t n) { m_subdivision = n > 0 ? n : 1; }

 private:
  // The manager's lock, the owner's mutex, the bitmap's lock; released in
  // reverse.
  class PixelAccess;

  // False when the texture refused the pixels.
  bool uploadTile(uint64_t index, const ZIntRect& rect, ZBitmap* bitmap);
  void releaseTiles();

  ZSmartPtr<ZMutableArray> m_tileTextures;
  ZSmartPtr<ZMutableArray> m_tileModels;
  std::vector<ZIntRect> m_tileRects;
  ZIntSize m_sourceSize;
  ZIntSize m_tileSize{kDefaultTileSize, kDefaultTileSize};
  ZIntSize m_gridTileSize{kDefaultTileSize, kDefaultTileSize};
  int32_t m_tileColumns = 0;
  int32_t m_tileRows = 0;
  bool m_tilesDirty = false;
  int32_t m_subdivision = 1;
  // Set by a refused tile upload since the last updateTiles began.
  bool m_uploadFailed = false;
  ZSmartPtr<ZObject> m_pixelOwner;
  pthread_mutex_t* m_pixelMutex = nullptr;
};

class ZGLTiledSprite : public ZGLTiledSpriteBase {
  Z_DECLARE_CLASS(ZGLTiledSprite, ZGLTiledSpriteBase)

 public:
  static void create(ZSmartPtr<ZGLTiledSprite>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Keeps the bitmap and marks the grid for rebuilding.
  void applyBitmap(ZBitmap* bitmap) override;
  ZIntRect tileRect(int64_t x, int64_t y) const override;

  double pixelScale() const;
  void setPixelScale(double scale);
  ZIntSize sourceSize() const;
  void setSourceSize(const ZIntSize& size);
  // The part of the bitmap shown (tile units); a limit with both parts
  // above 0 cuts the tiles to it. Main thread.
  void setWindow(const ZIntPoint& origin, const ZIntSize& limit);

  double pixelScaleNow() const { return m_pixelScale; }

 protected:
  ZGLTiledSprite() = default;
  // Also waits until the bitmap's size matches the frame at the content
  // scale, so that a resize in progress keeps the old grid.
  bool canRebuild() const override;
  ZGLMatrix4 tileMatrix() const override;
  bool endsDraw() const override { return false; }
  double pixelsPerTileUnit() const override { return m_pixelScale; }

 private:
  double m_pixelScale = 1.0;
  ZIntPoint m_windowOrigin;
  ZIntSize m_windowLimit;
};

class ZGLTiledSprite2 : public ZGLTiledSpriteBase {
  Z_DECLARE_CLASS(ZGLTiledSprite2, ZGLTiledSpriteBase)

 public:
  static void create(ZSmartPtr<ZGLTiledSprite2>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Keeps the bitmap, marks the grid and shows the whole bitmap (all zero
  // without one).
  void applyBitmap(ZBitmap* bitmap) override;
  ZIntRect tileRect(int64_t x, int64_t y) const override;
  void rebuildTiles() override;

  ZIntRect sourceRect() const;
  void setSourceRect(const ZIntRect& rect);
  // At once, past the transactions (main thread); marks the grid only when
  // the rectangle changes.
  void setSourceRectNow(const ZIntRect& rect);

  const ZIntRect& sourceRectNow() const { return m_sourceRect; }

 protected:
  ZGLTiledSprite2() = default;
  ZGLMatrix4 tileMatrix() const override;

 private:
  ZIntRect m_sourceRect;
};
