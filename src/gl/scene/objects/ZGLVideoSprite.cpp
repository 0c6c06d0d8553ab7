/*
 * Common part of the sprites that show video: it picks an implementation from the class registry,
 * holds the tag, the visible rectangle and the alpha mask switch, and supplies the colour
 * conversion and frame layout checks. Setters box their value and call setProperty, and getters
 * read back through getProperty; the members change only in applyProperty, so they hold the
 * applied state. Samples enter through queueSample and the manager, and applyProperty passes them
 * to the implementation's presentSample. The alpha mask occupies the sprite's own texture slot.
 */
#include "gl/scene/objects/ZGLVideoSprite.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"

Z_CLASS_NAME_DEF(ZGLVideoSprite);

const char* const ZGLVideoSprite::kInterfaceName = "ZGLVideoSprite";

namespace {

// Largest frame side a sprite uploads, as the pixel buffers allow.
constexpr int64_t kMaxSide = 16384;

}  // namespace

ZGLVideoSprite::~ZGLVideoSprite() = default;

void ZGLVideoSprite::create(ZSmartPtr<ZGLVideoSprite>& out, ZGLRenderManager* manager,
                            ZGLContext* context) {
  // Cleared first, so that every early return and a search without a match leave the caller with
  // null.
  out = nullptr;
  if (context == nullptr) return;
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  if (!registry) return;
  const uint64_t count = registry->implementationCount(ZClassFactory::kCompareCharacters,
                                                       kInterfaceName);
  for (uint64_t i = 0; i < count; ++i) {
    ZSmartPtr<ZObject> object;
    registry->createImplementation(object, ZClassFactory::kCompareCharacters, kInterfaceName, i);
    ZSmartPtr<ZGLVideoSprite> sprite(zCast<ZGLVideoSprite>(object.get()));
    // A candidate of another class or one that declines the context is released at the end of the
    // iteration. The manager is attached only after this test, so rejected candidates are never
    // tied to it.
    if (!sprite || !sprite->supportsContext(context)) continue;
    sprite->attach(manager);
    out = std::move(sprite);
    return;
  }
}

ZGLVideoColorConversion ZGLVideoSprite::colorConversion(const ZMediaType* type) {
  int32_t matrix = type ? type->intAttribute(kZMediaTypeColorMatrix) : 0;
  // Any code other than 1, 5 and 6 counts as unspecified. With code 2, a height of 1080 selects 1
  // and a height of 576 selects 6; a null type has height 0 and so ends up with 6.
  if (matrix != 1 && matrix != 5 && matrix != 6) {
    // Unspecified: what the stream's size suggests (SD is BT.601).
    const int32_t height = type ? type->intAttribute(kZMediaTypeHeight) : 0;
    matrix = height > 576 ? 1 : 6;
  }
  const double kr = matrix == 1 ? 0.2126 : 0.299;
  const double kb = matrix == 1 ? 0.0722 : 0.114;
  // The three luma weights add up to one, so green follows from red and blue.
  const double kg = 1.0 - kr - kb;
  bool full = type && type->intAttribute(kZMediaTypeFullRange) != 0;
  // These two formats fix the range themselves, so they are tested after the attribute and
  // override it.
  if (type && type->format() == kZGLVideoFormatBiPlanarFullRange) full = true;
  if (type && type->format() == kZGLVideoFormatBiPlanarVideoRange) full = false;
  // Video range spreads luma over 219 steps and chroma over 224 of the 255, so expansion scales
  // them by about 1.164 and 1.138.
  const double ys = full ? 1.0 : 255.0 / 219.0;
  const double cs = full ? 1.0 : 255.0 / 224.0;
  ZGLVideoColorConversion c{};
  // Columns: the weights of Y, Cb and Cr in R, G, B.
  const double m[9] = {ys, ys, ys,
                       0.0, -2.0 * kb * (1.0 - kb) / kg * cs, 2.0 * (1.0 - kb) * cs,
                       2.0 * (1.0 - kr) * cs, -2.0 * kr * (1.0 - kr) / kg * cs, 0.0};
  // For BT.709 in video range, matrix[5], the weight of Cb in blue, is 2 × (1 − 0.0722) × 255 /
  // 224, about 2.112.
  for (int i = 0; i < 9; ++i) c.matrix[i] = static_cast<float>(m[i]);
  c.offset[0] = full ? 0.0f : 16.0f / 255.0f;
  // Neutral chroma is code 128 in both ranges; only the luma offset depends on the range.
  c.offset[1] = c.offset[2] = 128.0f / 255.0f;
  return c;
}

