/*
 * Sends the changed part of a framebuffer to the tiles of the base class. Property calls leave
 * behind a framebuffer and a growing forced region; updateFromFramebuffer then chooses between the
 * whole source rectangle and the changed part, gets a bitmap OpenGL can take from uploadBitmap,
 * and passes the region on. The forced region and the hidden flag are reset only at the end of a
 * successful upload, so an update that stops early leaves them for the next call.
 */
#include "session_renderer/gl/HVGLTiledSprite.h"

#include <cmath>

#include "foundation/ZLog.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZPixelFormats.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVGLTiledSprite);

namespace {

constexpr const char* kTag = "GLRenderer";
constexpr uint32_t kMaskContentScale = 0x3FF;
// Holds all the bits of kMaskContentScale plus 0x2000, so a dirty tile layout also asks for what a
// new scale needs.
constexpr uint32_t kMaskTileLayout = 0x23FF;
constexpr uint32_t kMaskResourcesLost = 0x8000;
constexpr int32_t kEffectNormal = 9;

bool hasArea(const ZIntRect& r) { return r.size.width > 0 && r.size.height > 0; }

}  // namespace

void HVGLTiledSprite::create(ZSmartPtr<HVGLTiledSprite>& out, ZGLRenderManager* manager) {
  out = ZSmartPtr<HVGLTiledSprite>(new HVGLTiledSprite());
  out->attach(manager);
}

HVGLTiledSprite::~HVGLTiledSprite() = default;

void HVGLTiledSprite::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setEffect(kEffectNormal);
  setAcceptsEvents(false);
}

bool HVGLTiledSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kHVGLKeyFramebuffer:
      setFramebufferNow(zCast<RFBFramebuffer>(value));
      return true;
    case kHVGLKeyForcedRegion: {
      auto* rect = zCast<ZGLZIntRectValue>(value);
      uniteForcedRegionNow(rect ? rect->rect() : ZIntRect{});
      return true;
    }
    // Returning true without calling the base class keeps this key from reaching it.
    case kZGLKeyPixelScale:
      return true;
    default:
      return ZGLUpdatableTiledSprite2::applyProperty(value, key);
  }
}

void HVGLTiledSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kHVGLKeyFramebuffer:
      out = m_framebuffer.get();
      return;
    case kHVGLKeyForcedRegion: {
      ZSmartPtr<ZGLZIntRectValue> v;
      ZGLZIntRectValue::create(v, m_forcedRegion);
      out = v.get();
      return;
    }
    default:
      ZGLUpdatableTiledSprite2::propertyValue(out, key);
  }
}

void HVGLTiledSprite::invalidateRegion(const ZIntRect& rect) {
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, rect);
  // Comes back through applyProperty, which unites the rectangle with the region instead of
  // replacing it, so several calls before one update add up.
  setProperty(v.get(), kHVGLKeyForcedRegion);
}

void HVGLTiledSprite::uniteForcedRegionNow(const ZIntRect& rect) {
  m_forcedRegion = m_forcedRegion.unionRect(rect);
}

void HVGLTiledSprite::setFramebufferNow(RFBFramebuffer* framebuffer) {
  m_framebuffer = framebuffer;
}

