// The display manager over the desktop: the displays are GDK's monitors, and
// on X11 each one's modes and current mode come from XRandR for the
// monitor's output (the display identifier is the output's XID). On X11 a
// mode switch sets the output's CRTC (and the screen size around it) and
// lasts for this manager's life only: the destructor puts back every mode
// it changed. Elsewhere (Wayland) the displays are described with their one
// current mode and switching answers -1.
//
// Threading: main thread only, apart from currentConfiguration(); the last
// release on another thread hands the destruction to the main thread.
#pragma once

#include <cstdint>

#include "viewer/display/HVDisplayManager.h"

class HVDisplayConfigMac;
struct _GdkDisplay;

class HVDisplayManagerMac : public HVDisplayManager {
  Z_DECLARE_CLASS(HVDisplayManagerMac, HVDisplayManager)

 public:
  static ZObject* createInstance();

  // Builds the first configuration from GDK's default display.
  HVDisplayManagerMac();
  // Stops monitoring and restores the modes it switched.
  ~HVDisplayManagerMac() override;
  void destroy() override;

  void startMonitoring() override;
  void stopMonitoring() override;
  int32_t applyMode(uint32_t displayId, HVDisplayMode* mode) override;

 private:
  void buildConfiguration(ZSmartPtr<HVDisplayConfigMac>& out);
  void registerCallback();
  void unregisterCallback();
  // One reconfiguration of the displays: counted, and checked a second later.
  void reconfigured();
  void checkReconfiguration();
  static int xevent(_GdkDisplay* display, const void* event, void* manager);

  _GdkDisplay* m_display = nullptr;  // held
  bool m_callbackRegistered = false;
  int64_t m_pendingReconfigurations = 0;
  unsigned long m_xeventHandler = 0;
  int m_randrEventBase = -1;
};
