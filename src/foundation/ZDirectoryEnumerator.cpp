/*
 * Gives the abstract enumerator its class name; walking a folder is left to subclasses.
 */
#include "foundation/ZDirectoryEnumerator.h"

Z_CLASS_NAME_DEF(ZDirectoryEnumerator);
