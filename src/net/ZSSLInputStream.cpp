/*
 * Supplies just the class-name definition; reading is left to subclasses.
 */
#include "net/ZSSLInputStream.h"

Z_CLASS_NAME_DEF(ZSSLInputStream);
