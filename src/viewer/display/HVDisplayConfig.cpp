/*
 * Turns the list of active displays into one configuration and answers lookups and point
 * conversions on it. HVDisplayConfigMac::build makes an HVDisplayInfo per usable source with a
 * filtered mode list, lets Arrangement enlarge and shift the physical rectangles, and then unites
 * the rectangles into the bounds. The logical rectangles stay as the source gave them.
 * isDoubleScale decides both which displays grow and which offsets are halved, so the conversions
 * undo exactly what the arrangement did.
 */
#include "viewer/display/HVDisplayConfig.h"

#include <cmath>

#include "foundation/ZArray.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "viewer/displayinfo/HVDisplayInfo.h"
#include "viewer/displayinfo/HVDisplayMode.h"

Z_CLASS_NAME_DEF(HVDisplayConfig);
Z_CLASS_NAME_DEF(HVDisplayConfigMac);

namespace {

bool sameRect(const ZIntRect& a, const ZIntRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

// Only an exact 2.0 counts. Scales such as 1.5 or 3.0, and a display without a current mode, keep
// their size and get a factor of 1.
bool isDoubleScale(const HVDisplayInfo* display) {
  const HVDisplayMode* mode = display->currentMode();
  return mode && mode->scale() == 2.0;
}

// In list order: the modes with the current identifier stay; of the others,
// interlaced ones go, and so does every one that the list offers with the
// same sizes and depth at a strictly higher refresh rate.
void filterModes(ZMutableArray* out, const std::vector<ZSmartPtr<HVDisplayMode>>& modes,
                 uint32_t currentModeId) {
  for (const ZSmartPtr<HVDisplayMode>& mode : modes) {
    bool keep = true;
    // The mode in use skips both tests, so it stays listed even when it is interlaced or slower
    // than another of its size.
    if (mode->modeId() != currentModeId) {
      if (mode->interlaced()) {
        keep = false;
      } else {
        // The strict rate comparison keeps a mode from removing itself or an equal duplicate. Of
        // 60 and 59.94 Hz at the same sizes and depth, 59.94 goes unless it is current.
        for (const ZSmartPtr<HVDisplayMode>& other : modes)
          if (other->physicalWidth() == mode->physicalWidth() &&
              other->physicalHeight() == mode->physicalHeight() &&
              other->logicalWidth() == mode->logicalWidth() &&
              other->logicalHeight() == mode->logicalHeight() && other->depth() == mode->depth() &&
              other->refreshRate() > mode->refreshRate()) {
            keep = false;
            break;
          }
      }
    }
    if (keep) out->addObject(mode);
  }
}

// The physical arrangement of the displays, as rectangles beside them.
class Arrangement {
 public:
  explicit Arrangement(std::vector<HVDisplayInfo*> displays) : m_displays(std::move(displays)) {
    for (HVDisplayInfo* display : m_displays) m_rects.push_back(display->physicalRect());
    m_onPath.assign(m_displays.size(), false);
  }

  // Displays grow in list order, each from where earlier growth left it: one that was pushed from
  // 1440 to 2880 is then enlarged from 2880.
  void arrange() {
    for (size_t d = 0; d < m_displays.size(); ++d) {
      if (!isDoubleScale(m_displays[d])) continue;
      growAxis(d, true);
      growAxis(d, false);
    }
    for (size_t d = 0; d < m_displays.size(); ++d) m_displays[d]->setPhysicalRect(m_rects[d]);
  }

 private:
  // Doubles the display along one axis away from the origin and pushes the
  // displays it then overlaps by the growth.
  void growAxis(size_t d, bool horizontal) {
    // These references stay valid through the pushes below because m_rects is not resized after
    // construction, and push() does not move d itself.
    ZIntRect& r = m_rects[d];
    int64_t& position = horizontal ? r.origin.x : r.origin.y;
    int64_t& extent = horizontal ? r.size.width : r.size.height;
    const int64_t p = position, e = extent;
    // Wholly on the negative side, the edge nearer zero stays. With p = -1440 and e = 1440 the
    // display then spans -2880 to 0, and what it overlaps moves by -1440.
    if (p + e <= 0) {
      position = p - e;
      extent = 2 * e;
      pushAlong(d, horizontal, -e);
    } else if (p >= 0) {
      // On the positive side the start stays: 0 to 1440 becomes 0 to 2880, and overlapped displays
      // move by 1440.
      extent = 2 * e;
      pushAlong(d, horizontal, e);
    } else {
      // Across zero, the two sides grow in separate steps so that the neighbours on each side move
      // their own way. With p = -100 and e = 400 the span is first -200 to 300, pushing by -100,
      // then -200 to 600, pushing by 300.
      position = 2 * p;
      extent = e - p;
      pushAlong(d, horizontal, p);
      extent = 2 * e;
      pushAlong(d, horizontal, p + e);
    }
  }

  void pushAlong(size_t d, bool horizontal, int64_t by) {
    if (horizontal)
      push(d, by, 0);
    else
      push(d, 0, by);
  }

  void push(size_t d, int64_t dx, int64_t dy) {
    // Marks the chain of pushers, so a moved display cannot push back one that led to it and the
    // recursion cannot circle.
    m_onPath[d] = true;
    for (size_t other = 0; other < m_rects.size(); ++other) {
      if (other == d || m_onPath[other] || !m_rects[other].intersects(m_rects[d])) continue;
      m_rects[other].origin.x += dx;
      m_rects[other].origin.y += dy;
      // The moved display passes the same step on. If the first of three 100-wide displays in a
      // row doubles, the second moves from 100 to 200, and from there sends the third from 200 to
      // 300.
      push(other, dx, dy);
    }
    // Cleared on return, so another branch can still reach this display.
    m_onPath[d] = false;
  }

  // The three vectors share one index. The display pointers are borrowed and must outlive the
  // arrangement.
  std::vector<HVDisplayInfo*> m_displays;
  std::vector<ZIntRect> m_rects;
  std::vector<bool> m_onPath;
};

}  // namespace

HVDisplayConfig::HVDisplayConfig() { ZMutableArray::create(m_displays); }

HVDisplayConfig::~HVDisplayConfig() = default;

ZArray* HVDisplayConfig::displays() const { return m_displays.get(); }

bool HVDisplayConfig::isEqual(const ZObject* other) const {
  const HVDisplayConfig* config = zCast<HVDisplayConfig>(other);
  // An object of another class ends here as unequal.
  if (!config) return false;
  if (config == this) return true;
  return m_displays->isEqual(config->m_displays) &&
         sameRect(m_physicalBounds, config->m_physicalBounds) &&
         sameRect(m_logicalBounds, config->m_logicalBounds) &&
         m_mainDisplayId == config->m_mainDisplayId;
}

void HVDisplayConfig::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> head;
  const ZIntRect& p = m_physicalBounds;
  const ZIntRect& l = m_logicalBounds;
  // The casts make the arguments match %lld whatever type int64_t is on the platform.
  ZString::stringWithCFormat(
      head,
      "<HVDisplayConfig mainDisplay: %x, physical: %lld:%lld %lldx%lld, logical: %lld:%lld "
      "%lldx%lld\n",
      m_mainDisplayId, static_cast<long long>(p.origin.x), static_cast<long long>(p.origin.y),
      static_cast<long long>(p.size.width), static_cast<long long>(p.size.height),
      static_cast<long long>(l.origin.x), static_cast<long long>(l.origin.y),
      static_cast<long long>(l.size.width), static_cast<long long>(l.size.height));
  ZSmartPtr<ZMutableString> text;
  ZMutableString::stringWithString(text, head);
  for (uint64_t i = 0, n = m_displays->count(); i < n; ++i) {
    ZSmartPtr<ZString> display;
    m_displays->objectAtIndexUnretained(i)->description(display);
    if (display) text->appendString(display);
  }
  text->appendUTF8String(">");
  out = text.get();
}

