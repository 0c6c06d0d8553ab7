/*
 * Makes fonts without naming the platform class and keeps the state that implementations have in
 * common. Each factory gets a blank object from the class registry through createFont and then,
 * except in createInstance, initialises it by name or descriptor. If initialisation fails the
 * output is reset to null, so callers don't receive a half set up font. Implementations are
 * expected to record their results through setMetrics.
 */
#include "gl/scene/imaging/ZFont.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFont);

namespace {
bool createFont(ZSmartPtr<ZFont>& out) {
  ZSmartPtr<ZClassFactory> factory;
  ZClassFactory::sharedInstance(factory);
  ZSmartPtr<ZObject> object;
  factory->createImplementation(object, ZClassFactory::kCompareAddress, ZFont::kClassName, 0);
  out = object.cast<ZFont>();
  // Returns whether a font was made; out is null if the registry gave nothing or an object that is
  // no ZFont.
  return out;
}
}  // namespace

ZFont::ZFont() = default;

ZFont::~ZFont() {
  if (m_name) m_name->release();
}

void ZFont::createInstance(ZSmartPtr<ZFont>& out) { createFont(out); }

void ZFont::systemFont(ZSmartPtr<ZFont>& out, float size) {
  if (!createFont(out)) return;
  ZSmartPtr<ZString> name;
  // The blank font is asked for the name before it is initialised, so an implementation's
  // systemFontName and boldSystemFontName must not rely on state set by initWithName.
  out->systemFontName(name);
  if (out->initWithName(name, kZFontTraitRegular, false, size) != kZResultOK) out = nullptr;
}

void ZFont::boldSystemFont(ZSmartPtr<ZFont>& out, float size) {
  if (!createFont(out)) return;
  ZSmartPtr<ZString> name;
  out->boldSystemFontName(name);
  if (out->initWithName(name, kZFontTraitBold, false, size) != kZResultOK) out = nullptr;
}

void ZFont::fontWithName(ZSmartPtr<ZFont>& out, const ZString* name, float size) {
  fontWithName(out, name, kZFontTraitRegular, false, size);
}

void ZFont::fontWithName(ZSmartPtr<ZFont>& out, const ZString* name, int32_t traits,
                         bool fixedPitch, float size) {
  if (!createFont(out)) return;
  if (out->initWithName(name, traits, fixedPitch, size) != kZResultOK) out = nullptr;
}

void ZFont::fontWithDescriptor(ZSmartPtr<ZFont>& out, ZObject* descriptor, float size) {
  if (!createFont(out)) return;
  if (out->initWithDescriptor(descriptor, size) != kZResultOK) out = nullptr;
}

void ZFont::fontWithSize(ZSmartPtr<ZFont>& out, const ZFont* font, float size) {
  out = nullptr;
  if (font == nullptr) return;
  ZSmartPtr<ZObject> descriptor;
  font->descriptor(descriptor);
  // An implementation that returns a descriptor must also override initWithDescriptor: the base
  // version reports not implemented, and the result would then be null, with no second try by
  // name.
  if (descriptor) {
    fontWithDescriptor(out, descriptor, size);
    return;
  }
  ZSmartPtr<ZString> name;
  font->name(name);
  fontWithName(out, name, font->traits(), font->isFixedPitch(), size);
}

ZResult ZFont::initWithDescriptor(ZObject*, float) { return kZResultNotImplemented; }

void ZFont::name(ZSmartPtr<ZString>& out) const { out = m_name; }

void ZFont::setName(const ZString* name) {
  // Retains the new name before releasing the old one, so setting the name it already holds can't
  // free it in between.
  if (name) name->retain();
  if (m_name) m_name->release();
  m_name = const_cast<ZString*>(name);
}

void ZFont::setMetrics(float size, int32_t traits, bool fixedPitch, double advance,
                       double lineHeight) {
  m_size = size;
  m_traits = traits;
  m_fixedPitch = fixedPitch;
  // Proportional fonts have no single character width, so both figures are stored as 0 whatever
  // the caller passed.
  m_advance = fixedPitch ? advance : 0;
  m_lineHeight = fixedPitch ? lineHeight : 0;
}

bool ZFont::isEqual(const ZObject* other) const {
  const ZFont* font = zCast<ZFont>(other);
  return font != nullptr && ZString::equalStrings(font->m_name, m_name) && font->m_size == m_size;
}

uint64_t ZFont::hash() const {
  return (m_name ? m_name->hash() : 0) ^ static_cast<uint64_t>(m_traits) ^
         static_cast<uint64_t>(m_size * 100);
}
