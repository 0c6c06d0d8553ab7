/*
 * Defines the class name behind the interface reporting a buffer's room.
 */
#include "foundation/MDestStreamBuffer.h"

Z_CLASS_NAME_DEF(MDestStreamBuffer);
