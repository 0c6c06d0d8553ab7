/*
 * Turns property changes on drawable scene objects into prepared effects, models and textures.
 * Public setters pass a value and a key to setProperty; when the change is applied, applyProperty
 * casts and stores the value, and a key that a level does not own goes on to its base class.
 * Getters built on getProperty may see other values than the members hold. Destructors run from
 * the derived level down, each handing its own GPU resources to the manager before clearing them.
 */
#include "gl/scene/objects/ZGLShadedObject.h"

#include <cmath>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLShaderRepo.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLVertexRepo.h"

Z_CLASS_NAME_DEF(ZGLShadedObject);
Z_CLASS_NAME_DEF(ZGLPolyObject);
Z_CLASS_NAME_DEF(ZGLTexturedObject);

namespace {

// Null for an object without a manager. The effect and model paths pass that null on to prepare,
// while applyBitmap checks it first.
ZGLStateManager* stateManagerOf(const ZGLObject* object) {
  ZGLRenderManager* manager = object->renderManager();
  return manager ? manager->stateManager() : nullptr;
}

// Halves go away from zero whatever the current rounding mode: 2.5 gives 3 and -2.5 gives -3.
int32_t roundHalfAway(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

// ---- shaded object --------------------------------------------------------

ZGLShadedObject::~ZGLShadedObject() {
  // Handed over before the members are cleared; otherwise clearing could drop the last reference
  // on whichever thread destroys the object.
  releaseResource(ZSmartPtr<ZObject>(m_effect.get()));
  releaseResource(ZSmartPtr<ZObject>(m_pickingEffect.get()));
  m_effect = nullptr;
  m_pickingEffect = nullptr;
}

// The parameter holds a reference of its own while the manager is told. Without a manager nothing
// more happens here, and the caller's clearing of its member lets the resource go.
void ZGLShadedObject::releaseResource(ZSmartPtr<ZObject> resource) {
  if (!resource) return;
  if (ZGLRenderManager* manager = renderManager()) manager->scheduleResourceRelease(resource.get());
}

bool ZGLShadedObject::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyEffect:
      applyEffect(zCast<ZGLEffect>(value));
      return true;
    case kZGLKeyPickingEffect:
      applyPickingEffect(zCast<ZGLEffect>(value));
      return true;
    default:
      return ZGLSceneObject::applyProperty(value, key);
  }
}

void ZGLShadedObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyEffect) {
    out = m_effect.get();
  } else if (key == kZGLKeyPickingEffect) {
    out = m_pickingEffect.get();
  } else {
    ZGLSceneObject::propertyValue(out, key);
  }
}

void ZGLShadedObject::applyEffect(ZGLEffect* effect) {
  // The old effect's reference is dropped right here, without releaseResource.
  m_effect = effect;
  if (effect) effect->prepare(stateManagerOf(this));
}

void ZGLShadedObject::applyPickingEffect(ZGLEffect* effect) {
  m_pickingEffect = effect;
  if (effect) effect->prepare(stateManagerOf(this));
}

// With no manager or repository the property is set to null, so the current effect is cleared
// rather than kept.
void ZGLShadedObject::setEffect(uint32_t number) {
  ZGLRenderManager* manager = renderManager();
  ZGLShaderRepo* repo = manager ? manager->shaderRepo() : nullptr;
  setProperty(repo ? repo->effectForId(number) : nullptr, kZGLKeyEffect);
}

void ZGLShadedObject::setPickingEffect(uint32_t number) {
  ZGLRenderManager* manager = renderManager();
  ZGLShaderRepo* repo = manager ? manager->shaderRepo() : nullptr;
  setProperty(repo ? repo->effectForId(number) : nullptr, kZGLKeyPickingEffect);
}

void ZGLShadedObject::setEffectObject(ZGLEffect* effect) { setProperty(effect, kZGLKeyEffect); }

