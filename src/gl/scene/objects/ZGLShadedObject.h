// The scene node levels that carry a drawable's GPU ingredients: the shaded
// object its drawing effect (property 10) and picking effect (11), the poly
// object its model (12), the textured object a bitmap shown as a texture
// (13), a texture set directly (14) and the texture filter (15).
//
// Threading: as every scene object: setters and getters on any thread
// through the render manager; effects, models and textures are prepared,
// uploaded and released on the main thread under the manager's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "gl/scene/objects/ZGLSceneObject.h"

class ZBitmap;
class ZGLEffect;
class ZGLModel;
class ZGLModelKey;
class ZGLTexture;

enum ZGLDrawableKey : uint32_t {
  kZGLKeyEffect = 10,
  kZGLKeyPickingEffect = 11,
  kZGLKeyModel = 12,
  kZGLKeyBitmap = 13,
  kZGLKeyTexture = 14,
  kZGLKeyTextureFilter = 15,
};

class ZGLShadedObject : public ZGLSceneObject {
  Z_DECLARE_CLASS(ZGLShadedObject, ZGLSceneObject)

 public:
  ~ZGLShadedObject() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;

  // Keeps the effect and prepares it with the manager's state manager.
  virtual void applyEffect(ZGLEffect* effect);
  virtual void applyPickingEffect(ZGLEffect* effect);

  // By number from the manager's shader repository.
  void setEffect(uint32_t number);
  void setPickingEffect(uint32_t number);
  void setEffectObject(ZGLEffect* effect);
  void setPickingEffectObject(ZGLEffect* effect);
  // The effects' numbers as the manager sees them; 0 for none.
  int32_t effectId() const;
  int32_t pickingEffectId() const;

  ZGLEffect* effect() const { return m_effect.get(); }
  ZGLEffect* pickingEffect() const { return m_pickingEffect.get(); }
  std::vector<uint32_t>& pickingIds() { return m_pickingIds; }

 protected:
  // Hands a GPU resource to the manager for release on the main thread, or
  // drops it at once without one.
  void releaseResource(ZSmartPtr<ZObject> resource);

 private:
  ZSmartPtr<ZGLEffect> m_effect;
  ZSmartPtr<ZGLEffect> m_pickingEffect;
  std::vector<uint32_t> m_pickingIds;
};

class ZGLPolyObject : public ZGLShadedObject {
  Z_DECLARE_CLASS(ZGLPolyObject, ZGLShadedObject)

 public:
  ~ZGLPolyObject() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The model's box through the manager; cleared without a model.
  ZGLBBox localBoundingBox() const override;

  virtual void setModelObject(ZGLModel* model);
  virtual int32_t vertexCount() const;
  virtual int32_t triangleCount() const;

  // By number from the manager's vertex repository.
  void setModel(uint32_t number);
  void setModelForKey(ZGLModelKey* key);
  int32_t modelNumber() const;
  ZGLModel* model() const { return m_model.get(); }

 protected:
  // The model without the box it brings (render trees keep their frame).
  void setModelMember(ZGLModel* model);

 private:
  void modelValue(ZSmartPtr<ZGLModel>& out) const;

  ZSmartPtr<ZGLModel> m_model;
};

class ZGLTexturedObject : public ZGLPolyObject {
  Z_DECLARE_CLASS(ZGLTexturedObject, ZGLPolyObject)

 public:
  ~ZGLTexturedObject() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;

  // Keeps the bitmap and uploads it into the texture (made on first use).
  virtual void applyBitmap(ZBitmap* bitmap);
  virtual void applyTextureFilter(int32_t filter);

  void bitmap(ZSmartPtr<ZBitmap>& out) const;
  void setBitmap(ZBitmap* bitmap);
  void setTexture(ZGLTexture* texture);
  int32_t textureFilterValue() const;
  void setTextureFilter(int32_t filter);
  // The bitmap's pixel size × bitmap scale ÷ content scale, rounded half
  // away from zero; through the manager, or from the members (Now).
  void bitmapSizeInPoints(int32_t& width, int32_t& height) const;
  void scaledBitmapSize(int32_t& width, int32_t& height) const;

  ZGLTexture* texture() const { return m_texture.get(); }
  ZBitmap* bitmapNow() const { return m_bitmap.get(); }
  int32_t textureFilter() const { return m_textureFilter; }

 protected:
  void setTextureMember(ZGLTexture* texture);
  void setBitmapMember(ZBitmap* bitmap);

 private:
  ZSmartPtr<ZGLTexture> m_texture;
  ZSmartPtr<ZBitmap> m_bitmap;
  int32_t m_textureFilter = 1;
};
