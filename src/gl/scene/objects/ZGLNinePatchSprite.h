// A sprite that stretches a picture cut into nine pieces over its frame:
// the four corners keep their size, the edges stretch along one axis and
// the centre along both. Property 21 is the array of the nine bitmaps, row
// by row from the top-left; a missing one (or one that is no bitmap) leaves
// its piece undrawn. The sprite's own bitmap (13) is ignored.
//
// Threading: as ZGLSprite: setters and getters on any thread through the
// render manager; textures are made, drawn and released on the main thread
// under the manager's lock.
#pragma once

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLSprite.h"

enum ZGLNinePatchKey : uint32_t {
  kZGLKeyPatchBitmaps = 21,
};

class ZGLNinePatchSprite : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLNinePatchSprite, ZGLSprite)

 public:
  static constexpr uint64_t kPatchCount = 9;

  ZGLNinePatchSprite();
  ~ZGLNinePatchSprite() override;

  static void create(ZSmartPtr<ZGLNinePatchSprite>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The world matrix and projection only, publishing the world matrix.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  void render(ZGLRenderInfo* info) override;
  // Every patch texture takes the filter too.
  void applyTextureFilter(int32_t filter) override;

  void patchBitmaps(ZSmartPtr<ZArray>& out) const;
  void setPatchBitmaps(ZArray* bitmaps);

  // A texture per patch, a ZNull where the bitmap is missing (main thread).
  ZMutableArray* patchTextures() const { return m_patchTextures.get(); }

 private:
  void applyPatchBitmaps(ZArray* bitmaps);
  void releasePatchTextures();

  ZSmartPtr<ZArray> m_patchBitmaps;
  ZSmartPtr<ZMutableArray> m_patchTextures;
};
