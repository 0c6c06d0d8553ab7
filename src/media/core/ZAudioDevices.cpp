/*
 * Supplies the device description and the input and output lists on top of the virtual calls that
 * a platform overrides. Both lists are built anew from devices() on each call, so nothing is
 * cached here.
 */
#include "media/core/ZAudioDevices.h"

#include "foundation/ZArray.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZAudioDevice);
Z_CLASS_NAME_DEF(ZAudioDevices);

void ZAudioDevice::name(ZSmartPtr<ZString>& out) { ZString::stringWithLiteral(out, "ZAudioDevice"); }

void ZAudioDevice::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZString> deviceName;
  // name is not const, hence the cast; being virtual, it yields the derived device's name.
  const_cast<ZAudioDevice*>(this)->name(deviceName);
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("ZAudioDevice: name: ");
  ZMutableString::appendObjectDescription(text, deviceName);
  out = text.get();
}

void ZAudioDevices::inputDevices(ZSmartPtr<ZArray>& out) { filtered(out, true); }

void ZAudioDevices::outputDevices(ZSmartPtr<ZArray>& out) { filtered(out, false); }

void ZAudioDevices::filtered(ZSmartPtr<ZArray>& out, bool wantInput) {
  out = nullptr;
  ZSmartPtr<ZArray> all;
  devices(all);
  // No device list gives null, while a list without a match gives an empty array.
  if (!all) return;
  ZSmartPtr<ZMutableArray> result;
  ZMutableArray::create(result);
  for (uint64_t i = 0; i < all->count(); ++i) {
    ZAudioDevice* device = zCast<ZAudioDevice>(all->objectAtIndexUnretained(i));
    if (device && (wantInput ? device->hasInput() : device->hasOutput()))
      result->addObject(device);
  }
  out = result.get();
}
