// The service that describes the local displays (which are active, where
// each lies, which modes it offers and which is current) as a display
// configuration, and switches a display to another mode and back. The
// implementation (HVDisplayManagerMac) is registered under this class's
// name; create() makes a new manager on every call, one per connection.
//
// Threading: currentConfiguration() may be called on any thread; everything
// else, and the last release, belongs to the main thread. The configuration
// and the saved modes are guarded by the manager's recursive mutex. Change
// listeners run on the main thread without the mutex held.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZSelector.h"

class HVDisplayConfig;
class HVDisplayMode;
class ZMutableDictionary;

class HVDisplayManager : public ZObject {
  Z_DECLARE_CLASS(HVDisplayManager, ZObject)

 public:
  // A new manager from the registry's implementation, or null.
  static void create(ZSmartPtr<HVDisplayManager>& out);

  ~HVDisplayManager() override;

  // Watch the displays for reconfigurations (posted to the main thread): a
  // burst of them rebuilds the configuration once, a second after the last,
  // and then tells the change listeners.
  virtual void startMonitoring() = 0;
  virtual void stopMonitoring() = 0;
  virtual void currentConfiguration(ZSmartPtr<HVDisplayConfig>& out);
  // Switches the display to the display's mode that matches this one (the
  // identifier aside) for this session: 0, or -1 for a null mode, one the
  // display does not offer, or a failed switch. The first switch of each
  // display remembers the mode it had.
  virtual int32_t applyMode(uint32_t displayId, HVDisplayMode* mode) = 0;
  // Applies every remembered mode again that the current configuration
  // still offers; answers 0.
  virtual int32_t restoreModes();

  // Told with the manager after a rebuilt configuration replaced the old.
  ZSelectorList<HVDisplayManager*>& changeListeners() { return m_changeListeners; }

 protected:
  HVDisplayManager();

  void replaceConfiguration(HVDisplayConfig* configuration);
  // Remembers the display's current mode unless one is remembered already.
  void rememberMode(uint32_t displayId);

  mutable pthread_mutex_t m_mutex;
  ZSmartPtr<HVDisplayConfig> m_configuration;
  // ZNumber display identifier to ZNumber mode identifier.
  ZSmartPtr<ZMutableDictionary> m_savedModes;
  ZSelectorList<HVDisplayManager*> m_changeListeners;
};
