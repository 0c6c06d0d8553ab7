/*
 * Adds to an angle on each prepared frame and feeds it into the model matrix, where the turn acts
 * on the unit quad before the base sprite's own matrix places it.
 */
#include "session_renderer/gl/HVGLSpinner.h"

#include <numbers>

#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(HVGLSpinner);

void HVGLSpinner::create(ZSmartPtr<HVGLSpinner>& out, ZGLRenderManager* manager) {
  out = new HVGLSpinner();
  out->attach(manager);
}

ZGLMatrix4 HVGLSpinner::prepare(ZGLPrepareInfo* info) {
  // The step follows elapsed time, not the frame count: 0.25 s adds π/4.
  m_angle += std::numbers::pi_v<float> * info->frameTime;
  info->needsFrame = true;
  return ZGLSprite::prepare(info);
}

void HVGLSpinner::applyVisible(bool visible) {
  ZGLSprite::applyVisible(visible);
  if (!visible) m_angle = 0.0f;
}

ZGLMatrix4 HVGLSpinner::modelMatrix() const {
  ZGLMatrix4 turned = ZGLMatrix4::makeTranslation(0.5f, 0.5f, 0.0f);
  ZGLMatrix4::rotateZ(turned, m_angle);
  ZGLMatrix4::translate(turned, -0.5f, -0.5f, 0.0f);
  ZGLMatrix4 out;
  ZGLMatrix4::multiply(out, ZGLSprite::modelMatrix(), turned);
  return out;
}
