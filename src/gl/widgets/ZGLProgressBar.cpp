/*
 * Draws a progress track by keeping two members, the fraction and its inversion, and turning them
 * into a mesh. Setters box their value in a ZNumber and pass it to setProperty under a key;
 * applyProperty unboxes it into the member. Each prepare pass then works out the vertices from
 * those members and stores the matrix that render draws with, so a change becomes visible only
 * after applyProperty and prepare have both run. The public getters ask getProperty instead of
 * reading the members, which may lag behind a value just set.
 */
#include "gl/widgets/ZGLProgressBar.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLProgressBar);

namespace {

// Start cap, filled part, empty part, end cap over rows 0-7 and 8-15.
constexpr uint32_t kTrackIndices[] = {0, 1, 9,  9,  8,  0, 2, 3, 11, 11, 10, 2,
                                      4, 5, 13, 13, 12, 4, 6, 7, 15, 15, 14, 6};

}  // namespace

ZGLProgressBar::ZGLProgressBar() = default;
ZGLProgressBar::~ZGLProgressBar() = default;

void ZGLProgressBar::create(ZSmartPtr<ZGLProgressBar>& out, ZGLRenderManager* manager) {
  out = new ZGLProgressBar();
  out->attach(manager);
}

void ZGLProgressBar::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
  makeMesh(16, kTrackIndices, static_cast<int32_t>(std::size(kTrackIndices)));
  // The stops lie symmetrically about 0.5, where the texture changes from filled to empty. Each
  // cap takes 42% of the width, and the 16% between them supplies both stretched parts.
  setTextureStopsNow(0.42f, 0.42f, 0.58f, 0.58f);
}

// Stores the number as it comes, without clamping, so values outside 0 to 1 can arrive through the
// raw key or an animation. If the cast yields no number, the member falls back to 0 or false and
// the key still counts as handled.
bool ZGLProgressBar::applyProperty(ZObject* value, uint32_t key) {
  const auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLProgressBarKeyProgress:
      m_progress = number ? number->floatValue() : 0.0f;
      return true;
    case kZGLProgressBarKeyInverted:
      m_inverted = number && number->boolValue();
      return true;
    default:
      return ZGLBar::applyProperty(value, key);
  }
}

void ZGLProgressBar::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLProgressBarKeyProgress:
      ZNumber::numberWithFloat(number, m_progress);
      break;
    case kZGLProgressBarKeyInverted:
      ZNumber::numberWithBool(number, m_inverted);
      break;
    default:
      ZGLBar::propertyValue(out, key);
      // The base class has filled out itself; falling through would overwrite its answer with the
      // empty number.
      return;
  }
  out = number.get();
}

void ZGLProgressBar::setBoundingRect(const ZRect& rect) { ZGLSprite::setBoundingRect(rect); }

ZGLMatrix4 ZGLProgressBar::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  const ZGLBBox& box = boundingBox();
  const ZPoint offset = drawOffset();
  const ZGLMatrix4 place = ZGLMatrix4::makeTranslation(
      static_cast<float>(box.x + offset.x), static_cast<float>(box.y + offset.y), 0.0f);
  // Computed before the early return below, so a vertical bar still follows its box although its
  // vertices stay put. The returned matrix leaves out the box position; only m_drawMatrix has it.
  ZGLMatrix4::multiply(m_drawMatrix, world, place);
  // The track is horizontal only: a vertical one keeps its vertices.
  if (m_vertical || !isDisplayedNow() || !hasDrawingParts()) return world;

  const float f = m_inverted ? 1.0f - m_progress : m_progress;
  // Texture width in points, because the vertices are in points: 80 pixels at content scale 2 give
  // 40.
  const double T = static_cast<double>(texture()->size().width) / contentScaleNow();
  const float* t = textureStops();
  const auto L = static_cast<float>(std::trunc(t[0] * T));
  const auto R = static_cast<float>(std::trunc((1.0 - t[3]) * T));
  const auto Wi = static_cast<float>(std::trunc(box.width));
  const auto Hf = static_cast<float>(std::trunc(box.height));
  // The fill end moves only between the caps and is cut to a whole point. With a width of 200 and
  // caps of 16, f = 0.5 gives 168 × 0.5 + 16 = 100.
  const float F = std::trunc((Wi - L - R) * f + L);
  const float m = (t[1] + t[2]) * 0.5f;
  // One texture point expressed in u. For a 40-point texture it is 0.025, so the filled part stops
  // at 0.475 and the empty part starts at 0.525, and neither samples the middle where the two
  // looks meet.
  const auto e = static_cast<float>(1.0 / T);
  // Neighbouring parts repeat their shared x, so each side of a joint can have its own u. At F
  // this gives a hard edge between filled and empty.
  const float xs[8] = {0, L, L, F, F, Wi - R, Wi - R, Wi};
  const float us[8] = {0, t[0], t[1], m - e, m + e, t[2], t[3], 1};
  float values[16 * kVertexStride];
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 8; ++i) {
      float* v = values + (row * 8 + i) * kVertexStride;
      v[0] = xs[i];
      v[1] = row == 0 ? 0.0f : Hf;
      v[2] = 0;
      v[3] = us[i];
      v[4] = row == 0 ? 0.0f : 1.0f;
    }
  }
  writeVertices(values, static_cast<int32_t>(std::size(values)));
  return world;
}

void ZGLProgressBar::render(ZGLRenderInfo* info) {
  if (hasDrawingParts()) drawMesh(info, m_drawMatrix);
}

float ZGLProgressBar::progress() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLProgressBarKeyProgress);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

void ZGLProgressBar::setProgress(float progress) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, std::clamp(progress, 0.0f, 1.0f));
  setProperty(number.get(), kZGLProgressBarKeyProgress);
}

// Starts from the value getProperty reports at the time of the call. The target is not clamped as
// in setProgress. Without a render manager there is nothing to run the animation, so the target is
// applied at once and duration and delay are ignored.
void ZGLProgressBar::animateProgress(float target, float duration, float delay) {
  ZSmartPtr<ZNumber> from, to;
  ZNumber::numberWithDouble(from, progress());
  ZNumber::numberWithDouble(to, target);
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, from.get(), to.get(), kZGLProgressBarKeyProgress, false,
                             duration, delay, false);
  else
    applyProperty(to.get(), kZGLProgressBarKeyProgress);
}

float ZGLProgressBar::progressInRange() const {
  return m_minimum + progress() * (m_maximum - m_minimum);
}

// The range must not be empty, since its length is the divisor. Values beyond either bound end up
// at that bound through the clamp in setProgress.
void ZGLProgressBar::setProgressInRange(float value) {
  setProgress((value - m_minimum) / (m_maximum - m_minimum));
}

bool ZGLProgressBar::isInverted() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLProgressBarKeyInverted);
  const auto* number = zCast<ZNumber>(value.get());
  return number && number->boolValue();
}

void ZGLProgressBar::setInverted(bool inverted) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, inverted);
  setProperty(number.get(), kZGLProgressBarKeyInverted);
}