// The copy lives on between calls and only the changed area is converted into it, so a partial
// conversion relies on the rest of the copy still matching the source. Formats other than 5-5-5
// pass through without a copy.
ZBitmap* HVGLTiledSprite::uploadBitmap(ZBitmap* source, const ZIntRect& region,
                                       const ZIntRect& wholeRegion) {
  if (source->pixelFormat() != kZBitmapFormatRGB555) return source;
  const ZIntSize size = source->size();
  if (!m_converted) ZBitmapGeneric::create(m_converted, kZBitmapFormatRGB565);
  if (!m_converted) return nullptr;
  // A new copy, or one the tiles will read whole, is converted whole.
  bool whole = bitmapNow() != m_converted.get() || tilesDirty();
  if (m_converted->size().width != size.width || m_converted->size().height != size.height) {
    // setSize leaves no earlier picture to build on, so the changed region alone would not be
    // enough.
    whole = true;
    if (m_converted->setSize(size.width, size.height) != kZResultOK) {
      zLog(kTag, this, 1, "no 5-6-5 copy of a %lld x %lld framebuffer",
           static_cast<long long>(size.width), static_cast<long long>(size.height));
      m_converted = nullptr;
      return nullptr;
    }
  }
  const ZIntRect area = clipToBitmap(whole ? wholeRegion : region, size);
  const uint8_t* from = source->pixels();
  uint8_t* to = m_converted->pixels();
  if (!from || !to) return nullptr;
  const int64_t fromRow = source->rowBytes(), toRow = m_converted->rowBytes();
  for (int64_t y = area.origin.y; y < area.origin.y + area.size.height; ++y) {
    // Row offsets are in bytes and are added before the cast; origin.x is added after it and so
    // counts 16-bit pixels. Source and copy may have different row lengths, hence the two strides.
    const auto* in = reinterpret_cast<const uint16_t*>(from + y * fromRow) + area.origin.x;
    auto* out = reinterpret_cast<uint16_t*>(to + y * toRow) + area.origin.x;
    for (int64_t x = 0; x < area.size.width; ++x) out[x] = z555To565(in[x]);
  }
  return m_converted.get();
}

HVGLTiledSprite::Upload HVGLTiledSprite::updateFromFramebuffer(uint32_t* mask,
                                                               const ZIntRect& damage) {
  if (!m_framebuffer || !m_framebuffer->isValidated()) return Upload::kNothing;
  if (!isDisplayedNow()) {
    // Remembered because the damage passed to this call is not stored: the first update once shown
    // again must send the whole source rectangle.
    m_missedWhileHidden = true;
    return Upload::kHidden;
  }
  ZBitmap* source = m_framebuffer->bitmap();
  if (!source) return Upload::kNothing;

  const ZIntRect sourceRect = sourceRectNow();
  const float scale = contentScaleNow();
  bool whole = false;
  uint32_t added = 0;
  if (tilesDirty()) {
    added |= kMaskTileLayout;
    // A NaN on either side counts as a changed scale.
    if (scale != m_lastContentScale || std::isnan(scale) || std::isnan(m_lastContentScale)) {
      m_lastContentScale = scale;
      added |= kMaskContentScale;
    }
    whole = true;
  } else if (scale != m_lastContentScale || std::isnan(scale) || std::isnan(m_lastContentScale)) {
    m_lastContentScale = scale;
    // Tiles laid out for the old scale cannot be kept, so they are marked for rebuilding as well
    // as uploaded whole.
    markTilesDirty();
    added |= kMaskContentScale;
    whole = true;
  } else if ((mask && (*mask & kMaskResourcesLost)) || m_missedWhileHidden) {
    whole = true;
  }
  if (mask) *mask |= added;

  ZIntRect region = sourceRect;
  if (!whole) {
    // Both what the client drew and what it forced: neither is dropped.
    if (hasArea(m_forcedRegion) && hasArea(damage))
      region = m_forcedRegion.unionRect(damage);
    else
      region = hasArea(m_forcedRegion) ? m_forcedRegion : damage;
    region = region.intersection(sourceRect);
  }
  if (!hasArea(region)) return Upload::kNothing;

  source->beginAccess();
  ZBitmap* bitmap = uploadBitmap(source, region, sourceRect);
  source->endAccess();
  if (!bitmap) return Upload::kFailed;
  if (bitmapNow() != bitmap) {
    // Keeps the source rectangle the layer gave, unlike applyBitmap.
    setBitmapMember(bitmap);
    // Tiles filled from another bitmap are stale. uploadBitmap tests for the same change of
    // bitmap, so a new 5-6-5 copy has already been converted whole by now.
    markTilesDirty();
  }
  if (!uploadRegion(region)) {
    // A refusal counts as a failure only if the base class reports one or the tiles are still
    // dirty; otherwise there was nothing to send.
    if (uploadFailedNow() || tilesDirty()) {
      zLog(kTag, this, 2, "upload failed, region kept");
      return Upload::kFailed;
    }
    return Upload::kNothing;
  }
  m_forcedRegion = ZIntRect{};
  m_missedWhileHidden = false;
  return Upload::kUploaded;
}
