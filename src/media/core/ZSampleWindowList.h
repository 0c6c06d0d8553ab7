// The windows shown in a video stream, as a video channel's window list
// carries them: per window its identifiers, a flag byte, its rectangle and
// an optional text, coded as tagged records (one nested record per window
// under field 0 of the list). Nothing in this system reads the entries.
//
// Threading: no lock; filled by one thread, then handed on.
#pragma once

#include <cstdint>

#include "foundation/ZArray.h"
#include "foundation/ZGeometry.h"
#include "foundation/ZString.h"
#include "foundation/services/MDataCoding.h"

class ZSampleWindowInfo : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSampleWindowInfo, ZObject, MDataCoding)

 public:
  uint32_t windowId = 0;
  uint8_t flags = 0;
  uint32_t groupId = 0;
  ZRect frame;  // floats on the wire
  uint32_t order = 0;
  ZSmartPtr<ZString> label;  // written only when set

  // Fields 0 windowId, 1 flags, 2 groupId, 3-6 the frame, 7 order, 8 label.
  ZResult encode(MDataEncoder* encoder) override;
  // Every field but the label is required (-9 when missing).
  ZResult decode(MDataDecoder* decoder) override;
};

class ZSampleWindowList : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZSampleWindowList, ZObject, MDataCoding)

 public:
  // No windows (null).
  ZSampleWindowList() = default;

  // ZSampleWindowInfo elements, or null.
  ZArray* windows() const { return m_windows.get(); }
  void setWindows(ZArray* windows) { m_windows = windows; }

  // -1 without windows.
  ZResult encode(MDataEncoder* encoder) override;
  // The most windows a list takes from a peer.
  static constexpr uint64_t kMaxWindows = 4096;

  // -1 for a record without windows, -4 for more than kMaxWindows; on any
  // failure the list keeps its windows; on success a new array replaces
  // them.
  ZResult decode(MDataDecoder* decoder) override;

 private:
  ZSmartPtr<ZArray> m_windows;
};
