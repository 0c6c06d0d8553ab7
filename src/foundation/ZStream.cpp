/*
 * Supplies the class name definition for ZStream, with no other code.
 */
#include "foundation/ZStream.h"

Z_CLASS_NAME_DEF(ZStream);
