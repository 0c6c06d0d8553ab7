/*
 * Obtains the capture object from the registry's first entry, index 0.
 */
#include "media/core/ZAudioIn.h"

#include "media/core/ZMediaRegistry.h"

Z_CLASS_NAME_DEF(ZAudioIn);

void ZAudioIn::create(ZSmartPtr<ZAudioIn>& out) { zCreateMediaImplementation(out, 0); }
