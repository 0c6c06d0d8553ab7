/*
 * Draws a scroll knob whose length and offset take separate routes to the screen. prepare builds
 * the length into the vertices, in pixels and starting at zero; render places that mesh with a
 * matrix that holds the offset and the scale back to points. Both values arrive either as numbers
 * through setProperty and applyProperty or directly through applyKnob. The class also registers a
 * factory function, so that a bar can be made under the indicator interface's name.
 */
#include "gl/widgets/ZGLScrollBar.h"

#include <iterator>

#include "foundation/ZClassFactory.h"
#include "foundation/ZNumber.h"
#include "gl/scene/gpu/ZGLTexture.h"

Z_CLASS_NAME_DEF(ZGLScrollBar);

namespace {

// End cap 0-2-10-11, start cap 4-6-8-9, middle 1-7-5-3.
constexpr uint32_t kKnobIndices[] = {0, 2, 10, 0, 10, 11, 4, 6, 8, 4, 8, 9, 1, 7, 5, 1, 5, 3};

// Unlike create, this returns a bar that has not been attached: it has no mesh until attach is
// called with a render manager.
ZObject* createIndicator() { return new ZGLScrollBar(); }

// The constant exists only to run the lambda during static initialisation, which puts the class in
// the shared registry without an explicit call. The factory must therefore be usable that early.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(ZGLScrollBar::kClassName, MGLScrollIndicator::kClassName,
                                   &createIndicator, 1);
  return true;
}();

}  // namespace

ZGLScrollBar::ZGLScrollBar() = default;
ZGLScrollBar::~ZGLScrollBar() = default;

void ZGLScrollBar::create(ZSmartPtr<ZGLScrollBar>& out, ZGLRenderManager* manager) {
  out = new ZGLScrollBar();
  out->attach(manager);
}

void ZGLScrollBar::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(3);
  makeMesh(12, kKnobIndices, static_cast<int32_t>(std::size(kKnobIndices)));
}

bool ZGLScrollBar::applyProperty(ZObject* value, uint32_t key) {
  const auto* number = zCast<ZNumber>(value);
  switch (key) {
    case kZGLScrollBarKeyKnobLength:
      m_knobLength = number ? number->floatValue() : 0.0f;
      return true;
    case kZGLScrollBarKeyKnobOffset:
      m_knobOffset = number ? number->floatValue() : 0.0f;
      return true;
    default:
      return ZGLBar::applyProperty(value, key);
  }
}

void ZGLScrollBar::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  if (key != kZGLScrollBarKeyKnobLength && key != kZGLScrollBarKeyKnobOffset) {
    ZGLBar::propertyValue(out, key);
    // The base class has written out itself, and the code below would replace its answer with the
    // knob offset.
    return;
  }
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number,
                           key == kZGLScrollBarKeyKnobLength ? m_knobLength : m_knobOffset);
  out = number.get();
}

void ZGLScrollBar::setBoundingRect(const ZRect& rect) { ZGLSprite::setBoundingRect(rect); }

ZGLMatrix4 ZGLScrollBar::prepare(ZGLPrepareInfo* info) {
  const ZGLMatrix4 world = ZGLSprite::prepare(info);
  if (!isDisplayedNow() || !hasDrawingParts()) return world;
  const float K = m_knobLength;
  const auto Tw = static_cast<float>(texture()->size().width);
  const auto Th = static_cast<float>(texture()->size().height);
  const float* t = textureStops();
  // Per vertex: position along the knob, position across it (0 or the
  // texture's thickness), u, v.
  struct Corner {
    float along, across, u, v;
  };
  // Half the texture's size along the knob, used as the length of each cap. An 8-pixel texture and
  // a length of 60 give caps at 0 to 4 and 56 to 60, with the middle stretched from 4 to 56. Below
  // twice h the caps overlap and the middle runs backwards.
  const float h = (m_vertical ? Th : Tw) / 2;
  const float thick = m_vertical ? Tw : Th;
  // The corners at h and K - h appear twice, so that caps and middle can meet at the same place
  // with different texture coordinates. The order must match kKnobIndices, which refers to the
  // corners by position.
  const Corner corners[12] = {
      {K - h, thick, 1, t[0]}, {K - h, thick, 0, t[1]}, {K - h, 0, 0, t[0]}, {K - h, 0, 1, t[1]},
      {h, 0, 0, t[3]},         {h, 0, 1, t[2]},         {h, thick, 1, t[3]}, {h, thick, 0, t[2]},
      {0, thick, 1, 0},        {0, 0, 0, 0},            {K, 0, 0, 1},        {K, thick, 1, 1},
  };
  float values[12 * kVertexStride];
  for (int i = 0; i < 12; ++i) {
    const Corner& c = corners[i];
    float* v = values + i * kVertexStride;
    // A vertical knob runs along y, its across side mirrored.
    v[0] = m_vertical ? thick - c.across : c.along;
    v[1] = m_vertical ? c.along : c.across;
    v[2] = 0;
    v[3] = c.u;
    v[4] = c.v;
  }
  writeVertices(values, static_cast<int32_t>(std::size(values)));
  return world;
}

void ZGLScrollBar::render(ZGLRenderInfo* info) {
  // Alpha is tested here and not in prepare, so the vertices of a transparent knob stay current
  // and it can reappear with the right length.
  if (alphaNow() <= 0 || !hasDrawingParts()) return;
  const float s = contentScaleNow();
  const ZGLBBox& box = boundingBox();
  const ZPoint offset = drawOffset();
  const double Tw = texture()->size().width;
  // The texture's width is in pixels and the box is in points, hence the division. An 8-pixel
  // texture at scale 2 is 4 points thick, so in a box 20 points wide a vertical knob starts 16
  // points from the left.
  const double x = m_vertical ? box.x + box.width - Tw / s : box.x + m_knobOffset;
  const double y = m_vertical ? box.y + m_knobOffset : box.y;
  // Only the mesh is scaled; the translation is already in points. At scale 2 a 60-pixel knob with
  // an offset of 50 covers 50 to 80 points along the box.
  const ZGLMatrix4 place = ZGLMatrix4::makeScaleTranslation(
      1.0f / s, 1.0f / s, 1.0f, static_cast<float>(x + offset.x), static_cast<float>(y + offset.y),
      0.0f);
  ZGLMatrix4 modelView;
  ZGLMatrix4::multiply(modelView, worldMatrix(), place);
  drawMesh(info, modelView);
}

// Asks getProperty instead of reading m_knobLength, so it can return a value that has been set but
// not yet applied. The result is 0 if no number comes back.
float ZGLScrollBar::knobLength() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLScrollBarKeyKnobLength);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

void ZGLScrollBar::setKnobLength(float pixels) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, pixels);
  setProperty(number.get(), kZGLScrollBarKeyKnobLength);
}

float ZGLScrollBar::knobOffset() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLScrollBarKeyKnobOffset);
  const auto* number = zCast<ZNumber>(value.get());
  return number ? number->floatValue() : 0.0f;
}

void ZGLScrollBar::setKnobOffset(float points) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, points);
  setProperty(number.get(), kZGLScrollBarKeyKnobOffset);
}

// Writes the members without going through setProperty. The length has to be written before
// prepare to show in the same frame, while the offset is not read until render.
void ZGLScrollBar::applyKnob(float offset, float length) {
  m_knobOffset = offset;
  m_knobLength = length;
}
