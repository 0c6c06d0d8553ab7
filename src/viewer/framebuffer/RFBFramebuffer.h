// The in-memory picture of one remote screen. Protocol clients decode their
// updates into it on their own threads and mark what changed; the
// frame-buffer layer reads the dirty region on the main thread.
//
// Every operation takes the framebuffer's recursive mutex; a sequence that
// must be seen whole is bracketed by the owning layer's lock (layer first,
// then framebuffer). Rectangles and sizes come from remote peers: sizes are
// capped, every drawing operation is clipped to the bitmap, and drawing
// without a bitmap or pixels does nothing. Pixel blocks are trusted to hold
// the rectangle's pixels at the stated row length.
//
// A change handler, set from any thread, is told each time an addition
// leaves a dirty region or the picture becomes valid, on the thread that
// made the change, after the framebuffer's mutex is released. The drawing
// thread may still hold the layer's lock (and the framebuffer's, if it
// took it itself), so the handler only posts: it takes no session lock.
// While a decoder holds the notes (one update's rectangles), they are told
// once when it lets go, and at most every kHeldNoteInterval meanwhile, so a
// long update still shows as it arrives without a frame per rectangle.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZResult.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"

class ZInputStream;

class RFBFramebuffer : public ZBitmapCanvas {
  Z_DECLARE_CLASS(RFBFramebuffer, ZBitmapCanvas)

 public:
  // Largest width or height of a remote screen.
  static constexpr uint64_t kMaxDimension = 16384;

  // bitmapMode 0: the framebuffer makes its own bitmap when its format is
  // set; otherwise the bitmap is installed through setBitmap and kept.
  explicit RFBFramebuffer(int32_t bitmapMode);
  ~RFBFramebuffer() override;

  // In mode 0, a new format makes a new bitmap of the same size, with the
  // picture converted into it unless nothing was drawn since the last
  // resize (then both are black).
  void setInternalFormat(int32_t format);
  // The bitmap's format code; kZBitmapFormatNone without a bitmap.
  int32_t internalFormat();
  // 0 on success. kZResultOverflow for a dimension above kMaxDimension and
  // kZResultFail when the pixels cannot be allocated; on either failure the
  // old bitmap and physical size stay. In mode 0 a new size comes with
  // every pixel cleared to zero, which is black in every format.
  ZResult setPhysicalSize(uint64_t width, uint64_t height);
  ZIntSize size();
  ZIntSize physicalSize();
  void setScale(double scale);
  double scale();
  uint8_t* pixels();
  int64_t rowBytes();
  int64_t byteCount();
  bool isValidated();
  void setValidated(bool validated);
  void attachment(ZSmartPtr<ZObject>& out);
  void setAttachment(ZObject* attachment);

  void fillRect8(const uint8_t* color, const ZIntRect& rect);
  void fillRect16(const uint16_t* color, const ZIntRect& rect);
  void fillRect32(const uint32_t* pixel, const ZIntRect& rect);
  void fillRectColor(const uint32_t* rgba, const ZIntRect& rect);
  void putPixels1(const uint8_t* pixels, const ZIntRect& rect);
  void putPixels4(const uint8_t* pixels, const ZIntRect& rect);
  void putPixels8(const uint8_t* pixels, const ZIntRect& rect);
  void putPixels16(const uint8_t* pixels, const ZIntRect& rect);
  void putPixels24(const uint8_t* pixels, const ZIntRect& rect);
  void putPixels32(const uint8_t* pixels, const ZIntRect& rect);
  void putPixelsRGBA(const uint8_t* pixels, const ZIntRect& rect);
  // Whether the bitmap keeps pixels of bytesPerPixel bytes as they come,
  // as putPixels16 and putPixels32 copy them: 4 in a 32-bit bitmap, 2 in a
  // 16-bit one.
  bool keepsPixels(int bytesPerPixel);
  // Reads such pixels from `stream` straight into the bitmap's rows, with
  // one read that does not block: the bytes of `rect` (rows of width x
  // bytesPerPixel bytes, packed) from byte `done` on, as far as the end
  // of that row, or of the rectangle where its rows lie back to back in
  // the bitmap. The stream is called under the mutex (the one call out
  // made under it): the rows cannot move meanwhile, and the read never
  // waits. The read's result and count;
  // kZResultNotSupported, reading nothing, when the bitmap does not keep
  // such pixels, `rect` does not lie wholly inside it, or `done` is at or
  // past its end. Marks nothing dirty.
  ZResult readPixels(ZInputStream* stream, int bytesPerPixel, const ZIntRect& rect,
                     uint64_t done, uint64_t* count);
  void putPixelsRGBAWithStride(const uint8_t* pixels, int32_t stride, const ZIntRect& rect);
  void putPixelsBGRAWithStride(const uint8_t* pixels, int32_t stride, const ZIntRect& rect);
  // Other names of the blits above: colours with red in the low byte, and
  // B,G,R,A rows of stride pixels.
  void putColors32(const uint8_t* colors, const ZIntRect& rect) { putPixelsRGBA(colors, rect); }
  void putPixelsBGRA(const uint8_t* pixels, int32_t stride, const ZIntRect& rect) {
    putPixelsBGRAWithStride(pixels, stride, rect);
  }
  // The canvas's 16-bit blits and copy, under the mutex like the rest.
  void putPixelsRGB555(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                       bool flipped, int64_t x, int64_t y);
  void putPixelsRGB565(const uint8_t* pixels, int64_t width, int64_t height, int64_t rowBytes,
                       bool flipped, int64_t x, int64_t y);
  void copyRect(ZIntPoint destination, const ZIntRect& source);
  // Nothing when a coordinate (or y - 8) is negative.
  void copyBlock8x8(int16_t sourceX, int16_t sourceY, int16_t x, int16_t y);
  // The same copy under the name the tile decoders use.
  void copyBlock(int16_t sourceX, int16_t sourceY, int16_t x, int16_t y) {
    copyBlock8x8(sourceX, sourceY, x, y);
  }
  void copyBlockFromAbove(int16_t x, int16_t y);
  // The canvas's read, under the mutex like every other operation, so that
  // a decoder drawing or resizing meanwhile is never seen half done.
  void getPixelsRGBA(uint8_t* buffer, int64_t rowBytes, const ZIntRect& rect);

