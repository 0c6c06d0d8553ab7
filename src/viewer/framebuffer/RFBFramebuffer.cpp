/*
 * Keeps one remote screen as a bitmap that decoders draw into while other threads read it, under
 * one recursive mutex. In mode 0 size and format may arrive in either order, and pixels exist once
 * both are known. The drawing calls check their arguments, note that the picture is no longer
 * blank and pass the work to the canvas, but they mark nothing. The decoder follows them with
 * addDirtyRect(), which grows the drawing side's rectangle and the readers' damage, then runs the
 * change handler with the mutex released. RFBFramebufferDamage keeps one reader registered with
 * whichever framebuffer it was last asked about.
 */
#include "viewer/framebuffer/RFBFramebuffer.h"

#include <algorithm>
#include <cmath>

#include "foundation/ZInputStream.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "gl/scene/imaging/ZBitmap.h"

Z_CLASS_NAME_DEF(RFBFramebuffer);

namespace {
const char kTag[] = "RFBFramebuffer";
}  // namespace

RFBFramebuffer::RFBFramebuffer(int32_t bitmapMode) : m_bitmapMode(bitmapMode) {
  // The mutex must be recursive because methods call one another while holding it:
  // setInternalFormat() calls setPhysicalSize(), and readPixels() calls keepsPixels().
  initRecursiveMutex(&m_mutex);
}

RFBFramebuffer::~RFBFramebuffer() {
  // Dropped by hand because members are destroyed after this body, when the mutex is already gone.
  m_attachment = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

// Looks at the size only, since a block partly outside the bitmap is left to clipping. A width of
// 1 << 40 is refused here, before any row length is computed from it.
bool RFBFramebuffer::plausibleBlock(const ZIntRect& rect) {
  return rect.size.width > 0 && rect.size.height > 0 &&
         rect.size.width <= ZBitmap::kMaxDimension && rect.size.height <= ZBitmap::kMaxDimension;
}

void RFBFramebuffer::setInternalFormat(int32_t format) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "setInternalFormat(): format = %d.", format);
  // This reference keeps the old bitmap alive after setBitmap() replaces it, so that its picture
  // can still be copied below.
  ZSmartPtr<ZBitmap> old = bitmap();
  if (old && old->format() == format) return;
  // In the other modes the installed bitmap stays, so the format comparison further down finds the
  // same bitmap on both sides and copies nothing.
  if (m_bitmapMode == 0) {
    ZSmartPtr<ZBitmapGeneric> fresh;
    ZBitmapGeneric::create(fresh, format);
    setBitmap(fresh);
  }
  if (old) {
    const ZIntSize size = old->size();
    // Read before setPhysicalSize(), which sets m_blank to true when it installs the new bitmap.
    const bool blank = m_blank;
    // A picture nothing was drawn into yet (a session's set-up sizes it,
    // then agrees on the format) is black in any format: the fresh bitmap
    // comes so.
    if (setPhysicalSize(static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height)) ==
            kZResultOK &&
        old->format() != bitmap()->format() && !blank) {
      zLog(kTag, this, 3, "setInternalFormat(): copying old bitmap to new.");
      drawBitmap(old, 0, 0);
      // The resize just above declared the bitmap blank. Left so, the next format change would
      // skip the copy and lose the picture.
      m_blank = false;
    }
  } else if (m_physicalSize.width != 0 && m_physicalSize.height != 0 && bitmap()) {
    // Reached when the size came first: setPhysicalSize(800, 600) without a bitmap only records
    // the numbers, and the bitmap made above gets them here.
    ignoreResult(bitmap()->setSize(m_physicalSize.width, m_physicalSize.height),
                 "the size was accepted when it was set; a refused one leaves the bitmap empty");
  }
  if (bitmap()) zLog(kTag, this, 3, "setInternalFormat(): framebuffer bitmap %s", "set");
}

int32_t RFBFramebuffer::internalFormat() {
  ZLockGuard guard(&m_mutex);
  return bitmap() ? bitmap()->format() : kZBitmapFormatNone;
}

