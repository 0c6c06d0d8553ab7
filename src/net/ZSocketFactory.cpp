/*
 * Supplies the class-name definition for the socket factory interface.
 */
#include "net/ZSocketFactory.h"

Z_CLASS_NAME_DEF(ZSocketFactory);
