/*
 * Defines the class name for log streams that expose their descriptor.
 */
#include "foundation/MLogFileStream.h"

Z_CLASS_NAME_DEF(MLogFileStream);