ZResult RFBFramebuffer::setPhysicalSize(uint64_t width, uint64_t height) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "setPhysicalSize(): size = %llu:%llu.",
       static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
  // Compared while still unsigned: after the cast below, UINT64_MAX would be -1 and pass as a
  // small size.
  if (width > kMaxDimension || height > kMaxDimension) {
    zLog(kTag, this, 1, "setPhysicalSize: %llux%llu is beyond the limit",
         static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    return kZResultOverflow;
  }
  const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
  ZBitmap* current = bitmap();
  if (current == nullptr) {
    m_physicalSize = {w, h};
    return kZResultOK;
  }
  const ZIntSize size = current->size();
  ZResult result = kZResultOK;
  // Asking again for the present size changes nothing, so the picture and m_blank survive. A
  // bitmap with the right size but no pixels still goes through allocation.
  if (size.width != w || size.height != h || current->pixels() == nullptr) {
    if (m_bitmapMode == 0) {
      // Size a fresh bitmap so that a failed allocation leaves the old one.
      ZSmartPtr<ZBitmapGeneric> fresh;
      ZBitmapGeneric::create(fresh, current->format());
      // A new bitmap knows only its format, so the row order has to be carried over from the one
      // it replaces.
      fresh->setFlipped(current->isFlipped());
      result = fresh->setSize(w, h);
      // Missing pixels count as a failed allocation only if the size is not empty; 0x0 is an
      // accepted size.
      if (result == kZResultOK && (fresh->pixels() != nullptr || w == 0 || h == 0)) {
        setBitmap(fresh);
        m_blank = true;
      } else
        result = kZResultFail;
    } else {
      // The bitmap was installed from outside, so it is resized in place rather than replaced, and
      // its own lock covers both the resize and the look at its pixels.
      current->lock();
      result = current->setSize(w, h);
      const bool ok = result == kZResultOK && current->pixels() != nullptr;
      current->unlock();
      if (!ok) result = kZResultFail;
    }
  }
  if (result != kZResultOK) {
    zLog(kTag, this, 3, "setPhysicalSize: bitmap failed to allocate");
    return result;
  }
  // Recorded only after the bitmap took the size, so a failed resize leaves the earlier value
  // standing.
  m_physicalSize = {w, h};
  zLog(kTag, this, 3, "setSize(): framebuffer bitmap %lldx%lld", static_cast<long long>(w),
       static_cast<long long>(h));
  return kZResultOK;
}

void RFBFramebuffer::getPixelsRGBA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  ZBitmapCanvas::getPixelsRGBA(buffer, rowBytes, rect);
}

// This is the bitmap's size, 0x0 without a bitmap, whereas physicalSize() already gives a size
// that was set before the format.
ZIntSize RFBFramebuffer::size() {
  ZLockGuard guard(&m_mutex);
  return bitmap() ? bitmap()->size() : ZIntSize{};
}

ZIntSize RFBFramebuffer::physicalSize() {
  ZLockGuard guard(&m_mutex);
  return m_physicalSize;
}

void RFBFramebuffer::setScale(double scale) {
  ZLockGuard guard(&m_mutex);
  m_scale = scale;
}

double RFBFramebuffer::scale() {
  ZLockGuard guard(&m_mutex);
  return m_scale;
}

// The mutex is released on return, but the pointer lasts only as long as this bitmap. A caller
// that goes on using it must keep resizes and format changes out meanwhile.
uint8_t* RFBFramebuffer::pixels() {
  ZLockGuard guard(&m_mutex);
  return bitmap() ? bitmap()->pixels() : nullptr;
}

int64_t RFBFramebuffer::rowBytes() {
  ZLockGuard guard(&m_mutex);
  return bitmap() ? bitmap()->rowBytes() : 0;
}

int64_t RFBFramebuffer::byteCount() {
  ZLockGuard guard(&m_mutex);
  // Counts whole rows, with whatever padding rowBytes() includes, so it can exceed width x height
  // x bytes per pixel.
  return bitmap() ? bitmap()->rowBytes() * bitmap()->size().height : 0;
}

bool RFBFramebuffer::isValidated() {
  ZLockGuard guard(&m_mutex);
  return m_validated;
}

