/*
 * Defines the class name for output streams that can be flushed.
 */
#include "foundation/MOutputStreamFlush.h"

Z_CLASS_NAME_DEF(MOutputStreamFlush);
