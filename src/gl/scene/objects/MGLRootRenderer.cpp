/*
 * Defines the class name for the root renderer interface.
 */
#include "gl/scene/objects/MGLRootRenderer.h"

Z_CLASS_NAME_DEF(MGLRootRenderer);