void ZGLShadedObject::setPickingEffectObject(ZGLEffect* effect) {
  setProperty(effect, kZGLKeyPickingEffect);
}

int32_t ZGLShadedObject::effectId() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyEffect);
  auto* effect = zCast<ZGLEffect>(value.get());
  return effect ? effect->number() : 0;
}

int32_t ZGLShadedObject::pickingEffectId() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyPickingEffect);
  auto* effect = zCast<ZGLEffect>(value.get());
  return effect ? effect->number() : 0;
}

// ---- poly object ------------------------------------------------------------

ZGLPolyObject::~ZGLPolyObject() {
  releaseResource(ZSmartPtr<ZObject>(m_model.get()));
  m_model = nullptr;
}

// A model with an empty box leaves the previous bounding box in place; a null model clears it.
bool ZGLPolyObject::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLKeyModel) return ZGLShadedObject::applyProperty(value, key);
  m_model = zCast<ZGLModel>(value);
  if (m_model) {
    m_model->prepare(stateManagerOf(this));
    if (!m_model->bounds().isEmpty()) setBoundingBoxMember(m_model->bounds());
  } else {
    ZGLBBox cleared;
    cleared.clear();
    setBoundingBoxMember(cleared);
  }
  return true;
}

// This skips prepare as well as the box, so a subclass that uses it has to see to preparation
// itself.
void ZGLPolyObject::setModelMember(ZGLModel* model) { m_model = model; }

void ZGLPolyObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key == kZGLKeyModel)
    out = m_model.get();
  else
    ZGLShadedObject::propertyValue(out, key);
}

void ZGLPolyObject::modelValue(ZSmartPtr<ZGLModel>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyModel);
  out = zCast<ZGLModel>(value.get());
}

// Reads the model's own bounds, not the box member, so a model with empty bounds gives an empty
// box here even though applyProperty kept the older one.
ZGLBBox ZGLPolyObject::localBoundingBox() const {
  ZSmartPtr<ZGLModel> model;
  modelValue(model);
  if (model) return model->bounds();
  ZGLBBox cleared;
  cleared.clear();
  return cleared;
}

void ZGLPolyObject::setModelObject(ZGLModel* model) { setProperty(model, kZGLKeyModel); }

int32_t ZGLPolyObject::vertexCount() const {
  ZSmartPtr<ZGLModel> model;
  modelValue(model);
  return model ? model->vertexCount() : 0;
}

int32_t ZGLPolyObject::triangleCount() const {
  ZSmartPtr<ZGLModel> model;
  modelValue(model);
  // Three indices make a triangle and a remainder is dropped: 36 and 38 indices both count as 12.
  return model ? model->indexCount() / 3 : 0;
}

void ZGLPolyObject::setModel(uint32_t number) {
  ZGLRenderManager* manager = renderManager();
  ZGLVertexRepo* repo = manager ? manager->vertexRepo() : nullptr;
  setProperty(repo ? repo->modelForNumber(static_cast<int32_t>(number)) : nullptr, kZGLKeyModel);
}

void ZGLPolyObject::setModelForKey(ZGLModelKey* key) {
  ZGLRenderManager* manager = renderManager();
  ZGLVertexRepo* repo = manager ? manager->vertexRepo() : nullptr;
  // A null key clears the model, just as a missing repository does.
  setProperty(repo && key ? repo->modelForKey(key) : nullptr, kZGLKeyModel);
}

int32_t ZGLPolyObject::modelNumber() const {
  ZSmartPtr<ZGLModel> model;
  modelValue(model);
  return model ? model->modelNumber() : 0;
}

// ---- textured object --------------------------------------------------------

ZGLTexturedObject::~ZGLTexturedObject() {
  releaseResource(ZSmartPtr<ZObject>(m_texture.get()));
  m_texture = nullptr;
  m_bitmap = nullptr;
}

