/*
 * Defines the class name that identifies the tunnel settings interface.
 */
#include "settings/HVGatewaySettings.h"

Z_CLASS_NAME_DEF(HVGatewaySettings);
