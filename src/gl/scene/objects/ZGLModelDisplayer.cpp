/*
 * Draws a model with an effect and an optional texture, as triangles, lines or another primitive
 * kind. The public setters go through the property system and applyProperty stores the values in
 * members; the getters read back through the same system. prepare must run before render, because
 * it stores the world, projection and view matrices that render combines. Line width and polygon
 * offset are applied around the draw call through the state manager.
 */
#include "gl/scene/objects/ZGLModelDisplayer.h"

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLModelDisplayer);

ZGLModelDisplayer::ZGLModelDisplayer()
    : m_primitiveKind(kZGLPrimitiveTriangles), m_viewMatrix(ZGLMatrix4::makeIdentity()) {}

ZGLModelDisplayer::~ZGLModelDisplayer() = default;

void ZGLModelDisplayer::create(ZSmartPtr<ZGLModelDisplayer>& out, ZGLRenderManager* manager) {
  out = new ZGLModelDisplayer;
  out->attach(manager);
}

bool ZGLModelDisplayer::applyProperty(ZObject* value, uint32_t key) {
  // A null value or one that is no number puts the property back to its default: triangles, width
  // 0 or no offset.
  auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLKeyPrimitiveKind:
      m_primitiveKind = number ? number->intValue() : kZGLPrimitiveTriangles;
      return true;
    case kZGLKeyLineWidth:
      m_lineWidth = number ? number->floatValue() : 0.0f;
      return true;
    case kZGLKeyPolygonOffset:
      m_polygonOffset = number ? number->boolValue() : false;
      return true;
    default:
      return ZGLTexturedObject::applyProperty(value, key);
  }
}

void ZGLModelDisplayer::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> n;
  switch (key) {
    case kZGLKeyPrimitiveKind:
      ZNumber::numberWithInt(n, m_primitiveKind);
      break;
    case kZGLKeyLineWidth:
      ZNumber::numberWithFloat(n, m_lineWidth);
      break;
    case kZGLKeyPolygonOffset:
      ZNumber::numberWithBool(n, m_polygonOffset);
      break;
    // Keys of the base class fill out themselves, so this returns before the assignment below.
    default:
      ZGLTexturedObject::propertyValue(out, key);
      return;
  }
  out = n.get();
}

ZGLMatrix4 ZGLModelDisplayer::prepare(ZGLPrepareInfo* info) {
  ZGLMatrix4 world;
  // The parent's transform comes first, so the node's own one acts in the parent's space.
  ZGLMatrix4::multiply(world, info->accumulatedMatrix, localTransform());
  setWorldMatrixMember(world);
  setProjectionMatrixMember(info->projection);
  // Kept apart from the projection; render multiplies the two.
  m_viewMatrix = info->viewMatrix;
  return world;
}

void ZGLModelDisplayer::render(ZGLRenderInfo* info) {
  ZGLModel* mesh = model();
  ZGLEffect* fx = effect();
  // A model without a vertex buffer or an effect without a program draws nothing, and no graphics
  // state has been touched yet.
  if (!mesh || !fx || !fx->program() || !mesh->vertexBuffer()) return;
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* state = manager ? manager->stateManager() : nullptr;
  ZGLProgram* program = fx->program();
  // The program must be current before the effect's values are set, as OpenGL sets uniforms on the
  // program in use.
  program->use();
  program->beginDraw();
  // The texturing effects' programs are shared with sprites, which leave
  // their own alpha in them; a model draws opaque.
  fx->setAlpha(1.0f);
  ZGLTexture* tex = texture();
  // A texture that has no image yet is not bound, and the model is still drawn.
  if (tex && tex->hasImage()) fx->setTextureUnit(tex, 0);
  fx->setModelViewMatrix(worldMatrix());
  ZGLMatrix4 projectionView, mvp;
  ZGLMatrix4::multiply(projectionView, projectionMatrix(), m_viewMatrix);
  // The product is projection × view × world, so a vertex goes from model to world, then to view,
  // then to clip space.
  ZGLMatrix4::multiply(mvp, projectionView, worldMatrix());
  fx->setMVPMatrix(mvp);
  ZGLVertexBuffer* buffer = mesh->vertexBuffer();
  buffer->bind();
  // Attribute setup refers to the bound buffer, so the bind comes first.
  buffer->setupAttributes(fx, 0);
  const bool lines =
      m_primitiveKind == kZGLPrimitiveLines || m_primitiveKind == kZGLPrimitiveLineStrip;
  // The width is given in points: 1.5 at content scale 2 and render scale 1 gives 3 pixels. Other
  // primitive kinds leave the line width as it is.
  if (lines && state) state->setLineWidth(m_lineWidth * contentScaleNow() * info->scale);
  if (m_polygonOffset && state) state->setPolygonOffset(true);
  buffer->drawAll(m_primitiveKind);
  // Switched off again right after the draw, so the offset does not carry over to objects drawn
  // later.
  if (m_polygonOffset && state) state->setPolygonOffset(false);
}

// Reads through getProperty rather than from the member, and falls back to the same default as
// applyProperty when no number comes back. The other getters work alike.
int32_t ZGLModelDisplayer::primitiveKind() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyPrimitiveKind);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : kZGLPrimitiveTriangles;
}

// Only hands the value to the property system; m_primitiveKind changes when applyProperty receives
// it.
void ZGLModelDisplayer::setPrimitiveKind(int32_t kind) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, kind);
  setProperty(n.get(), kZGLKeyPrimitiveKind);
}

float ZGLModelDisplayer::lineWidth() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyLineWidth);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

void ZGLModelDisplayer::setLineWidth(float width) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithFloat(n, width);
  setProperty(n.get(), kZGLKeyLineWidth);
}

bool ZGLModelDisplayer::polygonOffset() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyPolygonOffset);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->boolValue() : false;
}

void ZGLModelDisplayer::setPolygonOffset(bool enabled) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, enabled);
  setProperty(n.get(), kZGLKeyPolygonOffset);
}