bool ZGLVideoSprite::frameLayout(ZGLVideoFrameLayout& out, const ZMediaType* type,
                                 int32_t planar, uint64_t length, const char* tag) {
  // After a failure out may hold values that were read but rejected, so callers may use it only
  // when the result is true.
  out = ZGLVideoFrameLayout{};
  if (type == nullptr) return false;
  out.planar = planar;
  out.width = type->intAttribute(kZMediaTypeWidth);
  out.height = type->intAttribute(kZMediaTypeHeight);
  // Halves round up so that the last column or row of an odd size still has its chroma: a width of
  // 5 gives 3 pairs.
  const int64_t chromaWidth = (out.width + 1) / 2, chromaHeight = (out.height + 1) / 2;
  // The sides are bounded before any size arithmetic, which keeps the 64-bit products below from
  // overflowing.
  bool fits = out.width > 0 && out.height > 0 && out.width <= kMaxSide && out.height <= kMaxSide;
  if (fits && planar == 0) {
    out.rowBytes = type->intAttribute(14);
    // Rows are uploaded as RGBA texels of two pixels each.
    const int64_t used = chromaWidth * 4;
    if (out.rowBytes == 0) out.rowBytes = static_cast<int32_t>(used);
    // The minimum stride is tested first, so the casts to unsigned never see a negative value. The
    // last row needs only its used bytes, not the padding: 1920 × 1080 with rows of 4096 bytes
    // needs 4096 × 1079 + 3840 = 4423424 bytes. The stride must be a multiple of 4 to hold whole
    // texels.
    fits = out.rowBytes >= used && out.rowBytes % 4 == 0 &&
           static_cast<uint64_t>(out.rowBytes) * static_cast<uint64_t>(out.height - 1) +
                   static_cast<uint64_t>(used) <=
               length;
  } else if (fits) {
    out.rowBytes = type->intAttribute(7);
    out.lumaOffset = type->intAttribute(6);
    out.chromaRowPairs = type->intAttribute(13);
    out.chromaOffset = type->intAttribute(kZMediaTypeUVOffset);
    if (out.rowBytes == 0) out.rowBytes = static_cast<int32_t>(out.width);
    // This stride counts Cb/Cr pairs, not bytes, hence the factor 2 in the check below.
    if (out.chromaRowPairs == 0) out.chromaRowPairs = static_cast<int32_t>(chromaWidth);
    // Each plane must end within the buffer. For 1920 × 1080 without padding, luma takes 2073600
    // bytes from its offset and chroma 540 rows of 1920, or 1036800 bytes, from its own.
    fits = out.lumaOffset >= 0 && out.chromaOffset >= 0 && out.rowBytes >= out.width &&
           out.chromaRowPairs >= chromaWidth &&
           static_cast<uint64_t>(out.lumaOffset) +
                   static_cast<uint64_t>(out.rowBytes) * static_cast<uint64_t>(out.height - 1) +
                   static_cast<uint64_t>(out.width) <=
               length &&
           static_cast<uint64_t>(out.chromaOffset) +
                   2 * static_cast<uint64_t>(out.chromaRowPairs) *
                       static_cast<uint64_t>(chromaHeight - 1) +
                   2 * static_cast<uint64_t>(chromaWidth) <=
               length;
  }
  if (!fits)
    zLog(tag, nullptr, 1, "frame of %lld x %lld (format %d) does not fit its %llu bytes",
         static_cast<long long>(out.width), static_cast<long long>(out.height), type->format(),
         static_cast<unsigned long long>(length));
  return fits;
}

// A null value resets the tag, the rectangle and the mask switch to their defaults, whereas a null
// hint or sample is ignored. Keys handled here return true without reaching ZGLSprite.
bool ZGLVideoSprite::applyProperty(ZObject* value, uint32_t key) {
  switch (key) {
    case kZGLKeyVideoTag: {
      auto* number = zCast<ZNumber>(value);
      m_tag = number ? number->intValue() : 0;
      return true;
    }
    case kZGLKeyVideoIntegerHint: {
      if (auto* number = zCast<ZNumber>(value)) applyIntegerHint(number->intValue());
      return true;
    }
    case kZGLKeyVideoRect: {
      auto* rect = zCast<ZGLZIntRectValue>(value);
      m_videoRect = rect ? rect->rect() : ZIntRect{};
      return true;
    }
    case kZGLKeyVideoUseAlphaMask: {
      auto* number = zCast<ZNumber>(value);
      m_useAlphaMask = number ? number->boolValue() : false;
      return true;
    }
    case kZGLKeyVideoSample:
      if (value) presentSample(zCast<ZMediaSample>(value));
      return true;
    default:
      return ZGLSprite::applyProperty(value, key);
  }
}

