/*
 * Turns pointer positions into a value, and the value into track vertices and a knob position. The
 * input handlers map a window x through valueAt and call setValueTracking or setValueFinal, which
 * store a property through setValue. applyProperty later brings it into m_value, which prepare
 * reads. value() and isInverted() therefore ask for the stored property while m_value and
 * m_inverted hold the last applied one, and the two need not match in between. Mouse and pen drags
 * make the slider the manager's tracking object and normally finish in trackingObjectChanged;
 * touch drags rely on m_dragging alone.
 */
#include "gl/widgets/ZGLSlider.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/ZGLZPointValue.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLNotifierRenderer.h"

Z_CLASS_NAME_DEF(ZGLSlider);

namespace {

// The progress bar's track: four quads over two rows of eight vertices.
constexpr uint32_t kTrackIndices[] = {0, 1, 9,  9,  8,  0, 2, 3, 11, 11, 10, 2,
                                      4, 5, 13, 13, 12, 4, 6, 7, 15, 15, 14, 6};

}  // namespace

ZGLSlider::ZGLSlider() = default;
ZGLSlider::~ZGLSlider() = default;

void ZGLSlider::create(ZSmartPtr<ZGLSlider>& out, ZGLRenderManager* manager) {
  out = new ZGLSlider();
  out->attach(manager);
}

void ZGLSlider::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
  attachParts(nullptr);
}

void ZGLSlider::attachParts(ZGLSceneObject* below) {
  if (below) addChildNow(below);
  ZGLButton::create(m_knob, renderManager());
  // The slider handles the pointer for its knob.
  m_knob->setAcceptsEvents(false);
  addChildNow(m_knob.get());
  makeMesh(16, kTrackIndices, static_cast<int32_t>(std::size(kTrackIndices)));
  setTextureStopsNow(0.42f, 0.42f, 0.58f, 0.58f);
}

bool ZGLSlider::applyProperty(ZObject* value, uint32_t key) {
  // A null or non-numeric value leaves number null, which applies 0 or false instead of being
  // rejected.
  const auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLSliderKeyValue:
      setValueNow(number ? number->floatValue() : 0.0f);
      return true;
    case kZGLSliderKeyInverted:
      m_inverted = number && number->boolValue();
      return true;
    default:
      return ZGLBar::applyProperty(value, key);
  }
}

void ZGLSlider::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  ZSmartPtr<ZNumber> number;
  switch (key) {
    case kZGLSliderKeyValue:
      ZNumber::numberWithFloat(number, m_value);
      break;
    case kZGLSliderKeyInverted:
      ZNumber::numberWithBool(number, m_inverted);
      break;
    default:
      ZGLControl::propertyValue(out, key);
      return;
  }
  out = number.get();
}

// The knob is not moved here; prepare places it from the new box.
void ZGLSlider::setBoundingRect(const ZRect& rect) { ZGLSprite::setBoundingRect(rect); }

void ZGLSlider::applyAlpha(float alpha) {
  ZGLBar::applyAlpha(alpha);
  // The knob is null until attachParts has run, so calls arriving earlier must skip it.
  if (m_knob) m_knob->applyAlpha(alpha);
}

void ZGLSlider::setEnabledNow(bool enabled) {
  ZGLBar::setEnabledNow(enabled);
  // The knob shows its disabled image.
  if (m_knob) m_knob->setEnabledNow(enabled);
}

ZGLLayoutBounds ZGLSlider::computeLayoutBounds() {
  ZGLLayoutBounds bounds = ZGLSprite::computeLayoutBounds();
  if (!m_knob) return bounds;
  const ZGLLayoutBounds knob = m_knob->layoutBounds();
  bounds.width = std::max(bounds.width, knob.width);
  bounds.height = std::max(bounds.height, knob.height);
  return bounds;
}

