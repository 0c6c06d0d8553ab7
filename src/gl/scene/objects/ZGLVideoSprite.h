// A sprite that shows decoded video frames. Decoder threads hand each frame
// (a ZMediaSample) to queueSample, which queues it as property 25; the
// rendering side applies it through presentSample, where a backend uploads
// it, and draws the newest frame. The part of the frame shown is videoRect
// (property 23), in frame pixels. Backends register with the class registry
// under kInterfaceName; create() picks the first that supports the context.
//
// Frames are converted with the matrix and range the stream declares
// (colorConversion): BT.601 or BT.709, video range expanded to full.
//
// Threading: queueSample and the property getters and setters on any
// thread; everything else on the rendering (main) thread with the GPU
// context current. No callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSprite.h"

class ZGLContext;
class ZMediaSample;
class ZMediaType;

enum ZGLVideoSpriteKey : uint32_t {
  kZGLKeyVideoTag = 21,
  kZGLKeyVideoIntegerHint = 22,
  kZGLKeyVideoRect = 23,
  kZGLKeyVideoUseAlphaMask = 24,
  kZGLKeyVideoSample = 25,
};

// Effect kinds of the video sprites.
enum : int32_t {
  kZGLEffectVideoPacked = 65501,
  kZGLEffectVideoPackedMask = 65502,
  kZGLEffectVideoBiPlanar = 65503,
  kZGLEffectVideoBiPlanarMask = 65504,
};

// Media formats the sprites accept.
enum : int32_t {
  kZGLVideoFormatPacked422 = 301,
  kZGLVideoFormatBiPlanarVideoRange = 302,
  kZGLVideoFormatBiPlanarFullRange = 303,
  kZGLVideoFormatBiPlanarInMemory = 304,
};

// Layout of a frame held in a sample's bytes.
struct ZGLVideoFrameLayout {
  int32_t planar = 0;  // 0 packed 4:2:2, 2 bi-planar
  int64_t width = 0;
  int64_t height = 0;
  int32_t rowBytes = 0;  // packed rows, or luma rows
  int64_t lumaOffset = 0;
  int32_t chromaRowPairs = 0;
  int64_t chromaOffset = 0;
};

// rgb = matrix × (ycbcr − offset), components in 0..1; matrix column major,
// with the range expansion folded in.
struct ZGLVideoColorConversion {
  float matrix[9];
  float offset[3];
};

class ZGLVideoSprite : public ZGLSprite {
  Z_DECLARE_CLASS(ZGLVideoSprite, ZGLSprite)

 public:
  // The name the implementations register under.
  static const char* const kInterfaceName;

  ~ZGLVideoSprite() override;

  // The first registered implementation that supports the context, attached
  // to the manager; null when none does or the context is null.
  static void create(ZSmartPtr<ZGLVideoSprite>& out, ZGLRenderManager* manager,
                     ZGLContext* context);

  // The conversion for frames of the type. The matrix comes from the type's
  // kZMediaTypeColorMatrix (H.273 codes: 1 BT.709; 5, 6 BT.601), else from
  // the frame height (BT.709 above 576 lines). The range is full for format
  // 303, video for 302, else kZMediaTypeFullRange (absent: video range).
  static ZGLVideoColorConversion colorConversion(const ZMediaType* type);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Sets the manager and the unit quad (model 2); no effect until a frame.
  void attach(ZGLRenderManager* manager) override;
  // The size of videoRect.
  void bitmapPixelSize(int32_t& width, int32_t& height) const override;

  virtual bool supportsContext(ZGLContext* context) = 0;
  virtual void applyIntegerHint(int32_t hint) = 0;
  virtual void presentSample(ZMediaSample* sample) = 0;
  virtual void reservedHook();
  // The alpha mask: a texture of the manager's state manager; -1 without
  // one (or without a mask for update), else the texture's result.
  virtual int32_t setAlphaMask(const void* pixels, const ZIntSize& size, int32_t pixelFormat,
                               uint64_t rowBytes, bool flipRows);
  virtual int32_t updateAlphaMask(const void* pixels, const ZIntRect& rect, int32_t pixelFormat,
                                  uint64_t rowBytes, bool flipRows);
  virtual ZIntSize alphaMaskSize() const;

  int32_t tag() const;
  void setTag(int32_t tag);
  ZIntRect videoRect() const;
  void setVideoRect(const ZIntRect& rect);
  bool useAlphaMask() const;
  void setUseAlphaMask(bool use);
  // Any thread: the frame reaches presentSample at the next commit.
  void queueSample(ZMediaSample* sample);

  const ZIntRect& videoRectNow() const { return m_videoRect; }
  bool useAlphaMaskNow() const { return m_useAlphaMask; }

 protected:
  ZGLVideoSprite() = default;

  // Reads the layout of a frame in memory from its type; false (logged under
  // the tag) when the description does not fit within length bytes.
  static bool frameLayout(ZGLVideoFrameLayout& out, const ZMediaType* type, int32_t planar,
                          uint64_t length, const char* tag);

 private:
  int32_t m_tag = 0;
  ZIntRect m_videoRect;
  bool m_useAlphaMask = false;
};
