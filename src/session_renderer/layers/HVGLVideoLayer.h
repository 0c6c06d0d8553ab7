// A layer that shows decoded video pictures (media samples). A decoder
// presents each picture with the rectangle of it to show; until the scene
// has made the layer's sprite the newest 20 pictures wait here, and then
// go straight to the scene (MHVPVideoSampleSink) as they come.
//
// Threading: any thread; every operation takes the layer's lock, except
// that present hands a picture to the scene after releasing it (the
// scene takes the render manager's lock first). No callbacks.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "session_renderer/layers/HVPLayer.h"
#include "session_renderer/layers/MHVPLayerKinds.h"

class HVGLVideoLayer : public HVPLayer, public MHVPVideoLayer {
  Z_DECLARE_CLASS_WITH_INTERFACES(HVGLVideoLayer, HVPLayer, MHVPVideoLayer)

 public:
  // Pictures kept while no scene takes them.
  static constexpr uint64_t kMaxPendingSamples = 20;

  static void create(ZSmartPtr<HVGLVideoLayer>& out);
  ~HVGLVideoLayer() override;

  // kZResultInvalidArguments for a null picture or an empty rectangle;
  // otherwise the rectangle becomes the source rectangle and the picture
  // goes to the scene, or waits (the oldest dropped beyond 20).
  ZResult present(ZObject* picture, const ZIntRect& rect) override;
  // A picture has been presented.
  bool hasContent() override;
  bool hasSample();
  void lastPicture(ZSmartPtr<ZObject>& out);
  int64_t presentedCount();

  // For the scene side, under the render manager's lock and then the
  // layer's: from now on pictures go to sink (retained), and the ones
  // waiting are handed over, oldest first (null when none). A null sink
  // changes nothing.
  void attachSampleSink(MHVPVideoSampleSink* sink, ZSmartPtr<ZArray>& waiting);
  // For the sink, under both locks: the picture is the one shown.
  void notePresented(ZObject* picture, const ZIntRect& rect);

 protected:
  HVGLVideoLayer() = default;

 private:
  ZSmartPtr<ZMutableArray> m_pendingSamples;
  ZSmartPtr<ZObject> m_sinkObject;
  MHVPVideoSampleSink* m_sink = nullptr;
  ZSmartPtr<ZObject> m_lastPicture;
  int64_t m_presentedCount = 0;
  bool m_hasSample = false;
};
