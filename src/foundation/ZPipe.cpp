/*
 * Defines the class name of the abstract pipe; the behaviour comes from subclasses.
 */
#include "foundation/ZPipe.h"

Z_CLASS_NAME_DEF(ZPipe);