  // Null removes the handler; a new one replaces the old. A call already
  // under way on another thread may still run the old handler once.
  void setChangeHandler(std::function<void()> handler);
  // Brackets one update's drawing (any thread; they nest). Releasing the
  // last hold tells the handler of what changed meanwhile.
  void holdChangeNotes();
  void releaseChangeNotes();
  static constexpr uint64_t kHeldNoteInterval = 100000;  // microseconds

  // The dirty rectangle is the drawing side's own record of what it drew
  // since it last cleared it. Each reader that takes what changed (a layer
  // uploading the picture, a window copying it) keeps its own damage
  // instead: addDirtyRect() grows the dirty rectangle and every reader's
  // damage alike, and one reader's clear never hides a change from another
  // or from the drawing side.
  void addDirtyRect(const ZIntRect& rect);
  void clearDirtyRect();
  ZIntRect dirtyRect();
  bool hasDirtyRect();
  ZIntRect logicalDirtyRect(int64_t maxWidth, int64_t maxHeight);

  // A new reader, its damage starting as the dirty rectangle of the moment;
  // 0 never names a reader. At most kMaxDamageReaders at once: past that,
  // 0, and a reader 0 sees the dirty rectangle (and clears nothing).
  static constexpr size_t kMaxDamageReaders = 64;
  uint64_t addDamageReader();
  void removeDamageReader(uint64_t reader);
  // What changed since the reader last cleared its damage.
  ZIntRect damage(uint64_t reader);
  void clearDamage(uint64_t reader);

 private:
  // A pixel block of the rectangle's size can exist at all.
  static bool plausibleBlock(const ZIntRect& rect);
  // Runs the change handler; call with the mutex released.
  void notifyChanged();

  pthread_mutex_t m_mutex;
  // No drawing operation nor dirty mark since the bitmap was made: all
  // pixels are still zero.
  bool m_blank = true;
  ZIntSize m_physicalSize;
  double m_scale = 1.0;
  bool m_validated = false;
  int32_t m_bitmapMode;
  ZIntRect m_dirtyRect;
  struct DamageReader {
    uint64_t id;
    ZIntRect damage;
  };
  std::vector<DamageReader> m_damageReaders;
  uint64_t m_lastDamageReader = 0;
  ZSmartPtr<ZObject> m_attachment;
  std::function<void()> m_changeHandler;
  int m_noteHolds = 0;
  bool m_notePending = false;
  uint64_t m_lastNote = 0;
};

// Holds a framebuffer's change notes for one scope.
class RFBFramebufferNoteHold {
 public:
  // Keeps the framebuffer: a resize may replace it in the middle of an update.
  explicit RFBFramebufferNoteHold(RFBFramebuffer* framebuffer) : m_framebuffer(framebuffer) {
    if (m_framebuffer) m_framebuffer->holdChangeNotes();
  }
  ~RFBFramebufferNoteHold() {
    if (m_framebuffer) m_framebuffer->releaseChangeNotes();
  }
  RFBFramebufferNoteHold(const RFBFramebufferNoteHold&) = delete;
  RFBFramebufferNoteHold& operator=(const RFBFramebufferNoteHold&) = delete;

 private:
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
};

// One reader's damage of the framebuffer it reads now: it registers with a
// framebuffer on first use, moves to a framebuffer that replaces it and
// lets go when it goes. Its user serialises the calls (under its own lock).
class RFBFramebufferDamage {
 public:
  RFBFramebufferDamage() = default;
  ~RFBFramebufferDamage();
  RFBFramebufferDamage(const RFBFramebufferDamage&) = delete;
  RFBFramebufferDamage& operator=(const RFBFramebufferDamage&) = delete;

  // What changed in the framebuffer since this reader last cleared; empty
  // for null.
  ZIntRect damage(RFBFramebuffer* framebuffer);
  void clear(RFBFramebuffer* framebuffer);

 private:
  uint64_t reader(RFBFramebuffer* framebuffer);

  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  uint64_t m_reader = 0;
};
