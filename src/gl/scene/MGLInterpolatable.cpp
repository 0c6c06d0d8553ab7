/*
 * Gives the interface its class name, the one definition it needs out of line.
 */
#include "gl/scene/MGLInterpolatable.h"

Z_CLASS_NAME_DEF(MGLInterpolatable);