void RFBFramebuffer::setValidated(bool validated) {
  {
    ZLockGuard guard(&m_mutex);
    m_validated = validated;
  }
  // Marks made before the picture was whole wait for it to be shown.
  if (validated) notifyChanged();
}

// Copied under the mutex, so the caller has its own reference before another thread's
// setAttachment() can drop the stored one.
void RFBFramebuffer::attachment(ZSmartPtr<ZObject>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_attachment;
}

void RFBFramebuffer::setAttachment(ZObject* attachment) {
  ZLockGuard guard(&m_mutex);
  m_attachment = attachment;
}

void RFBFramebuffer::fillRect8(const uint8_t* color, const ZIntRect& rect) {
  if (color == nullptr) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::fillRect8(*color, rect);
}

void RFBFramebuffer::fillRect16(const uint16_t* color, const ZIntRect& rect) {
  if (color == nullptr) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  // The 16-bit value carries no format of its own and is read as the bitmap's. 0x7C00 is full red
  // in 555, but as 565 it would be red 15 of 31 with green 32 of 63. Bitmaps of other formats take
  // it as 565.
  if (bitmap() && bitmap()->format() == kZBitmapFormatRGB555)
    fillRect555(*color, rect);
  else
    fillRect565(*color, rect);
}

void RFBFramebuffer::fillRect32(const uint32_t* pixel, const ZIntRect& rect) {
  if (pixel == nullptr) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  // The value goes in as the bitmap stores it, unlike in fillRectColor(), where 0xFF0000FF is red
  // whatever the format and becomes 0xF800 in a 565 bitmap.
  fillRectNative(*pixel, rect);
}

void RFBFramebuffer::fillRectColor(const uint32_t* rgba, const ZIntRect& rect) {
  if (rgba == nullptr) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  fillRect(*rgba, rect);
}

void RFBFramebuffer::putPixels1(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  // Rows start on a byte boundary, so 3 pixels take 1 byte and 9 take 2. Set bits are drawn opaque
  // white and clear bits opaque black.
  putMonoBitmap(pixels, rect.size.width, rect.size.height, (rect.size.width + 7) / 8, 0xFFFFFFFF,
                rect.origin, 0xFF000000, true);
}

void RFBFramebuffer::putPixels4(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  // Two pixels share a byte and an odd row is padded to a full one: 3 pixels take 2 bytes.
  putGray4(pixels, rect.size.width, rect.size.height, (rect.size.width + 1) / 2, rect.origin);
}

void RFBFramebuffer::putPixels8(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::putPixels8(pixels, rect.size.width, rect.size.height, rect.size.width,
                            rect.origin);
}

void RFBFramebuffer::putPixels16(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  const int64_t w = rect.size.width, h = rect.size.height;
  if (bitmap() && bitmap()->format() == kZBitmapFormatRGB555)
    putPixelsRGB555(pixels, w, h, 2 * w, false, rect.origin.x, rect.origin.y);
  else
    putPixelsRGB565(pixels, w, h, 2 * w, false, rect.origin.x, rect.origin.y);
}

void RFBFramebuffer::putPixels24(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::putPixels24(pixels, rect.size.width, rect.size.height, 3 * rect.size.width,
                             rect.origin);
}

void RFBFramebuffer::putPixels32(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::putPixels32(pixels, rect.size.width, rect.size.height, 4 * rect.size.width,
                             rect.origin);
}

bool RFBFramebuffer::keepsPixels(int bytesPerPixel) {
  ZLockGuard guard(&m_mutex);
  return bitmap() && (bytesPerPixel == 2 || bytesPerPixel == 4) &&
         bitmap()->bytesPerPixel() == bytesPerPixel;
}

