/*
 * Runs a fade as a two-step sequence driven by the alpha values applied to the overlay.
 * startFade() records the page and duration and animates alpha to 1; applyProperty() hands each
 * alpha to alphaApplied(), which calls the page callbacks at 1, starts the fade-out, and hides the
 * overlay at 0. The sign of m_duration is the shared state: non-negative during the fade-in,
 * negative during the fade-out and at rest.
 */
#include "gl/widgets/ZGLPageCrossFade.h"

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLModel.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLProgram.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

namespace {

constexpr uint32_t kUnitQuadModel = 2;
constexpr int32_t kPrimitiveTriangles = 4;

}  // namespace

Z_CLASS_NAME_DEF(ZGLPageCrossFade);

// Starts transparent, with the duration negative, so no fade is running.
ZGLPageCrossFade::ZGLPageCrossFade() { applyAlpha(0.0f); }

ZGLPageCrossFade::~ZGLPageCrossFade() = default;

void ZGLPageCrossFade::create(ZSmartPtr<ZGLPageCrossFade>& out, ZGLRenderManager* manager) {
  out = new ZGLPageCrossFade();
  out->attach(manager);
}

void ZGLPageCrossFade::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setModel(kUnitQuadModel);
  setEffect(kZGLEffectFilling);
}

bool ZGLPageCrossFade::applyProperty(ZObject* value, uint32_t key) {
  const auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLPageCrossFadeKeyColor:
      m_color = zCast<ZColor>(value);
      return true;
    case kZGLPageCrossFadeKeyTargetPage:
      m_targetPage = number ? number->longLongValue() : -1;
      return true;
    case kZGLPageCrossFadeKeyDuration:
      m_duration = number ? number->floatValue() : -1.0f;
      return true;
    default:
      break;
  }
  // The sprite stores the alpha first, because alphaApplied() reads it back through alphaNow().
  const bool applied = ZGLSprite::applyProperty(value, key);
  if (key == kZGLKeyAlpha) alphaApplied();
  return applied;
}

void ZGLPageCrossFade::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLPageCrossFadeKeyColor:
      out = m_color.get();
      return;
    case kZGLPageCrossFadeKeyDuration: {
      ZSmartPtr<ZNumber> number;
      ZNumber::numberWithFloat(number, m_duration);
      out = number.get();
      return;
    }
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void ZGLPageCrossFade::startFade(int64_t page, float duration, float delay) {
  ZSmartPtr<ZNumber> target;
  ZNumber::numberWithLongLong(target, page);
  // Set before the running check, so a second call during a fade-in redirects it: after page 3 and
  // then page 7, the callbacks get 7. The second call's duration and delay are dropped.
  setProperty(target.get(), kZGLPageCrossFadeKeyTargetPage);
  // Negative during a fade-out too, so a call at that time goes on and starts a new fade-in.
  if (this->duration() >= 0.0f) return;
  // A fade-out still running is stopped where it stands; the fade-in then
  // continues from there.
  stopPropertyAnimation(kZGLKeyAlpha);
  ZSmartPtr<ZNumber> length;
  ZNumber::numberWithFloat(length, duration);
  // Marks the fade-in as running, so it has to precede the animation whose alpha values
  // alphaApplied() judges by it.
  setProperty(length.get(), kZGLPageCrossFadeKeyDuration);
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithFloat(from, 0.0f);
  ZNumber::numberWithFloat(to, 1.0f);
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, from.get(), to.get(), kZGLKeyAlpha, true, duration, delay,
                             false);
  else
    applyProperty(to.get(), kZGLKeyAlpha);
}

void ZGLPageCrossFade::alphaApplied() {
  const float alpha = alphaNow();
  // The duration tells the two ends of the fade apart: the first frame of
  // a fade-in shows 0 and the first of the fade-out shows 1, and neither
  // may end the fade.
  const bool fadingIn = m_duration >= 0.0f;
  // Only the exact end values act; alphas in between match neither branch.
  if (alpha == 1.0f && fadingIn) {
    // The callbacks run before the duration is cleared, so durationNow() still gives this fade's
    // length inside them.
    m_pageReachedCallbacks.invoke(m_targetPage);
    const float fadeOut = m_duration;
    // Copied first because the fade-out needs the length. Once it is negative, a repeated alpha of
    // 1 does nothing, so the callbacks run once per fade.
    m_duration = -1.0f;
    ZSmartPtr<ZNumber> from, to;
    ZNumber::numberWithFloat(from, 1.0f);
    ZNumber::numberWithFloat(to, 0.0f);
    // Without a manager the 0 is applied at once: this re-enters alphaApplied() with the duration
    // already negative, and the overlay is hidden before the outer call returns.
    if (ZGLRenderManager* manager = renderManager())
      manager->animateProperty(this, from.get(), to.get(), kZGLKeyAlpha, false, fadeOut, 0.0f,
                               false);
    else
      applyProperty(to.get(), kZGLKeyAlpha);
  } else if (alpha == 0.0f && !fadingIn) {
    // An alpha of 0 applied while no fade-in runs also ends here, not just the last step of a
    // fade-out.
    applyVisible(false);
  }
}

void ZGLPageCrossFade::render(ZGLRenderInfo* info) {
  if (info->picking) return;
  ZGLModel* quad = model();
  ZGLEffect* fx = effect();
  if (!quad || !fx || !fx->program() || !quad->vertexBuffer()) return;
  const float a = alphaNow();
  float rgba[4] = {a, a, a, a};
  if (m_color) {
    // Channels go from 0..255 to 0..1 and are then premultiplied: red 255 at alpha 0.5 gives 0.5.
    // The colour's own alpha is not used.
    rgba[0] = static_cast<float>(m_color->red()) / 255.0f * a;
    rgba[1] = static_cast<float>(m_color->green()) / 255.0f * a;
    rgba[2] = static_cast<float>(m_color->blue()) / 255.0f * a;
  }
  // The unit quad stretched to clip space: the whole viewport.
  const ZGLMatrix4 matrix = ZGLMatrix4::makeScaleTranslation(2, 2, 1, -1, -1, 0);
  ZGLProgram* program = fx->program();
  // Made current before the matrix and colour are set, since GL uniform calls act on the program
  // in use.
  program->use();
  fx->setMVPMatrix(matrix);
  fx->setColor(rgba);
  ZGLVertexBuffer* buffer = quad->vertexBuffer();
  buffer->bind();
  buffer->setupAttributes(fx, 0);
  program->beginDraw();
  buffer->drawAll(kPrimitiveTriangles);
  program->endDraw();
  program->unuse();
}

float ZGLPageCrossFade::duration() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageCrossFadeKeyDuration);
  const auto* number = zCast<ZNumber>(value.get());
  // An absent value reads as -1, which startFade() takes as no fade-in running.
  return number ? number->floatValue() : -1.0f;
}

void ZGLPageCrossFade::color(ZSmartPtr<ZColor>& out) const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLPageCrossFadeKeyColor);
  // A stored value that is not a ZColor comes out as null.
  out = zCast<ZColor>(value.get());
}

void ZGLPageCrossFade::setColor(ZColor* color) {
  setProperty(color, kZGLPageCrossFadeKeyColor);
}