ZGLMatrix4 ZGLSlider::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  const bool hasKnobImage = m_knob && m_knob->bitmapNow();
  int32_t knobWidth = 0, knobHeight = 0, trackWidth = 0, trackHeight = 0;
  if (hasKnobImage) m_knob->scaledBitmapSize(knobWidth, knobHeight);
  scaledBitmapSize(trackWidth, trackHeight);
  // Without a knob image the track is not offset.
  const double c = hasKnobImage ? knobWidth / 2.0 : 0.0;
  // Together with c this puts the track's start under the middle of the knob. A 20x20 knob and a
  // track 8 high give c = 10 and d = 6; d turns negative when the track is the taller one.
  const double d = hasKnobImage ? (knobHeight - trackHeight) / 2.0 : 0.0;
  const ZGLBBox& box = boundingBox();
  const ZPoint offset = drawOffset();
  const ZGLMatrix4 place = ZGLMatrix4::makeTranslation(
      static_cast<float>(box.x + offset.x + c), static_cast<float>(box.y + offset.y + d), 0.0f);
  ZGLMatrix4::multiply(m_drawMatrix, world, place);
  const float v = m_inverted ? 1.0f - m_value : m_value;

  // The width test also protects the division by Sw below.
  if (isDisplayedNow() && hasDrawingParts() && trackWidth > 0) {
    const float* t = textureStops();
    const auto Sw = static_cast<double>(trackWidth);
    const auto Sh = static_cast<float>(trackHeight);
    // The knob's centre can travel the box width less one knob width. A box of 200 and a knob of
    // 20 give L = 180, so v = 0.25 puts the seam P at 45.
    const auto L = static_cast<float>(std::trunc(box.width - 2 * c));
    const float P = std::trunc(v * L);
    // A and B are the widths of the left and right caps, cut to whole units. A track image 60 wide
    // with stops 0.42 and 0.58 gives 25 for both.
    const auto A = static_cast<float>(std::trunc(t[0] * Sw));
    const auto B = static_cast<float>(std::trunc((1.0 - t[3]) * Sw));
    const float E = L - B;
    // Keeps the drawn seam between the caps. With L = 180 and caps of 25, E is 155: v = 0.125
    // gives P = 22, drawn at 25, and v = 0.875 gives P = 157, drawn at 155. If the track is too
    // short for both caps, E wins because min is applied last.
    const float G = std::min(E, std::max(B, P));
    const float m = (t[1] + t[2]) * 0.5f;
    // One image pixel in texture units. The filled part stops at m - e and the empty part starts
    // at m + e, which keeps the two tones from being sampled across the middle of the image.
    const auto e = static_cast<float>(1.0 / Sw);
    // Past either end the cap shows the other end's image mirrored, so the
    // knob always sits on the seam between filled and empty.
    const bool startMirrored = P < B;
    const bool endMirrored = !(E >= P);
    // Inner columns come in pairs at the same x, so the two quads meeting there can use different
    // texture coordinates. kTrackIndices joins columns 0-1, 2-3, 4-5 and 6-7; the order here and
    // in us must match it.
    const float xs[8] = {0, A, A, G, G, E, E, L};
    const float us[8] = {startMirrored ? 1.0f : 0.0f,
                         startMirrored ? t[3] : t[0],
                         t[1],
                         m - e,
                         m + e,
                         t[2],
                         endMirrored ? t[0] : t[3],
                         endMirrored ? 0.0f : 1.0f};
    float values[16 * kVertexStride];
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < 8; ++i) {
        // The second row starts at vertex 8, as the index table expects.
        float* vertex = values + (row * 8 + i) * kVertexStride;
        vertex[0] = xs[i];
        vertex[1] = row == 0 ? 0.0f : Sh;
        vertex[2] = 0;
        vertex[3] = us[i];
        vertex[4] = row == 0 ? 0.0f : 1.0f;
      }
    }
    writeVertices(values, static_cast<int32_t>(std::size(values)));
  }

  if (!info->picking && hasKnobImage) {
    const ZSize size{static_cast<double>(knobWidth), static_cast<double>(knobHeight)};
    m_knob->setBoundingRect(ZRect{knobOffsetForValue(size, v), size});
  }
  // The track's own shift stays in m_drawMatrix and is not part of the returned matrix.
  return world;
}

void ZGLSlider::render(ZGLRenderInfo* info) {
  // Uses the matrix and vertices left by the last prepare, so prepare has to run first.
  if (hasDrawingParts()) drawMesh(info, m_drawMatrix);
}

ZPoint ZGLSlider::knobOffsetForValue(const ZSize& knobSize, float value) {
  // Uses the same travel as the track in prepare. With a box of 200 and a knob of 20, 0.25 gives x
  // 45, so the knob's centre is at 55, which is c = 10 plus P = 45.
  return ZPoint{value * (boundingBox().width - knobSize.width), 0};
}

void ZGLSlider::setValueNow(float value) {
  // Stored before the list runs, so a callback reading valueNow() sees the new value.
  m_value = value;
  m_valueAppliedEvents.invoke(this);
}

void ZGLSlider::setValueTracking(float value) {
  setValue(value);
  m_valueChangingEvents.invoke(this);
}

void ZGLSlider::setValueFinal(float value) {
  setValue(value);
  m_valueChangedEvents.invoke(this);
}

