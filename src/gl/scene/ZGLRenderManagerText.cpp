// The render manager's text metrics, scaled fonts and picking identifiers.
#include <algorithm>
#include <cmath>

#include "foundation/ZLockGuard.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/MBitmapDrawing.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZFont.h"
#include "gl/scene/objects/ZGLRenderersHolder.h"

namespace {

// Limit that measureText passes for both width and height, so that ordinary text is measured
// without being wrapped or cut.
constexpr double kUnlimited = 1000000;

// Runs fn on the bitmap's drawing interface: a caller's bitmap between its
// lock and unlock, else the shared bitmap under the manager's lock.
template <class Fn>
void withDrawing(pthread_mutex_t* lock, ZSmartPtr<ZBitmap>& shared, ZGLStateManager* state,
                 ZBitmap* bitmap, Fn&& fn) {
  // A caller's bitmap is guarded by its own lock and the manager's lock is not taken. If it has no
  // drawing interface, fn does not run and there is no fallback to the shared bitmap, so the
  // caller keeps its initial result.
  if (bitmap) {
    bitmap->lock();
    if (auto* drawing = zCast<MBitmapDrawing>(bitmap)) fn(drawing);
    bitmap->unlock();
    return;
  }
  ZLockGuard guard(lock);
  // The shared bitmap is made on first use and kept. If sizing fails it is dropped again, so the
  // next call retries instead of measuring on a bitmap without a size. One pixel is enough because
  // the size limits travel as arguments.
  if (!shared) {
    ZBitmap::createPlatform(shared, kZBitmapFormatBGRA32, state ? state->context() : nullptr);
    if (shared && shared->setSize(1, 1) != kZResultOK) shared = nullptr;
  }
  if (auto* drawing = zCast<MBitmapDrawing>(shared.get())) fn(drawing);
}

}  // namespace

ZSize ZGLRenderManager::measureText(const ZString* text, const ZFont* font, ZBitmap* bitmap) {
  return measureTextInSize(text, font, 0, bitmap, kUnlimited, kUnlimited);
}

ZSize ZGLRenderManager::measureTextInSize(const ZString* text, const ZFont* font,
                                          int32_t breakMode, ZBitmap* bitmap, double maxWidth,
                                          double maxHeight) {
  ZSize size;
  withDrawing(&m_lock, m_measuringBitmap, m_stateManager.get(), bitmap,
              [&](MBitmapDrawing* d) {
                size = d->textSize(text, font, breakMode, ZSize{maxWidth, maxHeight});
              });
  return size;
}

ZRect ZGLRenderManager::textBounds(const ZString* text, const ZFont* font, ZBitmap* bitmap) {
  ZRect bounds;
  withDrawing(&m_lock, m_measuringBitmap, m_stateManager.get(), bitmap,
              [&](MBitmapDrawing* d) { bounds = d->textBounds(text, font); });
  return bounds;
}

void ZGLRenderManager::glyphAdvances(const ZString* text, const ZFont* font,
                                     std::vector<double>& advances, ZBitmap* bitmap) {
  // Cleared before measuring, so that old advances do not survive when no drawing interface is
  // available.
  advances.clear();
  withDrawing(&m_lock, m_measuringBitmap, m_stateManager.get(), bitmap,
              [&](MBitmapDrawing* d) { d->glyphAdvances(text, font, advances); });
}

// Multiplies the point size by both factors. A product of exactly 1, such as 0.5 and 2, hands back
// the same font object; 12 points with factors 2 and 1 gives a 24 point font. A null font leaves
// out null.
void ZGLRenderManager::scaledFont(ZSmartPtr<ZFont>& out, ZFont* font, float factorA,
                                  float factorB) {
  out = nullptr;
  if (font == nullptr) return;
  const float factor = factorA * factorB;
  if (factor == 1.0f) {
    out = font;
    return;
  }
  ZFont::fontWithSize(out, font, font->pointSize() * factor);
}

