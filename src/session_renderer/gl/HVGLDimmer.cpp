/*
 * Fills a quad with one premultiplied colour and decides whether input that reaches it travels on.
 * Both setters lead to applyProperty, which keeps the colour object for reading back and its four
 * components for drawing. At draw time render scales those components by the sprite's alpha and
 * the translucent factor and hands them to the fill effect.
 */
#include "session_renderer/gl/HVGLDimmer.h"

#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(HVGLDimmer);

namespace {

constexpr int32_t kModelUnitQuad = 2;
constexpr int32_t kEffectSolidFill = 4;
constexpr int32_t kPrimitiveTriangles = 4;
constexpr float kTranslucentFactor = 0.7f;

}  // namespace

void HVGLDimmer::create(ZSmartPtr<HVGLDimmer>& out, ZGLRenderManager* manager) {
  out = new HVGLDimmer();
  out->attach(manager);
}

HVGLDimmer::~HVGLDimmer() = default;

void HVGLDimmer::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setModel(kModelUnitQuad);
  setEffect(kEffectSolidFill);
}

bool HVGLDimmer::applyProperty(ZObject* value, uint32_t key) {
  if (key != kHVGLDimmerKeyColor) return ZGLSprite::applyProperty(value, key);
  // Null, or a value of another class, leaves no colour object, and the components go back to zero
  // so that an earlier colour does not linger.
  m_colorObject = zCast<ZColor>(value);
  if (m_colorObject) {
    m_colorObject->premultipliedComponents(m_color);
  } else {
    for (float& c : m_color) c = 0;
  }
  return true;
}

void HVGLDimmer::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key != kHVGLDimmerKeyColor) {
    ZGLSprite::propertyValue(out, key);
    return;
  }
  out = m_colorObject.get();
}

void HVGLDimmer::setColor(ZColor* color) { setProperty(color, kHVGLDimmerKeyColor); }

void HVGLDimmer::setColorNow(ZColor* color) {
  // Without a render manager the colour is applied here, so the call also works on a detached
  // dimmer.
  if (ZGLRenderManager* manager = renderManager())
    manager->setPropertyLocked(this, color, kHVGLDimmerKeyColor);
  else
    applyProperty(color, kHVGLDimmerKeyColor);
}

void HVGLDimmer::drawnColor(float out[4]) const {
  // All four channels are scaled, not only alpha, because the colour is premultiplied. With alpha
  // 0.5 and translucency the factor is 0.35, so an opaque 48 / 255 grey becomes about 0.0659 with
  // alpha 0.35.
  const float factor = alphaNow() * (m_translucent ? kTranslucentFactor : 1.0f);
  for (int i = 0; i < 4; ++i) out[i] = m_color[i] * factor;
}

void HVGLDimmer::render(ZGLRenderInfo* info) {
  ZGLEffect* fx = effect();
  ZGLModel* quad = model();
  if (info->picking || !fx || !fx->program() || !quad || !quad->vertexBuffer()) return;
  ZGLMatrix4 modelView, viewProjection, mvp;
  ZGLMatrix4::multiply(modelView, worldMatrix(), modelMatrix());
  ZGLMatrix4::multiply(viewProjection, info->viewMatrix, projectionMatrix());
  ZGLMatrix4::multiply(mvp, viewProjection, modelView);
  float color[4];
  drawnColor(color);
  ZGLProgram* program = fx->program();
  program->use();
  fx->setMVPMatrix(mvp);
  fx->setColor(color);
  ZGLVertexBuffer* buffer = quad->vertexBuffer();
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  buffer->drawAll(kPrimitiveTriangles);
  program->unuse();
}

void HVGLDimmer::handleTouch(ZGLMultiTouchEvent* event) {
  // While blocking, the event ends here, because the base handler that would pass it on is not
  // called. The three handlers below do the same.
  if (!m_blocksEvents) ZGLSprite::handleTouch(event);
}

void HVGLDimmer::handleMouse(ZGLMouseEvent* event) {
  if (!m_blocksEvents) ZGLSprite::handleMouse(event);
}

void HVGLDimmer::handleTablet(ZGLTabletEvent* event) {
  if (!m_blocksEvents) ZGLSprite::handleTablet(event);
}

void HVGLDimmer::handleHiLevel(ZGLHiLevelEvent* event) {
  if (!m_blocksEvents) ZGLSprite::handleHiLevel(event);
}