// The result is borrowed from the array, so it must not be used after the configuration is gone.
HVDisplayInfo* HVDisplayConfig::displayById(uint32_t displayId) const {
  for (uint64_t i = 0, n = m_displays->count(); i < n; ++i) {
    HVDisplayInfo* display = zCast<HVDisplayInfo>(m_displays->objectAtIndexUnretained(i));
    if (display && display->displayId() == displayId) return display;
  }
  return nullptr;
}

HVDisplayMode* HVDisplayConfig::modeById(uint32_t displayId, uint32_t modeId) const {
  HVDisplayInfo* display = displayById(displayId);
  return display ? display->modeById(modeId) : nullptr;
}

// The first containing display in list order decides. If a plain display has its physical origin
// at 2880 and its logical one at 1440, x = 3000 gives 1440 + 120 = 1560.
int32_t HVDisplayConfig::physicalToLogical(int64_t x, int64_t y, ZIntPoint& out) const {
  for (uint64_t i = 0, n = m_displays->count(); i < n; ++i) {
    HVDisplayInfo* display = zCast<HVDisplayInfo>(m_displays->objectAtIndexUnretained(i));
    if (!display || !display->physicalRect().containsPoint(ZIntPoint{x, y})) continue;
    int64_t dx = x - display->physicalRect().origin.x;
    int64_t dy = y - display->physicalRect().origin.y;
    // Offsets inside the rectangle are not negative, so the division rounds down: 2879 becomes
    // 1439, still within 1440 points.
    if (isDoubleScale(display)) {
      dx /= 2;
      dy /= 2;
    }
    out = ZIntPoint{display->logicalRect().origin.x + dx, display->logicalRect().origin.y + dy};
    return 0;
  }
  return -1;
}

