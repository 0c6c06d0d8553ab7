/*
 * Defines the class name for streams whose writes a run loop drives.
 */
#include "foundation/MOutputStreamAsyncWrite.h"

Z_CLASS_NAME_DEF(MOutputStreamAsyncWrite);
