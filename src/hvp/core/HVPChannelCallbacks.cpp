/*
 * Defines the class names of the two channel callback interfaces.
 */
#include "hvp/core/HVPChannelCallbacks.h"

Z_CLASS_NAME_DEF(MHVPTransportCallback);
Z_CLASS_NAME_DEF(MHVPChannelCallback);