// The point is relative to the display and is not checked against its size. Fractions survive
// here, so 3 becomes 1.5.
int32_t HVDisplayConfig::scaleToLogical(uint32_t displayId, double x, double y,
                                        ZPoint& out) const {
  HVDisplayInfo* display = displayById(displayId);
  if (!display) return -1;
  const double factor = isDoubleScale(display) ? 0.5 : 1.0;
  out = ZPoint{x * factor, y * factor};
  return 0;
}

// Adds the origin without scaling, so a point in pixels has to go through scaleToLogical first.
int32_t HVDisplayConfig::displayToGlobal(uint32_t displayId, double x, double y,
                                         ZPoint& out) const {
  HVDisplayInfo* display = displayById(displayId);
  if (!display) return -1;
  out = ZPoint{x + static_cast<double>(display->logicalRect().origin.x),
               y + static_cast<double>(display->logicalRect().origin.y)};
  return 0;
}

void HVDisplayConfigMac::build(ZSmartPtr<HVDisplayConfigMac>& out, uint32_t mainDisplayId,
                               const std::vector<HVDisplaySource>& displays, const char* tag) {
  ZSmartPtr<HVDisplayConfigMac> config(new HVDisplayConfigMac);
  config->m_mainDisplayId = mainDisplayId;
  std::vector<HVDisplayInfo*> infos;
  for (const HVDisplaySource& source : displays) {
    // A source without a current mode gets no entry, so the result can hold fewer displays than
    // the input.
    if (!source.current) continue;
    std::vector<ZSmartPtr<HVDisplayMode>> modes = source.offered;
    bool hasCurrent = false;
    for (const ZSmartPtr<HVDisplayMode>& mode : modes)
      if (mode->isEqual(source.current)) hasCurrent = true;
    if (!hasCurrent) {
      zLog(tag, nullptr, 3, "display mode list does not have current mode.");
      // Added to the local copy, not to the caller's source. filterModes then keeps it by its
      // identifier.
      modes.push_back(source.current);
    }
    ZSmartPtr<ZMutableArray> filtered;
    ZMutableArray::create(filtered);
    filterModes(filtered, modes, source.current->modeId());
    // Both rectangles start as the source bounds; the arrangement replaces only the physical one.
    ZSmartPtr<HVDisplayInfo> info(new HVDisplayInfo(source.displayId, source.current->modeId(),
                                                    filtered, source.bounds, source.bounds));
    config->m_displays->addObject(info);
    infos.push_back(info.get());
  }
  // Has to come before the unions, which read the arranged physical rectangles.
  Arrangement(infos).arrange();
  for (HVDisplayInfo* info : infos) {
    // The bounds start as a zero rectangle at the origin, and the union counts that point: a lone
    // 100x100 display at 500,500 gives 0,0 600x600.
    config->m_physicalBounds = config->m_physicalBounds.unionRect(info->physicalRect());
    config->m_logicalBounds = config->m_logicalBounds.unionRect(info->logicalRect());
  }
  out = config;
}

ZIntRect HVDisplayConfigMac::displayRect(uint32_t displayId) const {
  HVDisplayInfo* display = displayById(displayId);
  return display ? display->physicalRect() : ZIntRect{};
}
