#include "viewer/displayinfo/HVDisplayInfo.h"

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "viewer/displayinfo/HVDisplayMode.h"

Z_CLASS_NAME_DEF(HVDisplayInfo);

HVDisplayInfo::HVDisplayInfo(uint32_t displayId, uint32_t currentModeId, ZArray* modes,
                             const ZIntRect& physicalRect, const ZIntRect& logicalRect)
    : m_displayId(displayId),
      m_physicalRect(physicalRect),
      m_logicalRect(logicalRect),
      m_modes(modes),
      m_currentModeId(currentModeId) {
  if (!m_modes) ZArray::createEmpty(m_modes);
}

HVDisplayInfo::~HVDisplayInfo() = default;

HVDisplayMode* HVDisplayInfo::modeById(uint32_t modeId) const {
  for (uint64_t i = 0, n = m_modes->count(); i < n; ++i) {
    HVDisplayMode* mode = zCast<HVDisplayMode>(m_modes->objectAtIndexUnretained(i));
    if (mode && mode->modeId() == modeId) return mode;
  }
  return nullptr;
}

HVDisplayMode* HVDisplayInfo::currentMode() const { return modeById(m_currentModeId); }

void HVDisplayInfo::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZSmartPtr<ZString> head;
  ZString::stringWithCFormat(
      head, "<ZDisplayInfo %x: cm %x phys %lldx%lld:%lldx%lld log %lldx%lld:%lldx%lld\n",
      m_displayId, m_currentModeId, static_cast<long long>(m_physicalRect.origin.x),
      static_cast<long long>(m_physicalRect.origin.y),
      static_cast<long long>(m_physicalRect.size.width),
      static_cast<long long>(m_physicalRect.size.height),
      static_cast<long long>(m_logicalRect.origin.x),
      static_cast<long long>(m_logicalRect.origin.y),
      static_cast<long long>(m_logicalRect.size.width),
      static_cast<long long>(m_logicalRect.size.height));
  ZMutableString::stringWithString(text, head);
  for (uint64_t i = 0, n = m_modes->count(); i < n; ++i) {
    ZSmartPtr<ZString> mode;
    m_modes->objectAtIndexUnretained(i)->description(mode);
    if (mode) text->appendString(mode);
  }
  text->appendUTF8String(">");
  out = text.get();
}