void ZGLVideoSprite::propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const {
  switch (key) {
    case kZGLKeyVideoTag: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, m_tag);
      out = n.get();
      return;
    }
    case kZGLKeyVideoRect: {
      ZSmartPtr<ZGLZIntRectValue> v;
      ZGLZIntRectValue::create(v, m_videoRect);
      out = v.get();
      return;
    }
    case kZGLKeyVideoUseAlphaMask: {
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithBool(n, m_useAlphaMask);
      out = n.get();
      return;
    }
    // The integer hint and the sample have no readable value here, so their keys go to the base
    // class as well.
    default:
      ZGLSprite::propertyValue(out, key);
  }
}

void ZGLVideoSprite::attach(ZGLRenderManager* manager) {
  setRenderManager(manager);
  setModel(2);
}

void ZGLVideoSprite::bitmapPixelSize(int32_t& width, int32_t& height) const {
  const ZIntRect rect = videoRect();
  width = static_cast<int32_t>(rect.size.width);
  height = static_cast<int32_t>(rect.size.height);
}

void ZGLVideoSprite::reservedHook() {}

int32_t ZGLVideoSprite::setAlphaMask(const void* pixels, const ZIntSize& size,
                                     int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  ZSmartPtr<ZGLTexture> mask;
  if (stateManager) stateManager->newTexture(mask, 1);
  if (!mask) return kZResultFail;
  // Holds a reference to the previous mask across the swap, so it still exists when it is handed
  // to releaseResource.
  ZSmartPtr<ZObject> old(texture());
  setTextureMember(mask.get());
  if (old) releaseResource(std::move(old));
  // The new texture is already in place, so a failed upload is reported but doesn't bring the
  // previous mask back.
  return mask->uploadPixels(pixels, size, pixelFormat, rowBytes, flipRows);
}

int32_t ZGLVideoSprite::updateAlphaMask(const void* pixels, const ZIntRect& rect,
                                        int32_t pixelFormat, uint64_t rowBytes, bool flipRows) {
  ZGLTexture* mask = texture();
  if (!mask) return kZResultFail;
  return mask->updateRegion(pixels, rect, pixelFormat, rowBytes, flipRows);
}

ZIntSize ZGLVideoSprite::alphaMaskSize() const {
  ZGLTexture* mask = texture();
  return mask ? mask->size() : ZIntSize{};
}

int32_t ZGLVideoSprite::tag() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyVideoTag);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->intValue() : 0;
}

void ZGLVideoSprite::setTag(int32_t tag) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, tag);
  setProperty(n.get(), kZGLKeyVideoTag);
}

ZIntRect ZGLVideoSprite::videoRect() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyVideoRect);
  auto* rect = zCast<ZGLZIntRectValue>(value.get());
  return rect ? rect->rect() : ZIntRect{};
}

void ZGLVideoSprite::setVideoRect(const ZIntRect& rect) {
  ZSmartPtr<ZGLZIntRectValue> v;
  ZGLZIntRectValue::create(v, rect);
  setProperty(v.get(), kZGLKeyVideoRect);
}

bool ZGLVideoSprite::useAlphaMask() const {
  ZSmartPtr<ZObject> value;
  getProperty(value, kZGLKeyVideoUseAlphaMask);
  auto* number = zCast<ZNumber>(value.get());
  return number ? number->boolValue() : false;
}

void ZGLVideoSprite::setUseAlphaMask(bool use) {
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithBool(n, use);
  setProperty(n.get(), kZGLKeyVideoUseAlphaMask);
}

void ZGLVideoSprite::queueSample(ZMediaSample* sample) {
  ZGLRenderManager* manager = renderManager();
  // Without a manager the frame is dropped, not kept for a later attach.
  if (manager == nullptr || sample == nullptr) return;
  manager->animateProperty(this, nullptr, sample, kZGLKeyVideoSample, false, 0.0f, 0.0f, true);
}