// Tells whether fontA equals fontB after scaling; the factors apply to fontB only. Sizes may
// differ by less than 0.1: 12 against 6 times 2 matches, 12 against 6.2 times 2 is off by 0.4 and
// does not. Two null fonts match, one null does not.
bool ZGLRenderManager::isSameScaledFont(const ZFont* fontA, const ZFont* fontB, float factorA,
                                        float factorB) {
  if (fontA == nullptr || fontB == nullptr) return fontA == fontB;
  ZSmartPtr<ZString> nameA, nameB;
  fontA->name(nameA);
  fontB->name(nameB);
  // Two missing names compare as equal pointers and match; one missing name does not.
  const bool sameName = nameA && nameB ? nameA->isEqual(nameB.get()) : nameA == nameB;
  return sameName && fontA->traits() == fontB->traits() &&
         std::fabs(static_cast<double>(fontA->pointSize()) -
                   static_cast<double>(fontB->pointSize()) * factorA * factorB) < 0.1;
}

// Takes the identifiers and enters the object for each under one lock, so objectForPixel cannot
// see a half-registered run. A count of 0 leaves ids untouched, and an identifier of 0 gets no
// lookup entry.
void ZGLRenderManager::allocatePickingIds(ZGLObject* object, uint32_t count,
                                          std::vector<uint32_t>& ids) {
  if (count == 0) return;
  ZLockGuard guard(&m_lock);
  m_pickingIds.take(count, ids);
  if (!m_renderersHolder) return;
  for (const uint32_t id : ids)
    if (id != 0) m_renderersHolder->setLookupEntry(id, object);
}

void ZGLRenderManager::releasePickingIds(const std::vector<uint32_t>& ids) {
  if (ids.empty()) return;
  ZLockGuard guard(&m_lock);
  if (m_stopped) return;
  // The lookup entry goes while the lock is still held, so the identifier cannot be allocated
  // again while it names the old object.
  m_pickingIds.giveBack(ids, [this](uint32_t id) {
    if (m_renderersHolder) m_renderersHolder->removeLookupEntry(id);
  });
}

void ZGLRenderManager::returnPickingIdRun(std::vector<PickingIdRange>& ranges, uint64_t start,
                                          uint64_t count) {
  ZGLPickingIds::returnRun(ranges, start, count);
}

std::vector<ZGLRenderManager::PickingIdRange> ZGLRenderManager::freePickingIdRanges() {
  ZLockGuard guard(&m_lock);
  return m_pickingIds.freeRanges();
}

// The first byte is the lowest: FD FF FF gives 0xFFFFFD. The fourth byte is not read.
uint32_t ZGLRenderManager::pickingIdFromPixel(const uint8_t* pixel) {
  return pixel[0] | static_cast<uint32_t>(pixel[1]) << 8 | static_cast<uint32_t>(pixel[2]) << 16;
}

// The identifier is written to idOut even when no object is found for it.
ZGLObject* ZGLRenderManager::objectForPixel(const uint8_t* pixel, uint32_t* idOut) {
  const uint32_t id = pickingIdFromPixel(pixel);
  if (idOut) *idOut = id;
  ZLockGuard guard(&m_lock);
  return m_renderersHolder ? zCast<ZGLObject>(m_renderersHolder->objectForIdentifier(id))
                           : nullptr;
}

// Inverse of pickingIdFromPixel. Each byte becomes a multiple of 1/255, which an 8-bit channel can
// hold exactly after rounding; 65536 gives 0, 0, 1/255. Bits above the low 24 are dropped.
void ZGLRenderManager::pickingColorForId(uint32_t id, float rgba[4]) {
  rgba[0] = static_cast<float>(id & 0xFF) / 255.0f;
  rgba[1] = static_cast<float>(id >> 8 & 0xFF) / 255.0f;
  rgba[2] = static_cast<float>(id >> 16 & 0xFF) / 255.0f;
  rgba[3] = 1.0f;
}