ZPoint ZGLSlider::publishedOffsetValue() const {
  ZGLRenderManager* manager = renderManager();
  // Without a manager there is no published offset to ask for, so the accumulated one is used.
  // With a manager but no applied offset the result is zero.
  if (!manager) return accumulatedOffset();
  ZSmartPtr<ZGLZPointValue> offset;
  manager->appliedProperty(offset, this, kZGLKeyOffset);
  return offset ? offset->point() : ZPoint{};
}

std::optional<float> ZGLSlider::valueAt(double x) const {
  int32_t knobWidth = 0, knobHeight = 0;
  if (m_knob) m_knob->bitmapSizeInPoints(knobWidth, knobHeight);
  const ZRect f = frame();
  const double length = f.size.width - knobWidth;
  // A slider no wider than its knob has no track to map onto.
  if (!(length > 0)) return std::nullopt;
  // Finds the value that would centre the knob on x. For a slider at x 10, 200 wide, with a knob
  // of 20 and no offset, x = 110 gives (110 - 10 - 10) / 180 = 0.5. Points beyond the ends give
  // results outside 0 to 1, such as -0.11 for x = 0; setValue clamps them.
  const double t = (x - f.origin.x - publishedOffsetValue().x - 0.5 * knobWidth) / length;
  return static_cast<float>(isInverted() ? 1.0 - t : t);
}

void ZGLSlider::setKnobPushed(bool pushed) {
  if (m_knob) m_knob->setPushed(pushed);
}

void ZGLSlider::grabOrJump(const ZPoint& point) {
  const ZRect f = frame();
  const ZPoint origin = publishedOffsetValue();
  const ZRect knobFrame = m_knob ? m_knob->frame() : ZRect{};
  // The knob's rectangle is relative to the slider's.
  const double left = origin.x + f.origin.x + knobFrame.origin.x;
  const double bottom = origin.y + f.origin.y + knobFrame.origin.y;
  if (point.x >= left && point.x <= left + knobFrame.size.width && point.y >= bottom &&
      point.y <= bottom + knobFrame.size.height) {
    m_dragging = true;
    return;
  }
  m_dragging = false;
  // A jump counts as a final value, so m_valueChangedEvents runs at the press and, if the knob is
  // then grabbed, again when the drag ends with a value.
  if (const std::optional<float> jumped = valueAt(point.x)) setValueFinal(*jumped);
  int32_t knobWidth = 0, knobHeight = 0;
  if (m_knob) m_knob->bitmapSizeInPoints(knobWidth, knobHeight);
  // The knob's frame still shows the position before the jump, since prepare moves it later. Its
  // new place is worked out from the stored value instead.
  const float stored = value();
  const float shown = isInverted() ? 1.0f - stored : stored;
  // With the slider at x 10, 200 wide, and a knob of 20, a press at 205 clamps to 1. The knob then
  // spans 190 to 210 and is grabbed, although its centre is not under the point.
  const double r = origin.x + f.origin.x + shown * (f.size.width - knobWidth);
  const double y = origin.y + f.origin.y;
  m_dragging = r <= point.x && point.x <= r + knobWidth && y <= point.y && point.y <= y + knobHeight;
}

void ZGLSlider::endDrag(std::optional<float> value) {
  // Cleared first, so callbacks run by setValueFinal see isDragging() as false and a tracking
  // change they cause cannot end the drag twice. Without a value the drag just stops and no
  // changed event is sent.
  m_dragging = false;
  setKnobPushed(false);
  if (value) setValueFinal(*value);
}

void ZGLSlider::handleTouch(ZGLMultiTouchEvent* event) {
  ZGLControl::handleTouch(event);
  ZGLTouch* touch = event ? event->touchAt(0) : nullptr;
  if (!touch || !isEnabled()) return;
  const double x = touch->m_location.x;
  if (touch->m_phase == kZGLTouchBegan && !m_dragging) {
    const double left =
        publishedOffsetValue().x + frame().origin.x + (m_knob ? m_knob->frame().origin.x : 0);
    const double width = m_knob ? m_knob->frame().size.width : 0;
    // Only x is compared, and a touch that misses does not make the value jump. A knob spanning
    // 100 to 120 is grabbed from 88 to 132.
    m_dragging = x >= left - kTouchGrabMargin && x <= left + width + kTouchGrabMargin;
    setKnobPushed(m_dragging);
    return;
  }
  if (!m_dragging) return;
  if (touch->m_phase == kZGLTouchEnded) {
    endDrag(valueAt(x));
    return;
  }
  if (const std::optional<float> tracked = valueAt(x)) setValueTracking(*tracked);
}

