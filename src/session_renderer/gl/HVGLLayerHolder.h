// The scene node that holds a session's layers: one for a whole remote
// screen, or one per remote window. It puts each layer's sprite in the
// scene in list order (later layers above earlier ones) and every layer's
// shadow below every layer, keeps the remote screen rectangle, hands the
// shared settings (alpha use, shadow image and visibility, filtering) to
// each layer, runs the layers' per-frame update and tells which layer
// leads (the smallest order key; the earlier one on equal keys).
//
// The list holds the layer records the protocol clients made; each
// record's GL side (HVGLLayer) does the scene work.
//
// Properties: 10 remote screen rectangle (ZGLZIntRectValue), 11 the layer
// list (ZMutableArray), 12 layers use alpha, 13 shadow bitmap, 14 shadows
// visible, 15 lead display index, 16 lead order key.
//
// Threading: addLayer, removeLayer, removeAllLayers and the queries on any
// thread (they go through the render manager); applying properties,
// updateLayers, setLayerFiltering, allAppliedLayersHaveContent and
// setContentHandler on the main thread. A record's order key and display
// index are read under the record's lock. The content handler runs on
// drawing threads, under no lock of the holder.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/ZGeometry.h"
#include "gl/scene/objects/ZGLSceneObject.h"

class HVPLayer;
class ZArray;
class ZBitmap;

enum HVGLLayerHolderKey : uint32_t {
  kHVGLKeyScreenRect = 10,
  kHVGLKeyLayers = 11,
  kHVGLKeyLayersUseAlpha = 12,
  kHVGLKeyShadowBitmap = 13,
  kHVGLKeyShadowsVisible = 14,
  kHVGLKeyLeadDisplayIndex = 15,
  kHVGLKeyLeadOrderKey = 16,
};

class HVGLLayerHolder : public ZGLSceneObject {
  Z_DECLARE_CLASS(HVGLLayerHolder, ZGLSceneObject)

 public:
  // A holder attached to manager.
  static void create(ZSmartPtr<HVGLLayerHolder>& out, ZGLRenderManager* manager);
  ~HVGLLayerHolder() override;

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Keeps the manager only: the holder takes no scale factors from it.
  void setRenderManager(ZGLRenderManager* manager) override;

  void addLayer(HVPLayer* layer);
  // Every layer not equal to layer stays.
  void removeLayer(HVPLayer* layer);
  // The lead properties keep their values.
  void removeAllLayers();
  // The newest list (a pending one first).
  void layers(ZSmartPtr<ZArray>& out) const;

  ZIntRect screenRect() const;
  void setScreenRect(const ZIntRect& rect);
  void setLayersUseAlpha(bool useAlpha);
  void setShadowBitmap(ZBitmap* bitmap);
  void setShadowsVisible(bool visible);
  int32_t leadDisplayIndex() const;
  int64_t leadOrderKey() const;

  // Some layer of the newest list has changes to apply (every layer is
  // asked, so that each one's pending upload is known to updateLayers).
  bool anyLayerNeedsUpdate() const;
  // The newest list holds a layer and every layer holds a picture.
  bool allLayersHaveContent() const;
  // The same on the applied list (main thread).
  bool allAppliedLayersHaveContent() const;
  // Every applied layer applies its changes (once per frame).
  void updateLayers(uint32_t* mask);
  // Smooth filtering (true) or point sampling.
  void setLayerFiltering(bool smooth);
  // Handed to every applied layer (HVGLLayer::setContentHandler), and to
  // each one the list gets; a removed layer loses it. Null stops it.
  void setContentHandler(std::function<void()> handler);

  ZMutableArray* layersNow() const { return m_layerList.get(); }
  const ZIntRect& screenRectNow() const { return m_remoteScreenRect; }
  ZGLSceneObject* shadowContainerNow() const { return m_shadowContainer.get(); }

 private:
  HVGLLayerHolder();

  void replaceLayers(ZArray* layers);
  void setLayersProperty(ZMutableArray* layers);
  // Properties 15 and 16 from the list; nothing for an empty one.
  void recomputeLead(const ZArray* layers);
  static bool contentOfAll(const ZArray* layers);

  ZSmartPtr<ZGLSceneObject> m_shadowContainer;
  ZSmartPtr<ZMutableArray> m_layerList;
  ZIntRect m_remoteScreenRect;
  ZSmartPtr<ZBitmap> m_shadowBitmap;
  bool m_shadowsVisible = true;
  int32_t m_leadDisplayIndex = -1;
  int64_t m_leadOrderKey = INT64_MAX;
  std::function<void()> m_contentHandler;
};
