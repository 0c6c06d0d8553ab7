// The arrangement of all displays: one HVDisplayInfo per display in listing
// order, the unions of their physical and logical rectangles, the main
// display, and conversions between the point spaces.
// HVDisplayConfigMac is the configuration the display manager builds from
// the local displays (see build()).
//
// Threading: never changed once built (a rebuilt one replaces it); may be
// shared between threads.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZObject.h"

class ZArray;
class ZMutableArray;
class HVDisplayInfo;
class HVDisplayMode;

class HVDisplayConfig : public ZObject {
  Z_DECLARE_CLASS(HVDisplayConfig, ZObject)

 public:
  ~HVDisplayConfig() override;

  // Equal display arrays (element by element), rectangles and main display.
  bool isEqual(const ZObject* other) const override;
  void description(ZSmartPtr<ZString>& out) const override;

  virtual ZIntRect physicalBounds() const { return m_physicalBounds; }
  virtual ZIntRect logicalBounds() const { return m_logicalBounds; }
  // That display's physical rectangle; zero when absent.
  virtual ZIntRect displayRect(uint32_t displayId) const = 0;
  virtual uint32_t mainDisplayId() const { return m_mainDisplayId; }
  virtual ZArray* displays() const;
  // The first display with the identifier, or null.
  virtual HVDisplayInfo* displayById(uint32_t displayId) const;
  virtual HVDisplayMode* modeById(uint32_t displayId, uint32_t modeId) const;
  // The physical point as a logical one: 0, or -1 (out unchanged) when no
  // display contains it. The offset within a display of scale 2.0 is
  // halved, the remainder dropped.
  virtual int32_t physicalToLogical(int64_t x, int64_t y, ZIntPoint& out) const;
  // A point of the display in its points (halved on a display of scale
  // 2.0): 0, or -1 (out unchanged) when no display has the identifier.
  virtual int32_t scaleToLogical(uint32_t displayId, double x, double y, ZPoint& out) const;
  // A point of the display moved by the display's logical origin: 0, or -1
  // (out unchanged) when no display has the identifier.
  virtual int32_t displayToGlobal(uint32_t displayId, double x, double y, ZPoint& out) const;

 protected:
  HVDisplayConfig();

  ZSmartPtr<ZMutableArray> m_displays;
  ZIntRect m_physicalBounds;
  ZIntRect m_logicalBounds;
  uint32_t m_mainDisplayId = 0;
};

// What the display manager reads of one active display before the
// configuration is built.
struct HVDisplaySource {
  uint32_t displayId = 0;
  // In points; the logical rectangle, and the physical one before the
  // arrangement.
  ZIntRect bounds;
  ZSmartPtr<HVDisplayMode> current;
  // Every mode the display offers for the desktop, in its order.
  std::vector<ZSmartPtr<HVDisplayMode>> offered;
};

class HVDisplayConfigMac : public HVDisplayConfig {
  Z_DECLARE_CLASS(HVDisplayConfigMac, HVDisplayConfig)

 public:
  // A configuration of the displays in order: each one's offered modes
  // (the current one added when none equals it) filtered, then the
  // physical arrangement, then the bounds. Logs under tag.
  static void build(ZSmartPtr<HVDisplayConfigMac>& out, uint32_t mainDisplayId,
                    const std::vector<HVDisplaySource>& displays, const char* tag);

  ZIntRect displayRect(uint32_t displayId) const override;

 private:
  HVDisplayConfigMac() = default;
};