void ZGLSlider::handleMouse(ZGLMouseEvent* event) {
  ZGLControl::handleMouse(event);
  if (!event || !isEnabled()) return;
  ZGLRenderManager* manager = renderManager();
  if (event->m_kind == ZGLMouseEvent::kButton && event->m_button == ZGLMouseEvent::kLeft) {
    if (event->m_pressed && !m_dragging) {
      grabOrJump(event->location());
      // The value may have jumped without the knob ending up under the pointer; then there is no
      // drag and nothing to track.
      if (!m_dragging) return;
      if (manager) manager->setTrackingObject(this);
      setKnobPushed(true);
    } else if (!event->m_pressed && m_dragging) {
      // Letting go of the tracking object ends the drag (trackingObjectChanged).
      if (manager && manager->trackingObject() == this)
        manager->setTrackingObject(nullptr);
      else
        endDrag(valueAt(event->location().x));
    }
    return;
  }
  if (event->m_kind == ZGLMouseEvent::kMoved && m_dragging)
    if (const std::optional<float> tracked = valueAt(event->location().x))
      setValueTracking(*tracked);
}

void ZGLSlider::handleTablet(ZGLTabletEvent* event) {
  ZGLControl::handleTablet(event);
  if (!event || !isEnabled()) return;
  ZGLRenderManager* manager = renderManager();
  const ZPoint p = event->location();
  if (event->isPenDown()) {
    // There is no separate move event here: pen down during a drag means movement, otherwise a
    // press. A pen held down without having grabbed the knob therefore tries grabOrJump again on
    // each event.
    if (m_dragging) {
      if (const std::optional<float> tracked = valueAt(p.x)) setValueTracking(*tracked);
      return;
    }
    grabOrJump(p);
    if (!m_dragging) return;
    if (manager) manager->setTrackingObject(this);
    setKnobPushed(true);
    return;
  }
  if (!m_dragging) return;
  if (manager && manager->trackingObject() == this)
    manager->setTrackingObject(nullptr);
  else
    endDrag(valueAt(p.x));
}

void ZGLSlider::trackingObjectChanged(ZGLSceneObject* newTrackingObject) {
  // Becoming the tracking object must not end the drag that has just begun, and a change arriving
  // when no drag is active has nothing to finish.
  if (newTrackingObject == this || !m_dragging) return;
  ZGLNotifierRenderer* root = notifier();
  // Without a root overlay there is no pointer position, so the last tracked value stays and no
  // changed event is sent.
  endDrag(root ? valueAt(root->pointerLocation().x) : std::nullopt);
}

float ZGLSlider::value() const {
  ZSmartPtr<ZObject> stored;
  getProperty(stored, kZGLSliderKeyValue);
  const auto* number = zCast<ZNumber>(stored.get());
  // A property that is missing or not a number reads as 0.
  return number ? number->floatValue() : 0.0f;
}

void ZGLSlider::setValue(float value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithDouble(number, std::clamp(value, 0.0f, 1.0f));
  setProperty(number.get(), kZGLSliderKeyValue);
}

void ZGLSlider::animateValue(float target, float duration, float delay) {
  ZSmartPtr<ZNumber> from, to;
  // The animation starts from the stored value. Without a manager the target is applied at once,
  // and duration and delay have no effect.
  ZNumber::numberWithDouble(from, value());
  ZNumber::numberWithDouble(to, target);
  if (ZGLRenderManager* manager = renderManager())
    manager->animateProperty(this, from.get(), to.get(), kZGLSliderKeyValue, false, duration,
                             delay, false);
  else
    applyProperty(to.get(), kZGLSliderKeyValue);
}

float ZGLSlider::valueInRange() const { return m_minimum + value() * (m_maximum - m_minimum); }

void ZGLSlider::setValueInRange(float value) {
  // The inverse of valueInRange. The two limits must differ, as their difference is the divisor;
  // with the initial 0 and 1 the value passes through unchanged.
  setValue((value - m_minimum) / (m_maximum - m_minimum));
}

void ZGLSlider::animateValueInRange(float target, float duration, float delay) {
  animateValue((target - m_minimum) / (m_maximum - m_minimum), duration, delay);
}

bool ZGLSlider::isInverted() const {
  ZSmartPtr<ZObject> stored;
  getProperty(stored, kZGLSliderKeyInverted);
  const auto* number = zCast<ZNumber>(stored.get());
  return number && number->boolValue();
}

void ZGLSlider::setInverted(bool inverted) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithBool(number, inverted);
  setProperty(number.get(), kZGLSliderKeyInverted);
}
