/*
 * Defines the class name behind the interface for stopping blocked work.
 */
#include "foundation/MCancellable.h"

Z_CLASS_NAME_DEF(MCancellable);
