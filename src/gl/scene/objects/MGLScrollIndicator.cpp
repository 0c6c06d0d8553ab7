/*
 * Defines the class name for the scroll indicator interface.
 */
#include "gl/scene/objects/MGLScrollIndicator.h"

Z_CLASS_NAME_DEF(MGLScrollIndicator);