ZResult RFBFramebuffer::readPixels(ZInputStream* stream, int bytesPerPixel, const ZIntRect& rect,
                                   uint64_t done, uint64_t* count) {
  // Zeroed before the checks, so that a refused call reports no bytes read.
  if (count) *count = 0;
  if (stream == nullptr) return kZResultInvalidArguments;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmap* target = bitmap();
  // The order matters: keepsPixels() fails without a bitmap, which keeps target from being used
  // when null, and plausibleBlock() rules out the zero row length that would break the division
  // below.
  if (!keepsPixels(bytesPerPixel) || !plausibleBlock(rect) || target->pixels() == nullptr)
    return kZResultNotSupported;
  const ZIntSize size = target->size();
  const int64_t x = rect.origin.x, y = rect.origin.y;
  const int64_t w = rect.size.width, h = rect.size.height;
  // Subtracting from the bitmap's size avoids the sum x + w, which could overflow for an x near
  // the int64 limit. In a bitmap 8 wide, x = 1 with w = 8 gives 1 > 0 and is refused.
  if (x < 0 || y < 0 || x > size.width - w || y > size.height - h) return kZResultNotSupported;
  const auto rowLength = static_cast<uint64_t>(w) * static_cast<uint64_t>(bytesPerPixel);
  const uint64_t total = rowLength * static_cast<uint64_t>(h);
  if (done >= total) return kZResultNotSupported;
  // For 3x2 pixels of 4 bytes a row is 12 bytes and the total 24; done = 14 resumes in row 1 at
  // byte 2, with 10 bytes left.
  const uint64_t row = done / rowLength, column = done % rowLength;
  uint8_t* at = target->rowPointer(y + static_cast<int64_t>(row)) + x * bytesPerPixel + column;
  // The test below compares row addresses, not widths, so padding or another row order falls back
  // to a single row. With 16-byte rows lying back to back, 3 rows and done = 4, the span is 48 - 4
  // = 44.
  uint64_t span = rowLength - column;
  // A rectangle as wide as the bitmap is one run of bytes: one read for
  // as many rows as have come.
  if (h > 1 && target->rowPointer(y + 1) == target->rowPointer(y) + rowLength) span = total - done;
  return stream->read(at, span, count);
}

