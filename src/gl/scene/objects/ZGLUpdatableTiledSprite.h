// Tiled sprites that re-upload only what changed: dirty rectangles (bitmap
// pixels) are united into one region, and the update uploads that region
// into the tiles it touches, each tile receiving only its part of it. A grid
// due for rebuilding is rebuilt (every tile uploaded) instead, also by an
// update with no rectangle added.
//
// Keys: ZGLUpdatableTiledSprite: 25 run the update, 26 user flag, 27 add a
// dirty rectangle; ZGLUpdatableTiledSprite2: 24, 25 and 26 likewise.
//
// Threading: as the tiled sprites: setters on any thread through the render
// manager (the update runs on the main thread when its transaction is
// applied); uploadRegion and the Now forms on the main thread. The pixels
// are read under the locks the tiled sprite names. No callbacks.
#pragma once

#include "gl/scene/objects/ZGLTiledSprite.h"

// The region collected between updates.
struct ZGLTileDirtyRegion {
  bool dirty = false;
  bool userFlag = true;
  ZIntRect rect;

  void add(const ZIntRect& r);
  void clear() {
    dirty = false;
    rect = ZIntRect{};
  }
};

enum ZGLUpdatableTiledSpriteKey : uint32_t {
  kZGLKeyUpdateTiles = 25,
  kZGLKeyUserFlag = 26,
  kZGLKeyAddDirtyRect = 27,
  kZGLKeyUpdateTiles2 = 24,
  kZGLKeyUserFlag2 = 25,
  kZGLKeyAddDirtyRect2 = 26,
};

class ZGLUpdatableTiledSprite : public ZGLTiledSprite {
  Z_DECLARE_CLASS(ZGLUpdatableTiledSprite, ZGLTiledSprite)

 public:
  static void create(ZSmartPtr<ZGLUpdatableTiledSprite>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  void rebuildTiles() override;

  void requestTileUpdate();
  bool userFlagValue() const;
  void setUserFlag(bool flag);
  void addDirtyRect(const ZIntRect& rect);
  // The collected region uploaded now; answers whether tiles were uploaded.
  bool uploadDirtyRegion();
  const ZGLTileDirtyRegion& dirtyRegionNow() const { return m_region; }

 private:
  ZGLUpdatableTiledSprite() = default;

  ZGLTileDirtyRegion m_region;
};

class ZGLUpdatableTiledSprite2 : public ZGLTiledSprite2 {
  Z_DECLARE_CLASS(ZGLUpdatableTiledSprite2, ZGLTiledSprite2)

 public:
  static void create(ZSmartPtr<ZGLUpdatableTiledSprite2>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  void rebuildTiles() override;

  void requestTileUpdate();
  bool userFlagValue() const;
  void setUserFlag(bool flag);
  void addDirtyRect(const ZIntRect& rect);
  bool uploadDirtyRegion();
  // A region uploaded at once, past the collected one (main thread).
  bool uploadRegion(const ZIntRect& rect) { return updateTiles(rect); }
  const ZGLTileDirtyRegion& dirtyRegionNow() const { return m_region; }

 protected:
  // Session sprites derive from it.
  ZGLUpdatableTiledSprite2() = default;

 private:
  ZGLTileDirtyRegion m_region;
};
