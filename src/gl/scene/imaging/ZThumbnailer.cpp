/*
 * Scales a source bitmap into a bounded size in one of four ways and returns the encoded result.
 * create() fixes the box and the encoder. Each makeThumbnail() call draws through a canvas into
 * m_bitmap and encodes that, so a call overwrites what the one before drew. A failed resize or
 * encode leaves out null.
 */
#include "gl/scene/imaging/ZThumbnailer.h"

#include "foundation/ZData.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZImageCodec.h"

Z_CLASS_NAME_DEF(ZThumbnailer);

void ZThumbnailer::create(ZSmartPtr<ZThumbnailer>& out, int64_t maxWidth, int64_t maxHeight,
                          ZImageEncoder* encoder) {
  auto* t = new ZThumbnailer();
  t->m_maxWidth = maxWidth;
  t->m_maxHeight = maxHeight;
  t->m_encoder = encoder;
  // The raw pointer holds its own reference until the destructor. A null encoder is accepted here,
  // and makeThumbnail() then gives null.
  if (encoder) encoder->retain();
  out = t;
}

ZThumbnailer::~ZThumbnailer() {
  if (m_encoder) m_encoder->release();
  if (m_bitmap) m_bitmap->release();
}

// For 400 x 300 in a 100 x 100 box, 300 * 100 < 400 * 100, so the width fills the box and the
// height is 30000 / 400 = 75.
ZIntSize ZThumbnailer::fitSize(int64_t width, int64_t height, int64_t maxWidth,
                               int64_t maxHeight) {
  if (width < 0 || height < 0) return {0, 0};
  // A zero side still has its place in the box; only 0 x 0 has no ratio.
  // Each formula runs only where its divisor is not 0 (a box side may be
  // negative, which would send 0 x h into the first one).
  if (width > 0 && height * maxWidth < width * maxHeight)
    return {maxWidth, height * maxWidth / width};
  if (height == 0) return {0, 0};
  return {width * maxHeight / height, maxHeight};
}

void ZThumbnailer::makeThumbnail(ZSmartPtr<ZData>& out, ZBitmap* source, int32_t mode,
                                 uint32_t fillColor) {
  const ZIntSize size = source ? source->size() : ZIntSize{};
  makeThumbnail(out, source, mode, fillColor, {{0, 0}, size});
}

void ZThumbnailer::makeThumbnail(ZSmartPtr<ZData>& out, ZBitmap* source, int32_t mode,
                                 uint32_t fillColor, const ZIntRect& sourceRect) {
  // Cleared before the early returns, so a reused pointer does not keep the previous thumbnail.
  out = nullptr;
  if (source == nullptr || source->pixels() == nullptr || m_encoder == nullptr) return;
  if (m_bitmap == nullptr || m_bitmap->format() != source->format()) {
    if (m_bitmap) m_bitmap->release();
    ZSmartPtr<ZBitmapGeneric> bitmap;
    ZBitmapGeneric::create(bitmap, source->format());
    // detach() hands the reference to the raw member, which keeps it until the format changes or
    // the destructor runs.
    m_bitmap = bitmap.detach();
  }
  // Both locks last until encoding is done. No branch in between returns early; failure is carried
  // in sized instead.
  source->lock();
  m_bitmap->lock();
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, m_bitmap);
  const ZIntSize whole = source->size();
  const int64_t w = sourceRect.size.width, h = sourceRect.size.height;
  const ZIntRect box{{0, 0}, {m_maxWidth, m_maxHeight}};
  bool sized = false;
  if (mode == kModeFillAndCrop) {
    sized = m_bitmap->setSize(m_maxWidth, m_maxHeight) == kZResultOK;
    const float q = static_cast<float>(m_maxWidth) / static_cast<float>(m_maxHeight);
    ZIntRect crop;
    // The side that exceeds the box ratio is cut equally at both ends. A whole 40 x 20 source in a
    // 10 x 10 box has q = 1 and ratio 2, so cw = 20 and the crop starts at x = 10.
    if (static_cast<float>(whole.width) / static_cast<float>(whole.height) > q) {
      const int64_t cw = static_cast<int64_t>(q * static_cast<float>(h));
      crop = {{(w - cw) / 2, 0}, {cw, h}};
    } else {
      const int64_t ch = static_cast<int64_t>(static_cast<float>(w) / q);
      crop = {{0, (h - ch) / 2}, {w, ch}};
    }
    if (sized) canvas->drawBitmapInRect(source, crop, box);
  } else if (mode == kModeStretch) {
    sized = m_bitmap->setSize(m_maxWidth, m_maxHeight) == kZResultOK;
    if (sized) canvas->drawBitmapInRect(source, sourceRect, box);
  } else if (mode == kModeFitShrink) {
    const ZIntSize fit = fitSize(w, h, m_maxWidth, m_maxHeight);
    sized = m_bitmap->setSize(fit.width, fit.height) == kZResultOK;
    if (sized) canvas->drawBitmapInRect(source, sourceRect, {{0, 0}, fit});
  } else {
    sized = m_bitmap->setSize(m_maxWidth, m_maxHeight) == kZResultOK;
    const ZIntSize fit = fitSize(whole.width, whole.height, m_maxWidth, m_maxHeight);
    // For 40 x 20 in 10 x 10, fit is 10 x 5 and y = 2. The top bar is 2 high and the bottom one 10
    // - 2 - 5 = 3, so the remainder covers the pixel lost in halving.
    const int64_t x = (m_maxWidth - fit.width) / 2, y = (m_maxHeight - fit.height) / 2;
    if (sized) {
      if (fit.width < m_maxWidth) {
        canvas->fillRect(fillColor, {{0, 0}, {x, m_maxHeight}});
        canvas->fillRect(fillColor, {{x + fit.width, 0}, {m_maxWidth - x - fit.width, m_maxHeight}});
      } else {
        canvas->fillRect(fillColor, {{0, 0}, {m_maxWidth, y}});
        canvas->fillRect(fillColor, {{0, y + fit.height}, {m_maxWidth, m_maxHeight - y - fit.height}});
      }
      canvas->drawBitmapInRect(source, sourceRect, {{x, y}, fit});
    }
  }
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  const ZResult result = sized ? m_encoder->encode(m_bitmap, data) : kZResultFail;
  m_bitmap->unlock();
  source->unlock();
  if (result == kZResultOK) out = data.get();
}