void RFBFramebuffer::putPixelsRGBA(const uint8_t* pixels, const ZIntRect& rect) {
  if (pixels == nullptr || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  drawPixelsRGBA(pixels, rect.size.width, rect.size.height, 4 * rect.size.width, false,
                 rect.origin.x, rect.origin.y);
}

void RFBFramebuffer::putPixelsRGBAWithStride(const uint8_t* pixels, int32_t stride,
                                             const ZIntRect& rect) {
  if (pixels == nullptr || stride < 0 || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  // The stride counts pixels. It is widened before the multiplication because 4 x 600000000 no
  // longer fits in 32 bits.
  drawPixelsRGBA(pixels, rect.size.width, rect.size.height, 4 * int64_t{stride}, false,
                 rect.origin.x, rect.origin.y);
}

void RFBFramebuffer::putPixelsBGRAWithStride(const uint8_t* pixels, int32_t stride,
                                             const ZIntRect& rect) {
  if (pixels == nullptr || stride < 0 || !plausibleBlock(rect)) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  drawPixelsBGRA(pixels, rect.size.width, rect.size.height, 4 * int64_t{stride}, false,
                 rect.origin.x, rect.origin.y);
}

void RFBFramebuffer::putPixelsRGB555(const uint8_t* pixels, int64_t width, int64_t height,
                                     int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::putPixelsRGB555(pixels, width, height, rowBytes, flipped, x, y);
}

void RFBFramebuffer::putPixelsRGB565(const uint8_t* pixels, int64_t width, int64_t height,
                                     int64_t rowBytes, bool flipped, int64_t x, int64_t y) {
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::putPixelsRGB565(pixels, width, height, rowBytes, flipped, x, y);
}

void RFBFramebuffer::copyRect(ZIntPoint destination, const ZIntRect& source) {
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::copyRect(destination, source);
}

void RFBFramebuffer::copyBlock8x8(int16_t sourceX, int16_t sourceY, int16_t x, int16_t y) {
  // A negative coordinate drops the whole block instead of clipping it; a block that runs over the
  // right or bottom edge is clipped.
  if (sourceX < 0 || sourceY < 0 || x < 0 || y < 0) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::copyBlock8x8(sourceX, sourceY, x, y);
}

void RFBFramebuffer::copyBlockFromAbove(int16_t x, int16_t y) {
  // With y = 7 the source row would be -1 and nothing is copied; y = 8 is the first that works,
  // copying from row 0.
  if (x < 0 || y < 0 || static_cast<int16_t>(y - 8) < 0) return;
  ZLockGuard guard(&m_mutex);
  m_blank = false;
  ZBitmapCanvas::copyBlock8x8(x, y - 8, x, y);
}

void RFBFramebuffer::setChangeHandler(std::function<void()> handler) {
  ZLockGuard guard(&m_mutex);
  m_changeHandler = std::move(handler);
}

void RFBFramebuffer::notifyChanged() {
  std::function<void()> handler;
  {
    ZLockGuard guard(&m_mutex);
    const uint64_t now = monotonicMicroseconds();
    // With a hold begun at 0 ms, a mark at 99 ms is only remembered, while one at 101 ms is told
    // at once and restarts the interval.
    if (m_noteHolds > 0 && now - m_lastNote < kHeldNoteInterval) {
      m_notePending = true;
      return;
    }
    // This note also covers the marks remembered earlier, so releasing the hold does not repeat
    // it.
    m_notePending = false;
    m_lastNote = now;
    // The handler is copied so that it can run after the mutex is released, even if another thread
    // replaces it meanwhile.
    handler = m_changeHandler;
  }
  if (handler) handler();
}

void RFBFramebuffer::holdChangeNotes() {
  ZLockGuard guard(&m_mutex);
  // The interval counts from the start of the update, not the last one.
  if (m_noteHolds++ == 0) m_lastNote = monotonicMicroseconds();
}

void RFBFramebuffer::releaseChangeNotes() {
  std::function<void()> handler;
  {
    ZLockGuard guard(&m_mutex);
    // The count drops only if it is above zero, so a surplus release does nothing. An inner
    // release stops at the second test and leaves the pending note to the outermost one.
    if (m_noteHolds == 0 || --m_noteHolds > 0 || !m_notePending) return;
    m_notePending = false;
    m_lastNote = monotonicMicroseconds();
    handler = m_changeHandler;
  }
  if (handler) handler();
}

void RFBFramebuffer::addDirtyRect(const ZIntRect& rect) {
  bool marked;
  {
    ZLockGuard guard(&m_mutex);
    // A caller may have written through pixels() directly, and this mark is then the only sign
    // that the picture is no longer blank.
    m_blank = false;
    // Bound the peer's values first so that the union cannot overflow.
    constexpr int64_t kFar = int64_t{1} << 40;
    const ZIntRect bounded{{std::clamp(rect.origin.x, -kFar, kFar),
                            std::clamp(rect.origin.y, -kFar, kFar)},
                           {std::clamp(rect.size.width, int64_t{0}, kFar),
                            std::clamp(rect.size.height, int64_t{0}, kFar)}};
    const ZIntSize limit = bitmap() ? bitmap()->size() : ZIntSize{};
    // A rectangle of zero width counts as empty and is replaced, so its old origin does not
    // stretch the union. In a 100x100 bitmap, {-5, 10} sized 20x20 becomes {0, 10} still 20 wide:
    // moving the origin does not shorten it, so it may cover more than was drawn.
    const auto grow = [&bounded, &limit](const ZIntRect& old) {
      ZIntRect r = old.size.width != 0 ? old.unionRect(bounded) : bounded;
      r.origin.x = std::max<int64_t>(r.origin.x, 0);
      r.origin.y = std::max<int64_t>(r.origin.y, 0);
      // Wide sums: peer rectangles may sit near the int64 limits.
      if (static_cast<__int128>(r.origin.x) + r.size.width > limit.width)
        r.size.width = std::max<int64_t>(limit.width - r.origin.x, 0);
      if (static_cast<__int128>(r.origin.y) + r.size.height > limit.height)
        r.size.height = std::max<int64_t>(limit.height - r.origin.y, 0);
      return r;
    };
    m_dirtyRect = grow(m_dirtyRect);
    for (DamageReader& reader : m_damageReaders) reader.damage = grow(reader.damage);
    // Tests the accumulated rectangle, not the one just added, and needs both sides positive.
    marked = m_dirtyRect.size.width > 0 && m_dirtyRect.size.height > 0;
  }
  if (marked) notifyChanged();
}

void RFBFramebuffer::clearDirtyRect() {
  ZLockGuard guard(&m_mutex);
  m_dirtyRect = ZIntRect{};
}

ZIntRect RFBFramebuffer::dirtyRect() {
  ZLockGuard guard(&m_mutex);
  return m_dirtyRect;
}

bool RFBFramebuffer::hasDirtyRect() {
  ZLockGuard guard(&m_mutex);
  return m_dirtyRect.size.width > 0;
}

uint64_t RFBFramebuffer::addDamageReader() {
  ZLockGuard guard(&m_mutex);
  if (m_damageReaders.size() >= kMaxDamageReaders) return 0;
  // Identifiers count up from 1 and are not reused after a removal, which leaves 0 free to mean a
  // refused reader.
  const uint64_t id = ++m_lastDamageReader;
  m_damageReaders.push_back({id, m_dirtyRect});
  return id;
}

void RFBFramebuffer::removeDamageReader(uint64_t reader) {
  ZLockGuard guard(&m_mutex);
  std::erase_if(m_damageReaders, [reader](const DamageReader& r) { return r.id == reader; });
}

ZIntRect RFBFramebuffer::damage(uint64_t reader) {
  ZLockGuard guard(&m_mutex);
  for (const DamageReader& r : m_damageReaders)
    if (r.id == reader) return r.damage;
  // An identifier that is not registered, 0 included, falls back to the drawing side's rectangle.
  return m_dirtyRect;
}

void RFBFramebuffer::clearDamage(uint64_t reader) {
  ZLockGuard guard(&m_mutex);
  for (DamageReader& r : m_damageReaders)
    if (r.id == reader) r.damage = ZIntRect{};
}

RFBFramebufferDamage::~RFBFramebufferDamage() {
  if (m_framebuffer && m_reader) m_framebuffer->removeDamageReader(m_reader);
}

// The reference held in m_framebuffer keeps the old framebuffer's address from being reused, so
// comparing pointers reliably detects a replacement. The old registration is removed before that
// reference is let go. A refused registration stays 0 and is not retried until the framebuffer
// changes.
uint64_t RFBFramebufferDamage::reader(RFBFramebuffer* framebuffer) {
  if (framebuffer != m_framebuffer.get()) {
    if (m_framebuffer && m_reader) m_framebuffer->removeDamageReader(m_reader);
    m_framebuffer = framebuffer;
    m_reader = framebuffer ? framebuffer->addDamageReader() : 0;
  }
  return m_reader;
}

ZIntRect RFBFramebufferDamage::damage(RFBFramebuffer* framebuffer) {
  // Null returns early and leaves the registration with the previous framebuffer in place.
  if (!framebuffer) return ZIntRect{};
  return framebuffer->damage(reader(framebuffer));
}

// damage() and clear() take the mutex separately, so a mark added between them would be cleared
// unseen. The caller must keep drawing out from one to the other.
void RFBFramebufferDamage::clear(RFBFramebuffer* framebuffer) {
  if (framebuffer) framebuffer->clearDamage(reader(framebuffer));
}

ZIntRect RFBFramebuffer::logicalDirtyRect(int64_t maxWidth, int64_t maxHeight) {
  ZLockGuard guard(&m_mutex);
  const double s = m_scale > 0 && std::isfinite(m_scale) ? m_scale : 1.0;
  // Division truncates toward zero. At scale 2, {3, 5} sized 7x9 becomes {1, 2} sized 3x4, and
  // limits of 3x4 then cut the size to 2x2.
  const auto div = [s](int64_t v) { return static_cast<int64_t>(static_cast<double>(v) / s); };
  ZIntRect r{{div(m_dirtyRect.origin.x), div(m_dirtyRect.origin.y)},
             {div(m_dirtyRect.size.width), div(m_dirtyRect.size.height)}};
  r.origin.x = std::max<int64_t>(r.origin.x, 0);
  r.origin.y = std::max<int64_t>(r.origin.y, 0);
  if (r.origin.x + r.size.width > maxWidth) r.size.width = maxWidth - r.origin.x;
  if (r.origin.y + r.size.height > maxHeight) r.size.height = maxHeight - r.origin.y;
  return r;
}
