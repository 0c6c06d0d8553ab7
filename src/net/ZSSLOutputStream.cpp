/*
 * Supplies just the class-name definition; writing is left to subclasses.
 */
#include "net/ZSSLOutputStream.h"

Z_CLASS_NAME_DEF(ZSSLOutputStream);
