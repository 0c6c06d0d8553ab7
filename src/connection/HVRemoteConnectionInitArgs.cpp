/*
 * Creates the argument object around the caller's own settings record, not a copy; the other
 * fields keep their defaults until the builder sets them.
 */
#include "connection/HVRemoteConnectionInitArgs.h"

#include "foundation/ZDictionary.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

Z_CLASS_NAME_DEF(HVRemoteConnectionInitArgs);

void HVRemoteConnectionInitArgs::create(ZSmartPtr<HVRemoteConnectionInitArgs> &out,
                                        RFBServerSettings *settings) {
  out = new HVRemoteConnectionInitArgs;
  out->settings = settings;
}
