// Audio devices and their list (registry name "ZAudioDevices"): the
// platform implementations enumerate the machine's devices; these bases give
// the filtering and the answers of a platform without devices.
//
// Threading: implementations state their own lock; the bases hold no state.
#pragma once

#include "foundation/ZArray.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZAudioDevice : public ZObject {
  Z_DECLARE_CLASS(ZAudioDevice, ZObject)

 public:
  virtual void name(ZSmartPtr<ZString>& out);
  virtual void uid(ZSmartPtr<ZString>& out) { out = nullptr; }
  virtual ZResult makeDefaultInput() { return kZResultNotImplemented; }
  virtual ZResult makeDefaultOutput() { return kZResultNotImplemented; }
  virtual bool hasInput() = 0;
  virtual bool hasOutput() = 0;
  // The device's PCM media types.
  virtual void formats(ZSmartPtr<ZArray>& out) = 0;

  // "ZAudioDevice: name: " and the name.
  void description(ZSmartPtr<ZString>& out) const override;
};

class ZAudioDevices : public ZObject {
  Z_DECLARE_CLASS(ZAudioDevices, ZObject)

 public:
  // Every device, or null.
  virtual void devices(ZSmartPtr<ZArray>& out) { out = nullptr; }
  // The devices with input (output), in the order of devices; null when
  // there is no device list.
  void inputDevices(ZSmartPtr<ZArray>& out);
  void outputDevices(ZSmartPtr<ZArray>& out);
  virtual void defaultInputDevice(ZSmartPtr<ZAudioDevice>& out) { out = nullptr; }
  virtual void defaultOutputDevice(ZSmartPtr<ZAudioDevice>& out) { out = nullptr; }

 private:
  void filtered(ZSmartPtr<ZArray>& out, bool wantInput);
};