bool ZGLTexturedObject::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyBitmap:
      applyBitmap(zCast<ZBitmap>(value));
      return true;
    case kZGLKeyTexture:
      // The bitmap member is left as it was, so a texture set directly can stand beside an older
      // bitmap.
      setTextureMember(zCast<ZGLTexture>(value));
      return true;
    case kZGLKeyTextureFilter: {
      auto* number = zCast<ZNumber>(value);
      // A null value means filter 0, not the 1 a new object starts with.
      applyTextureFilter(number ? number->intValue() : 0);
      return true;
    }
    default:
      return ZGLPolyObject::applyProperty(value, key);
  }
}

void ZGLTexturedObject::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyBitmap:
      out = m_bitmap.get();
      return;
    case kZGLKeyTexture:
      // A texture does not read back as a property; texture() returns the member.
      out = nullptr;
      return;
    case kZGLKeyTextureFilter: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, m_textureFilter);
      out = n.get();
      return;
    }
    default:
      ZGLPolyObject::propertyValue(out, key);
  }
}

void ZGLTexturedObject::setTextureMember(ZGLTexture* texture) { m_texture = texture; }

void ZGLTexturedObject::setBitmapMember(ZBitmap* bitmap) { m_bitmap = bitmap; }

void ZGLTexturedObject::applyBitmap(ZBitmap* bitmap) {
  m_bitmap = bitmap;
  if (!bitmap) {
    // Released at once: this runs on the rendering side already.
    m_texture = nullptr;
    return;
  }
  ZGLStateManager* stateManager = stateManagerOf(this);
  // An existing texture is reused, even one set directly, and the upload goes into it. A new one
  // is made with the current filter. With neither a texture nor a state manager, the bitmap is
  // kept and nothing is uploaded.
  if (!m_texture && stateManager) stateManager->newTexture(m_texture, m_textureFilter);
  if (m_texture) m_texture->uploadBitmap(bitmap);
}

void ZGLTexturedObject::applyTextureFilter(int32_t filter) {
  // Stored even without a texture, because applyBitmap passes it to the one it makes later.
  m_textureFilter = filter;
  if (m_texture) m_texture->setFilter(filter);
}

void ZGLTexturedObject::bitmap(ZSmartPtr<ZBitmap>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyBitmap);
  out = zCast<ZBitmap>(value.get());
}

void ZGLTexturedObject::setBitmap(ZBitmap* bitmap) { setProperty(bitmap, kZGLKeyBitmap); }

void ZGLTexturedObject::setTexture(ZGLTexture* texture) { setProperty(texture, kZGLKeyTexture); }

int32_t ZGLTexturedObject::textureFilterValue() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyTextureFilter);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : 0;
}

void ZGLTexturedObject::setTextureFilter(int32_t filter) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, filter);
  setProperty(n.get(), kZGLKeyTextureFilter);
}

void ZGLTexturedObject::bitmapSizeInPoints(int32_t& width, int32_t& height) const {
  ZSmartPtr<ZBitmap> b;
  bitmap(b);
  width = height = 0;
  if (!b) return;
  // For example, 101 pixels at bitmap scale 1 and content scale 2 give 50.5, which rounds to 51.
  const double ratio = bitmapScaleValue() / contentScale();
  const ZIntSize size = b->size();
  width = roundHalfAway(static_cast<double>(size.width) * ratio);
  height = roundHalfAway(static_cast<double>(size.height) * ratio);
}

void ZGLTexturedObject::scaledBitmapSize(int32_t& width, int32_t& height) const {
  width = height = 0;
  if (!m_bitmap) return;
  // The same arithmetic on the applied member values, so the result can differ from
  // bitmapSizeInPoints while a change is pending.
  const double ratio = bitmapScaleNow() / contentScaleNow();
  const ZIntSize size = m_bitmap->size();
  width = roundHalfAway(static_cast<double>(size.width) * ratio);
  height = roundHalfAway(static_cast<double>(size.height) * ratio);
}
