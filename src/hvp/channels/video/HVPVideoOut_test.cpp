// The video output: which formats it shows without a decoder, and that
// pictures reach the layer over their whole size only while one is set.
#include "hvp/channels/video/HVPVideoOut.h"

#include <gtest/gtest.h>

#include "foundation/ZGeometry.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLVideoLayer.h"

namespace {

// The attributes hold int32, so the int64 sizes are narrowed here; keep test sizes within that
// range.
ZSmartPtr<ZMediaType> videoType(int32_t format, int64_t width, int64_t height) {
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, format);
  type->setIntAttribute(kZMediaTypeWidth, int32_t(width));
  type->setIntAttribute(kZMediaTypeHeight, int32_t(height));
  return ZSmartPtr<ZMediaType>(type.get());
}

// Only the media type carries anything. The other arguments stay null or zero because the tests
// below compare identity and size, not pixels.
ZSmartPtr<ZMediaSample> picture(int64_t width, int64_t height) {
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::create(sample, videoType(kZMediaFormatNV12, width, height), nullptr, 0, nullptr, 0.0);
  return sample;
}

TEST(HVPVideoOutTest, ShowsOnlyDecodedPictureFormatsAsTheyCome) {
  ZSmartPtr<HVPVideoOut> out;
  HVPVideoOut::create(out);
  struct Case {
    int32_t format;
    ZResult expected;
  };
  // 302 lies inside the run of accepted numbers, so a plain range check from 300 to 304 would fail
  // this table.
  for (const Case& c : {Case{300, kZResultOK}, Case{301, kZResultOK}, Case{302, kZResultFail},
                        Case{303, kZResultOK}, Case{304, kZResultOK},
                        Case{kZMediaFormatH264, kZResultFail}, Case{410, kZResultFail},
                        Case{kZMediaFormatZVS, kZResultFail}, Case{0, kZResultFail}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(out->acceptsType(videoType(c.format, 8, 8)), c.expected);
    // setInputType forwards to acceptsType, so both must give the same answer for each format.
    EXPECT_EQ(out->setInputType(videoType(c.format, 8, 8)), c.expected);
  }
  EXPECT_EQ(out->acceptsType(nullptr), kZResultFail);
}

TEST(HVPVideoOutTest, PicturesReachTheLayerOverTheirWholeSizeWhileOneIsSet) {
  ZSmartPtr<HVPVideoOut> out;
  HVPVideoOut::create(out);
  ZSmartPtr<HVGLVideoLayer> layer;
  HVGLVideoLayer::create(layer);
  // Success alone does not tell a shown picture from a dropped one, which is why the layer's count
  // is read as well.
  EXPECT_EQ(out->putSample(picture(324, 204)), kZResultOK) << "dropped without a layer";
  EXPECT_EQ(layer->presentedCount(), 0);

  out->setLayer(layer);
  ZSmartPtr<ZMediaSample> shown = picture(324, 204);
  EXPECT_EQ(out->putSample(shown), kZResultOK);
  EXPECT_EQ(layer->presentedCount(), 1);
  ZSmartPtr<ZObject> last;
  layer->lastPicture(last);
  // Compares addresses as ZObject pointers: the layer must hold this very sample, not an equal
  // one.
  EXPECT_EQ(last.get(), static_cast<ZObject*>(shown.get()));
  EXPECT_EQ(layer->sourceRect().origin.x, 0);
  EXPECT_EQ(layer->sourceRect().origin.y, 0);
  // Width and height differ so that swapping them would be noticed.
  EXPECT_EQ(layer->sourceRect().size.width, 324);
  EXPECT_EQ(layer->sourceRect().size.height, 204);

  // A picture without a size is the layer's to refuse.
  EXPECT_EQ(out->putSample(picture(0, 0)), kZResultInvalidArguments);
  EXPECT_EQ(out->putSample(nullptr), kZResultInvalidArguments);

  out->setLayer(nullptr);
  EXPECT_EQ(out->putSample(picture(16, 16)), kZResultOK);
  // Still 1 from the first shown picture: neither the two refused samples nor the one dropped
  // after the layer was cleared raised the count.
  EXPECT_EQ(layer->presentedCount(), 1);
}

}  // namespace
