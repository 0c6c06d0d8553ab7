/*
 * Gives outputs their defaults: registry lookup at index 0, one PCM type, and refusals for device
 * choice and volume.
 */
#include "media/core/ZAudioOut.h"

#include "foundation/ZArray.h"
#include "media/core/ZMediaRegistry.h"
#include "media/core/ZMediaType.h"

Z_CLASS_NAME_DEF(ZAudioOut);

void ZAudioOut::create(ZSmartPtr<ZAudioOut>& out) { zCreateMediaImplementation(out, 0); }

ZResult ZAudioOut::setDevice(ZAudioDevice*) { return kZResultNotImplemented; }

void ZAudioOut::device(ZSmartPtr<ZAudioDevice>& out) { out = nullptr; }

// Builds a new type and array on each call, so callers compare types with isEqual, not by pointer.
void ZAudioOut::inputTypes(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZMediaType> pcm;
  ZMediaType::createPCM(pcm, 2, 44100, 16);
  ZArray::arrayWithObject(out, pcm);
}

ZResult ZAudioOut::setVolume(float) { return kZResultFail; }
