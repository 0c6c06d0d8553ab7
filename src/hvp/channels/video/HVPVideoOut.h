// Where the video channel writes the pictures a video decoder produces:
// each is presented on the session's current GL video layer over the
// picture's whole size. It also says which picture formats it shows as
// they come (planar and semi-planar YUV), so that any other stream gets a
// decoder first.
//
// Threading: any thread (the video client's thread writes, the session
// replaces the layer); every operation runs under the output's mutex. The
// layer takes its own lock while presenting. No callbacks.
#pragma once

#include "foundation/ZObject.h"
#include "media/core/ZVideoOut.h"

class HVGLVideoLayer;
class ZMediaSample;
class ZMediaType;

class HVPVideoOut : public ZVideoOut {
  Z_DECLARE_CLASS(HVPVideoOut, ZVideoOut)

 public:
  static void create(ZSmartPtr<HVPVideoOut>& out);
  ~HVPVideoOut() override;

  // The layer pictures go to; null: pictures are dropped.
  void setLayer(HVGLVideoLayer* layer);
  // 0 for the YUV formats shown as they are (300, 301, 303, 304); -1 for
  // any other and for none.
  ZResult acceptsType(ZMediaType* type);
  // 0 without a layer (dropped); else the layer's answer to presenting it
  // into (0, 0, width, height) of its media type.
  ZResult putSample(ZMediaSample* sample) override;
  ZResult setInputType(ZMediaType* type) override { return acceptsType(type); }

 private:
  HVPVideoOut() = default;

  ZSmartPtr<HVGLVideoLayer> m_layer;
};
